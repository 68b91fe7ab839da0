// Every slot the procedural language fills in the layers below it, and
// its statement handlers, set once on the boot thread.
#include "pl/pl_doors.h"
#include "pl/runtime/proc_env.h"
#include "sql/analyze/prog_door.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/setup.h"
#include "catalog/auth/vpd_policy.h"
#include "catalog/obj/obj_reg.h"
#include "pl/builtins/bldin_dbms.h"
#include "pl/builtins/bldin_diag.h"
#include "catalog/sysdb/schema.h"
#include "base/mem_ctx.h"
#include "pl/compiler/comp_stmts.h"
#include "base/thd.h"
#include "pl/compiler/compiler.h"
#include "pl/ddl/pack_ddl.h"
#include "pl/ddl/proc_ddl.h"
#include "pl/ddl/trig_ddl.h"
#include "pl/ddl/udt_ddl.h"
#include "pl/objects/pack_obj.h"
#include "pl/objects/proc_obj.h"
#include "pl/objects/trig_fire.h"
#include "pl/objects/trig_obj.h"
#include "pl/objects/view_obj.h"
#include "pl/runtime/pl_sql.h"
#include "pl/runtime/pl_block.h"
#include "pl/runtime/pl_execute.h"
#include "stmt/sess/exec_imm.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/trace_stmt.h"
#include "pl/runtime/tracer.h"
#include "pl/runtime/pkg_inst.h"
#include "pl/values/pls_itab.h"
#include "pl/values/pls_obj.h"
#include "pl/values/udt_value.h"
#include "pl/values/value_doors.h"
#include "net/tcp_pool.h"
#include "exec/exec_doors.h"
#include "stmt/dispatch/dispatch_door.h"
#include "types/late_hooks.h"
#include "sql/analyze/an_door.h"
#include "pl/objects/udt_obj.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "stmt/ddl/ddl_doors.h"
#include "stmt/dispatch/stmt_reg.h"
#include "types/ttype.h"

namespace {

// A policy function: a standalone function of the schema, or a function
// member of one of its packages (the package is what EXECUTE is checked on).
bool find_function(int db, int32_t schema, const char *package, const char *function, int32_t *obj_id,
                   int32_t *owner) {
  if (package != nullptr && *package) {
    PLPackage *p = open_package(db, schema, package, LOCK_S);
    if (p == nullptr || p->db_id != db) return false;
    for (List *l = p->members; l; l = l->next) {
      auto *m = (Procedure *)lfirst(l);
      if (m->ret_type == nullptr || m->body_only || !m->name || !function) continue;
      if (g_cata_caps ? strcasecmp(m->name, function) != 0 : strcmp(m->name, function) != 0) continue;
      *obj_id = (int32_t)p->pack_id;
      *owner = (int32_t)p->user_id;
      return true;
    }
    return false;
  }
  ObjInfo oi = get_obj_info(db, schema, function);
  if (oi.obj_type != OBJT_PROC) return false;
  *obj_id = (int32_t)oi.obj_id;
  *owner = (int32_t)oi.user_id;
  return true;
}

// A stored type of the thread's database and schema, or the object type
// whose declaration or body the thread compiles.
TType *udt_by_name(const char *name) {
  Thd *t = curr_thd;
  if (t == nullptr || t->db_id <= 0) return nullptr;
  if (auto *c = (Compiler *)t->compiler; c && c->udt && c->udt->type->name &&
                                          (g_cata_caps ? strcasecmp(c->udt->type->name, name) == 0
                                                       : strcmp(c->udt->type->name, name) == 0))
    return c->udt->type;
  return get_udt(t->db_id, t->schema_id, name, LOCK_S);
}

// The database of the procedure the current frame runs, -1 outside PL.
int32_t curr_proc_db_id() {
  if (!pl_running()) return -1;
  Executor *ex = pl_executor();
  Procedure *p = ex->frames[ex->depth].proc;
  return p ? p->db_id : -1;
}

// "schema.name" of a user-defined type, as its columns record it.
const char *udt_full_name(const TType *t) {
  char *schema = get_schema_name(t->db_id, t->schema_id);
  size_t n = strlen(schema ? schema : "") + strlen(t->name ? t->name : "") + 2;
  auto *out = (char *)mc_alloc(curr_mem(), (uint32_t)n);
  snprintf(out, n, "%s.%s", schema ? schema : "", t->name ? t->name : "");
  return out;
}

const PlHooks kPlHooks = {curr_proc_db_id, pl_udt_e_cmp, pl_udt_ne_cmp, udt_full_name};

// The statement layer's session-close hook, which the runtime's runs after
// freeing the session's package instances.
DbcCloseHook g_stmt_close_hook = nullptr;
void close_sess_pl(DBC *s) {
  trace_stop(s);
  drop_pkg_instances(s, 0, -1);
  close_dyn_stmts(s);
  if (g_stmt_close_hook) g_stmt_close_hook(s);
}

}  // namespace

