/*
 * Keeps a session's named statements on a list and runs them by name. prepare_stmt builds an entry
 * in one of three forms, a shared plan, a text or a parse tree, and links it in only when it is
 * complete; dml_prepare_call picks the way to run it from that form. The session's own thread
 * searches the list without a lock, while linking, unlinking and walk_prepares take the session's
 * mutex stripe. An entry is therefore unlinked before it is freed.
 */
#include "stmt/sess/prepare.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "stmt/dispatch/run_command.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/field_descri.h"
#include "stmt/dml/plan_lock.h"
#include "runtime/sys_state.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/copy.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "stmt/sess/cursor.h"
#include "stmt/sess/sess_stmt.h"
#include "stmt/sess/stmt_int.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"
#include "types/list_reply.h"
#include "types/sess_io.h"
#include "types/ttype.h"

namespace {

constexpr int ERR_PREP_EXIST = 544, ERR_PREP_NO_EXIST = 546, ERR_PREP_CALL_NO_EXIST = 547;
constexpr int ERR_PREP_MAX = 1118, ERR_PREP_STMT_PARAMS = 1218;
constexpr int32_t TID_NULL_TYPE = 1;

PrepEntry *&prep_head(const SessStmtState &s) { return *(PrepEntry **)s.prepares; }
// Sessions share 128 mutexes by the low seven bits of their number: 5 and 133 both use stripe 5.
Mutex &prep_mutex(const SessStmtState &s) { return op_mutex2[s.serial & 0x7f]; }

void free_ctx(MemCtx *m) {
  if (!m) return;
  m->clear(m);
  mc_free(mc_owner(m), m);
}

// The entry must be off the list by now, or never have been on it. The lock reference goes first
// because plan_unref may free the plan. The entry itself lies in the session's memory, not in its
// own context, so that context is read out before the entry is freed.
void free_entry(PrepEntry *e) {
  if (e->plan) {
    dec_lock_ref(e->plan);
    plan_unref(e->plan, e->plan_mem);
  }
  MemCtx *own = e->mem;
  mc_free(mc_owner(e), e);
  free_ctx(own);
}

// Relies on the node tags from T_InsertStmt to T_SelectStmt lying together with only DML kinds
// between them.
bool is_dml(int32_t tag) { return tag >= T_InsertStmt && tag <= T_SelectStmt; }

bool untyped_params(const Query *q) {
  for (List *c = q->params; c; c = c->next) {
    auto *p = (const Expr *)lfirst(c);
    if (!p->type || p->type->type_id == TID_NULL_TYPE) return true;
  }
  return false;
}

Query *analyse(Node *stmt) {
  switch ((int)stmt->tag) {
    case T_InsertStmt: return parse_insert(stmt, 1, nullptr);
    case T_InsertMultiTabStmt: return parse_insert_multi_tab(stmt, 1, nullptr);
    case T_MergeIntoStmt: return parse_mergeinto(stmt, 1, nullptr);
    case T_DeleteStmt: return parse_delete(stmt, 1, nullptr);
    case T_UpdateStmt: return parse_update(stmt, 1, nullptr);
    default:
      return ((SelectStmt *)stmt)->set_op ? parse_setop(nullptr, stmt, 1, nullptr)
                                          : parse_select(nullptr, stmt, 1, nullptr);
  }
}

// Whether the analysed statement is planned now.
bool plan_now(int32_t tag, const Query *q) {
  if (!prepare_reuse.load(std::memory_order_relaxed) || q->no_plan_reuse) return false;
  // These three kinds are planned even with untyped parameters; the others are left as text when a
  // single parameter lacks a type.
  if (tag == T_InsertMultiTabStmt || tag == T_DeleteStmt || tag == T_UpdateStmt) return true;
  return !untyped_params(q);
}

void send_param_descri(const Query *q) {
  DBC *sess = curr_thd->dbc;
  int32_t n = 0;
  for (List *c = q->params; c; c = c->next) ++n;
  sess_send(sess, "$", 1);
  NetSendI4(sess, n);
  int32_t pos = 0;
  for (List *c = q->params; c; c = c->next, ++pos) {
    auto *p = (const ExprParam *)lfirst(c);
    if (p->name && p->name[0]) {
      reply_text(sess, p->name);
    } else {
      NetSendI4(sess, 1);
      sess_send(sess, "", 1);
    }
    // A parameter without a number of its own goes by its place in the list, counted from 0: the
    // third one is sent as 2.
    NetSendI4(sess, p->no >= 0 ? p->no : pos);
    NetSendI4(sess, p->type ? p->type->type_id : TID_NULL_TYPE);
    NetSendI4(sess, p->prec);
  }
}

// The request's text in UTF-8.
char *request_text(MemCtx *mem) {
  Thd *t = curr_thd;
  const char *text = t->stmt_text ? t->stmt_text : "";
  const CharSet *cs = t->client_cs ? t->client_cs : &zm_charset_utf8_general_ci;
  return strconv(mem, cs, &zm_charset_utf8_general_ci, text, -1, nullptr);
}

void append_entry(const SessStmtState &s, PrepEntry *e) {
  MutexLock g(prep_mutex(s));
  PrepEntry **p = &prep_head(s);
  while (*p) p = &(*p)->next;
  *p = e;
}

void unlink_entry(const SessStmtState &s, PrepEntry *e) {
  MutexLock g(prep_mutex(s));
  for (PrepEntry **p = &prep_head(s); *p; p = &(*p)->next)
    if (*p == e) {
      *p = e->next;
      return;
    }
}

// The planned or text form of a DML statement, in `e`.
void prepare_dml(const SessStmtState &s, PrepEntry *e, PrepareStmt *stmt) {
  Node *st = stmt->stmt;
  auto tag = (int32_t)st->tag;
  bool select = tag == T_SelectStmt;
  e->read_only = select && ((SelectStmt *)st)->for_update == nullptr;
  MemCtx *pmem = create_link_mem(s.mem, false);
  Thd *t = curr_thd;
  MemCtx *saved = t->curr_mem;
  // The thread's current context is pointed at pmem so that query and plan live or die with that
  // one context. Both ways out of the try put the old context back.
  t->curr_mem = pmem;
  Query *q = nullptr;
  DMLNode *plan = nullptr;
  try {
    q = analyse(st);
    if (plan_now(tag, q)) plan = ::plan(pmem, q);
  } catch (...) {
    t->curr_mem = saved;
    free_ctx(pmem);
    throw;
  }
  t->curr_mem = saved;
  if (select) {
    if (plan)
      send_field_descri(plan->targets, plan->target_num);
    else {
      sess_send(t->dbc, "A", 1);
      NetSendI4(t->dbc, 0);
    }
  }
  // The query lives in pmem, so its parameters must be sent before the text branch below frees
  // that context.
  if (stmt->flag && q->params) send_param_descri(q);
  if (plan) {
    plan->ref_count.store(1, std::memory_order_relaxed);
    inc_lock_ref(plan);
    e->tag = plan->tag;
    // Once plan and plan_mem are in the entry, a raise in request_text is cleaned up by free_entry
    // in prepare_stmt, which drops the reference and the lock reference taken above.
    e->plan = plan;
    e->plan_mem = pmem;
    e->text = request_text(e->mem);
    return;
  }
  // The analysis is not kept: the text is planned at each execution.
  e->tag = PREP_TEXT;
  char *text = strof(st);
  e->text = mc_strdup(e->mem, text ? text : "");
  free_ctx(pmem);
}

void supple_text(const PrepEntry *e) {
  if (!supple_prepare_sql.load(std::memory_order_relaxed) || !e->text) return;
  Thd *t = curr_thd;
  MemCtx *mem = curr_mem();
  const CharSet *cs = t->client_cs ? t->client_cs : &zm_charset_utf8_general_ci;
  char *tail = strconv(mem, &zm_charset_utf8_general_ci, cs, e->text, -1, nullptr);
  // With the request "? q1" and the kept text "SELECT 1" the thread's text becomes "? q1:SELECT
  // 1". It is built before the mutex is taken, which then covers just the change of pointer.
  std::string all = std::string(t->stmt_text ? t->stmt_text : "") + ":" + tail;
  char *text = mc_strdup(mem, all.c_str());
  MutexLock g(t->mutex);
  t->stmt_text = text;
}

}  // namespace

