// What a job run needs of the session, statement and procedural layers
// (job_actions.h).
#include "pl/job/job_actions.h"

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/user_login.h"
#include "catalog/job/job_cata.h"
#include "catalog/job/job_param.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/job/job_run.h"
#include "catalog/table/tab_fields.h"
#include "catalog/sysdb/db_info.h"
#include "net/dbc.h"
#include "net/sess_mgr.h"
#include "pl/compiler/compiler.h"
#include "pl/objects/proc_obj.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/procedure.h"
#include "pl/runtime/tracer.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "sql/nodes/print.h"
#include "stmt/ddl/ddl_doors.h"
#include "stmt/dispatch/run_command.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

constexpr int E_COMPILE = 597;

// A run's session and what it replaced on the thread.
struct JobSess {
  DBC *s;
  DBC *prev_dbc;
  int32_t db, schema, user;
  const CharSet *cs;
};

void set_dbc(Thd *t, DBC *s) {
  MutexLock g(t->mutex);
  t->dbc = s;
}

// Does the job's owner still exist (read in the thread's own record).
bool owner_exists(int db, int32_t user) {
  begin_trans(true);
  bool found;
  try {
    found = get_user_name(db, user) != nullptr;
    if (found) load_user_auth_by_id(db, user);
  } catch (ZMEx &) {
    rollback_trans();
    commit_trans();
    throw;
  }
  commit_trans();
  return found;
}

void *open_session(int db, int32_t user) {
  DBInfo info;
  if (!get_db_info(db, info) || !owner_exists(db, user)) return nullptr;
  Thd *t = curr_thd;
  auto *js = (JobSess *)mc_alloc0(net_mem, sizeof(JobSess));
  js->prev_dbc = t->dbc;
  js->db = t->db_id;
  js->schema = t->schema_id;
  js->user = t->user_id;
  js->cs = t->db_cs;
  DBC *s = new_null_dbc(nullptr);
  js->s = s;
  s->db_id = (uint32_t)db;
  s->user_id = s->curr_user_id = s->schema_id = user;
  s->db_charset = info.charset ? info.charset : &zm_charset_utf8_general_ci;
  s->client_charset = &zm_charset_utf8_general_ci;
  // Busy for the whole run: listed with the internal sessions (the session
  // views show it), never released by another thread.
  s->state.store(DBC_BUSY, std::memory_order_relaxed);
  {
    MutexLock g(net_mutex[0]);
    dbc_link_head(&dbc_null_list[0], s);
  }
  set_dbc(t, s);
  pub_store(t->db_id, db);
  t->user_id = t->schema_id = user;
  t->db_cs = s->db_charset;
  bind_trans(s->trans);
  return js;
}

void close_session(void *p) {
  auto *js = (JobSess *)p;
  Thd *t = curr_thd;
  StoThd *sto = sto_thd(t);
  if (sto->own_trans && sto->curr_trans != sto->own_trans) bind_trans(sto->own_trans);
  set_dbc(t, js->prev_dbc);
  pub_store(t->db_id, js->db);
  t->schema_id = js->schema;
  t->user_id = js->user;
  t->db_cs = js->cs;
  DBC *s = js->s;
  {
    MutexLock g(net_mutex[0]);
    dbc_unlink(s);
  }
  // A job session runs one action: its close ends the traced run, as a
  // client request's end does (a run in the caller's own session leaves
  // the caller's alone), and then the session goes as a client's does: a
  // tracer its commands began and bound is given up, so no traced session
  // waits for it.
  trace_unbind(s);
  trace_stop(s);
  if (s->proc_cursors) close_proc_cursors(s);
  give_trans_ctl(s->trans);
  s->mem->clear(s->mem);
  mc_free(mc_owner(s->mem), s->mem);
  mc_free(net_mem, s);
  mc_free(net_mem, js);
}

// The job's owner may run the procedure: its owner, user 1 or a holder of
// EXECUTE on it.
bool may_execute(int db, int32_t user, const Procedure *p) {
  return user == 1 || user == p->user_id ||
         sys_check_auth(db, user, p->proc_id, p->schema_id, p->user_id, AK_PROC, AA_EXECUTE);
}

void run_command(const char *sql) {
  std::string text = sql;
  // The server's own grammar: a job's command is never T-SQL.
  if (!exec_sql(text.data(), 0)) zm_raise0();
}

