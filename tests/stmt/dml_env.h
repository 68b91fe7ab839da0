// Test set-up of the dispatcher and DML executor tests: a thread with a
// transaction record and a session record of its own (no storage behind
// them), the session's output captured into a string, programmable client
// input, and ArrayScan, an operator that yields rows from an array.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/dbc.h"
#include "stmt/dml/dml_into.h"
#include "sql/plan/plan_node.h"
#include "exec/scan.h"
#include "storage/heap/heap.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "tests/exec/exec_env.h"
#include "types/sess_io.h"

namespace dml_test {

// The bytes of a ROWID value at row position `pos` (node 1), as a scan
// row's ROWID column carries it.
inline std::string rowid_bytes(int64_t pos) {
  ROWID rid{pos, 1};
  return std::string((const char *)&rid, sizeof rid);
}

// One column value; `null` stands for SQL NULL.
struct Val {
  bool null = false;
  std::string bytes;
  Val(const char *s) : bytes(s) {}
  Val(std::string s) : bytes(std::move(s)) {}
  Val(std::nullptr_t) : null(true) {}
};
using Rows = std::vector<std::vector<Val>>;

// What the fake session saw.
struct Wire {
  std::string out;          // every byte sent
  int flushes = 0;
  std::string input;        // bytes the client has sent, read one by one
  int input_after_flush = -1;  // input shows only from this flush on
};

inline Wire *g_wire = nullptr;

// Yields `rows` (not owned) as its output cells; raises `fail_no` instead
// of row `fail_at`.
class ArrayScan : public Scan {
 public:
  ArrayScan(const Rows *rows, int cols) : rows_(rows) {
    tag = T_FuncTScan;
    target_num = cols;
    state_off = 0;
  }
  static int32_t frame_len(int) { return (int32_t)(sizeof(ScanHead) + sizeof(int64_t)); }
  void init(char *frame) override { init_state(frame, sizeof(int64_t)); }
  bool begin(char *) override { return true; }
  bool next(char *frame) override {
    int64_t &pos = *state<int64_t>(frame);
    if (pos == fail_at) zm_raise(ERROR, fail_no);
    if (pos >= (int64_t)rows_->size()) return false;
    release_cells(frame);
    const auto &row = (*rows_)[(size_t)pos++];
    ZMVar *cells = scan_cells(this, frame);
    for (int i = 0; i < target_num; ++i)
      if (!row[(size_t)i].null) SetData(&cells[i], row[(size_t)i].bytes.data(), (uint32_t)row[(size_t)i].bytes.size());
    head(frame)->rows++;
    return true;
  }
  void stop(char *) override { ++stops; }
  // The join's match count of the current row, from `matches` when set.
  int get_matched(char *frame) override {
    int64_t pos = *state<int64_t>(frame);
    return matches && pos > 0 ? (*matches)[(size_t)(pos - 1)] : 0;
  }
  void clean(char *frame) override { free_cells(frame); }

  const std::vector<int> *matches = nullptr;  // not owned
  int64_t fail_at = -1;
  int fail_no = 0;
  int stops = 0;

