#include "stmt/ddl/ddl_cre_db.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/user_admin.h"
#include "catalog/core/id_mgr.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/sys_db.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/admin_codes.h"
#include "storage/space/encryptor.h"
#include "storage/txn/glock_if.h"
#include "text/charset.h"
#include "types/dt_zone_text.h"

namespace {

constexpr int ERR_BAD_CHARSET = 860, ERR_NO_ENCRYPTOR = 1172;

bool is_default_word(const char *s) {
  return g_cata_caps ? strcasecmp(s, "DEFAULT") == 0 : strcmp(s, "DEFAULT") == 0;
}

}  // namespace

void ddl_cre_db(CreatedbStmt *stmt) {
  DdlFrame frame;
  frame.audit(ADM_AUDIT_DATABASE, 0, 0, stmt->db_name, ADM_KIND_DATABASE, ADM_ACT_CREATE);
  if (frame.db() != 1) zm_raise(ERROR, ERR_NEED_SYS_DB);
  frame.check_right(0, 0, 0, ADM_KIND_DATABASE, ADM_ACT_CREATE);
  if (stmt->time_zone && !check_timez(stmt->time_zone)) zm_raise(ERROR, ERR_TIME_ERR, stmt->time_zone);
  std::string charset = stmt->charset && !is_default_word(stmt->charset) ? stmt->charset : def_charset.load();
  if (!check_charset(charset.c_str())) zm_raise(ERROR, ERR_BAD_CHARSET, charset.c_str());
  int encry_id = 0;
  if (stmt->encryptor) {
    encry_id = get_encryptor_id(stmt->encryptor, (int)strlen(stmt->encryptor));
    if (encry_id == 0) zm_raise(ERROR, ERR_NO_ENCRYPTOR, stmt->encryptor);
  }
  // The creation lock is the DDL transaction's until it ends: released
  // before the commit, a second CREATE of the name could pass the name
  // test while this row is not yet visible to it.
  glock(DDL_DB_CREATE_LOCK_ID, LOCK_X, -1);
  DBInfo info;
  if (get_db_info(stmt->db_name, info) && info.db_id >= 1) zm_raise(ERROR, ERR_DB_EXIST);
  int32_t id = (int32_t)alloc_db_id();
  DbLimits lim{{stmt->max_users, stmt->max_connects, stmt->max_size, stmt->max_tables, stmt->max_views,
                stmt->max_sequences, stmt->max_triggers, stmt->max_procedures, stmt->max_packages, stmt->max_types,
                stmt->max_jobs}};
  reg_database(id, stmt->db_name, frame.user(), charset.c_str(), stmt->time_zone, stmt->x_text, lim,
               stmt->enable_encrypt, stmt->enable_policy, stmt->enable_audit, encry_id);
  init_sys_auths(id, "SYSDBA");
  frame.finish();
  // Made in transactions of their own, which see the database once it
  // has committed.
  if (security_level.load() > 0) make_audit_results(id);
}
