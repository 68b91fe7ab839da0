// Test set-up of the grouping operators: a child operator over a list of
// row images (each column a byte string, "\x01NULL" for NULL), column
// images of integers and doubles, aggregate look-ups, and a drain of an
// operator's rows into text.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/setup.h"
#include "exec/scan.h"
#include "runtime/sga.h"
#include "types/decimal.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"
#include "exec_env.h"

// The bytes of a fixed-width value, as a row image column.
template <class T>
inline std::string grp_img(T v) {
  return std::string((const char *)&v, sizeof v);
}
inline const std::string kGrpNull = "\x01NULL";

// The image of a NUMERIC value written as `text` (its own scale kept).
inline std::string grp_num_img(const std::string &text) {
  Decimal d{};
  EXPECT_EQ(str2numeric(text.data(), (int)text.size(), &d, DEC_UNCONSTRAINED), DEC_OK) << text;
  ZMVar v{};
  var_set_decimal(&v, &d);
  std::string s(var_ptr(&v), var_len(&v));
  var_release(&v);
  return s;
}

// The child operator: publishes each row image in the row context and
// evaluates its targets (the columns) into its cells.
class GrpListScan : public Scan {
 public:
  struct State {
    int32_t pos;
    int32_t begins;
  };
  const std::vector<std::vector<uint8_t>> *rows;

  GrpListScan(const std::vector<std::vector<uint8_t>> *r, Eval **tgts, int n) : rows(r) {
    set_common(T_HeapScan, tgts, n, nullptr, 1, 1, sizeof(State));
  }
  void init(char *frame) override { init_state(frame, sizeof(State)); }
  bool begin(char *frame) override {
    head(frame)->rows = 0;
    ++state<State>(frame)->begins;
    state<State>(frame)->pos = 0;
    return !rows->empty();
  }
  bool next(char *frame) override {
    ++head(frame)->rows;
    State *s = state<State>(frame);
    if (s->pos >= (int32_t)rows->size()) {
      release_cells(frame);
      return false;
    }
    exec_thd()->cur_row = (*rows)[s->pos++].data();
    eval_targets(frame);
    return true;
  }
  void clean(char *frame) override { free_cells(frame); }
};

class GrpTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    exec_reset_planning(&ex_);
    sga_with(32);
  }
  // A fresh SGA pool whose per-operator limit is `max_mb` megabytes.
  void sga_with(int32_t max_mb) {
    max_hash_mem = max_mb;
    init_sga_mgr(64);
  }
  // A child over `rows` whose columns have the types `types`.
  GrpListScan *child_of(const std::vector<std::vector<std::string>> &rows,
                        const std::vector<int32_t> &types) {
    auto *imgs = new std::vector<std::vector<uint8_t>>;
    for (auto &r : rows) imgs->push_back(srow_of(r));
    row_sets_.emplace_back(imgs);
    return child_over(imgs, types);
  }
  // A child over row images made once (`imgs` outlives the child).
  GrpListScan *child_over(const std::vector<std::vector<uint8_t>> *imgs,
                          const std::vector<int32_t> &types) {
    auto *cols = (EvColDesc *)mc_alloc0(plan_, (uint32_t)(sizeof(EvColDesc) * types.size()));
    auto **tg = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * types.size()));
    for (size_t i = 0; i < types.size(); ++i) {
      cols[i] = {types[i], 0, nullptr};
      tg[i] = make_field_val(plan_, cols, (int32_t)i, 0, 0);
    }
    return new (plan_) GrpListScan(imgs, tg, (int)types.size());
  }
  // Column `col` of `s`'s output, for a parent's expressions.
  Eval *col(Scan *s, int c, int32_t type) { return make_scan_data(plan_, s, c, type); }
  Eval **evals(std::initializer_list<Eval *> l) {
    auto **a = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * (l.size() + 1)));
    int i = 0;
    for (Eval *e : l) a[i++] = e;
    return a;
  }
  Aggre **aggrs(std::initializer_list<Aggre *> l) {
    auto **a = (Aggre **)mc_alloc0(plan_, (uint32_t)(sizeof(Aggre *) * (l.size() + 1)));
    int i = 0;
    for (Aggre *e : l) {
      EXPECT_NE(e, nullptr);
      a[i++] = e;
    }
    return a;
  }
  static Aggre *agg(const char *name, TType *arg) { return get_aggregate(name, arg); }
  char *frame() { return exec_new_frame(plan_, ex_.frame_len); }

  // One text line per row: the cells separated by '|'; `fmt` turns a cell
  // into text (NULL is "-").
  template <class Fmt>
  std::vector<std::string> rows_of(Scan *s, char *f, Fmt fmt, bool run_init = true) {
    std::vector<std::string> out;
    if (run_init) s->init(f);
    if (s->begin(f)) {
      while (s->next(f)) {
        std::string line;
        ZMVar *c = scan_cells(s, f);
        for (int i = 0; i < s->target_num; ++i) {
          if (i) line += '|';
          line += var_is_null(&c[i]) ? std::string("-") : fmt(i, c[i]);
        }
        out.push_back(line);
      }
    }
    return out;
  }
  void TearDown() override {
    max_hash_mem = 32;
    empty_str_as_null = false;
    hash_parti_num = 16;
    row_sets_.clear();
    ExecTest::TearDown();
  }

  std::vector<std::unique_ptr<std::vector<std::vector<uint8_t>>>> row_sets_;
};

// Cell text: 4-byte cells as INTEGER, 8-byte cells as BIGINT, others as
// their bytes.
inline std::string grp_int_text(int, const ZMVar &v) {
  switch (var_len(&v)) {
    case 4: return std::to_string(var_get<int32_t>(&v));
    case 8: return std::to_string(var_get<int64_t>(&v));
    default: return std::string(var_ptr(&v), var_len(&v));
  }
}