// The definition a block text compiles to: its one anonymous block, or
// one made of its statements.
ProcDef *block_def(const char *text) {
  List *stmts = parse_str(text, false, 0);
  if (stmts && !stmts->next) {
    auto *n = (Node *)lfirst(stmts);
    if (is_a(n, T_ProcDef) && !((ProcDef *)n)->name) return (ProcDef *)n;
  }
  ProcDef *def = make_node<ProcDef>();
  def->body = stmts;
  return def;
}

void run_block(const char *text) {
  // The statement runner runs one block, or a list of statements with
  // procedural ones among them, as the request of a session would.
  run_command(text);
}

void check_block(const char *text) {
  Thd *t = curr_thd;
  ProcDef *def = block_def(text);
  int32_t user = t->user_id, schema = t->schema_id;
  try {
    compile(curr_mem(), def, text);
  } catch (ZMEx &) {
    t->user_id = user;
    t->schema_id = schema;
    zm_raise(ERROR, E_COMPILE, "");
  }
  t->user_id = user;
  t->schema_id = schema;
  if (t->parse_errors) {
    t->parse_errors = nullptr;
    zm_raise(ERROR, E_COMPILE, "");
  }
}

// The default of a parameter computed now, in its declared type.
void param_default(const FParam *fp, ZMVar *out) {
  const char *text = strof(fp->def_val);
  void *c = tab_field_if_now().parse_default_val(curr_mem(), text, fp->type, fp->prec);
  if (!c) {
    var_set_null(out);
    return;
  }
  cons_expr_if().compute_default(c, out);
}

int run_proc(int db, int32_t user, const char *name, const uint8_t *params, int len) {
  Procedure *p = open_procedure(db, user, name, LOCK_S);
  if (!p) {
    clear_error();
    return 0;
  }
  if (!may_execute(db, user, p)) zm_raise(ERROR, ERR_NO_AUTH);
  JobParam slots[JOB_PARAM_MAX] = {};
  if (len > 0) unpack_job_params0(slots, params, len);
  int n = 0;
  for (List *l = p->params; l; l = l->next) ++n;
  if (n > JOB_PARAM_MAX) return -1;
  // Every parameter needs its value in its declared type.
  int i = 0;
  for (List *l = p->params; l; l = l->next, ++i) {
    auto *fp = (FParam *)lfirst(l);
    if (!slots[i].type) {
      // No value set: the parameter's default, as a call leaving it out.
      if (!fp->def_val || !fp->type) return -1;
      param_default(fp, &slots[i].value);
      slots[i].type = fp->type->type_id;
      continue;
    }
    int want = fp->type ? fp->type->type_id : slots[i].type;
    if (slots[i].type != want && !var_is_null(&slots[i].value)) {
      ZMVar out{};
      if (!convert_data(&slots[i].value, slots[i].type, &out, want, fp->prec)) return -1;
      slots[i].value = out;
    }
  }
  Executor *ex = pl_executor();
  int32_t depth = ex->depth, top = ex->top;
  if (!ex->stack || top + n >= g_func_stack_size - 1) zm_raise(ERROR, ERR_FUNC_STACK_OV);
  for (int k = 0; k < n; ++k) ex->stack[ex->top++] = slots[k].value;
  ZMVar res{};
  try {
    call_user_func(p, &res, 0);
  } catch (ZMEx &) {
    ex->depth = depth;
    ex->top = top;
    if (DBC *s = curr_thd->dbc; s && s->proc_cursors) close_proc_cursors(s);
    throw;
  }
  ex->top = top;
  pl_release(&res);
  return 1;
}

int proc_params(int db, int32_t user, const char *name, JobProcParam *out, int max) {
  Procedure *p = open_procedure(db, user, name, LOCK_S);
  if (!p) {
    clear_error();
    return -1;
  }
  if (!may_execute(db, user, p)) return -2;
  int n = 0;
  for (List *l = p->params; l && n < max; l = l->next, ++n) {
    auto *fp = (FParam *)lfirst(l);
    snprintf(out[n].name, sizeof out[n].name, "%s", fp->name ? fp->name : "");
    out[n].type = fp->type ? fp->type->type_id : 0;
    out[n].word = fp->prec;
  }
  return n;
}

}  // namespace

void install_job_actions() {
  JobRunIf f{};
  f.open_session = open_session;
  f.close_session = close_session;
  f.run_command = run_command;
  f.run_block = run_block;
  f.check_block = check_block;
  f.run_proc = run_proc;
  set_job_run_if(f);
  JobProcIf pf{};
  pf.proc_params = proc_params;
  // Read at each call: the trigger layer fills the DDL door later.
  pf.trig_depth = [] { return ddl_doors().trig_depth(); };
  set_job_proc_if(pf);
}
