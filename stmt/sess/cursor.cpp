/*
 * Runs session cursors from declaration to close, for SQL statements and for procedural code.
 * Declaring gives a cursor its memory, plan reference, frame and row cells; opening starts the
 * operators, fetching pulls rows through next_row, and closing unlinks and destroys the record.
 * Operators run inside a CursorStep or CursorRead, which puts the thread on the cursor, and are
 * paused between requests. Procedural cursors can also be on a second list kept in the connection,
 * so closing looks in both.
 */
#include "stmt/sess/cursor.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <optional>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/quota_ctl.h"
#include "stmt/dml/dml_common.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/field_descri.h"
#include "stmt/dml/plan_lock.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/with_qry.h"
#include "exec/scan.h"
#include "net/dbc.h"
#include "runtime/log.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/list.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "stmt/sess/cur_run.h"
#include "stmt/sess/sess_stmt.h"
#include "stmt/sess/stmt_int.h"
#include "storage/txn/trans_life.h"
#include "types/conv_matrix.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_PREP_NOT_SELECT = 523;
constexpr int ERR_OPEN_NO_CURSOR = 536, ERR_CUR_ARG_NUM = 537, ERR_CUR_ARG_TYPE = 538, ERR_FETCH_NOT_OPEN = 542;
constexpr int ERR_CURSOR_QUOTA = 1037;
constexpr uint32_t CURSOR_MEM_PIECE = 2048;
constexpr int32_t TAG_CURSOR = 877;

// The thread on the cursor for one step.
class CursorStep : public CurRun {
 public:
  // DECLARE passes false: the cursor has no parameter copy yet, so planning must go on seeing the
  // request's own.
  explicit CursorStep(Cursor *c, bool with_params = true)
      : CurRun(&c->held, c->mem, c->params, c->param_num, with_params) {}
};

// A step that reads rows: also with the snapshot of the command that
// declared the cursor, so it keeps seeing its transaction's work as it
// stood then.
class CursorRead : public CursorStep {
 public:
  explicit CursorRead(Cursor *c) : CursorStep(c) {
    if (c->snap_kept) snap_.emplace(c->snap);
  }

 private:
  // As a member of the derived class, the snapshot comes into use after the thread is switched and
  // is dropped before the thread is switched back.
  std::optional<CmdSnapUse> snap_;
};

// The command DECLARE began: the cursor reads with its snapshot.
void keep_snap(Cursor *c) {
  c->snap = keep_cmd_snap();
  // Tells destroy_cursor that a release_kept_snap is owed.
  c->snap_kept = 1;
}

// Returns a reference to the head pointer itself, so that linking and unlinking can rewrite it in
// place.
Cursor *&cursor_head(const SessStmtState &s) { return *(Cursor **)s.cursors; }

void free_mem(MemCtx *m) {
  if (!m) return;
  m->clear(m);
  mc_free(mc_owner(m), m);
}

// A negative quota means no quota, but max_cursor_num still applies. The count is compared before
// the new cursor is added: with a quota of 5, used 4 passes and used 5 raises. The count itself
// rises later, in link_cursor.
void check_quota(const SessStmtState &s) {
  int32_t used = s.quota->used[QUOTA_CURSORS];
  int32_t quota = s.quota->limit[QUOTA_CURSORS];
  if (quota >= 0 && used >= quota) zm_raise(ERROR, ERR_CURSOR_QUOTA);
  int32_t max = max_cursor_num.load(std::memory_order_relaxed);
  if (used >= max) zm_raise(ERROR, ERR_19243, max);
}

Cursor *new_cursor(const SessStmtState &s, const char *name) {
  // The record lies in session memory, while its name, frame and cells go to the cursor's own
  // context; destroy_cursor frees the two separately.
  auto *c = (Cursor *)mc_alloc0(s.mem, sizeof(Cursor));
  c->tag = TAG_CURSOR;
  c->mem = create_bin_mem(s.mem, CURSOR_MEM_PIECE, false);
  c->name = mc_strdup(c->mem, name);
  cur_held_init(&c->held);
  // Negative means no limit in next_row; 0 would return no rows.
  c->limit = -1;
  return c;
}

