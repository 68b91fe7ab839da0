/*
 * Runs trigger bodies around row changes and at logon. try_run_triggers filters a list by enabled
 * flag, level, event, updated columns and WHEN condition, picks the timing the phase calls for,
 * and hands each match to run_trigger. That function lays the row images and event flags on the
 * executor's stack as arguments and calls the compiled body. The thread-local t_stack and t_depth
 * bound the nesting and keep a trigger from entering itself, so each push needs its matching pop.
 */
#include "pl/objects/trig_fire.h"

#include "base/err.h"
#include "base/thd.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/programs/trig_rows.h"
#include "catalog/table/table.h"
#include "catalog/table/trig_door.h"
#include "exec/exec_thd.h"
#include "net/dbc.h"
#include "pl/objects/trig_obj.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/procedure.h"
#include "sql/nodes/list.h"
#include "stmt/dispatch/run_command.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

constexpr int kTfMaxDepth = 10;
constexpr int kTfTrigInvalid = 899, kTfTooDeep = 266;

thread_local Trigger *t_stack[kTfMaxDepth];
thread_local int t_depth = 0;

// Compares Trigger pointers over the live slots 0 to t_depth - 1; slots above that keep old
// pointers and must not be read.
bool on_stack(const Trigger *t) {
  for (int i = 0; i < t_depth; ++i)
    if (t_stack[i] == t) return true;
  return false;
}

// The thread's NEW and OLD rows for one call, put back on every exit.
class RowSlots {
 public:
  RowSlots(Record *nw, Record *old) : ex_(exec_thd()), nw_(ex_->new_rec), old_(ex_->old_rec) {
    ex_->new_rec = nw;
    ex_->old_rec = old;
  }
  ~RowSlots() {
    ex_->new_rec = nw_;
    ex_->old_rec = old_;
  }
  RowSlots(const RowSlots &) = delete;
  RowSlots &operator=(const RowSlots &) = delete;

 private:
  ExecThd *ex_;
  Record *nw_, *old_;
};

// A cell that shows a row image to the body without owning it.
void hold_record(ZMVar *c, Record *r) {
  *c = ZMVar{};
  // A missing image leaves the cell null, and run_trigger then passes a null argument in place of
  // a reference.
  if (r == nullptr) return;
  c->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8u;
  c->data.ptr = r;
}

void push_bool(Executor *ex, bool v) {
  ZMVar *c = &ex->stack[ex->top++];
  *c = ZMVar{};
  c->len = VF_NOT_NULL | 1u;
  c->data.b[0] = v ? 1 : 0;
}

// Tells whether an UPDATE touches one of the trigger's listed columns. If marks and set_cols are
// both given, both must show a hit; with neither, the answer is true. For upd_cols {2, 5}, a
// set_cols that is non-zero only at 5 gives true, and one that is non-zero only at 3 gives false.
bool assigned(const Trigger *t, const Record *nw, bool marks, const uint8_t *set_cols) {
  if (marks) {
    bool any = false;
    for (int32_t i = 0; i < t->n_upd_cols && !any; ++i) {
      int32_t c = t->upd_cols[i];
      any = nw && c < nw->col_num && (nw->vals[c].cap & CF_CHANGED);
    }
    if (!any) return false;
  }
  if (set_cols) {
    bool any = false;
    for (int32_t i = 0; i < t->n_upd_cols && !any; ++i) any = set_cols[t->upd_cols[i]] != 0;
    if (!any) return false;
  }
  return true;
}

}  // namespace

int trig_depth() { return t_depth; }

int run_logon_trigger(int32_t db) {
  struct Loaded {
    List *l;
    ~Loaded() { free_trigger_list(l); }
  } loaded{load_database_triggers(db)};
  for (List *c = loaded.l; c; c = c->next) {
    auto *t = (Trigger *)lfirst(c);
    if (!(t->timing & TRIG_AFTER) || !(t->events & TRIG_LOGON)) continue;
    // A disabled logon trigger does not run; one without a body cannot.
    if (!t->enabled) continue;
    if (!t->valid || t->body == nullptr) zm_raise(ERROR, kTfTrigInvalid, t->head.name);
    // At the depth limit this returns 0, whereas run_trigger would raise 266.
    if (t_depth >= kTfMaxDepth || on_stack(t)) return 0;
    if (!run_trigger(t, nullptr, nullptr, TRIG_LOGON, TRIG_AFTER)) return 0;
  }
  return 1;
}

bool check_trig_cond(Trigger *t, Record *nw, Record *old) {
  if (t->when_cond == nullptr) return true;
  // when_old says which image the condition was compiled for. If that image is null the other one
  // is used, so a condition on the new row is tested against the old row when there is no new one.
  Record *row = t->when_old ? (old ? old : nw) : (nw ? nw : old);
  RowSlots slots(nw, old);
  return cons_expr_if().eval_cond(t->when_cond, nullptr, row) == 1;
}