void pl_fill_doors() {
  static const VarObjHooks obj_hooks = {free_obj, [](const void *o, MemCtx *m) { return clone_obj(m, o); }};
  set_var_obj_hooks(&obj_hooks);
  install_value_doors();
  install_proc_objects();
  g_an_door.parse_plsql_param = parse_plsql_param;
  g_an_door.compile_state = compile_state;
  install_pack_objects();
  g_pkg_open_by_id = [](int32_t db, int32_t id) { return open_package(db, id, LOCK_S); };
  install_udt_objects();
  install_trig_objects();
  install_view_objects();
  g_udt_by_name = udt_by_name;
  DdlDoors d{};
  // 2 while PL code runs on the thread, else the compilation's marker.
  d.proc_ctx = []() -> int { return pl_running() ? 2 : proc_compiling(); };
  d.recompile_proc = recompile_procedure;
  d.recompile_pack = recompile_package;
  d.recompile_type = recompile_objt;
  d.trig_depth = trig_depth;
  d.recompile_trig = [](int db, const char *name) { recompile_trigger(db, name); };
  set_ddl_doors(d);
  DispatchDoors dd = dispatch_doors();
  dd.in_proc = pl_running;
  dd.in_func = []() { return pl_running() && pl_executor()->in_func != 0; };
  dd.in_trigger = []() { return trig_depth() > 0; };
  dd.run_proc = pl_run_proc;
  dd.close_dyn_stmts = close_dyn_stmts;
  set_dispatch_doors(dd);
  ExecDoors ed = exec_doors();
  ed.user_func = pl_user_func;
  ed.routine_lock_id = [](void *func) -> uint64_t {
    auto *pp = (ProgProc *)func;
    return pp ? proc_lock_id((const Procedure *)pp->handle) : 0;
  };
  ed.cur_member = pl_cur_member;
  set_exec_doors(ed);
  set_pl_hooks(&kPlHooks);
  pl_fill_into_if();
  g_stmt_close_hook = dbc_close_hook_now();
  set_dbc_close_hook(close_sess_pl);
  VpdIf v{};
  v.find_function = find_function;
  v.trig_depth = trig_depth;
  set_vpd_if(v);
  set_stmt_handler(T_CreProcedureStmt, [](Node *n) { ddl_cre_procedure((CreProcedureStmt *)n); });
  set_stmt_handler(T_PackDecl, [](Node *n) { cre_pack_spec((PackDecl *)n); });
  set_stmt_handler(T_PackBody, [](Node *n) { cre_pack_body((PackBody *)n); });
  set_stmt_handler(T_UdtDecl, [](Node *n) { ddl_cre_udt_spec((UdtDecl *)n); });
  set_stmt_handler(T_UdtBody, [](Node *n) { ddl_cre_udt_body((UdtBody *)n); });
  // EXECUTE / CALL: procedures here, EXECUTE IMMEDIATE the statement
  // layer's.
  set_stmt_handler(T_ExecuteStmt, [](Node *n) {
    auto *st = (ExecuteStmt *)n;
    if (st->sql_expr) return dml_immediate_exec(st);
    pl_dml_execute(st);
  });
  set_stmt_handler(T_CreateTrigStmt, [](Node *n) { ddl_cre_trig((CreateTrigStmt *)n); });
  g_pl_trace_step = trace_step;
  install_diag_pong();
  set_stmt_handler(T_TraceStmt, [](Node *n) { dml_do_trace((TraceStmt *)n); });
  set_stmt_handler(T_DisassembleStmt, [](Node *n) { ddl_disassemble((DisassembleStmt *)n); });
}