// Takes the plan's shape; the plan holds one reference for this cursor.
void attach_plan(Cursor *c, DMLNode *plan, MemCtx *plan_mem) {
  // The node must be a SELECT plan, because the offset is read through SelectNode.
  auto *sel = (SelectNode *)plan;
  c->plan = plan;
  c->plan_mem = plan_mem;
  c->scan = plan->root;
  c->targets = plan->targets;
  c->col_num = plan->target_num;
  c->frame_len = (uint32_t)plan->frame_len;
  c->limit = plan->limit;
  c->offset = sel->skip;
  // Undone by dec_lock_ref in destroy_cursor. The plan's ref_count is a separate count that the
  // callers set or raise themselves.
  inc_lock_ref(plan);
  c->frame = exec_new_frame(c->mem, c->frame_len + 8);
  // Asks for at least one cell, so a plan without targets does not request zero bytes.
  c->row = (ZMVar *)mc_alloc0(c->mem, (uint32_t)(sizeof(ZMVar) * (size_t)(c->col_num > 0 ? c->col_num : 1)));
}

// Used at DECLARE and again at an OPEN without arguments, so the values of the OPEN request
// replace the earlier ones. A request without parameters leaves the cursor with none.
void copy_request_params(Cursor *c) {
  Thd *t = curr_thd;
  c->param_num = 0;
  c->params = nullptr;
  if (!t->params || t->param_num <= 0) return;
  c->params = copy_request_params(c->mem, t->params, t->param_num);
  c->param_num = t->param_num;
}

// Appends at the tail, which keeps the list in the order the cursors were linked, and counts the
// cursor against the quota.
void link_cursor(const SessStmtState &s, Cursor *c) {
  Cursor *&head = cursor_head(s);
  c->next = nullptr;
  Cursor **p = &head;
  while (*p) p = &(*p)->next;
  *p = c;
  int32_t &used = s.quota->used[QUOTA_CURSORS];
  pub_store(used, used + 1);
}

// The quota count drops only when the cursor is found, so destroying one that was never listed
// leaves the count alone.
void unlink_cursor(const SessStmtState &s, Cursor *c) {
  for (Cursor **p = &cursor_head(s); *p; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      int32_t &used = s.quota->used[QUOTA_CURSORS];
      pub_store(used, used - 1);
      return;
    }
}

void clean_withs(Cursor *c) {
  for (PlanCell *w = c->plan ? plan_cells(c->plan->withs) : nullptr; w; w = w->next)
    ((WithQry *)w->ptr)->clean(c->frame);
}

void release_row(Cursor *c) {
  // With no plan attached col_num is still 0, so a half-built cursor passes through here
  // untouched.
  for (int32_t i = 0; i < c->col_num; ++i) var_release(&c->row[i]);
}

// Frees the cursor once it is off the session's list.
void destroy_cursor(Cursor *c) {
  {
    // The operators are stopped with the cursor's resources on the thread. This block has to end
    // before cur_release_held: the destructor of `run` is what brings the remaining entries back
    // to c->held.
    CursorStep run(c);
    DmlLinks links(c->opened ? c->plan : nullptr, c->frame);
    try {
      if (c->opened && c->scan) {
        c->scan->stop(c->frame);
        c->scan->clean(c->frame);
      }
      if (c->opened) clean_withs(c);
    } catch (ZMEx &) {
      // The cursor goes anyway; what its operators held is released below.
    }
    c->opened = 0;
    release_row(c);
  }
  cur_release_held(&c->held);
  if (c->snap_kept) release_kept_snap(c->snap);
  if (c->plan) {
    // The lock reference goes first, since plan_unref may free the plan.
    dec_lock_ref(c->plan);
    plan_unref(c->plan, c->plan_mem);
  }
  // Saved before the record that holds the pointer is freed. The context goes after the plan
  // because a plan made from text has its own context created under c->mem.
  MemCtx *own = c->mem;
  mc_free(mc_owner(c), c);
  free_mem(own);
}

