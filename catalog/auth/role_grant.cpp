// Roles, grants and revokes (role_grant.h).
#include "catalog/auth/role_grant.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/user_login.h"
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

// Stores grants in SYS_ACLS and fills the authorisation caches from the catalog tables. The load
// functions scan the rows of one grantee or role and hand each to the cache; loading a role adds
// its user entry, then its own roles, then its grants. check_auth answers from the cache when it
// holds something for the object, and otherwise from the table. sys_grant writes the row first,
// then updates the local cache and sends the notice.
constexpr int E_USER_NO_EXIST = 158;
constexpr int E_MORE_REGRANT = 165;
constexpr int E_SELF_GRANT = 166;
constexpr int E_CIRCLE_GRANT = 167;

struct Rec {
  std::vector<ZMVar> cells;
  Record rec;
  // cells is declared before rec because rec keeps a pointer to its storage, and members are
  // initialised in order of declaration. Copying a Rec would leave the copy's rec pointing at the
  // original's cells.
  explicit Rec(Table *t) : cells((size_t)t->field_num, ZMVar{}), rec{(uint16_t)t->field_num, cells.data()} {}
};

// The grantee of a grant: a role of that name, else a user.
int32_t grantee_id(int db, const char *name) {
  // Role names win: a user is looked up only when no role has the name, and 0 from both raises the
  // error.
  int32_t id = get_role_id(db, name);
  if (!id) id = get_user_id(db, name);
  if (!id) zm_raise(ERROR, E_USER_NO_EXIST, name);
  return id;
}

}  // namespace

void load_user_acls(int db, int32_t grantee) {
  ZMVar key = int_key(grantee);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_ACLS), "GRANTEE_ID", &key, false));
  if (!cs->begin()) return;
  while (cs->next())
    cache_add_auth(db, grantee, get_field_i4(cs.get(), "OBJECT_ID"), (int8_t)get_field_i4(cs.get(), "OBJECT_TYPE"),
                   (uint64_t)get_field_i8(cs.get(), "AUTHORITY"));
}

void load_user_role_infos(int db, int32_t user_id) {
  ZMVar key = int_key(user_id);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_ROLE_MEMBERS), "USER_ID", &key, false));
  if (!cs->begin()) return;
  while (cs->next()) cache_join_role(db, user_id, get_field_i4(cs.get(), "ROLE_ID"));
}

namespace {

void file_role(int db, CScan *cs) {
  char *name = get_field_str(cs, "USER_NAME");
  // A row without a name is skipped whole: neither its roles nor its grants are loaded.
  if (!name) return;
  int32_t id = get_field_i4(cs, "USER_ID");
  // A null UNTIL_TIME is passed on as 0.
  int64_t until = cata_test_null(cs, "UNTIL_TIME") ? 0 : get_field_i8(cs, "UNTIL_TIME");
  cache_add_user(db, name, nullptr, id, UserInfo{nullptr, until, 0, nullptr, nullptr}, true);
  mc_free(mc_owner(name), name);
  load_user_role_infos(db, id);
  load_user_acls(db, id);
}

}  // namespace

void load_role_info(int db, int32_t role_id) {
  ZMVar key = int_key(role_id), yes = bool_key(true);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_USERS), "USER_ID", &key, false));
  // Restricts the scan to roles, so the id of an ordinary user loads nothing.
  cs->add_key("IS_ROLE", &yes);
  if (cs->begin() && cs->next()) file_role(db, cs.get());
}

void load_all_role_info(int db) {
  ZMVar yes = bool_key(true);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_USERS), "IS_ROLE", &yes, false));
  if (!cs->begin()) return;
  // The role's own loads open cursors of their own; collect the ids first.
  std::vector<int32_t> ids;
  while (cs->next()) ids.push_back(get_field_i4(cs.get(), "USER_ID"));
  // Closes the scan before the loads below open theirs.
  cs.reset();
  for (int32_t id : ids) load_role_info(db, id);
}

