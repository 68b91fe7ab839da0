/*
 * Checks and collects the options of role and user statements, then passes them to the user
 * catalog in a single call. Three built-in roles are kept apart: each can be handed out only by
 * its own system user, and no user may gain two of them. Creating a user also creates that user's
 * default schema under the same frame. Trusted addresses, quotas and the expiry time are converted
 * by helpers shared between CREATE USER and ALTER USER.
 */
#include "stmt/ddl/ddl_user.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/role_grant.h"
#include "catalog/auth/user_admin.h"
#include "catalog/auth/user_login.h"
#include "catalog/sysdb/schema.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_codes.h"
#include "storage/space/encryptor.h"
#include "types/dt_core.h"

namespace {

constexpr int UA_USER_CLASS = 3, UA_ROLE_CLASS = 4;
constexpr int UK_USER = 16, UK_ROLE = 17;
constexpr int UACT_ALTER = 26;
constexpr int32_t SYSDBA_ID = 1, SYSSSO_ID = 2, SYSAUDITOR_ID = 3, LAST_SYS_USER_ID = 99;

constexpr const char *R_DB_ADMIN = "DB_ADMIN", *R_POLICY_OPER = "DB_POLICY_OPER", *R_AUDIT_OPER = "DB_AUDIT_OPER",
                     *R_POLICY_ADMIN = "DB_POLICY_ADMIN", *R_AUDIT_ADMIN = "DB_AUDIT_ADMIN";

// With `fold` the names are compared by astricmp, otherwise byte for byte. CREATE USER always
// folds; granting and revoking fold only when g_cata_caps is set.
bool role_name_is(const char *name, const char *builtin, bool fold) {
  return fold ? astricmp(name, builtin) == 0 : strcmp(name, builtin) == 0;
}

// The vector holds the statement's own pointers and copies no text, so it must not outlive the
// statement. A null list gives an empty vector.
std::vector<const char *> name_list(const List *l) {
  std::vector<const char *> v;
  for (const List *c = l; c; c = c->next) v.push_back((const char *)lfirst(c));
  return v;
}

// One dotted-quad IPv4 address, host order; false for anything else and
// for 255.255.255.255, which the stored form cannot tell from a failure.
bool ip_of(const std::string &s, uint32_t *out) {
  in_addr a{};
  if (s.empty() || inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return *out != 0xFFFFFFFFu;
}

bool ip_item_ok(const std::string &item) {
  uint32_t lo = 0, hi = 0;
  size_t dash = item.find('-');
  if (dash == std::string::npos) return ip_of(item, &lo);
  return ip_of(item.substr(0, dash), &lo) && ip_of(item.substr(dash + 1), &hi) && lo <= hi;
}

// VALID UNTIL in the session's date-time format (608 when it does not
// parse); 0 without one.
int64_t until_of(const char *text) {
  if (text == nullptr) return 0;
  const char *fmt = curr_thd && curr_thd->dt_fmt[0] ? curr_thd->dt_fmt : nullptr;
  return str2dt(text, fmt, 6);
}

// A null text means the clause was not written and passes, although check_ipstr_format itself
// answers false for null.
void check_trust_ip(const char *text) {
  if (text && !check_ipstr_format(text)) zm_raise(ERROR, 1039);
}

}  // namespace

bool check_ipstr_format(const char *text) {
  if (text == nullptr) return false;
  if (strcasecmp(text, "ANY") == 0) return true;
  std::string s(text);
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!ip_item_ok(item)) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

QuotaCtl quotas_of(const List *items, int32_t start) {
  // The position of a name is its index in QuotaCtl::limit, so the order here must match the order
  // in which the limits are read.
  static const char *const names[7] = {"MEMORY", "TEMP_SPACE", "UNDO_SPACE", "CURSOR", "IO", "PROC", "SESSION"};
  QuotaCtl q{};
  // Every limit gets the start value first, so unnamed resources keep it. With start -2 and the
  // items SESSION 5, SESSION 8, limit[6] ends as 8 and the others stay -2.
  for (int32_t &l : q.limit) l = start;
  for (const List *c = items; c; c = c->next) {
    auto *it = (const UserQuota *)lfirst(c);
    for (int i = 0; i < 7; ++i)
      if (it->resource && strcasecmp(it->resource, names[i]) == 0) q.limit[i] = it->limit;
  }
  return q;
}

void ddl_cre_role(CreateRoleStmt *stmt) {
  DdlFrame frame;
  frame.audit(UA_ROLE_CLASS, 0, 0, stmt->role, UK_ROLE, ACT_CREATE);
  frame.lock_catalog();
  frame.check_right(0, 0, 0, UK_ROLE, ACT_CREATE);
  std::vector<const char *> members = name_list(stmt->members);
  sys_cre_role(frame.db(), stmt->role, members.data(), (int)members.size());
  frame.finish();
}

void ddl_alt_role(AlterRoleStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  frame.audit(UA_ROLE_CLASS, 0, 0, stmt->role, UK_ROLE, UACT_ALTER);
  frame.lock_catalog();
  // These ids serve the exclusion test below; an id of 0 makes that test skip the role.
  const int32_t admin = get_role_id(db, R_DB_ADMIN), policy = get_role_id(db, R_POLICY_OPER),
                auditor = get_role_id(db, R_AUDIT_OPER);
  std::vector<const char *> users = name_list(stmt->members);
  std::vector<int32_t> ids;
  // The whole list is checked before any membership changes. The order decides the error: user 1
  // naming itself gets 499, while another user naming user 1 gets 388, as ids 1 to 99 are refused.
  for (const char *u : users) {
    int32_t id = get_user_id(db, u);
    if (id == frame.user()) zm_raise(ERROR, 499);
    if (id < 1) zm_raise(ERROR, ERR_USER_NO_EXIST, u);
    if (id <= LAST_SYS_USER_ID) zm_raise(ERROR, 388, u);
    ids.push_back(id);
  }
  const bool fold = g_cata_caps != 0;
  const char *role = stmt->role;
  // These two roles can be neither granted nor revoked by this statement, whoever runs it.
  if (role_name_is(role, R_AUDIT_ADMIN, fold) || role_name_is(role, R_POLICY_ADMIN, fold))
    zm_raise(ERROR, 389, role);
  // One row for each separated role: the only user who may grant or revoke it, the error for
  // anyone else, and the two roles its members may not hold.
  struct Rule {
    const char *name;
    int32_t only_user, err, other1, other2;
  } const rules[] = {{R_DB_ADMIN, SYSDBA_ID, 915, policy, auditor},
                     {R_POLICY_OPER, SYSSSO_ID, 864, admin, auditor},
                     {R_AUDIT_OPER, SYSAUDITOR_ID, 865, admin, policy}};
  for (const Rule &r : rules) {
    if (!role_name_is(role, r.name, fold)) continue;
    if (frame.user() != r.only_user) zm_raise(ERROR, r.err);
    // Only a grant can create a conflict, so a revoke skips this. Granting DB_ADMIN to user 120,
    // already a member of DB_POLICY_OPER, raises 914.
    if (stmt->action > 0)
      for (int32_t id : ids)
        if ((r.other1 && is_role_member(db, r.other1, id)) || (r.other2 && is_role_member(db, r.other2, id)))
          zm_raise(ERROR, 914);
  }
  frame.check_right(0, 0, 0, UK_ROLE, UACT_ALTER);
  if (stmt->action > 0)
    sys_add_user_to_role(db, role, users.data(), (int)users.size());
  else
    sys_drop_user_from_role(db, role, users.data(), (int)users.size());
  frame.finish();
}

void ddl_cre_user(CreateUserStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  frame.audit(UA_USER_CLASS, 0, 0, stmt->user, UK_USER, ACT_CREATE);
  if (stmt->password == nullptr) zm_raise(ERROR, 490);
  // 0 stands for no encryptor, which is why a lookup that answers 0 is treated as an unknown name.
  int32_t encry_id = 0;
  if (stmt->encrypt) {
    encry_id = get_encryptor_id(stmt->encrypt, (int)strlen(stmt->encrypt));
    if (encry_id == 0) zm_raise(ERROR, 1172, stmt->encrypt);
  }
  std::vector<const char *> roles = name_list(stmt->roles);
  // A new user has no memberships yet, so the statement's own list is all that must be examined.
  int admin_roles = 0;
  for (const char *r : roles) {
    if (role_name_is(r, R_AUDIT_ADMIN, true) || role_name_is(r, R_POLICY_ADMIN, true)) zm_raise(ERROR, 389, r);
    struct {
      const char *name;
      int32_t only_user, err;
    } const rules[] = {{R_POLICY_OPER, SYSSSO_ID, 864}, {R_AUDIT_OPER, SYSAUDITOR_ID, 865}, {R_DB_ADMIN, SYSDBA_ID, 915}};
    for (const auto &ru : rules)
      if (role_name_is(r, ru.name, true)) {
        ++admin_roles;
        if (frame.user() != ru.only_user) zm_raise(ERROR, ru.err);
      }
  }
  // The three roles require three different acting users, so a list with two different ones
  // already fails in the loop. The count passes 1 when the same role is named twice.
  if (admin_roles > 1) zm_raise(ERROR, 914);
  QuotaCtl quota = quotas_of(stmt->quotas, -1);
  check_trust_ip(stmt->trust_ip);
  int64_t until = until_of(stmt->valid_until);
  frame.check_right(0, 0, 0, UK_USER, ACT_CREATE);
  // Locked only once the options and the right have been accepted; the catalog changes start right
  // after it.
  frame.lock_catalog();
  int32_t id = sys_create_user(db, stmt->user, stmt->alias, stmt->password, stmt->priority, true, roles.data(),
                               (int)roles.size(), 0, until, stmt->account_lock == 1, stmt->password_expire,
                               stmt->trust_ip, quota, encry_id);
  // Needs the id that sys_create_user returned, as the schema's owner.
  create_schema(db, stmt->user, id, true, false, nullptr);
  frame.finish();
}

void ddl_alt_user(AlterUserStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  int64_t until = until_of(stmt->valid_until);
  QuotaCtl quota = quotas_of(stmt->quotas, -2);
  frame.audit(UA_USER_CLASS, 0, 0, stmt->user, UK_USER, UACT_ALTER);
  // Users may change their own password; everything else about a user,
  // their own included, needs the ALTER right on users.
  const bool only_password = stmt->new_name == nullptr && stmt->alias == nullptr && !stmt->password_expire &&
                             stmt->priority == 0 && stmt->account_lock == 0 && stmt->valid_until == nullptr &&
                             stmt->trust_ip == nullptr && stmt->quotas == nullptr;
  // User 120 changing only the password of user 120 skips the right check; adding a quota, or
  // naming another user, brings it back.
  if (!(only_password && get_user_id(db, stmt->user) == frame.user()))
    frame.check_right(0, 0, 0, UK_USER, UACT_ALTER);
  check_trust_ip(stmt->trust_ip);
  frame.lock_catalog();
  sys_alter_user(db, stmt->user, stmt->new_name, stmt->alias, stmt->password, 0, until, stmt->account_lock,
                 stmt->priority, stmt->password_expire, stmt->trust_ip, quota);
  frame.finish();
}