Cursor *&pl_cursor_head(const SessStmtState &s) { return *(Cursor **)&s.dbc->proc_cursors; }

void unlink_pl_cursor(const SessStmtState &s, Cursor *c) {
  // A session state without a connection has no procedural list to search.
  if (!s.dbc) return;
  for (Cursor **p = &pl_cursor_head(s); *p; p = &(*p)->pl_next)
    if (*p == c) {
      *p = c->pl_next;
      return;
    }
}

void close_one(const SessStmtState &s, Cursor *c) {
  // Unlinking comes before destroying, so no lookup can find a cursor that is being torn down, and
  // the loops that close every cursor move on even when destroy_cursor raises.
  unlink_cursor(s, c);
  unlink_pl_cursor(s, c);
  destroy_cursor(c);
}

// OPEN on the cursor's own parameters: frame zeroed, operators begun,
// OFFSET rows skipped, then paused.
void open_rows(Cursor *c) {
  CursorRead run(c);
  memset(c->frame, 0, c->frame_len + 8);
  c->fetched = 0;
  // Set before any operator starts: if init or begin raises, a later close still stops and cleans
  // them.
  c->opened = 1;
  // A SELECT without a row source has nothing to start; next_row makes its single row from the
  // targets alone.
  if (!c->scan) {
    c->state = CUR_BEFORE;
    return;
  }
  for (PlanCell *w = plan_cells(c->plan->withs); w; w = w->next) ((WithQry *)w->ptr)->prepare(c->frame);
  c->scan->init(c->frame);
  if (!c->scan->begin(c->frame)) {
    // Both flags are set for an empty result, so the first next_row returns false without touching
    // the operators.
    c->state = CUR_BEFORE | CUR_DONE;
  } else {
    c->state = CUR_BEFORE;
    // Running out while skipping marks the end: with an offset of 3 over two rows, the third next
    // fails, and the first fetch finds CUR_DONE.
    for (int32_t i = 0; i < c->offset; ++i)
      if (!c->scan->next(c->frame)) {
        c->state |= CUR_DONE;
        break;
      }
  }
  c->scan->pause(c->frame);
}

// One row into the cursor's cells; false when there is none.
bool next_row(Cursor *c) {
  if (c->state & CUR_DONE) return false;
  if (c->scan && !c->scan->next(c->frame)) {
    c->state |= CUR_DONE;
    return false;
  }
  // fetched counts delivered rows, not those skipped by OFFSET. With a limit of 2, the third call
  // finds fetched at 2 and ends the cursor.
  if (c->limit >= 0 && c->fetched >= c->limit) {
    c->state |= CUR_DONE;
    return false;
  }
  // The old values are dropped only once a new row is certain, so after the end the cells still
  // hold the last row, and cursor_col goes on returning it.
  release_row(c);
  for (int32_t i = 0; i < c->col_num; ++i) compute_expr(c->targets[i].value, &c->row[i], c->frame);
  // Clears CUR_BEFORE as well, which is what lets cursor_col read the cells.
  c->state = 0;
  c->fetched++;
  // Without a row source there is exactly one row, so the end is marked along with it.
  if (!c->scan) c->state |= CUR_DONE;
  return true;
}

// Sends up to `count` rows and pauses the operators.
void send_rows(Cursor *c, int32_t count) {
  CursorRead run(c);
  DBC *sess = curr_thd->dbc;
  // The count is tested before next_row is called; the other way round, a FETCH of 10 would take
  // an eleventh row from the operators and lose it.
  for (int32_t n = 0; n < count && next_row(c);) {
    send_result_row(sess, c->targets, c->row, c->col_num);
    ++n;
  }
  if (c->scan && c->opened) c->scan->pause(c->frame);
}

