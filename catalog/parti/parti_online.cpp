// set_parti_online (parti_online.h).
#include "catalog/parti/parti_online.h"

#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cata_rec.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_open_if.h"

// Resolves the table name, checks the ALTER privilege, then scans the table's SYS_PARTIS rows for
// the partition name and rewrites ONLINE in the first match. The checks run before the scan, so a
// refused caller changes no row.
void set_parti_online(int32_t db, const char *tab_name, const char *parti_name, bool online) {
  ObjInfo oi{};
  if (!tab_open_if().obj_info_by_name(db, tab_name, oi) || oi.obj_type != OBJ_TYPE_TABLE)
    zm_raise(ERROR, ERR_TAB_NO_EXIST, tab_name);
  // Without a current thread the privilege is checked for user 0.
  int32_t user = curr_thd ? curr_thd->user_id : 0;
  if (!sys_check_auth(db, user, (int32_t)oi.obj_id, (int32_t)oi.schema_id, (int32_t)oi.user_id, AK_TABLE, AA_ALTER))
    zm_raise(ERROR, ERR_NO_AUTH);
  Table *sys = tab_rows::sys_tab("SYS_PARTIS");
  auto cs = tab_rows::scan(db, "SYS_PARTIS", "TABLE_ID", (int32_t)oi.obj_id, true);
  if (cs->begin())
    while (cs->next()) {
      tab_rows::FieldText name(get_field_str(cs.get(), "PARTI_NAME"));
      // Rows with a NULL name are skipped before the compare; a scan without a match ends in the
      // raise below.
      if (name.p == nullptr || !cata_name_eq(name.c_str(), parti_name)) continue;
      tab_rows::RowRec r(sys);
      set_field_bool(&r.rec, sys, "ONLINE", online ? 1 : 0);
      cs->update(&r.rec);
      return;
    }
  zm_raise(ERROR, ERR_PART_EXIST, parti_name);
}
