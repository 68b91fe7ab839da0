// Static SQL: CONST_DML loads a statement constant into its statement
// slot, EXE_DML and the INTO forms run it with the PN (value, type id)
// pairs as its parameters, FREE_DML releases the slot.
//
// A statement that fails enters the exception dispatch with its own error
// when that is of level 3 or below; anything graver (a deadlock victim, a
// killed transaction, a lost connection) leaves the invocation, so no PL
// handler keeps working in a transaction that is gone. SELECT INTO finding
// no row raises 9, more than one 10, at level 3: a block without a handler
// for them does not go on with stale targets.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "net/dbc.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_sql.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_into.h"

namespace {

ZMVar *slot_cell(Interp &in, int32_t slot) { return &in.stack[in.base + slot]; }

void const_dml(Interp &in) {
  int32_t sql = op_word(in), slot = op_word(in);
  ZMVar *cell = slot_cell(in, slot);
  *cell = ZMVar{};
  pl_publish(in);
  void *node = load_const_sql(in.proc, in.data, sql);
  cell->len = VF_NOT_NULL | VF_OUT_OF_LINE;
  cell->data.ptr = node;
}

void free_dml(Interp &in) { free_stmt_slot(slot_cell(in, op_word(in))); }

// FORALL ... EXECUTE IMMEDIATE: the text (the top cell, left there) planned
// once into the slot; a text that does not plan is kept as text, and its
// error comes at the first execution.
void dyna_dml(Interp &in) {
  ZMVar *cell = slot_cell(in, op_word(in));
  int len = 0;
  char *text = pl_text_utf8(&in.stack[in.top - 1], &len);
  pl_publish(in);
  auto *plan = (DMLNode *)parse_and_plan(curr_mem(), text, false);
  void *node;
  if (plan) {
    mc_free(mc_owner(text), text);
    plan->ref_count.store(1, std::memory_order_relaxed);
    node = plan;
  } else {
    auto *n = (StmtTextNode *)mc_alloc0(curr_mem(), sizeof(StmtTextNode));
    n->tag = STMT_TEXT_TAG;
    n->text = text;
    node = n;
  }
  free_stmt_slot(cell);
  cell->len = VF_NOT_NULL | VF_OUT_OF_LINE;
  cell->data.ptr = node;
}

// A temporary plan destroyed however the statement ends.
class TempPlan {
 public:
  TempPlan(DMLNode *p, bool temp) : p_(temp ? p : nullptr) {}
  ~TempPlan() {
    if (p_) destroy_plan(p_);
  }
  TempPlan(const TempPlan &) = delete;
  TempPlan &operator=(const TempPlan &) = delete;

 private:
  DMLNode *p_;
};

// One execution: `targets` (targets, or the stack top without INTO) lie
// just above the PN pairs; kind -1 is no INTO.
struct RunResult {
  bool ok;
  int32_t tag;
};

RunResult run_slot(Interp &in, int32_t slot, int32_t pn, ZMVar *targets, int32_t fn, int32_t kind) {
  RunResult r{false, 0};
  SqlThdScope sc;
  sc.params(targets, pn);
  pl_publish(in);
  bool temp = false;
  DMLNode *plan = load_dml(slot_cell(in, slot), &temp);
  if (!plan) return r;
  TempPlan hold(plan, temp);
  r.tag = plan->tag;
  DMLIntoCtl ctl{};
  if (kind >= 0) set_dml_into(&ctl, plan, &in.thd->own_mem, targets, fn, kind, -1);
  r.ok = try_exec_dml(plan, false);
  return r;
}

void exe_dml(Interp &in) {
  int32_t slot = op_word(in), pn = op_word(in);
  RunResult r = run_slot(in, slot, pn, &in.stack[in.top], 0, -1);
  free_cells(in, in.top - 2 * pn, in.top);
  in.top -= 2 * pn;
  if (!r.ok) return pl_sql_failed(in);
  // A FORALL ... EXECUTE IMMEDIATE of a SELECT runs here too.
  if (r.tag == PLAN_SELECT && pl_sess_rows(in) == 0) return pl_fail(in, ERROR, ERR_NO_DATA_FOUND);
  clear_error();
}

// The INTO forms: `cells` target cells at the top, of kind `kind`.
void exe_into(Interp &in, int32_t slot, int32_t fn, int32_t pn, int32_t cells, int32_t kind) {
  int32_t low = in.top - cells;
  RunResult r = run_slot(in, slot, pn, &in.stack[low], fn, kind);
  free_cells(in, low - 2 * pn, in.top);
  in.top = low - 2 * pn;
  if (!r.ok) return pl_sql_failed(in);
  pl_into_rows(in, r.tag, kind, pl_sess_rows(in));
}

void exe_dml_into(Interp &in) {
  int32_t slot = op_word(in), fn = op_word(in), pn = op_word(in);
  exe_into(in, slot, fn, pn, 3 * fn, INTO_VARS);
}

void exe_dml_rec(Interp &in) {
  int32_t slot = op_word(in), fn = op_word(in), pn = op_word(in);
  exe_into(in, slot, fn, pn, 2 * fn + 1, INTO_RECORD);
}

void exe_dml_bulk(Interp &in) {
  int32_t slot = op_word(in), fn = op_word(in), pn = op_word(in);
  exe_into(in, slot, fn, pn, 4 * fn, INTO_COLLECTIONS);
}

void exe_dml_bulk_rec(Interp &in) {
  int32_t slot = op_word(in), fn = op_word(in), pn = op_word(in);
  exe_into(in, slot, fn, pn, 2 * fn + 2, INTO_RECORDS);
}

}  // namespace

void reg_dml_ops(OpTab &t) {
  t.fn[OP_CONST_DML] = const_dml;
  t.fn[OP_FREE_DML] = free_dml;
  t.fn[OP_DYNA_DML] = dyna_dml;
  t.fn[OP_EXE_DML] = exe_dml;
  t.fn[OP_EXE_DML_INTO] = exe_dml_into;
  t.fn[OP_EXE_DML_REC] = exe_dml_rec;
  t.fn[OP_EXE_DML_BULK] = exe_dml_bulk;
  t.fn[OP_EXE_DML_BULK_REC] = exe_dml_bulk_rec;
}