PrepEntry *find_prepare(const char *name) {
  SessStmtState s = sess_stmt_state();
  for (PrepEntry *e = prep_head(s); e; e = e->next)
    if (stmt_name_eq(e->name, name)) return e;
  return nullptr;
}

void prepare_stmt(PrepareStmt *stmt) {
  SessStmtState s = sess_stmt_state();
  int32_t n = 0;
  for (PrepEntry *e = prep_head(s); e; e = e->next, ++n)
    if (stmt_name_eq(e->name, stmt->name)) zm_raise(ERROR, ERR_PREP_EXIST, stmt->name);
  // n is the number held before this one: with a limit of 3, the fourth PREPARE finds n = 3 and
  // raises.
  if (n >= max_prepare_num.load(std::memory_order_relaxed)) zm_raise(ERROR, ERR_PREP_MAX, n);
  auto *e = (PrepEntry *)mc_alloc0(s.mem, sizeof(PrepEntry));
  e->mem = create_link_mem(s.mem, false);
  e->name = mc_strdup(e->mem, stmt->name);
  try {
    // A SELECT with an INTO target is not prepared as DML but kept as a tree and run through
    // run_command.
    bool into = stmt->stmt->tag == T_SelectStmt &&
                (((SelectStmt *)stmt->stmt)->into || ((SelectStmt *)stmt->stmt)->into_table);
    if (is_dml((int32_t)stmt->stmt->tag) && !into) {
      prepare_dml(s, e, stmt);
    } else {
      e->tag = PREP_STMT;
      e->read_only = 0;
      // Printed back, never the request itself: a password or key prints
      // as a mask, so no secret reaches the sessions view or the statement
      // text supple_prepare_sql extends. The kept tree is what runs.
      char *text = strof(stmt->stmt);
      e->text = mc_strdup(e->mem, text ? text : "");
      e->stmt = clone_node(e->mem, stmt->stmt);
    }
  } catch (...) {
    free_entry(e);
    throw;
  }
  append_entry(s, e);
}