bool run_trigger(Trigger *t, Record *nw, Record *old, int event, int mode) {
  if (!(t->events & event) || !(t->timing & mode)) return true;
  if (on_stack(t)) return false;
  // A change that a trigger deeper than the limit would make must not
  // vanish silently.
  if (t_depth >= kTfMaxDepth) zm_raise(ERROR, kTfTooDeep, kTfMaxDepth);
  if (t->body == nullptr) zm_raise(ERROR, kTfTrigInvalid, t->head.name);
  Executor *ex = pl_executor();
  // Five is the most cells pushed below: two rows and three flags.
  if (!ex->stack || ex->top + 5 >= g_func_stack_size - 1) zm_raise(ERROR, ERR_FUNC_STACK_OV);
  ZMVar rows[2];
  hold_record(&rows[0], nw);
  hold_record(&rows[1], old);
  RowSlots slots(nw, old);
  // The executor's state at entry, to which both the normal and the failing exit return.
  const int32_t top0 = ex->top, depth0 = ex->depth, no_tcl0 = ex->no_tcl;
  t_stack[t_depth++] = t;
  try {
    // The order must match the parameters that compile_trigger declares: the new row, the old row,
    // then INSERTING, UPDATING and DELETING. The row arguments are references to the local `rows`,
    // which outlive the call. At level 0 no row cell is pushed.
    if (t->level != 0) {
      for (ZMVar &r : rows) {
        ZMVar *c = &ex->stack[ex->top++];
        *c = ZMVar{};
        if (!var_is_null(&r)) {
          c->len = VF_NOT_NULL | VF_REF;
          c->data.ref = &r;
        }
      }
    }
    push_bool(ex, event & TRIG_INSERT);
    push_bool(ex, event & TRIG_UPDATE);
    push_bool(ex, event & TRIG_DELETE);
    ex->no_tcl += 1;
    call_user_func(t->body, nullptr, 1);
  } catch (ZMEx &) {
    // Cells left above the starting top may still own values, so each is released before top falls
    // back. The depth is restored too, because a throw skips the body's normal return.
    for (int32_t k = top0; k < ex->top; ++k) pl_release(&ex->stack[k]);
    ex->top = top0;
    ex->depth = depth0;
    ex->no_tcl = no_tcl0;
    --t_depth;
    if (curr_thd->dbc) close_proc_cursors(curr_thd->dbc);
    throw;
  }
  ex->top = top0;
  ex->no_tcl = no_tcl0;
  --t_depth;
  return true;
}

int try_run_trigger(Table *tab, int level, int event, int phase, Record *nw, Record *old, bool marks,
                    const uint8_t *set_cols) {
  if (tab == nullptr) return 0;
  return try_run_triggers((List *)tab->triggers, level, event, phase, nw, old, marks, set_cols);
}

int try_run_triggers(List *triggers, int level, int event, int phase, Record *nw, Record *old, bool marks,
                     const uint8_t *set_cols) {
  int ran = 0;
  for (auto *l = triggers; l; l = l->next) {
    auto *t = (Trigger *)lfirst(l);
    if (!t->enabled || t->level != level || !(t->events & event)) continue;
    // An enabled trigger for this level and event that is invalid stops the change with 899; it is
    // not passed over.
    if (!t->valid) zm_raise(ERROR, kTfTrigInvalid, t->head.name);
    if (event == TRIG_UPDATE && t->n_upd_cols > 0 && !assigned(t, nw, marks, set_cols)) continue;
    if (t->when_cond && !check_trig_cond(t, nw, old)) continue;
    int mode = 0;
    if (phase == TRIG_PHASE_INSTEAD) {
      mode = TRIG_INSTEAD;
    } else if (phase == TRIG_PHASE_BEFORE) {
      // At the BEFORE point an INSTEAD OF trigger can run too; if both timing bits are set, BEFORE
      // wins and the change is not replaced.
      mode = (t->timing & TRIG_BEFORE) ? TRIG_BEFORE : (t->timing & TRIG_INSTEAD) ? TRIG_INSTEAD : 0;
    } else if (phase == TRIG_PHASE_AFTER && (t->timing & TRIG_AFTER)) {
      mode = TRIG_AFTER;
    }
    if (mode == 0) continue;
    bool done = run_trigger(t, nw, old, event, mode);
    if (mode == TRIG_INSTEAD) {
      // The change is skipped only for a body that ran.
      if (!done) zm_raise(ERROR, kTfTooDeep, kTfMaxDepth);
      ran = 1;
    }
  }
  return ran;
}
