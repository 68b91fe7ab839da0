// Test set-up of the executor's operators: `RowsScan`, an input operator
// over a fixed list of INTEGER rows (INT32_MIN stands for NULL), that
// counts its begins, nexts and stops; target Evals over an operator's
// output cells; and draining an operator into rows.
#pragma once

#include <string>
#include <vector>

#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "exec/sort_env.h"

using IntRow = std::vector<int32_t>;
inline constexpr int32_t NUL = INT32_MIN;

class RowsScan final : public Scan {
 public:
  struct State {
    int32_t pos;
  };
  std::vector<IntRow> rows;
  std::vector<std::vector<std::string>> raw;  // byte values instead of rows
  int cols;
  int begins = 0, nexts = 0, stops = 0;

  RowsScan(std::vector<IntRow> r, int c, uint16_t step) : rows(std::move(r)), cols(c) {
    set_common(T_HeapScan, nullptr, c, nullptr, step, 1, sizeof(State));
  }
  void init(char *frame) override { init_state(frame, sizeof(State)); }
  bool begin(char *frame) override {
    ++begins;
    head(frame)->rows = 0;
    state<State>(frame)->pos = 0;
    return !rows.empty() || !raw.empty();
  }
  bool next(char *frame) override {
    ++nexts;
    State *s = state<State>(frame);
    ZMVar *cells = head(frame)->cells;
    for (int i = 0; i < cols; ++i) var_release(&cells[i]);
    if (!raw.empty()) {
      if (s->pos >= (int32_t)raw.size()) return false;
      const auto &r = raw[(size_t)s->pos++];
      for (int i = 0; i < cols; ++i) SetData(&cells[i], r[(size_t)i].data(), (uint32_t)r[(size_t)i].size());
      ++head(frame)->rows;
      return true;
    }
    if (s->pos >= (int32_t)rows.size()) return false;
    const IntRow &r = rows[(size_t)s->pos++];
    for (int i = 0; i < cols; ++i) {
      if (r[(size_t)i] != NUL) var_set_scalar<int32_t>(&cells[i], r[(size_t)i]);
    }
    ++head(frame)->rows;
    return true;
  }
  void stop(char *) override { ++stops; }
  void clean(char *frame) override { free_cells(frame); }
};

class OpTest : public SpillTest {
 protected:
  // Operators live in the plan memory and are never destroyed one by one;
  // the test inputs own vectors, so the fixture ends them before that
  // memory goes.
  void TearDown() override {
    for (RowsScan *s : inputs_) s->~RowsScan();
    inputs_.clear();
    SpillTest::TearDown();
  }
  Eval *col(Scan *s, int c) { return make_scan_data(mem_, s, c, TID_I4); }
  Eval **cols_of(std::vector<std::pair<Scan *, int>> refs) {
    auto **t = (Eval **)mc_alloc0(mem_, (uint32_t)(sizeof(Eval *) * (refs.size() + 1)));
    for (size_t i = 0; i < refs.size(); ++i) t[i] = col(refs[i].first, refs[i].second);
    return t;
  }
  RowsScan *rows_scan(std::vector<IntRow> rows, int cols) {
    inputs_.push_back(new (mem_) RowsScan(std::move(rows), cols, (uint16_t)++steps_));
    return inputs_.back();
  }
  char *frame() { return exec_new_frame(mem_, ex_.frame_len); }
  // Every row of one begin .. next pass, as integers (NUL for NULL).
  static std::vector<IntRow> pass(Scan *s, char *f) {
    std::vector<IntRow> out;
    if (!s->begin(f)) {
      EXPECT_FALSE(s->next(f));
      return out;
    }
    while (s->next(f)) {
      IntRow r;
      ZMVar *c = scan_cells(s, f);
      for (int i = 0; i < s->target_num; ++i)
        r.push_back(var_is_null(&c[i]) ? NUL : var_get<int32_t>(&c[i]));
      out.push_back(r);
    }
    return out;
  }
  // init, one pass, stop, clean, over a frame made after the operator
  // reserved its state.
  std::vector<IntRow> drain(Scan *s) {
    char *f = frame();
    s->init(f);
    std::vector<IntRow> out = pass(s, f);
    s->stop(f);
    s->clean(f);
    return out;
  }
  int steps_ = 0;
  std::vector<RowsScan *> inputs_;
};