 private:
  const Rows *rows_;
};

class DmlTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    g_wire = &wire_;
    static const SessIO io = {
        [](DBC *, const void *b, int n) {
          g_wire->out.append((const char *)b, (size_t)n);
          return n;
        },
        [](DBC *) {
          ++g_wire->flushes;
          return 0;
        },
        [](DBC *) -> int {
          if (g_wire->input_after_flush < 0 || g_wire->flushes < g_wire->input_after_flush) return 0;
          return (int)g_wire->input.size();
        },
        [](DBC *, void *buf, int n) {
          int k = std::min(n, (int)g_wire->input.size());
          memcpy(buf, g_wire->input.data(), (size_t)k);
          g_wire->input.erase(0, (size_t)k);
          return k;
        },
        [](DBC *) { return false; },
        [](DBC *) {
          if (g_wire->input_after_flush < 0 || g_wire->flushes < g_wire->input_after_flush) return false;
          if (g_wire->input.empty() || g_wire->input[0] != '.') return false;
          g_wire->input.erase(0, 1);
          return true;
        },
    };
    set_sess_io(&io);
    sess_.row_count = -1;
    sess_.client_version = 301;
    thd_->dbc = &sess_;
    sto_.curr_trans = &trans_;
    thd_->sto = &sto_;
  }
  void TearDown() override {
    static const SessIO none{};
    set_sess_io(&none);
    thd_->dbc = nullptr;
    thd_->sto = nullptr;
    g_wire = nullptr;
    ExecTest::TearDown();
  }

  // A SELECT plan over `scan` (null: no FROM) with one target per column,
  // each of type `type` reading the scan's column (or a constant when there
  // is no scan).
  SelectNode *select_plan(ArrayScan *scan, int cols, int32_t type = TID_CHAR) {
    auto *p = (SelectNode *)mc_alloc0(plan_, sizeof(SelectNode));
    p->tag = 884;
    p->mem = plan_;
    p->limit = -1;
    p->root = scan;
    p->target_num = cols;
    p->frame_len = ArrayScan::frame_len(cols);
    p->targets = (Target *)mc_alloc0(plan_, sizeof(Target) * (size_t)(cols + 1));
    for (int i = 0; i < cols; ++i) {
      Target &t = p->targets[i];
      t.name = pstr("C" + std::to_string(i + 1));
      t.type_id = type;
      t.prec = -1;
      t.value = scan ? make_scan_data(plan_, scan, i, type) : c_text("v" + std::to_string(i + 1));
    }
    return p;
  }
  char *pstr(const std::string &s) {
    auto *p = (char *)mc_alloc0(plan_, (uint32_t)s.size() + 1);
    memcpy(p, s.data(), s.size());
    return p;
  }
  ArrayScan *array_scan(const Rows *rows, int cols) { return new (plan_) ArrayScan(rows, cols); }

  Wire wire_;
  // Only what the executor tells the session is read back: the row count,
  // the found flag and the client's protocol version.
  DBC sess_{};
  StoThd sto_{};
  TransCtl trans_{};
};

// CHAR variables of the procedural runtime as the test keeps them (the
// value cell first), registered as the INTO targets of `plan`; the last
// row assigned is read back with text().
class IntoVars {
 public:
  struct Var {
    ZMVar val;
    int32_t type, prec;
  };
  IntoVars(DMLNode *plan, MemCtx *mem, int n) : vars_((size_t)n, Var{{}, TID_CHAR, -1}) {
    IntoVarIf vif{};
    vif.var_at = [](ZMVar *first, int, int i) { return &((Var *)first)[i].val; };
    vif.var_type = [](ZMVar *first, int, int i, int32_t *type, int32_t *prec) {
      *type = ((const Var *)first)[i].type;
      *prec = ((const Var *)first)[i].prec;
    };
    set_into_var_if(vif);
    set_dml_into(&ctl_, plan, mem, &vars_[0].val, n, INTO_VARS, 0);
  }
  ~IntoVars() {
    for (Var &v : vars_) var_release(&v.val);
    exec_thd()->into_ctl = nullptr;
    set_into_var_if(IntoVarIf{});
  }
  IntoVars(const IntoVars &) = delete;
  IntoVars &operator=(const IntoVars &) = delete;
  std::string text(int i) const {
    const ZMVar *v = &vars_[(size_t)i].val;
    return var_is_null(v) ? "<null>" : std::string(var_ptr(v), var_len(v));
  }

 private:
  std::vector<Var> vars_;
  DMLIntoCtl ctl_{};
};

inline std::string be32(int32_t v) {
  uint32_t u = (uint32_t)v;
  return std::string{(char)(u >> 24), (char)(u >> 16), (char)(u >> 8), (char)u};
}

// The wire form of one row of plain values.
inline std::string row_bytes(const std::vector<Val> &row) {
  std::string s = "R";
  for (const Val &v : row) s += v.null ? be32(0) : be32((int32_t)v.bytes.size()) + v.bytes;
  return s;
}

}  // namespace dml_test