// An exhausted cursor is closed; `end` also ends its command (FETCH:
// the dispatcher ends the command of the prepared-call form itself).
void finish_if_done(const SessStmtState &s, Cursor *c, bool end) {
  // The end is usually noticed only by asking for a row too many: a table cursor of two rows
  // fetched with a count of 2 stays open, and the next FETCH closes it.
  if (!(c->state & CUR_DONE)) return;
  // Procedural cursors begin no command here, so they have none to end. from_pl must be read
  // before close_one frees the record.
  end = end && !c->from_pl;
  close_one(s, c);
  if (end) end_command();
}

Query *analyse_select(Node *sel, int8_t mode, List *params) {
  return ((SelectStmt *)sel)->set_op ? parse_setop(nullptr, sel, mode, params)
                                     : parse_select(nullptr, sel, mode, params);
}

// The declared parameters (FuncArg definitions) as FParam records in the
// cursor's memory, in order; a type that does not resolve raises its error.
List *declared_params(Cursor *c, List *defs) {
  List *out = nullptr;
  int32_t n = 0;
  Thd *t = curr_thd;
  MemCtx *saved = t->curr_mem;
  // OPEN reads these definitions in a later request, so anything taken from the current context
  // must land in the cursor's memory.
  t->curr_mem = c->mem;
  try {
    for (List *d = defs; d; d = d->next, ++n) {
      FParam *f = parse_fparam(c->mem, (FuncArg *)d->data.ptr);
      if (!f) zm_raise0();
      out = lappend(out, f);
    }
  } catch (...) {
    t->curr_mem = saved;
    throw;
  }
  t->curr_mem = saved;
  c->param_defs = out;
  return out;
}

// The planner's frame counter from 0 for OPEN's argument expressions, put
// back on every exit.
class ArgFrameCount {
 public:
  // Starting from 0 makes len() the frame size of this one expression, and the count of any
  // planning around it comes back afterwards.
  ArgFrameCount() : ex_(exec_thd()), saved_(ex_->frame_len) { ex_->frame_len = 0; }
  ~ArgFrameCount() { ex_->frame_len = saved_; }
  ArgFrameCount(const ArgFrameCount &) = delete;
  ArgFrameCount &operator=(const ArgFrameCount &) = delete;
  uint32_t len() const { return ex_->frame_len; }

 private:
  ExecThd *ex_;
  uint32_t saved_;
};

// OPEN's arguments, one per declared parameter, each cast to its
// parameter's type and computed into the cursor's own parameter copy,
// named as the query refers to them.
void bind_open_args(Cursor *c, List *args, const char *cname) {
  auto *defs = (List *)c->param_defs;
  int32_t n = 0;
  for (List *a = args; a; a = a->next) ++n;
  int32_t want = 0;
  for (List *d = defs; d; d = d->next) ++want;
  // The loop below steps through both lists together by n, so unequal lengths have to be refused
  // first.
  if (n != want) zm_raise(ERROR, ERR_CUR_ARG_NUM, cname);
  // Evaluators and frames are needed only during this call and use the current context; the names
  // and values that the query reads later are copied into c->mem.
  MemCtx *mem = curr_mem();
  auto *out = (ParamEntry *)mc_alloc0(c->mem, (uint32_t)(sizeof(ParamEntry) * (size_t)n));
  Query *q = make_query(QK_SELECT, nullptr, 0);
  List *d = defs;
  for (int32_t i = 0; i < n; ++i, args = args->next, d = d->next) {
    auto *f = (FParam *)d->data.ptr;
    Expr *e = parse_expr(q, (Node *)args->data.ptr);
    if (!f->type || !e || !e->type || !can_convert(e->type, f->type)) zm_raise(ERROR, ERR_CUR_ARG_TYPE, cname);
    e = cast_expr(q, e, f->type, f->prec);
    Eval *ev = nullptr;
    uint32_t frame_len = 0;
    {
      ArgFrameCount fc;
      ev = plan_expr(mem, e);
      frame_len = fc.len();
    }
    out[i].type_id = f->type->type_id;
    out[i].mode = f->mode;
    out[i].name = mc_strdup(c->mem, f->name);
    if (!ev) continue;
    char *frame = exec_new_frame(mem, frame_len + 8);
    ZMVar v{};
    try {
      compute_expr(ev, &v, frame);
    } catch (...) {
      var_release(&v);
      throw;
    }
    // The copy keeps bytes: an object argument has no form there.
    if (!var_is_null(&v) && (v.len & VF_OBJECT)) {
      var_release(&v);
      zm_raise(ERROR, ERR_CUR_ARG_TYPE, cname);
    }
    // A NULL argument leaves the value as zeroed by mc_alloc0, with type, mode and name already
    // filled in.
    if (!var_is_null(&v)) mcSetData(c->mem, &out[i].val, var_ptr(&v), var_len(&v));
    var_release(&v);
  }
  // Installed only after every argument has been computed, so an error on the way leaves the
  // cursor's previous parameters in place.
  c->params = out;
  c->param_num = n;
}

