/*
 * Drops packages in two stages. The overload taking a name resolves it, makes all the checks that
 * can refuse the statement, and passes the resolved ObjInfo to the other overload. That one locks
 * the package, invalidates its dependants, closes the cached copy and deletes the catalog rows. It
 * checks neither rights nor dependants, so a caller arriving through the dropper set by
 * install_packs must have settled those itself.
 */
#include "catalog/programs/pack_drop.h"

#include <string>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/pack_rows.h"
#include "catalog/programs/proc_drop.h"
#include "catalog/syn/synonym.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"

namespace {

constexpr int kPackNoExist = 295, kPackDepended = 294, kPackSysObj = 1001;
constexpr int kPackActDrop = 32;
constexpr int kPackModiDrop = 10;

}  // namespace

void drop_package(int db, const char *name, int mode, bool maint, const char *stmt_text) {
  ObjInfo oi = get_obj_info(db, 0, name);
  // The type is tested as well, so a name that belongs to another kind of object also gets 295.
  if (oi.obj_type != OBJT_PACKAGE) zm_raise(ERROR, kPackNoExist, name);
  if (oi.is_sys && !maint) zm_raise(ERROR, kPackSysObj, obj_type_name(OBJT_PACKAGE), name);
  if (mode <= 1 && !sys_check_auth(db, cata_curr_user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id,
                                   (int8_t)OBJT_PACKAGE, kPackActDrop))
    zm_raise(ERROR, ERR_NO_AUTH);
  // Outside mode 0, dependants other than tables do not stop the drop; the second overload
  // invalidates them.
  bool depended = mode == 0 ? check_depend(db, (int)oi.obj_id) : check_tab_depend(db, (int)oi.obj_id);
  if (depended) zm_raise(ERROR, kPackDepended, name);
  refuse_held_program(db, (int)oi.obj_id, name);
  // Capture is decided before the drop, but the statement is logged after it, so a drop that
  // raises logs nothing.
  bool captured = cache_get_db_reg_modify(db) || cache_get_schema_reg_modify(db, (int)oi.schema_id);
  drop_package(db, oi);
  if (captured)
    tab_ddl_if().modi_send_ddl(kPackModiDrop, db, (int32_t)oi.schema_id, OBJT_PACKAGE, (int32_t)oi.obj_id,
                               stmt_text ? stmt_text : "");
}

void drop_package(int db, const ObjInfo &oi) {
  int id = (int)oi.obj_id;
  // The copy turns a null name into an empty one and stays valid through all the steps below.
  std::string name = oi.obj_name ? oi.obj_name : "";
  // The lock comes first, because the steps below close the compiled copy that another session's
  // plan may still need.
  lock_program_x(db, id, name.c_str());
  invalidate_depend_objs(db, OBJT_PACKAGE, id, ddl_timeout, true, true, true);
  ddl_notify(db, id, NT_DROPPED, 0, nullptr);
  // The compiled copy belongs to the procedural layer's closer.
  if (auto *obj = (ZMDBObj *)cache_get_obj(db, id)) close_obj(obj, 0);
  // This raises 295 when the SYS_PACKAGES row is gone, so the steps after it are then not reached.
  delete_pack_row(db, (int)oi.schema_id, name.c_str());
  drop_synonym_of(db, (int)oi.schema_id, name.c_str());
  del_obj_audits(db, id);
  tab_ddl_if().remove_acls(db, id, OBJT_PACKAGE);
  remove_depend(db, id);
  delete_obj_info(db, id);
}

void install_packs() {
  set_obj_dropper(OBJT_PACKAGE, [](int db, const ObjInfo &oi) { drop_package(db, oi); });
}
