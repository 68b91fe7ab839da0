// Roles and their members: creating a role, adding and removing members.
// Every name is tested before the first row is written; a membership that
// would close a cycle is found while the rows are written.
#include <strings.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/role_grant.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"
#include "catalog/cursor/cscan_key.h"

namespace {

constexpr int E_USER_EXIST = 157;
constexpr int E_USER_NO_EXIST = 158;
constexpr int E_ROLE_NO_EXIST = 159;
constexpr int E_NO_MEMBER = 163;
constexpr int E_IS_MEMBER = 164;
constexpr int E_ROLE_CYCLE = 277;
constexpr int E_ROLE_EXIST = 278;

// The scan is keyed on USER_ID and ROLE_ID together, so a hit is a direct membership of this user
// in this role. Pass `modify` as true when the rows found are to be removed.
std::unique_ptr<CScan> membership(int db, int32_t user, int32_t role, bool modify) {
  ZMVar ku = int_key(user), kr = int_key(role);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_ROLE_MEMBERS), "USER_ID", &ku, modify));
  cs->add_key("ROLE_ID", &kr);
  return cs;
}

// Reads the table and not the cache; a membership reached through another role does not count.
bool is_member_row(int db, int32_t user, int32_t role) {
  std::unique_ptr<CScan> cs = membership(db, user, role, false);
  return cs->begin() && cs->next();
}

void insert_member(int db, int32_t user, int32_t role) {
  Table *t = open_sys_table(SYSTAB_ROLE_MEMBERS);
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", db);
  set_field_i4(&rec, t, "USER_ID", user);
  set_field_i4(&rec, t, "ROLE_ID", role);
  ROWID rid{};
  insert_table_row(t, &rec, &rid, 0);
  // The row goes in first, then the cache, then the notice to the other nodes, so an insert that
  // raises leaves both caches as they were.
  cache_join_role(db, user, role);
  auth_notify(AUTH_ROLE_JOINED, db, user, role, 0, 0, nullptr);
}

// Ids of the named users, each checked first (158).
std::vector<int32_t> user_ids(int db, const char *const *names, int n) {
  std::vector<int32_t> ids;
  for (int i = 0; i < n; i++) {
    int32_t id = get_user_id(db, names[i]);
    // Id 0 means no such user. A name that belongs to a role gets the same error, so a role cannot
    // be made a member of a role through these functions.
    if (!id || get_role_id(db, names[i])) zm_raise(ERROR, E_USER_NO_EXIST, names[i]);
    ids.push_back(id);
  }
  // The ids keep the order of the names: callers pair ids[i] with users[i] in their messages.
  return ids;
}

int32_t role_of(int db, const char *name) {
  int32_t role = get_role_id(db, name);
  if (!role) zm_raise(ERROR, E_ROLE_NO_EXIST, name);
  return role;
}

}  // namespace

int32_t sys_cre_role(int db, const char *name, const char *const *members, int n) {
  // The role test comes first, so a name held by a role reports 278 and not 157.
  if (get_role_id(db, name)) zm_raise(ERROR, E_ROLE_EXIST);
  if (get_user_id(db, name)) zm_raise(ERROR, E_USER_EXIST);
  // Members are resolved before alloc_uid and the insert, so an unknown member uses up no id and
  // writes no row.
  std::vector<int32_t> ids = user_ids(db, members, n);
  Table *t = open_sys_table(SYSTAB_USERS);
  int32_t id = alloc_uid(db);
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", db);
  set_field_i4(&rec, t, "USER_ID", id);
  set_field_str(&rec, t, "USER_NAME", name);
  set_field_bool(&rec, t, "IS_ROLE", 1);
  set_field_bool(&rec, t, "IS_SYS", curr_thd && curr_thd->user_id < 0);
  ROWID rid{};
  insert_table_row(t, &rec, &rid, 0);
  // The role needs its cache item before insert_member joins users to it below.
  cache_add_user(db, name, nullptr, id, UserInfo{nullptr, 0, 0, nullptr, nullptr}, true);
  auth_notify(AUTH_ROLE_CREATED, db, 0, id, 0, 0, name);
  for (int32_t u : ids) insert_member(db, u, id);
  return id;
}

