// A kept plan that calls a stored function holds the function: DROP,
// RECOMPILE (ALTER PROCEDURE) and CREATE OR REPLACE (of a package's
// declaration or body too) wait for it (900 after ddl_timeout, 300 ms here) in
// another session and are refused in the plan's own, and the plan still
// runs; once it is released they go through.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

int hold_code_of(int no) { return err_info_tab[no].code; }

TEST(ProcHoldServer, PreparedCallHoldsTheFunction) {
  TempDir dir(false);
  // The other session's DDL gives up after 300 ms instead of 2 s.
  std::filesystem::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "ddl_timeout = 300;\r\n");
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE ht (a INT)");
  s.ok("INSERT INTO ht VALUES (1), (2)");
  s.ok("CREATE FUNCTION hf(x INT) RETURN INT IS BEGIN RETURN x * 10; END");
  s.ok("CREATE PACKAGE hp IS FUNCTION g(x INT) RETURN INT; END");
  s.ok("CREATE PACKAGE BODY hp IS FUNCTION g(x INT) RETURN INT IS BEGIN RETURN x + 100; END; END");
  ZmClient other;
  ASSERT_NO_FATAL_FAILURE(sql_login(other, dir.path()));
  s.ok("PREPARE hs AS SELECT SUM(hf(a)), SUM(hp.g(a)) FROM ht");
  auto runs = [&] {
    ZmResult r = s.c.exec("? hs");
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.text(0, 0), "30");
    EXPECT_EQ(r.text(0, 1), "203");
  };
  ASSERT_NO_FATAL_FAILURE(runs());
  const int busy = hold_code_of(900);
  for (const char *ddl : {"DROP FUNCTION hf", "ALTER PROCEDURE hf RECOMPILE",
                          "CREATE OR REPLACE FUNCTION hf(x INT) RETURN INT IS BEGIN RETURN x; END", "DROP PACKAGE hp",
                          "ALTER PACKAGE hp RECOMPILE",
                          "CREATE OR REPLACE PACKAGE BODY hp IS FUNCTION g(x INT) RETURN INT IS BEGIN RETURN x; END; END",
                          "CREATE OR REPLACE PACKAGE hp IS FUNCTION g(x INT) RETURN INT; END"}) {
    SCOPED_TRACE(ddl);
    EXPECT_EQ(other.exec(ddl).code, busy);
    EXPECT_EQ(s.c.exec(ddl).code, busy);
    ASSERT_NO_FATAL_FAILURE(runs());
  }
  s.ok("DEALLOCATE hs");
  ZmResult d = other.exec("DROP FUNCTION hf");
  EXPECT_TRUE(d.ok()) << d.error;
  d = other.exec("DROP PACKAGE hp");
  EXPECT_TRUE(d.ok()) << d.error;
}

// A type's static function called by a kept plan holds the type; a
// schema's drop by the plan's own session is refused (1114) while the
// plan holds a function of the schema, since it would free code the plan
// runs.
TEST(ProcHoldServer, PreparedCallHoldsTypeAndSchemaMembers) {
  TempDir dir(false);
  std::filesystem::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "ddl_timeout = 300;\r\n");
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE ht (a INT)");
  s.ok("INSERT INTO ht VALUES (1), (2)");
  s.ok("CREATE TYPE ho AS OBJECT (n INT, STATIC FUNCTION twice(x INT) RETURN INT)");
  s.ok("CREATE TYPE BODY ho IS STATIC FUNCTION twice(x INT) RETURN INT IS BEGIN RETURN x * 2; END; END");
  s.ok("CREATE SCHEMA hs2");
  s.ok("CREATE FUNCTION hs2.hf(x INT) RETURN INT IS BEGIN RETURN x + 1; END");
  ZmClient other;
  ASSERT_NO_FATAL_FAILURE(sql_login(other, dir.path()));
  s.ok("SET SCHEMA hs2");
  s.ok("PREPARE ht1 AS SELECT SUM(SYSDBA.ho.twice(a)), SUM(hf(a)) FROM SYSDBA.ht");
  s.ok("SET SCHEMA SYSDBA");
  auto runs = [&] {
    ZmResult r = s.c.exec("? ht1");
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.text(0, 0), "6");
    EXPECT_EQ(r.text(0, 1), "5");
  };
  ASSERT_NO_FATAL_FAILURE(runs());
  const int busy = hold_code_of(900);
  for (const char *ddl : {"DROP TYPE ho", "CREATE OR REPLACE TYPE BODY ho IS STATIC FUNCTION twice(x INT) RETURN INT IS BEGIN RETURN x; END; END",
                          "CREATE OR REPLACE TYPE ho AS OBJECT (n INT, STATIC FUNCTION twice(x INT) RETURN INT)"}) {
    SCOPED_TRACE(ddl);
    EXPECT_EQ(other.exec(ddl).code, busy);
    EXPECT_EQ(s.c.exec(ddl).code, busy);
    ASSERT_NO_FATAL_FAILURE(runs());
  }
  EXPECT_EQ(s.c.exec("DROP SCHEMA hs2 CASCADE").code, hold_code_of(1114));
  ASSERT_NO_FATAL_FAILURE(runs());
  s.ok("DEALLOCATE ht1");
  ZmResult d = other.exec("DROP TYPE ho");
  EXPECT_TRUE(d.ok()) << d.error;
  d = s.c.exec("DROP SCHEMA hs2 CASCADE");
  EXPECT_TRUE(d.ok()) << d.error;
}

}  // namespace