// The cursor's own plan of a DECLARE query, in a context of its own.
void plan_query(const SessStmtState &s, Cursor *c, Node *sel, List *params) {
  // A separate context lets plan_unref free the plan as a whole when its last reference goes.
  MemCtx *pmem = create_link_mem(s.mem, false);
  DMLNode *plan = nullptr;
  Thd *t = curr_thd;
  MemCtx *saved = t->curr_mem;
  t->curr_mem = pmem;
  try {
    Query *q = analyse_select(sel, 0, params);
    // FOR UPDATE makes the cursor updatable only over rows of its tables.
    if (q->aggrs || q->group_exprs) c->updatable = 0;
    // The qualified name is needed because the local variable hides the function.
    plan = ::plan(pmem, q);
  } catch (...) {
    t->curr_mem = saved;
    // c->plan is not set yet, so destroy_cursor would not find this context; it has to be freed
    // here.
    free_mem(pmem);
    throw;
  }
  t->curr_mem = saved;
  if (!plan || plan->tag != PLAN_SELECT) {
    free_mem(pmem);
    zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  plan->ref_count.store(1, std::memory_order_relaxed);
  attach_plan(c, plan, pmem);
}

// A prepared SELECT's plan shared with the new cursor.
void plan_from_prepare(Cursor *c, const char *pname, bool *for_update) {
  PrepEntry *e = find_prepare(pname);
  if (!e || (e->tag != PLAN_SELECT && e->tag != PREP_TEXT)) zm_raise(ERROR, ERR_PREP_NOT_SELECT, pname);
  if (e->tag == PLAN_SELECT) {
    *for_update = !e->read_only;
    // The extra reference keeps the shared plan alive for the cursor, even if the prepared entry
    // gives up its own.
    e->plan->ref_count.fetch_add(1, std::memory_order_acq_rel);
    attach_plan(c, e->plan, e->plan_mem);
    return;
  }
  SessStmtState s = sess_stmt_state();
  // The prepared entry holds only text, so this plan is made for the cursor alone and starts with
  // a single reference.
  MemCtx *pmem = create_link_mem(s.mem, false);
  DMLNode *plan = nullptr;
  try {
    plan = (DMLNode *)parse_and_plan(pmem, e->text, true);
  } catch (...) {
    free_mem(pmem);
    throw;
  }
  if (!plan || plan->tag != PLAN_SELECT) {
    free_mem(pmem);
    zm_raise(ERROR, ERR_PREP_NOT_SELECT, pname);
  }
  *for_update = !e->read_only;
  plan->ref_count.store(1, std::memory_order_relaxed);
  attach_plan(c, plan, pmem);
}

Cursor *declare(CursorDef *def) {
  SessStmtState s = sess_stmt_state();
  if (find_cursor(def->cursor_name)) zm_raise(ERROR, ERR_CURSOR_EXIST, def->cursor_name);
  check_quota(s);
  Cursor *c = new_cursor(s, def->cursor_name);
  try {
    if (def->query) {
      bool for_update = ((SelectStmt *)def->query)->for_update != nullptr;
      // Here the command begins before planning. In the prepared branch it begins afterwards,
      // because only the prepared entry tells whether the query is FOR UPDATE.
      begin_command(!for_update);
      keep_snap(c);
      c->updatable = for_update;
      CursorStep run(c, false);
      plan_query(s, c, def->query, declared_params(c, def->params));
    } else {
      bool for_update = false;
      CursorStep run(c, false);
      plan_from_prepare(c, def->name, &for_update);
      begin_command(!for_update);
      keep_snap(c);
      c->updatable = for_update;
    }
    copy_request_params(c);
  } catch (...) {
    // The cursor is neither opened nor linked at this point, so this runs no operators and leaves
    // the quota count alone.
    destroy_cursor(c);
    throw;
  }
  link_cursor(s, c);
  send_field_descri(c->targets, c->col_num);
  return c;
}

}  // namespace