void sys_add_user_to_role(int db, const char *role_name, const char *const *users, int n) {
  int32_t role = role_of(db, role_name);
  std::vector<int32_t> ids = user_ids(db, users, n);
  // A full pass before any insert: if the third user is already a member, the first two have not
  // been written either.
  for (int i = 0; i < n; i++)
    if (is_member_row(db, ids[(size_t)i], role)) zm_raise(ERROR, E_IS_MEMBER, users[i], role_name);
  for (int32_t u : ids) {
    // Tested anew in each round, because insert_member has by then put the earlier users of this
    // call into the cache the test looks at.
    if (cache_check_circle(db, role, u)) zm_raise(ERROR, E_ROLE_CYCLE);
    insert_member(db, u, role);
  }
}

void sys_drop_user_from_role(int db, const char *role_name, const char *const *users, int n) {
  int32_t role = role_of(db, role_name);
  std::vector<int32_t> ids = user_ids(db, users, n);
  // Again a full pass first, so one user who is no member stops the call before any row is
  // deleted.
  for (int i = 0; i < n; i++)
    if (!is_member_row(db, ids[(size_t)i], role)) zm_raise(ERROR, E_NO_MEMBER, users[i], role_name);
  for (int32_t u : ids) {
    std::unique_ptr<CScan> cs = membership(db, u, role, true);
    if (cs->begin())
      while (cs->next()) cs->remove();
    cache_disjoin_role(db, u, role);
    auth_notify(AUTH_ROLE_LEFT, db, u, role, 0, 0, nullptr);
  }
}

void sys_drop_role(int db, const char *name) {
  ZMVar key = text_key(name), yes = bool_key(true);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_USERS), "USER_NAME", &key, true));
  // Without this key a user of the same name could be found and deleted as if it were a role.
  cs->add_key("IS_ROLE", &yes);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_ROLE_NO_EXIST, name);
  int32_t role = get_field_i4(cs.get(), "USER_ID");
  // Ids under 100 are refused unless the name is PUBLIC in any letter case: a role with id 57
  // raises, one with id 100 goes on.
  if (role < 100 && strcasecmp(name, "PUBLIC") != 0) zm_raise(ERROR, DROP_SYS_ROLE);
  cs->remove();
  cs.reset();
  cache_del_user(db, name, nullptr, true);
  auth_notify(AUTH_USER_DROPPED, db, role, 0, 0, 0, name);
  {
    ZMVar kg = int_key(role);
    std::unique_ptr<CScan> acl(new CScan(db, open_sys_table(SYSTAB_ACLS), "GRANTEE_ID", &kg, true));
    if (acl->begin())
      while (acl->next()) {
        // The object and kind must be read while the scan still stands on the row; ~0ull takes
        // every right on them out of the cache item.
        cache_revoke_auth(db, role, get_field_i4(acl.get(), "OBJECT_ID"),
                          (int8_t)get_field_i4(acl.get(), "OBJECT_TYPE"), ~0ull);
        acl->remove();
      }
  }
  {
    ZMVar kr = int_key(role);
    std::unique_ptr<CScan> m(new CScan(db, open_sys_table(SYSTAB_ROLE_MEMBERS), "ROLE_ID", &kr, true));
    if (m->begin())
      while (m->next()) {
        // Read before the remove, since both the cache change and the notice need the member's id.
        int32_t member = get_field_i4(m.get(), "USER_ID");
        cache_disjoin_role(db, member, role);
        m->remove();
        auth_notify(AUTH_ROLE_LEFT, db, member, role, 0, 0, nullptr);
      }
  }
  del_user_audits(db, role);
}
