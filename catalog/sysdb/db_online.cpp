/*
 * Switches a database's ONLINE column and then empties this node's caches of it. The row is
 * changed first and the caches are cleared after it, so a record loaded from the old row does not
 * survive. The first lookup may itself cache such a record, and the clearing removes that too.
 */
#include "catalog/sysdb/db_online.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/core/cache_db.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/sysdb/db_drop.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"

namespace {

bool update_online(const char *name, bool online) {
  Table *t = sys_tables[SYSTAB_DATABASES];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  ZMVar key{};
  key.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(name);
  key.data.ptr = (void *)name;
  // The scan is opened for modification because the row it stands on is updated below.
  std::unique_ptr<CScan> cs(new CScan(0, t, "DB_NAME", &key, true));
  if (!cs->begin() || !cs->next()) return false;
  std::vector<ZMVar> cells((size_t)t->field_num);
  Record rec{(uint16_t)t->field_num, cells.data()};
  // The record is prepared from the cursor first, then only ONLINE is set on it.
  init_record(&rec, cs.get());
  set_field_bool(&rec, t, "ONLINE", online);
  cs->update(&rec);
  return true;
}

}  // namespace

bool set_database_online(const char *name, bool online) {
  DBInfo info;
  if (name == nullptr || !get_db_info(name, info)) return false;
  // The id is kept from the lookup because the clearing steps go by id, while the row is found by
  // name.
  int db = info.db_id;
  if (!online) close_db_sessions(db);
  bool updated = update_online(name, online);
  // Sessions may have come in meanwhile; either way nothing cached of the
  // database outlives the change.
  close_db_sessions(db);
  // Without this, get_db_info would go on answering from the cached record with the old online
  // state.
  cache_del_dbinfo(db);
  cache_remove_all_auths(db);
  cache_remove_db_audit(db);
  close_all_objs(db);
  cache_rmv_db_acls(db);
  cache_rmv_db_roles(db);
  cache_rmv_db_users(db);
  return updated;
}
