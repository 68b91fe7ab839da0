/*
 * Carries out GRANT and REVOKE of system rights, of rights within one schema, on one object and on
 * single columns. Each statement runs inside one DdlFrame: the grantees are resolved first, the
 * form's checks follow, then the role_grant calls write the rights, and the modify log is told
 * before the frame commits. An error at any step leaves through the frame's destructor, which
 * rolls back the rights already written. The match tables decide which right bits fit which object
 * kind. A user without the authority to grant may still pass on rights held with that option.
 */
#include "stmt/ddl/ddl_grant.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/role_grant.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/view/view_rows.h"
#include "stmt/ddl/ddl_frame.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"

namespace {

// Rows: the bit number of a right; columns: the object kind minus 1
// (database, tablespace, undo segment, schema, table, field, procedure,
// sequence, view, index, trigger, database link, replication, snapshot,
// synonym, user, role, package, object type, directory, cluster, job).
const int32_t sys_auth_match_tab[18][22] = {
    {0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 0
    {0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 1
    {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 2
    {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 3
    {0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 4
    {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  // bit 5
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 6
    {0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0},  // bit 7
    {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // bit 8
    {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // bit 9
    {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // bit 10
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 11
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 12
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 13
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 14
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 15
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 16
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 17
};
// Same layout as the table above, for rights limited to one schema. The bit 7 row is empty, so
// with a nonzero kind such a right is refused here. Bits 8 to 10 fit fewer kinds than they do
// database-wide.
const int32_t schema_auth_match_tab[18][22] = {
    {0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 0
    {0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 1
    {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 2
    {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 3
    {0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 4
    {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  // bit 5
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 6
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 7
    {0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0},  // bit 8
    {0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0},  // bit 9
    {0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0},  // bit 10
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 11
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 12
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 13
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 14
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 15
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 16
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 17
};
// Rights on a single object. There are only 11 rows, so grant_applies must stop at bit 10 for this
// table; a row added here needs its row count raised too.
const int32_t obj_auth_match_tab[11][22] = {
    {0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 0
    {0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 1
    {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 2
    {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 3
    {0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 4
    {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0},  // bit 5
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 6
    {0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0},  // bit 7
    {0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0},  // bit 8
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 9
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 10
};

constexpr int GA_GRANT_CLASS = 12, GA_REVOKE_CLASS = 13, GA_ACTION = 38;
// Kinds 1 to 22 are the match tables' column numbers plus one. GK_VIEW_FIELD lies beyond the last
// column, so grant_applies would refuse it; the column statement writes with it but does not
// consult the tables.
constexpr int GK_DATABASE = 1, GK_SCHEMA = 4, GK_TABLE = 5, GK_FIELD = 6, GK_PROC = 7, GK_SEQUENCE = 8,
              GK_VIEW = 9, GK_PACKAGE = 18, GK_UDT = 19, GK_VIEW_FIELD = 28;
// User ids, the first role id that is not a system role, and, in GU_SYS_DB, a database id.
constexpr int32_t GU_SYSDBA = 1, GU_SYSSSO = 2, GU_SYSAUDITOR = 3, GU_FIRST_USER_ROLE = 100, GU_SYS_DB = 1;
// G_DBA spans bits 0 to 22, while G_AUDITOR is bit 28 and G_SSO bit 30. The last two lie past the
// 18 rows of the tables, so they pass grant_applies only with kind 0.
constexpr uint64_t G_DBA = 0x7fffff, G_SSO = 0x40000000, G_AUDITOR = 0x10000000;
// The modify log's kind for a change of rights.
constexpr int MODI_GRANT = 9;

// A 32-bit mask of the statement, widened with its sign: ALL stays all ones.
uint64_t wide(int32_t m) { return (uint64_t)(int64_t)m; }

// Follows the catalog's case setting, so PUBLIC and column names match here under the same case
// rule.
bool names_equal(const char *a, const char *b) { return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0; }

// The name points into the statement's grantee list and is not copied, so a reference must not
// outlive the statement. Checks use the id, the grant and revoke calls the name.
struct GranteeRef {
  const char *name;
  int32_t id;  // the role's id, else the user's
};

// Every grantee in order: a role, else a user; never oneself, a built-in
// user or a system role other than PUBLIC.
std::vector<GranteeRef> check_grantees(int32_t db, int32_t self, const List *grantees) {
  std::vector<GranteeRef> out;
  for (const List *c = grantees; c; c = c->next) {
    const char *name = ((const Grantee *)lfirst(c))->name;
    // Roles are looked up first, so a role hides a user of the same name. An id of 0 means no such
    // role.
    int32_t id = get_role_id(db, name);
    if (id == 0) {
      id = get_user_id(db, name);
      if (id == 0) zm_raise(ERROR, 498, name);
      if (id == self) zm_raise(ERROR, 499);
      if (id == GU_SYSDBA) zm_raise(ERROR, 500);
      if (id == GU_SYSSSO) zm_raise(ERROR, 857);
      if (id == GU_SYSAUDITOR) zm_raise(ERROR, 858);
    } else if (id < GU_FIRST_USER_ROLE && !names_equal(name, "PUBLIC")) {
      // Ids below 100 are system roles; PUBLIC is the one of them that may be named. For example,
      // role id 5 with another name raises 501, while id 100 passes.
      zm_raise(ERROR, 501, name);
    }
    out.push_back({name, id});
  }
  return out;
}

// One right of the statement. Kind 0 means it is tied to no object kind, and grant_applies then
// accepts its mask without looking at the tables.
struct SysItem {
  uint64_t mask;
  int kind;
};

std::vector<SysItem> sys_items(const List *privs) {
  std::vector<SysItem> v;
  for (const List *c = privs; c; c = c->next) {
    auto *p = (const SysPrivilege *)lfirst(c);
    v.push_back({wide(p->priv), p->obj_type});
  }
  return v;
}

// Raises 504 at the first right that does not fit its kind; callers run it before writing, so the
// statement fails whole.
void check_items_apply(GrantTab tab, const std::vector<SysItem> &items) {
  for (const SysItem &it : items)
    if (!grant_applies(tab, it.mask, it.kind)) zm_raise(ERROR, 504);
}

// Holds every bit of `bits` on the database (database-wide rights).
bool holds(int32_t db, int32_t grantee, uint64_t bits) {
  // check_auth takes the mask by pointer, so it is handed a local copy.
  uint64_t m = bits;
  return check_auth(db, grantee, 0, 0, &m);
}

// The session's rights statement reaches the modify log when the database
// captures changes; the log refuses (245) until it exists rather than miss it.
void log_grant(int32_t db, int32_t user) {
  // A database that does not capture changes skips the log altogether, and the grant goes ahead
  // without it.
  if (!cache_get_db_reg_modify(db)) return;
  tab_ddl_if().modi_send_ddl(MODI_GRANT, db, user, 16, user, curr_thd->stmt_text ? curr_thd->stmt_text : "");
}

// Tests every right against every grantee before the first sys_grant. The order decides which
// error the user sees: a misfit right (504) comes before a reserved or clashing one, and missing
// authority comes last.
void grant_sys(DdlFrame &f, ChangeACLStmt *stmt, const std::vector<GranteeRef> &gs) {
  const int32_t db = f.db(), user = f.user();
  std::vector<SysItem> items = sys_items(stmt->sys_privs);
  check_items_apply(GrantTab::SYS, items);
  for (const SysItem &it : items) {
    // Rights of the database kind can be granted only while working in database 1.
    if (it.kind == GK_DATABASE && db != GU_SYS_DB) zm_raise(ERROR, ERR_NEED_SYS_DB);
    if ((it.mask & G_SSO) && user != GU_SYSSSO) zm_raise(ERROR, 502);
    if ((it.mask & G_AUDITOR) && user != GU_SYSAUDITOR) zm_raise(ERROR, 503);
    for (const GranteeRef &g : gs) {
      // Keeps ordinary, security and audit rights in separate hands: a grantee who holds one group
      // may not receive a right of another. For an ordinary right, one bit within G_DBA is enough
      // to trigger the test, so mask 0x1 to a holder of G_SSO raises 913.
      bool clash;
      if (it.mask & G_SSO)
        clash = holds(db, g.id, G_AUDITOR) || holds(db, g.id, G_DBA);
      else if (it.mask & G_AUDITOR)
        clash = holds(db, g.id, G_SSO) || holds(db, g.id, G_DBA);
      else
        clash = (it.mask & G_DBA) && (holds(db, g.id, G_SSO) || holds(db, g.id, G_AUDITOR));
      if (clash) zm_raise(ERROR, 913);
    }
  }
  if (!sys_check_auth(db, user, 0, 0, 0, 0, GA_ACTION))
    for (const SysItem &it : items) {
      // A security officer or auditor without the general grant authority may still grant the
      // right reserved to them. One item outside that exemption refuses the whole statement.
      bool exempt = ((it.mask & G_SSO) && user == GU_SYSSSO) || ((it.mask & G_AUDITOR) && user == GU_SYSAUDITOR);
      if (!exempt) zm_raise(ERROR, ERR_NO_AUTH);
    }
  // Object id 0 makes the grant database-wide. The final false is the place where grant_obj hands
  // over with_grant, so no option to pass on is asked for here.
  for (const GranteeRef &g : gs)
    for (const SysItem &it : items) sys_grant(db, -1, user, g.name, 0, (int8_t)it.kind, it.mask, false);
}

// Ids below 1 count as not found, so callers can rely on a positive id and negate it.
int32_t schema_of(int32_t db, const char *name) {
  int32_t s = get_schema_id(db, name);
  if (s < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, name);
  return s;
}

// A schema-wide grant is stored under the negated schema id, which keeps it apart from positive
// object ids and from 0, the database-wide scope: schema 7 is written as -7. Authority is checked
// before the rights are matched, so a user without it gets ERR_NO_AUTH even for a misfit right.
void grant_sys_in_schema(DdlFrame &f, ChangeACLStmt *stmt, const std::vector<GranteeRef> &gs) {
  const int32_t db = f.db(), user = f.user();
  int32_t schema = schema_of(db, stmt->schema);
  if (!sys_check_auth(db, user, 0, schema, 0, 0, GA_ACTION)) zm_raise(ERROR, ERR_NO_AUTH);
  std::vector<SysItem> items = sys_items(stmt->sys_privs);
  for (const SysItem &it : items) {
    if (it.kind == GK_DATABASE && db != GU_SYS_DB) zm_raise(ERROR, ERR_NEED_SYS_DB);
    if (!grant_applies(GrantTab::SCHEMA, it.mask, it.kind)) zm_raise(ERROR, 504);
  }
  for (const GranteeRef &g : gs)
    for (const SysItem &it : items) sys_grant(db, -1, user, g.name, -schema, (int8_t)it.kind, it.mask, false);
}

// The revoker needs the general authority, the reserved user's exemption, or the right to pass on
// every bit being revoked.
void revoke_sys(DdlFrame &f, ChangeACLStmt *stmt, const std::vector<GranteeRef> &gs) {
  const int32_t db = f.db(), user = f.user();
  std::vector<SysItem> items = sys_items(stmt->sys_privs);
  for (const SysItem &it : items) {
    if ((it.mask & G_SSO) && user != GU_SYSSSO) zm_raise(ERROR, 507);
    if ((it.mask & G_AUDITOR) && user != GU_SYSAUDITOR) zm_raise(ERROR, 508);
  }
  check_items_apply(GrantTab::SYS, items);
  if (!sys_check_auth(db, user, 0, 0, 0, 0, GA_ACTION)) {
    // Bits this user may pass on. With with_grant the mask is 0 and the test below fails on it
    // anyway, so only the reserved users remain exempt. Example: may 0x3 allows item 0x1, but item
    // 0x5 leaves 0x4 uncovered and raises ERR_NO_AUTH.
    uint64_t may = stmt->with_grant ? 0 : get_regrant_mask(db, user, 0, GK_DATABASE);
    for (const SysItem &it : items) {
      bool ok = (!stmt->with_grant && (it.mask & ~may) == 0) || ((it.mask & G_SSO) && user == GU_SYSSSO) ||
                ((it.mask & G_AUDITOR) && user == GU_SYSAUDITOR);
      if (!ok) zm_raise(ERROR, ERR_NO_AUTH);
    }
  }
  for (const GranteeRef &g : gs)
    for (const SysItem &it : items) {
      // With with_grant only the option to pass the right on is withdrawn; otherwise the right
      // itself goes, and cascade applies only to that form.
      if (stmt->with_grant)
        sys_revoke_regrant(db, user, g.name, 0, (int8_t)it.kind, it.mask);
      else
        sys_revoke(db, user, g.name, 0, 0, 0, (int8_t)it.kind, it.mask, stmt->cascade);
    }
}

void revoke_sys_in_schema(DdlFrame &f, ChangeACLStmt *stmt, const std::vector<GranteeRef> &gs) {
  const int32_t db = f.db(), user = f.user();
  int32_t schema = schema_of(db, stmt->schema);
  std::vector<SysItem> items = sys_items(stmt->sys_privs);
  check_items_apply(GrantTab::SCHEMA, items);
  // The authority check takes the schema as a positive id in its own argument, whereas the stored
  // rights are looked up under its negative. Mixing the two would address a different scope.
  if (!sys_check_auth(db, user, 0, schema, 0, 0, GA_ACTION)) {
    uint64_t may = get_regrant_mask(db, user, -schema, GK_SCHEMA);
    for (const SysItem &it : items)
      if (stmt->with_grant || (it.mask & ~may) != 0) zm_raise(ERROR, ERR_NO_AUTH);
  }
  for (const GranteeRef &g : gs)
    for (const SysItem &it : items) {
      if (stmt->with_grant)
        sys_revoke_regrant(db, user, g.name, -schema, (int8_t)it.kind, it.mask);
      else
        sys_revoke(db, user, g.name, -schema, 0, schema, (int8_t)it.kind, it.mask, stmt->cascade);
    }
}

// A resolved target: the ids needed for the authority check, the object's real kind, and a mask in
// which ALL has already been replaced by the kind's own set.
struct ObjRef {
  int32_t id, schema, owner;
  int kind;
  uint64_t mask;
};

// The object of ON name: "schema.object" or an object of the current
// schema; the named kind must match, ALL takes the kind's default and
// every right must apply to the kind.
ObjRef resolve_obj(int32_t db, ChangeACLStmt *stmt) {
  const char *full = stmt->obj_name;
  std::string obj = full;
  int32_t schema = curr_thd->schema_id;
  // At most one dot is accepted: "s.t" looks up t in schema s, "t" uses the thread's current
  // schema, and "a.b.c" raises 505.
  size_t dot = obj.find('.');
  if (dot != std::string::npos) {
    if (obj.find('.', dot + 1) != std::string::npos) zm_raise(ERROR, 505, full);
    schema = get_schema_id(db, obj.substr(0, dot).c_str());
    obj = obj.substr(dot + 1);
    if (schema < 1) zm_raise(ERROR, 438, full);
  }
  ObjInfo oi = get_obj_info(db, schema, obj.c_str());
  if (oi.obj_type == 0) zm_raise(ERROR, 438, full);
  // A statement type of 0 means no kind was named, so whatever kind the object has is taken.
  if (stmt->obj_type != 0 && stmt->obj_type != oi.obj_type) zm_raise(ERROR, 506, full, obj_type_name(stmt->obj_type));
  ObjRef r{(int32_t)oi.obj_id, (int32_t)oi.schema_id, (int32_t)oi.user_id, oi.obj_type, wide(stmt->privs)};
  // ALL must be narrowed before the match below: its all-ones mask has bits past the 11 object
  // rows and would be refused for every kind.
  if (stmt->privs == -1) r.mask = grant_all_mask(r.kind);
  if (!grant_applies(GrantTab::OBJ, r.mask, r.kind)) zm_raise(ERROR, 504);
  return r;
}

// A grant by a user who holds the rights only with the right to pass them
// on: each of the user's such grants gives what it covers of what is left,
// under its first grantor.
void regrant(int32_t db, int32_t user, const std::vector<GranteeRef> &gs, int32_t obj, int kind, uint64_t mask) {
  // Coverage is tested on the union of all grants first, so nothing is written when a bit is
  // missing. Example: mask 0x7 with grants of 0x3 and 0x6 is covered; the first gives 0x3, leaving
  // 0x4 for the second.
  std::vector<RegrantAuth> ras = sys_get_regrant_auth(db, user, obj, (int8_t)kind);
  uint64_t covered = 0;
  for (const RegrantAuth &ra : ras) covered |= ra.regrant;
  if ((mask & ~covered) != 0) zm_raise(ERROR, ERR_NO_AUTH);
  for (const GranteeRef &g : gs) {
    // Each grantee starts again from the full mask. Clearing bits as they are given keeps
    // overlapping grants from giving the same bit twice.
    uint64_t left = mask;
    for (const RegrantAuth &ra : ras) {
      uint64_t bits = left & ra.regrant;
      if (bits == 0) continue;
      sys_grant(db, ra.org_grantor_id, user, g.name, obj, (int8_t)kind, bits, false);
      left &= ~bits;
    }
  }
}

// A user with authority over the object grants in the owner's name and may add the option to pass
// on. Others fall back to regrant, which cannot hand that option further, hence the refusal of
// with_grant first.
void grant_obj(DdlFrame &f, ChangeACLStmt *stmt, const std::vector<GranteeRef> &gs) {
  const int32_t db = f.db(), user = f.user();
  ObjRef o = resolve_obj(db, stmt);
  if (sys_check_auth(db, user, o.id, o.schema, o.owner, (int8_t)o.kind, GA_ACTION)) {
    for (const GranteeRef &g : gs) sys_grant(db, o.owner, user, g.name, o.id, (int8_t)o.kind, o.mask, stmt->with_grant);
    return;
  }
  if (stmt->with_grant) zm_raise(ERROR, ERR_REGRANT);
  regrant(db, user, gs, o.id, o.kind, o.mask);
}

void revoke_obj(DdlFrame &f, ChangeACLStmt *stmt, const std::vector<GranteeRef> &gs) {
  const int32_t db = f.db(), user = f.user();
  ObjRef o = resolve_obj(db, stmt);
  // Without authority over the object, the user may revoke only bits held with the option to pass
  // on, and may not withdraw that option from others.
  if (!sys_check_auth(db, user, o.id, o.schema, o.owner, (int8_t)o.kind, GA_ACTION)) {
    if (stmt->with_grant) zm_raise(ERROR, ERR_NO_AUTH);
    if ((o.mask & ~get_regrant_mask(db, user, o.id, (int8_t)o.kind)) != 0) zm_raise(ERROR, ERR_NO_AUTH);
  }
  for (const GranteeRef &g : gs) {
    if (stmt->with_grant)
      sys_revoke_regrant(db, user, g.name, o.id, (int8_t)o.kind, o.mask);
    else
      sys_revoke(db, user, g.name, o.id, o.schema, o.owner, (int8_t)o.kind, o.mask, stmt->cascade);
  }
}

}  // namespace

// True when every set bit of the mask has a 1 in the kind's column; an empty mask passes. Example:
// for kind 7 in the object table, 0x20 (bit 5) fits, but 0x21 fails at bit 0.
bool grant_applies(GrantTab tab, uint64_t mask, int kind) {
  if (kind == 0) return true;
  // Guards the column index used below; a kind outside the tables fits no right.
  if (kind < 1 || kind > 22) return false;
  const int32_t(*rows)[22] = tab == GrantTab::SYS      ? sys_auth_match_tab
                             : tab == GrantTab::SCHEMA ? schema_auth_match_tab
                                                       : obj_auth_match_tab;
  const int nrows = tab == GrantTab::OBJ ? 11 : 18;
  for (int b = 0; b < 64; ++b) {
    if (!(mask & (1ull << b))) continue;
    // The row count is tested before the row is read, so high bits of a widened mask are refused
    // rather than read past the table.
    if (b >= nrows || rows[b][kind - 1] == 0) return false;
  }
  return true;
}

// The bits ALL stands for on one object. A table's 0x7df is bits 0 to 10 without bit 5, which its
// column does not admit. Other kinds get all ones, which grant_applies then refuses, so ALL on
// them ends in 504.
uint64_t grant_all_mask(int kind) {
  switch (kind) {
    case GK_TABLE: return 0x7df;
    case GK_VIEW: return 0x18f;
    case GK_SEQUENCE: return 0x183;
    case GK_PROC:
    case GK_PACKAGE:
    case GK_UDT: return 0x1a0;
    default: return ~0ull;
  }
}

// Entry for every form except columns. An object name takes precedence over a schema, and with
// neither the rights are database-wide. The audit call precedes the checks, so it is made for
// refused statements too.
void ddl_grant(ChangeACLStmt *stmt) {
  DdlFrame frame;
  frame.audit(stmt->is_grant ? GA_GRANT_CLASS : GA_REVOKE_CLASS, 0, 0, nullptr, 0, GA_ACTION);
  std::vector<GranteeRef> gs = check_grantees(frame.db(), frame.user(), stmt->grantees);
  if (stmt->obj_name) {
    if (stmt->is_grant)
      grant_obj(frame, stmt, gs);
    else
      revoke_obj(frame, stmt, gs);
  } else if (stmt->schema) {
    if (stmt->is_grant)
      grant_sys_in_schema(frame, stmt, gs);
    else
      revoke_sys_in_schema(frame, stmt, gs);
  } else if (stmt->is_grant) {
    grant_sys(frame, stmt, gs);
  } else {
    revoke_sys(frame, stmt, gs);
  }
  // Must come before finish: if the log refuses, the frame can still roll the rights back, which
  // it could not do after the commit.
  log_grant(frame.db(), frame.user());
  frame.finish();
}

// Grants or revokes rights on named columns of one table or view. All columns are resolved before
// any right is written, and each right is then stored per column and grantee.
void ddl_field_grant(ChangeAttrACLStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db(), user = frame.user();
  frame.audit(stmt->is_grant ? GA_GRANT_CLASS : GA_REVOKE_CLASS, 0, 0, nullptr, GK_TABLE, GA_ACTION);
  std::vector<GranteeRef> gs = check_grantees(db, user, stmt->grantees);
  // The table, or else the view, whose columns are named: its ids and its
  // column names by position.
  int32_t obj = 0, schema = 0, owner = 0;
  // obj_kind is used for the authority check on the whole table or view, kind for the rights
  // stored on its columns; both switch together for a view.
  int obj_kind = GK_TABLE, kind = GK_FIELD;
  std::vector<std::string> names;
  if (Table *tab = open_table(db, stmt->rel_name, LOCK_IS, -1)) {
    obj = tab->obj_id, schema = tab->schema_id, owner = tab->user_id;
    // A field without a name keeps an empty entry, so that a position in names stays the column
    // number; the search below skips such entries.
    for (int i = 0; i < tab->field_num; ++i) names.emplace_back(tab->fields[i].name ? tab->fields[i].name : "");
  } else {
    ObjInfo oi = get_obj_info(db, 0, stmt->rel_name);
    if (oi.obj_type != GK_VIEW) zm_raise(ERROR, ERR_TAB_NO_EXIST, stmt->rel_name);
    obj = (int32_t)oi.obj_id, schema = (int32_t)oi.schema_id, owner = (int32_t)oi.user_id;
    obj_kind = GK_VIEW, kind = GK_VIEW_FIELD;
    // The view is not opened as a table is, so its object lock is taken here by hand, in the same
    // mode and without a time limit.
    glock(ddl_obj_lock_id(db, obj), LOCK_IS, -1);
    names = view_column_names(db, obj);
  }
  std::vector<int32_t> cols;
  for (const List *c = stmt->cols; c; c = c->next) {
    const char *col = (const char *)lfirst(c);
    // The first matching position wins and becomes part of the stored id: column 3 of table 50
    // gives 50 * 1024 + 3 = 51203.
    int no = -1;
    for (size_t i = 0; i < names.size() && no < 0; ++i)
      if (!names[i].empty() && names_equal(names[i].c_str(), col)) no = (int)i;
    if (no < 0) zm_raise(ERROR, 654, stmt->rel_name, col);
    // A column's object: table or view id * 1024 + column, wrapping as the
    // checks do.
    cols.push_back((int32_t)((uint32_t)obj * 1024u + (uint32_t)no));
  }
  const uint64_t mask = wide(stmt->privs);
  // Authority over the table or view covers all the named columns at once.
  if (sys_check_auth(db, user, obj, schema, owner, (int8_t)obj_kind, GA_ACTION)) {
    for (int32_t col : cols)
      for (const GranteeRef &g : gs) {
        if (stmt->is_grant)
          sys_grant(db, user, user, g.name, col, kind, mask, stmt->with_grant);
        else if (stmt->with_grant)
          sys_revoke_regrant(db, user, g.name, col, kind, mask);
        else
          sys_revoke(db, user, g.name, col, schema, owner, kind, mask, stmt->cascade);
      }
  } else {
    // Unlike the object form, holding the option to pass on does not permit a revoke here.
    if (!stmt->is_grant) zm_raise(ERROR, ERR_NO_AUTH);
    if (stmt->with_grant) zm_raise(ERROR, ERR_REGRANT);
    // Coverage is tested column by column, so a later column can fail after earlier ones were
    // written; the frame's rollback undoes those.
    for (int32_t col : cols) regrant(db, user, gs, col, kind, mask);
  }
  log_grant(db, user);
  frame.finish();
}
