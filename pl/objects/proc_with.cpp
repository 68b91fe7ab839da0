// A function declared in a query's WITH clause: compiled for that one
// statement as the current user in the current database and schema, never
// cached and never in the catalog. The record and everything compiled
// live in the statement's memory, so they go with the statement (and
// with a kept plan, which owns that memory) and nothing is left behind
// when the compilation fails.
//
// It is not put on the opening list: that list answers lookups of stored
// objects by name, and a stored routine of the same name must not resolve
// to it. A call of itself is the compiler's own-name rule.
#include <strings.h>

#include <cstring>
#include <new>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/thd_identity.h"
#include "catalog/auth/user_login.h"
#include "catalog/obj/obj_reg.h"
#include "pl/objects/proc_obj.h"
#include "sql/nodes/query_nodes.h"

void create_with_function(Query *q, CreProcedureStmt *stmt) {
  auto *def = (ProcDef *)stmt->proc;
  if (def == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  Thd *t = curr_thd;
  MemCtx *mem = curr_mem();
  auto *po = new (mc_alloc0(mem, sizeof(ProcObj))) ProcObj();
  Procedure &p = po->proc;
  p.mem = mem;
  p.obj_type = OBJT_PROC;
  p.db_id = t->db_id;
  p.schema_id = t->schema_id;
  p.user_id = t->user_id;
  p.name = mc_strdup(mem, def->name ? def->name : "");
  p.is_tsql = stmt->language && strcasecmp(stmt->language, "TSQL") == 0 ? 1 : 0;
  po->head.db_id = p.db_id;
  po->head.schema_id = p.schema_id;
  po->head.user_id = p.user_id;
  po->head.name = p.name;
  po->head.obj_type = OBJT_PROC;
  po->head.mem = mem;
  {
    ThdIdentity identity;
    load_user_auth_by_id(p.db_id, p.user_id);
    compile_proc_spec(&p, def);
    compile_proc_body(&p, def, nullptr);
  }
  p.valid = 1;
  p.transient = 1;
  po->prog.handle = &p;
  po->prog.name = p.name;
  po->prog.result = p.ret_type;
  po->prog.result_prec = p.ret_type_mod;
  po->prog.fparams = p.params;
  q->with_func = &po->prog;
}
