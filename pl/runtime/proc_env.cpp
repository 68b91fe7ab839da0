/*
 * Holds the process-wide state PL code shares and answers questions about a compiled unit: whether
 * a user may run it, which object lock stands for it, which built-in type an id names.
 * init_proc_env has to run before anything is taken from the global memory. The privilege check
 * walks a mixed dependency list and hands only its access trees to a recursive evaluator that ends
 * in sys_check_auth. The lock calls first reduce a procedure to a lock id, and an id of 0 makes
 * them do nothing.
 */
#include "pl/runtime/proc_env.h"

#include "catalog/auth/auth_check.h"
#include "catalog/obj/obj_reg.h"
#include "pl/compiler/compiler.h"
#include "pl/objects/trig_obj.h"
#include "pl/objects/udt_obj.h"
#include "pl/runtime/procedure.h"
#include "sql/nodes/list.h"
#include "sql/plan/plan.h"
#include "stmt/ddl/ddl_frame.h"
#include "storage/txn/trans_life.h"
#include "types/ttype.h"

BinMem proc_gmem_ctx;
Mutex proc_sql_mutex[PROC_SQL_MUTEX_NUM];
Mutex dml_list_spin;

namespace {

bool g_ready = false;

}  // namespace

// The dependency list holds DependItem records and access trees: a tree
// node starts with 57 or 58, a lone access leaf has null links where an
// item has its database (as the dependency rows read them).
bool is_auth_entry(const void *p) {
  auto *w = (const int32_t *)p;
  return w[0] == AUTH_AND || w[0] == AUTH_OR || ((const DependItem *)p)->db_id == 0;
}

MemCtx *proc_gmem() { return &proc_gmem_ctx; }

bool init_proc_env() {
  // A repeated call returns here, since initialising again would reset memory already in use.
  if (g_ready) return true;
  init_bin_mem(&proc_gmem_ctx, PROC_GMEM_PIECE, true, nullptr);
  g_ready = true;
  return true;
}

bool check_proc_auth(int32_t user, int32_t db, const AuthChk *chain) {
  // A null tree grants, so a missing branch counts as true under AND and under OR alike.
  if (!chain) return true;
  if (chain->op == AUTH_AND) return check_proc_auth(user, db, chain->left) && check_proc_auth(user, db, chain->right);
  if (chain->op == AUTH_OR) return check_proc_auth(user, db, chain->left) || check_proc_auth(user, db, chain->right);
  return sys_check_auth(db, user, chain->obj_id, chain->schema_id, chain->owner_id, (int8_t)chain->obj_kind, chain->op);
}

bool check_proc_list(int32_t user, int32_t db, List *depends) {
  for (List *l = depends; l; l = l->next) {
    void *p = lfirst(l);
    if (p && is_auth_entry(p) && !check_proc_auth(user, db, (const AuthChk *)p)) return false;
  }
  return true;
}

uint64_t proc_lock_id(const Procedure *p) {
  // A function of a query's WITH clause lives and dies with its statement.
  if (p == nullptr || p->transient) return 0;
  // Tested before the package case: for these members, and for trigger bodies, `package` points to
  // another struct, and reading pack_id through it would give a wrong lock.
  if (p->member_kind != 0) {
    auto *o = reinterpret_cast<const TObject *>(p->package);
    return o && o->type ? ddl_obj_lock_id(o->type->db_id, o->type->obj_id) : 0;
  }
  if (p->obj_type == OBJT_TRIGGER) {
    auto *t = reinterpret_cast<const Trigger *>(p->package);
    return t ? ddl_obj_lock_id(t->db_id, t->head.obj_id) : 0;
  }
  if (const PLPackage *pack = p->package) return pack->is_sys ? 0 : ddl_obj_lock_id(pack->db_id, (int32_t)pack->pack_id);
  return ddl_obj_lock_id(p->db_id, p->proc_id);
}

void inc_lock_ref(const Procedure *p) {
  if (uint64_t lid = proc_lock_id(p)) inc_lock_ref(lid);
}

void dec_lock_ref(const Procedure *p) {
  if (uint64_t lid = proc_lock_id(p)) dec_lock_ref(lid);
}

TType *get_type(int32_t type_id) {
  if (type_id >= 0 && type_id < SYS_DTYPE_NUM) return sys_dtypes[type_id];
  if (type_id == TID_REFCUR) return SysTypeRefCur;
  return nullptr;
}