bool stmt_name_eq(const char *a, const char *b) {
  if (!a || !b) return false;
  // With g_cata_caps set, C1 and c1 name the same cursor.
  return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

void plan_unref(DMLNode *plan, MemCtx *plan_mem) {
  // fetch_sub returns the count before the drop: 2 means another holder remains, 1 means this was
  // the last. The plan's own context is then freed before the node that points to it, and plan_mem
  // last; a null plan_mem is skipped.
  if (plan->ref_count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (plan->mem) free_mem(plan->mem);
  mc_free(mc_owner(plan), plan);
  free_mem(plan_mem);
}

Cursor *find_cursor(const char *name) {
  SessStmtState s = sess_stmt_state();
  for (Cursor *c = cursor_head(s); c; c = c->next)
    if (stmt_name_eq(c->name, name)) return c;
  return nullptr;
}

void walk_cursors(CursorVisit fn, void *arg) {
  SessStmtState s = sess_stmt_state();
  // The callback must not close cursors, since c->next is read after it returns.
  for (Cursor *c = cursor_head(s); c; c = c->next) fn(arg, c->name ? c->name : "", c->tag, c->updatable != 0, c->opened != 0);
}

void create_cursor(CursorDef *def) { declare(def); }

void open_cursor(OpenCursorStmt *stmt) {
  Cursor *c = find_cursor(stmt->cursor);
  if (!c) zm_raise(ERROR, ERR_OPEN_NO_CURSOR, stmt->cursor);
  // Opening an open cursor changes nothing: it keeps its position and parameters.
  if (c->opened) return;
  // OPEN c FOR ... is the procedural form of a cursor variable.
  if (stmt->expr || stmt->select) zm_raise(ERROR, ERR_CUR_ARG_NUM, stmt->cursor);
  if (stmt->using_)
    bind_open_args(c, stmt->using_, stmt->cursor);
  else
    copy_request_params(c);
  open_rows(c);
}

void cursor_fetch(FetchStmt *stmt) {
  SessStmtState s = sess_stmt_state();
  Cursor *c = find_cursor(stmt->cursor);
  if (!c) zm_raise(ERROR, ERR_CURSOR_NO_EXIST, stmt->cursor);
  if (!c->opened) zm_raise(ERROR, ERR_FETCH_NOT_OPEN, stmt->cursor);
  // A count of zero or less fetches all remaining rows.
  int32_t count = stmt->how_many > 0 ? stmt->how_many : INT_MAX;
  send_field_descri(c->targets, c->col_num);
  send_rows(c, count);
  finish_if_done(s, c, true);
}

void close_cursor_stmt(CloseCursorStmt *stmt) {
  SessStmtState s = sess_stmt_state();
  // Closing an unknown name does nothing and raises no error.
  if (Cursor *c = find_cursor(stmt->cursor)) close_one(s, c);
}

void dml_prepare_call_as_cursor(ExePrepareStmt *stmt) {
  // With no query in the definition, declare takes the branch that looks up the prepared name.
  CursorDef def{};
  def.tag = CursorDef::kTag;
  def.cursor_name = stmt->cursor_name;
  def.declared = 1;
  def.name = stmt->name;
  Cursor *c = declare(&def);
  SessStmtState s = sess_stmt_state();
  open_rows(c);
  if (stmt->return_count > 0) send_rows(c, stmt->return_count);
  // A result already known to be empty at open is closed here, even when no rows were asked for.
  finish_if_done(s, c, false);
}

void close_all_cursor(DBC *sess) {
  SessStmtState s{};
  if (!sess_state_of(sess, &s)) return;
  // The head is read afresh on each turn, because close_one has taken the previous cursor off the
  // list even if it raised.
  while (Cursor *c = cursor_head(s)) {
    try {
      close_one(s, c);
    } catch (ZMEx &e) {
      reg_sys_trace("CURSOR", "close of cursor failed (%d)", e.no);
    }
  }
  pub_store(s.quota->used[QUOTA_CURSORS], 0);
  sess->proc_cursors = nullptr;
}

// ---- procedural cursors ----

namespace {

// Process-wide, unlocked: two sessions drawing one number is harmless,
// names are looked up per session.
std::atomic<uint64_t> g_cursor_no{1};

// Unnamed ones get a "CurN%x" name, so a cursor a call returns can be
// fetched by it.
Cursor *new_pl_cursor(const SessStmtState &s, const char *name) {
  auto *c = (Cursor *)mc_alloc0(s.mem, sizeof(Cursor));
  c->tag = TAG_CURSOR;
  c->mem = create_link_mem(s.mem, false);
  c->from_pl = 1;
  char gen[32];
  if (!name) {
    // The number is written in hex: 26 gives CurN1a.
    snprintf(gen, sizeof gen, "CurN%lx", (unsigned long)g_cursor_no.fetch_add(1, std::memory_order_relaxed));
    name = gen;
  }
  c->name = mc_strdup(c->mem, name);
  cur_held_init(&c->held);
  c->limit = -1;
  return c;
}

bool blank_text(const char *t) {
  for (; *t; ++t)
    if (*t != ' ' && *t != '\t' && *t != '\n' && *t != '\r') return false;
  return true;
}

}  // namespace

Cursor *create_cursor(const char *name, DMLNode *plan) {
  SessStmtState s = sess_stmt_state();
  check_quota(s);
  Cursor *c = new_pl_cursor(s, name);
  try {
    // The null context leaves the plan's memory to the caller; plan_unref then frees only what the
    // plan node itself leads to.
    attach_plan(c, plan, nullptr);
  } catch (...) {
    c->plan = nullptr;  // the caller keeps its reference
    destroy_cursor(c);
    throw;
  }
  return c;
}

Cursor *create_cursor(const char *name, char *text) {
  SessStmtState s = sess_stmt_state();
  check_quota(s);
  if (!text || blank_text(text)) zm_raise(ERROR, ERR_PARSE);
  Cursor *c = new_pl_cursor(s, name);
  MemCtx *pmem = create_link_mem(c->mem, false);
  DMLNode *plan = nullptr;
  try {
    plan = (DMLNode *)parse_and_plan(pmem, text, true);
    if (!plan) zm_raise0();
    if (plan->tag != PLAN_SELECT) zm_raise(ERROR, ERR_NO_SUPPORT);
    plan->ref_count.store(1, std::memory_order_relaxed);
    attach_plan(c, plan, pmem);
  } catch (...) {
    // Once attach_plan has set c->plan, destroy_cursor frees this context through plan_unref, and
    // freeing it here too would free it twice.
    if (!c->plan) free_mem(pmem);
    destroy_cursor(c);
    throw;
  }
  return c;
}

void pl_list_cursor(Cursor *c) {
  SessStmtState s = sess_stmt_state();
  // From here on the cursor counts against the quota and can be found by name.
  link_cursor(s, c);
  Cursor **p = &pl_cursor_head(s);
  while (*p) p = &(*p)->pl_next;
  c->pl_next = nullptr;
  *p = c;
}

bool pl_cursor_live(const Cursor *c) {
  DBC *d = curr_thd->dbc;
  if (!c || !d) return false;
  // Compares addresses only and never reads through c, which may point to a cursor already freed.
  for (auto *x = (Cursor *)d->cursors; x; x = x->next)
    if (x == c) return true;
  return false;
}

void open_cursor(Cursor *c) {
  if (DBC *d = curr_thd->dbc) {
    d->row_count = 0;
    d->found = 0;
    d->cur_open = 1;
  }
  // Neither 0 nor 1: no fetch has been tried yet. cursor_next replaces it with the outcome.
  c->found = 255;
  // The cursor reads with the snapshot of its OPEN to its last row.
  if (!c->snap_kept) keep_snap(c);
  open_rows(c);
}

bool cursor_next(Cursor *c, bool pause) {
  bool got;
  {
    CursorRead run(c);
    got = next_row(c);
    if (pause && c->scan && !(c->state & CUR_DONE)) c->scan->pause(c->frame);
  }
  c->found = got ? 1 : 0;
  if (DBC *d = curr_thd->dbc) {
    d->found = got;
    // A failed fetch leaves the count alone: after three rows, the fourth call clears found and
    // row_count stays 3.
    if (got) d->row_count = c->fetched;
  }
  return got;
}

void close_cursor(DBC *sess, Cursor *c) {
  SessStmtState s{};
  if (!sess_state_of(sess, &s)) return;
  close_one(s, c);
}

void close_proc_cursors(DBC *sess) {
  SessStmtState s{};
  if (!sess_state_of(sess, &s)) return;
  while (Cursor *c = pl_cursor_head(s)) {
    try {
      close_one(s, c);
    } catch (ZMEx &e) {
      reg_sys_trace("CURSOR", "close of cursor failed (%d)", e.no);
    }
  }
  sess->proc_cursors = nullptr;
}

void send_cursor_result(DBC *sess, Cursor *c) {
  SessStmtState s{};
  if (!sess_state_of(sess, &s)) return;
  try {
    send_field_descri(c->targets, c->col_num);
    // Declared inside the try block so that the thread is switched back before close_one runs;
    // otherwise its destructor would write to a freed cursor.
    CursorRead run(c);
    for (int32_t n = 1; next_row(c); ++n) {
      send_result_row(sess, c->targets, c->row, c->col_num);
      // n equals the rows sent so far, so the flush and the stop check come after rows 200, 400
      // and so on.
      if (n % 200 != 0) continue;
      // A "." from the client stops a long result.
      if (sess->flush) sess->flush(sess);
      if (sess->take_stop && sess->take_stop(sess) == 1) break;
    }
  } catch (...) {
    close_one(s, c);
    throw;
  }
  close_one(s, c);
}

void keep_returned_cursor(DBC *sess, Cursor *c) {
  SessStmtState s{};
  // It stays on the session's list, so close_all_cursor still reaches it.
  if (sess_state_of(sess, &s)) unlink_pl_cursor(s, c);
}

const char *cursor_name_of(const Cursor *c) { return c->name ? c->name : ""; }

void cursor_col(EvCursorCol *node, ZMVar *res) {
  Cursor *c = node->cursor;
  int32_t i = node->col_no;
  if (!c || !c->opened || (c->state & CUR_BEFORE) || i < 0 || i >= c->col_num || var_is_null(&c->row[i])) {
    var_set_null(res);
    return;
  }
  var_release(res);
  var_copy(res, &c->row[i]);
}
