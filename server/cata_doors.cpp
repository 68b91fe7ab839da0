// The table layer's doors filled from the catalog: object lookups over
// SYS_OBJECTS, the parts of an opening table that the catalog can answer
// today (constraints, row counts, repeat estimates). What belongs to
// layers not built keeps raising 245.
#include <cstring>
#include <memory>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/role_grant.h"
#include "catalog/cons/cons_load.h"
#include "catalog/cons/cons_rows.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/cata_rec.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/user_login.h"
#include "catalog/auth/vpd_policy.h"
#include "catalog/core/cache_db.h"
#include "catalog/depend/depend.h"
#include "catalog/job/job_rows.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/obj/obj_sweep.h"
#include "catalog/programs/proc_drop.h"
#include "catalog/seq/seq.h"
#include "catalog/syn/synonym.h"
#include "catalog/sysdb/db_drop.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_ddl_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/statis/statis_reg.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "stmt/ddl/hash_feed.h"
#include "stmt/ddl/idx_build.h"
#include "net/sess_mgr.h"
#include "server/boot.h"
#include "sql/plan/plan.h"
#include "stmt/ddl/cons_expr.h"

namespace {

using tab_rows::FieldText;

// A user's new encryptor: the user cache and the user's live sessions;
// the database's for object 0.
void encrypt_notice(int db, int obj, int arg, const ZMVar *) {
  if (obj == 0) {
    cache_set_db_encry(db, arg);
    return;
  }
  char *name = get_user_name(db, obj);
  if (name != nullptr) {
    cache_set_user_encry(db, name, nullptr, arg);
    mc_free(mc_owner(name), name);
  }
  set_dbcs_encry(db, obj, arg);
}

}  // namespace

void fill_catalog_doors() {
  fill_cons_expr_doors();
  fill_parti_bound_door();
  fill_view_doors();
  install_tab_ddl_rows();
  install_idx_builder();
  install_hash_row_source();
  // DROP SCHEMA: its owner or a holder of the drop right.
  SchemaIf sch{};
  sch.check_drop_auth = [](int db, int user, int, int owner) {
    return user == owner || sys_check_auth(db, user, 0, 0, 0, AK_SCHEMA, AA_DROP);
  };
  set_schema_if(sch);
  TabDdlIf d = tab_ddl_if();
  d.unreg_statis = unreg_statis;
  d.forget_key_constraint = forget_key_constraint;
  d.remove_constraints = remove_constraints;  // catalog/cons
  // ALTER TABLE … SET CACHE BY under auditing: the current user's
  // definitions of the class decide (its caller checks that auditing is
  // on for a user statement).
  d.audit_alter = [](int32_t db, int audit_class, const char *name, int obj_type, int action) {
    Thd *t = curr_thd;
    int when = find_audit_def(db, t->user_id, 0, audit_class);
    if (when != 0) audit_reg(audit_class, db, t->schema_id, 0, name, obj_type, action, when);
  };
  // A table given away takes its owner's grants with it (catalog/auth).
  d.acl_chg_obj_owner = [](int32_t db, int32_t obj_id, int obj_type, int32_t old_owner, int32_t new_owner) {
    acl_chg_obj_owner(db, old_owner, new_owner, obj_id, (int8_t)obj_type);
  };
  // A table moving into the recycle bin loses its foreign keys: the rows,
  // and the descriptors its parents keep of them here and on the other
  // nodes (notice 27 with the child's id).
  d.remove_fk_constraints = [](int32_t db, int32_t id) {
    for (int32_t parent : tab_remove_fk_rows(db, id)) {
      if (auto *p = (Table *)cache_get_obj(db, parent); p != nullptr && p->obj_type == OBJ_TYPE_TABLE)
        remove_fkey_cons(p, id);
      ddl_notify(db, parent, 27, id, nullptr);
    }
  };
  set_tab_ddl_if(d);
  // Objects, dependencies, sequences, synonyms and the notices over them.
  install_obj_ops();
  DbDropIf dbd{};
  dbd.drop_all_auths = drop_all_auths;  // catalog/auth
  dbd.drop_all_job = drop_all_job;      // catalog/job
  set_db_drop_if(dbd);
  install_depend_doors();
  install_sequences();
  install_procs();
  TabDdlIf syn = tab_ddl_if();
  syn.drop_synonym_of = [](int32_t db, int32_t schema, const char *name) { drop_synonym_of(db, schema, name); };
  set_tab_ddl_if(syn);
  SchemaIf objs{};
  objs.drop_schema_objs = drop_schema_objs;
  set_schema_if(objs);
  VpdIf v{};
  v.get_obj_info = [](int db, int32_t schema, const char *name, int32_t *id, int32_t *owner) {
    ObjInfo oi = get_obj_info(db, schema, name);
    *id = (int32_t)oi.obj_id;
    *owner = (int32_t)oi.user_id;
    return (int)oi.obj_type;
  };
  v.reg_obj_info = [](int db, int32_t schema, int32_t owner, int32_t id, const char *name, int kind, bool is_sys) {
    reg_obj_info(db, owner, schema, id, name, kind, is_sys);
  };
  v.delete_obj_info = [](int db, int32_t id) { delete_obj_info(db, id); };
  // Without these every policy statement answered 245: the table check and
  // the end of the policy's own transaction are both landed.
  v.using_table = [](Table *t) { return tab_using_table(t->db_id, (int32_t)t->obj_id); };
  v.drop_delay_gstores = [](bool drop) {
    if (drop)
      drop_delay_gstores();
    else
      forget_delay_gstores();
  };
  set_vpd_if(v);
  install_ddl_notices();
  set_ddl_action(NT_ENCRYPT, encrypt_notice);
}
