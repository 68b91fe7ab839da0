/*
 * Creates or drops audit definitions, one call for each user the statement covers. The object and
 * its access mask are resolved first, then the user list, and the definitions change once all of
 * these have passed. This runs under an exclusive definition lock, taken after the rights check.
 */
#include "stmt/ddl/ddl_audit.h"

#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_ddl_if.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_codes.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int AU_CLASS = 14, AU_OBJ_KIND = 26, AU_MODI_KIND = 15;
constexpr int AU_FORM_OBJECT = 2, AU_NOAUDIT = 2;

// The definition lock is held over the rows only: released before the
// modify-log item and the commit.
struct SecDefLock {
  explicit SecDefLock(int32_t db) : id(ddl_secdef_lock_id(db)) { glock(id, LOCK_X, -1); }
  ~SecDefLock() { release(); }
  void release() {
    // The flag lets release run twice: the destructor still runs after the explicit call, and does
    // the unlocking itself when an error is thrown earlier.
    if (held) gunlock(id, LOCK_X);
    held = false;
  }
  uint64_t id;
  bool held = true;
};

int32_t audited_object(int32_t db, AuditStmt *stmt, uint64_t *mask) {
  const char *full = stmt->obj_name;
  std::string name = full;
  int32_t schema = 0;
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    std::string sch = name.substr(0, dot);
    schema = get_schema_id(db, sch.c_str());
    if (schema < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, sch.c_str());
    name = name.substr(dot + 1);
  }
  ObjInfo oi = get_obj_info(db, schema, name.c_str());
  if (oi.obj_type == 0) zm_raise(ERROR, 438, full);
  uint32_t allowed = audit_obj_mask(oi.obj_type);
  // Items of -1 stand for every kind the object allows. For an object of kind 8, -1 becomes
  // 0xa0000, while 0x10000 lies outside that mask and raises 861.
  uint32_t m = stmt->items == -1 ? allowed : (uint32_t)stmt->items;
  // The zero test is needed on its own: for a kind that allows nothing, -1 gives an m of 0, which
  // the second test would let through.
  if (allowed == 0 || (m & ~allowed) != 0) zm_raise(ERROR, 861);
  *mask = m;
  return (int32_t)oi.obj_id;
}

}  // namespace

uint32_t audit_obj_mask(int kind) {
  switch (kind) {
    case 5:
    case 9: return 0xf0000;
    case 7:
    case 18:
    case 19: return 0x200000;
    case 8: return 0xa0000;
    default: return 0;
  }
}

void ddl_audit(AuditStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db(), self = frame.user();
  frame.audit(AU_CLASS, 0, 0, nullptr, AU_OBJ_KIND, ACT_AUDIT);
  frame.check_right(0, 0, 0, 0, ACT_AUDIT);
  SecDefLock lock(db);
  // Goes through uint32_t so that the sign does not spread: -1 becomes 0xffffffff, not 64 set
  // bits.
  uint64_t mask = (uint32_t)stmt->items;
  int32_t obj = stmt->scope == AU_FORM_OBJECT ? audited_object(db, stmt, &mask) : 0;
  const bool drop = stmt->action == AU_NOAUDIT;
  const int16_t cond = (int16_t)stmt->condition;
  // Collected in full before any definition is touched, so an unknown user late in the list raises
  // with nothing written.
  std::vector<int32_t> users;
  for (const List *c = stmt->users; c; c = c->next) {
    const char *name = (const char *)lfirst(c);
    int32_t id = get_user_id(db, name);
    if (id < 1) zm_raise(ERROR, ERR_USER_NO_EXIST, name);
    // Nobody switches off the auditing of his own statements.
    if (drop && id == self) zm_raise(ERROR, ERR_NO_AUTH);
    users.push_back(id);
  }
  // Without a user list the single id 0 is passed; it cannot clash with a listed user, whose id is
  // at least 1.
  if (users.empty()) users.push_back(0);
  for (int32_t u : users) {
    if (drop)
      drop_audit(db, u, obj, mask, cond);
    else
      create_audit(db, u, obj, mask, cond);
  }
  lock.release();
  if (cache_get_db_reg_modify(db))
    tab_ddl_if().modi_send_ddl(AU_MODI_KIND, db, self, AU_OBJ_KIND, 0, curr_thd->stmt_text ? curr_thd->stmt_text : "");
  frame.finish();
}
