// ThdIdentity::act_as: the identity an object's or the system's work runs
// under (see thd_identity.h).
#include "catalog/auth/thd_identity.h"

#include "catalog/sysdb/db_info.h"
#include "text/charset.h"

void ThdIdentity::act_as(int32_t db, int32_t schema, int32_t user) {
  if (!t_) return;
  if (t_->db_id != db) {
    DBInfo info;
    t_->db_cs = get_db_info(db, info) && info.charset ? info.charset : &zm_charset_utf8_general_ci;
  }
  pub_store(t_->db_id, db);
  t_->schema_id = schema;
  t_->user_id = user;
}
