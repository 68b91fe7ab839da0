/*
 * Drops user-defined types in two layers. The statement form resolves the name in the current
 * schema, makes the refusals and writes the modify log; the ObjInfo form does the removal and is
 * also what the registered dropper calls. The removal locks the program first, then invalidates
 * dependants, notifies the other nodes and closes the cached descriptor before the catalog rows
 * go.
 */
#include "catalog/programs/udt_drop.h"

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
#include "catalog/programs/proc_drop.h"
#include "catalog/programs/udt_rows.h"
#include "catalog/syn/synonym.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"

namespace {

constexpr int kUdtNoExist = 363, kUdtDepended = 362, kUdtSysObj = 1001;
constexpr int kUdtActDrop = 32;
constexpr int kUdtModiDrop = 10;

}  // namespace

void drop_udt(int db, const char *name, int mode, bool maint, const char *stmt_text) {
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_UDT) zm_raise(ERROR, kUdtNoExist, name);
  if (oi.is_sys && !maint) zm_raise(ERROR, kUdtSysObj, obj_type_name(OBJT_UDT), name);
  // Modes 0 and 1 need the drop right; a mode of 2 or more skips this check but not the ones
  // below.
  if (mode <= 1 && !sys_check_auth(db, cata_curr_user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id,
                                   (int8_t)OBJT_UDT, kUdtActDrop))
    zm_raise(ERROR, ERR_NO_AUTH);
  // This refusal belongs to the statement form alone. The ObjInfo form does not refuse a type with
  // dependants: it invalidates them and goes on.
  if (check_depend(db, (int)oi.obj_id)) zm_raise(ERROR, kUdtDepended, name);
  refuse_held_program(db, (int)oi.obj_id, name);
  bool captured = cache_get_db_reg_modify(db) || cache_get_schema_reg_modify(db, (int)oi.schema_id);
  drop_udt(db, oi);
  if (captured)
    tab_ddl_if().modi_send_ddl(kUdtModiDrop, db, (int32_t)oi.schema_id, OBJT_UDT, (int32_t)oi.obj_id,
                               stmt_text ? stmt_text : "");
}

void drop_udt(int db, const ObjInfo &oi) {
  int id = (int)oi.obj_id;
  // The steps below work on a copy of the name, so they do not rest on the pointer in `oi` once
  // the cached object is closed.
  std::string name = oi.obj_name ? oi.obj_name : "";
  // A kept plan calling a member of the type holds it.
  lock_program_x(db, id, name.c_str());
  invalidate_depend_objs(db, OBJT_UDT, id, ddl_timeout, true, true, true);
  ddl_notify(db, id, NT_DROPPED, 0, nullptr);
  if (auto *obj = (ZMDBObj *)cache_get_obj(db, id)) close_obj(obj, 0);
  remove_depend(db, id);
  remove_depended(db, id, true);
  // Raises 363 when the type's row is gone, which ends the drop before synonyms, audits and grants
  // are removed.
  delete_udt_row(db, (int)oi.schema_id, name.c_str());
  drop_synonym_of(db, (int)oi.schema_id, name.c_str());
  del_obj_audits(db, id);
  tab_ddl_if().remove_acls(db, id, OBJT_UDT);
  delete_obj_info(db, id);
}

void install_udts() {
  set_obj_dropper(OBJT_UDT, [](int db, const ObjInfo &oi) { drop_udt(db, oi); });
}