// mask is both input and output: bits found are cleared, and true means none are left. On false,
// it holds the bits still missing after the checks made here. Asking for 0x7 with 0x3 held leaves
// 0x4 to be found.
bool check_auth(int db, int32_t grantee, int32_t object_id, int8_t kind, uint64_t *mask) {
  // Any nonzero cached mask selects the cache path, and SYS_ACLS is then not read; the granted
  // roles are asked in turn until one call succeeds.
  if (uint64_t held = get_auth_mask(db, grantee, object_id, kind)) {
    *mask &= ~held;
    if (!*mask) return true;
    int32_t *roles = nullptr;
    int n = get_user_roles(db, grantee, &roles);
    bool ok = false;
    for (int i = 0; i < n && !ok; i++) ok = cache_check_auth(db, roles[i], object_id, kind, mask);
    if (roles) mc_free(curr_mem(), roles);
    return ok;
  }
  ZMVar kg = int_key(grantee), ko = int_key(object_id), kk = int_key(kind);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_ACLS), "GRANTEE_ID", &kg, false));
  cs->add_key("OBJECT_ID", &ko);
  cs->add_key("OBJECT_TYPE", &kk);
  if (cs->begin())
    while (*mask && cs->next()) *mask &= ~(uint64_t)get_field_i8(cs.get(), "AUTHORITY");
  return *mask == 0;
}

void sys_grant(int db, int32_t first_grantor, int32_t grantor, const char *grantee, int32_t object_id, int8_t kind,
               uint64_t mask, bool grant_option) {
  // The grant option may be passed on only by the first grantor, that is, when both grantor ids
  // are equal.
  if (first_grantor != grantor && grant_option) zm_raise(ERROR, E_MORE_REGRANT);
  int32_t g = grantee_id(db, grantee);
  if (g == grantor) zm_raise(ERROR, E_SELF_GRANT);
  // Reached only when the grantee is not the direct grantor, so this catches a right handed back
  // to the one it first came from.
  if (g == first_grantor) zm_raise(ERROR, E_CIRCLE_GRANT);
  Table *t = open_sys_table(SYSTAB_ACLS);
  ZMVar kg = int_key(g), kgr = int_key(grantor), ko = int_key(object_id), kk = int_key(kind),
        kf = int_key(first_grantor);
  // The five keys together identify one grant, so the same right from another grantor, or with
  // another first grantor, gets a row of its own.
  std::unique_ptr<CScan> cs(new CScan(db, t, "GRANTEE_ID", &kg, true));
  cs->add_key("GRANTOR_ID", &kgr);
  cs->add_key("OBJECT_ID", &ko);
  cs->add_key("OBJECT_TYPE", &kk);
  cs->add_key("ORG_GRANTOR_ID", &kf);
  if (cs->begin() && cs->next()) {
    uint64_t a = (uint64_t)get_field_i8(cs.get(), "AUTHORITY"), r = (uint64_t)get_field_i8(cs.get(), "REGRANT");
    // An identical grant ends here, with no row change, cache update or notice.
    if (mask == a && (!grant_option || mask == r)) return;
    Rec n(t);
    // New bits are added to the old: a stored 0x3 and a mask of 0x4 give 0x7. REGRANT is widened
    // in the same way, but only for a grant with the option.
    set_field_i8(&n.rec, t, "AUTHORITY", (int64_t)(a | mask));
    if (grant_option) set_field_i8(&n.rec, t, "REGRANT", (int64_t)(r | mask));
    cs->update(&n.rec);
  } else {
    // Closes the modifying scan on the table before a row is inserted into it.
    cs.reset();
    Rec n(t);
    set_field_i4(&n.rec, t, "DB_ID", db);
    set_field_i4(&n.rec, t, "GRANTOR_ID", grantor);
    set_field_i4(&n.rec, t, "GRANTEE_ID", g);
    set_field_i4(&n.rec, t, "OBJECT_ID", object_id);
    set_field_i4(&n.rec, t, "OBJECT_TYPE", kind);
    set_field_i8(&n.rec, t, "AUTHORITY", (int64_t)mask);
    set_field_i8(&n.rec, t, "REGRANT", grant_option ? (int64_t)mask : 0);
    set_field_i4(&n.rec, t, "ORG_GRANTOR_ID", first_grantor);
    ROWID rid{};
    insert_table_row(t, &n.rec, &rid, 0);
  }
  // Cache and notice receive the bits of this grant, not the merged value in the row.
  cache_add_auth(db, g, object_id, kind, mask);
  auth_notify(AUTH_GRANTED, db, g, object_id, kind, mask, nullptr);
}
