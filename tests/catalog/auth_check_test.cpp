// Privilege checks over the caches: DUAL and internal sessions, system
// objects, bits collected across levels, roles and PUBLIC, owners, columns,
// create in own and other schemas, grant.
#include <gtest/gtest.h>

#include "base/thd.h"
#include "cata_env.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_obj.h"

namespace {

using cata_test::CataEnv;

constexpr int DB = 5;
// Table and schema ids lie well above the small ids that the cases use for system objects, such as
// 3, 101 or 555. A column id is table id * 1024 + column number, so column 2 of TAB is 9216002.
constexpr int32_t U = 300, OTHER = 301, ROLE = 40, SCH = 900, TAB = 9000;

// Sets the session to user U in database DB. The checks read curr_thd as well as their arguments,
// so tests that switch users set both.
struct AuthCheckEnv : CataEnv {
  AuthCheckEnv() {
    EXPECT_TRUE(init_auth_mgr(32, 32, 32, 32));
    curr_thd->db_id = DB;
    curr_thd->user_id = U;
  }
};

TEST(AuthCheckTest, DecisionTable) {
  AuthCheckEnv env;
  // U: bits 0-11 database-wide directly, 12-22 through ROLE; read on TAB
  // through PUBLIC; 0x80 on kind 5 database-wide; grant bit on schema SCH.
  cache_add_auth(DB, U, 0, AK_ALL, 0xFFF);
  // Together with the direct 0xFFF this gives U 0x7FFFFF, bits 0 to 22, which no single entry
  // holds. The kill and 43 cases pass only if both parts are added up.
  cache_add_auth(DB, ROLE, 0, AK_ALL, 0x7FF000);
  cache_join_role(DB, U, ROLE);
  cache_add_auth(DB, PUBLIC_ROLE_ID, TAB, AK_TABLE, 0x1);
  // Bits 0 to 21: exactly one short of what U collects, so the refusals for OTHER hang on bit 22
  // alone.
  cache_add_auth(DB, OTHER, 0, AK_ALL, 0x3FFFFF);
  cache_add_auth(DB, 302, 0, AK_TABLE, 0x80);
  // A negative object id stands for a whole schema: this grants 0x80 for tables in SCH only, while
  // user 302 above has it at object 0.
  cache_add_auth(DB, 303, -SCH, AK_TABLE, 0x80);
  // The column holds 0x1 and 0x8. Reading it is allowed, yet deleting is refused for a column
  // whatever bits it has here.
  cache_add_auth(DB, 304, TAB * 1024 + 2, AK_FIELD, 0x1 | 0x8);
  cache_add_auth(DB, 305, 0, AK_ALL, AUTH_POLICY);

  // sess_user and sess_db go into curr_thd, the rest are arguments. They differ on purpose in some
  // rows: the internal session is -1 while user 999 is asked about, and the SYS_USERS rows turn on
  // the session's database, 1 or 5, though the database argument stays DB. User 999 has no grants
  // of its own, so what it may do comes from PUBLIC, ownership or the object itself.
  struct Case {
    const char *what;
    int32_t sess_user;
    int sess_db;
    int32_t user, o, s, owner;
    int8_t kind;
    int action;
    bool want;
  } cases[] = {
      {"DUAL", 999, DB, 999, 101, 0, 0, AK_TABLE, AA_DELETE, true},
      {"internal session", -1, DB, 999, TAB, SCH, 1, AK_TABLE, AA_DROP, true},
      {"kill: bits from two levels", U, DB, U, 0, 0, 0, AK_ALL, AA_KILL, true},
      {"kill: bit 22 missing", OTHER, DB, OTHER, 0, 0, 0, AK_ALL, AA_KILL, false},
      {"PUBLIC read", 999, DB, 999, TAB, SCH, 1, AK_TABLE, AA_SELECT, true},
      {"PUBLIC only reads", 999, DB, 999, TAB, SCH, 1, AK_TABLE, AA_INSERT, false},
      {"owner alters", 999, DB, 999, TAB, SCH, 999, AK_TABLE, AA_ALTER, true},
      {"owner drops", 999, DB, 999, TAB, SCH, 999, AK_TABLE, AA_DROP, true},
      {"owner: no column rule", 999, DB, 999, TAB * 1024 + 2, SCH, 999, AK_FIELD, AA_SELECT, false},
      {"granted column", 304, DB, 304, TAB * 1024 + 2, SCH, 1, AK_FIELD, AA_SELECT, true},
      {"column delete", 304, DB, 304, TAB * 1024 + 2, SCH, 1, AK_FIELD, AA_DELETE, false},
      {"create in own schema, 0x80", 302, DB, 302, 0, 302, 0, AK_TABLE, AA_CREATE, true},
      {"create in other schema, 0x80", 302, DB, 302, 0, SCH, 0, AK_TABLE, AA_CREATE, false},
      {"create in schema with 0x80 there", 303, DB, 303, 0, SCH, 0, AK_TABLE, AA_CREATE, true},
      {"create anywhere with 0x100", U, DB, U, 0, SCH, 0, AK_TABLE, AA_CREATE, true},
      {"SYS_USERS by SYSDBA in db 1", 1, 1, 1, 3, 0, 1, AK_TABLE, AA_SELECT, true},
      {"SYS_USERS by SYSDBA in db 5", 1, DB, 1, 3, 0, 1, AK_TABLE, AA_SELECT, false},
      {"SYS_USERS column by others", U, 1, U, 3 * 1024 + 1, 0, 1, AK_FIELD, AA_SELECT, false},
      {"SSO view by SYSSSO", 2, DB, 2, 555, 0, 1, AK_VIEW, AA_SELECT, true},
      {"SSO view by bit 30", 305, DB, 305, 555, 0, 1, AK_VIEW, AA_SELECT, true},
      {"SSO view by others", U, DB, U, 555, 0, 1, AK_VIEW, AA_SELECT, false},
      {"DBA view by all bits", U, DB, U, 510, 0, 1, AK_VIEW, AA_SELECT, true},
      {"plain system view", 999, DB, 999, 700, 0, 1, AK_VIEW, AA_SELECT, true},
      {"system id of a user is no object", 999, DB, 999, 12, 0, 0, AK_USER, AA_ALTER, false},
      {"system id of a role is no object", 999, DB, 999, 12, 0, 0, AK_ROLE, AA_DROP, false},
      {"unknown action", U, DB, U, 0, 0, 0, AK_TABLE, 99, false},
      {"43 needs every bit at (0,0)", U, DB, U, 0, 0, 0, AK_ALL, AA_DBA_43, true},
      {"43 refused short", OTHER, DB, OTHER, 0, 0, 0, AK_ALL, AA_DBA_43, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each row, since a session left over from the row before, such as the internal
    // -1, would change the answer.
    curr_thd->user_id = c.sess_user;
    curr_thd->db_id = c.sess_db;
    EXPECT_EQ(sys_check_auth(DB, c.user, c.o, c.s, c.owner, c.kind, c.action), c.want);
  }
}

// U holds 0x1 itself, 0x2 through ROLE and 0x8 through role 41, which only ROLE has. A full answer
// therefore needs two steps along the role lists.
TEST(AuthCheckTest, AccumulatingMaskAndAny) {
  AuthCheckEnv env;
  cache_add_auth(DB, U, TAB, AK_TABLE, 0x1);
  cache_add_auth(DB, ROLE, TAB, AK_TABLE, 0x2);
  cache_add_auth(DB, 41, TAB, AK_TABLE, 0x8);
  cache_join_role(DB, ROLE, 41);
  // Seven roles without privileges come first, so ROLE is the eighth in the list and the search
  // may not stop early.
  for (int r = 0; r < 7; r++) cache_join_role(DB, U, 1000 + r);
  cache_join_role(DB, U, ROLE);
  uint64_t m = 0x1 | 0x2 | 0x8;
  // The mask is in and out: bits that are found are cleared, and the result is true once none are
  // left. It has to be filled again before the next call.
  EXPECT_TRUE(cache_check_auth(DB, U, TAB, AK_TABLE, &m)) << "roles reached transitively";
  m = 0x1 | 0x4;
  EXPECT_FALSE(cache_check_auth(DB, U, TAB, AK_TABLE, &m));
  EXPECT_EQ(m, 0x4u) << "collected bits stay cleared";
  EXPECT_TRUE(sys_check_any_auth(DB, U, TAB, SCH, 1, AK_TABLE));
  // Role 41 is asked about as if it were a user; its own entry is enough, without any role list.
  EXPECT_TRUE(sys_check_any_auth(DB, 41, TAB, SCH, 1, AK_TABLE));
  EXPECT_FALSE(sys_check_any_auth(DB, 999, TAB, SCH, 1, AK_TABLE));
  EXPECT_TRUE(sys_check_any_auth(DB, 999, 77, SCH, 999, AK_PROC)) << "owner";
  EXPECT_FALSE(sys_check_any_auth(DB, 999, TAB, SCH, 999, AK_TABLE)) << "no owner rule for tables";
}

// The audit result tables are ordinary tables of schemas 3 and 2: every
// action on them needs the officer's own user or the audit right (with the
// policy right for SYSSSO's table), never the "any table" bits or
// ownership; another table of those schemas keeps the general rule.
TEST(AuthCheckTest, AuditResultTables_OnlyTheAuditRight) {
  AuthCheckEnv env;
  constexpr int32_t AUD_TAB = 0x100200, SSO_TAB = 0x100201, OTHER_TAB = 0x100202;
  struct Obj {
    int32_t id, schema;
    const char *name;
  } objs[] = {{AUD_TAB, 3, "SYS_AUDIT_RESULTS"}, {SSO_TAB, 2, "SYS_AUDIT_RESULTS"}, {OTHER_TAB, 3, "NOTES"}};
  // Static storage keeps the records valid longer than env and the cache entries made from their
  // addresses. The names point to string literals behind a const_cast, so nothing may write
  // through them.
  static ZMDBObj recs[3];
  for (int i = 0; i < 3; i++) {
    recs[i].obj_id = objs[i].id;
    recs[i].db_id = DB;
    recs[i].schema_id = objs[i].schema;
    recs[i].user_id = -1;
    recs[i].obj_type = OBJ_TYPE_TABLE;
    recs[i].name = const_cast<char *>(objs[i].name);
    cache_add_obj(DB, objs[i].schema, objs[i].name, &recs[i]);
  }
  constexpr int32_t DBA = 310, AUDITOR = 311, OFFICER = 312;
  cache_add_auth(DB, DBA, 0, AK_ALL, AUTH_ALL_DB);
  // The extra bit is number 29, next to the policy bit 30. It must not pass for the policy right,
  // so this user is refused on the table of schema 2.
  cache_add_auth(DB, AUDITOR, 0, AK_ALL, AUTH_AUDIT | 0x20000000);
  cache_add_auth(DB, OFFICER, 0, AK_ALL, AUTH_AUDIT | AUTH_POLICY);
  // Both result tables have the same name, so the schema tells them apart. NOTES lies in schema 3
  // too, and there the DBA's general bits count again. Users 2 and 3 have no grants and pass only
  // by their ids, each on its own table.
  struct Case {
    const char *what;
    int32_t user, o, s, owner;
    int action;
    bool want;
  } cases[] = {
      {"DBA drops the auditor's table", DBA, AUD_TAB, 3, -1, AA_DROP, false},
      {"DBA deletes from it", DBA, AUD_TAB, 3, -1, AA_DELETE, false},
      {"DBA reads it", DBA, AUD_TAB, 3, -1, AA_SELECT, false},
      {"its owner id is no pass", DBA, AUD_TAB, 3, DBA, AA_DROP, false},
      {"audit right drops it", AUDITOR, AUD_TAB, 3, -1, AA_DROP, true},
      {"SYSAUDITOR on its own table", 3, AUD_TAB, 3, -1, AA_DELETE, true},
      {"audit right alone: not SYSSSO's table", AUDITOR, SSO_TAB, 2, -1, AA_DELETE, false},
      {"SYSAUDITOR on SYSSSO's table", 3, SSO_TAB, 2, -1, AA_DELETE, false},
      {"audit and policy rights on SYSSSO's table", OFFICER, SSO_TAB, 2, -1, AA_ALTER, true},
      {"SYSSSO on its own table", 2, SSO_TAB, 2, -1, AA_DROP, true},
      {"DBA on another table of schema 3", DBA, OTHER_TAB, 3, -1, AA_DROP, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Only the user changes from row to row; the session's database stays DB as the environment
    // set it.
    curr_thd->user_id = c.user;
    EXPECT_EQ(sys_check_auth(DB, c.user, c.o, c.s, c.owner, AK_TABLE, c.action), c.want);
  }
  // Takes the three objects out by id again, so no entry for these records stays behind after the
  // test.
  for (const Obj &o : objs) cache_remove_obj(DB, o.id);
}

}  // namespace