void deallocate(DeallocateStmt *stmt) {
  SessStmtState s = sess_stmt_state();
  PrepEntry *e = find_prepare(stmt->name);
  if (!e) zm_raise(ERROR, ERR_PREP_NO_EXIST, stmt->name);
  unlink_entry(s, e);
  free_entry(e);
}

void dml_prepare_call(ExePrepareStmt *stmt) {
  Thd *t = curr_thd;
  PrepEntry *e = find_prepare(stmt->name);
  if (!e) {
    if (t->err_level > 0) zm_raise0();
    zm_raise(ERROR, ERR_PREP_CALL_NO_EXIST, stmt->name);
  }
  if (e->tag == PREP_STMT && t->params && t->param_num > 0) zm_raise(ERROR, ERR_PREP_STMT_PARAMS, t->param_num);
  // read_only is set only for a SELECT without FOR UPDATE, so any other entry begins a writing
  // command.
  begin_command(e->read_only != 0);
  supple_text(e);
  if (e->plan) {
    lock_dml_objs(e->plan);
    return exec_dml(e->plan, true);
  }
  if (e->tag == PREP_TEXT) {
    auto *plan = (DMLNode *)parse_and_plan(curr_mem(), e->text, true);
    if (!plan) {
      if (t->err_level > 0) zm_raise0();
      zm_raise(ERROR, ERR_PREP_CALL_NO_EXIST, stmt->name);
    }
    return exec_dml(plan, true);
  }
  // The run gets a copy in the current memory context, so the kept tree stays as PREPARE left it
  // for the next run.
  run_command(clone_node(curr_mem(), e->stmt));
}

bool prepared_runs_call(const char *name) {
  PrepEntry *e = find_prepare(name);
  if (!e || e->tag != PREP_STMT || !e->stmt) return false;
  return is_a(e->stmt, T_ExecuteStmt) || (is_a(e->stmt, T_ProcDef) && !((ProcDef *)e->stmt)->name);
}

void exe_prepare(ExePrepareStmt *stmt) {
  if (stmt->cursor_name) return dml_prepare_call_as_cursor(stmt);
  dml_prepare_call(stmt);
}

void close_all_prepares(DBC *sess) {
  SessStmtState s{};
  if (!sess_state_of(sess, &s)) return;
  while (PrepEntry *e = prep_head(s)) {
    unlink_entry(s, e);
    free_entry(e);
  }
}

void walk_prepares(DBC *sess, bool (*each)(void *arg, const char *name, const char *text), void *arg) {
  SessStmtState s{};
  if (!sess_state_of(sess, &s)) return;
  // The stripe is held across the callbacks: name and text stay valid during the call, but a
  // DEALLOCATE may free them once the walk has ended.
  MutexLock g(prep_mutex(s));
  for (PrepEntry *e = prep_head(s); e; e = e->next)
    if (!each(arg, e->name, e->text)) return;
}
