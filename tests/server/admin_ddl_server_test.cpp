// Administration statements that need a second session: a database made
// by CREATE DATABASE is logged into and used, and refuses a further
// CREATE DATABASE or COMMENT ON DATABASE from inside it (188); DROP
// SESSION of another session's serial closes that session, of the
// session's own serial does nothing; DROP DATABASE closes the database's
// sessions and leaves no row, user or store of it behind.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

void login(ZmClient &c, const std::string &dir, const char *db) {
  c.set_timeout(60);
  ASSERT_TRUE(c.connect(listen_port_of(dir)));
  ASSERT_TRUE(sysdba_login(c, dir, db, "RESULT=CHAR")) << db << ": " << c.refusal();
}

std::string one(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  if (!r.ok() || r.rows.size() != 1) return "";
  return r.text(0, 0);
}

TEST(AdminDdlServer, CreatedDatabaseIsUsed_DropSessionClosesOthers_DropDatabaseTakesItOut) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  ZmClient sys;
  ASSERT_NO_FATAL_FAILURE(login(sys, dir.path(), "SYSTEM"));
  const std::string stores_before = one(sys, "SELECT COUNT(*) FROM SYS_GSTORES");
  ASSERT_TRUE(sys.exec("CREATE DATABASE d1 MAX SIZE 10 M").ok());

  ZmClient d1;
  ASSERT_NO_FATAL_FAILURE(login(d1, dir.path(), "D1"));
  ASSERT_TRUE(d1.exec("CREATE TABLE t (a INTEGER)").ok());
  ASSERT_TRUE(d1.exec("INSERT INTO t VALUES (41), (1)").ok());
  EXPECT_EQ(one(d1, "SELECT SUM(a) FROM t"), "42");
  ZmResult r = d1.exec("CREATE DATABASE d2");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("2012"), std::string::npos) << r.error;  // 188
  r = d1.exec("COMMENT ON DATABASE d1 IS 'x'");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("2012"), std::string::npos) << r.error;
  // The table is D1's alone.
  EXPECT_FALSE(sys.exec("SELECT a FROM t").ok());

  std::string own = one(sys, "SELECT session_id FROM SYS_SESSIONS WHERE db_name = 'SYSTEM'");
  std::string other = one(sys, "SELECT session_id FROM SYS_SESSIONS WHERE db_name = 'D1'");
  ASSERT_FALSE(own.empty());
  ASSERT_FALSE(other.empty());
  EXPECT_TRUE(sys.exec("DROP SESSION " + own).ok());
  EXPECT_EQ(one(sys, "SELECT 1 FROM DUAL"), "1");
  EXPECT_TRUE(sys.exec("DROP SESSION " + other).ok());
  EXPECT_FALSE(d1.exec("SELECT 1 FROM DUAL").ok()) << "the dropped session still answers";
  EXPECT_EQ(one(sys, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE db_name = 'D1'"), "0");

  // DROP DATABASE: refused from inside the database (188), then run from
  // SYSTEM while a session of it is connected.
  const std::string id = one(sys, "SELECT db_id FROM SYS_DATABASES WHERE db_name = 'D1'");
  ASSERT_FALSE(id.empty());
  ZmClient d1b;
  ASSERT_NO_FATAL_FAILURE(login(d1b, dir.path(), "D1"));
  for (const char *sql : {"CREATE TABLE t2 (a INTEGER PRIMARY KEY, b VARCHAR(20))", "CREATE INDEX t2_b ON t2 (b)",
                          "INSERT INTO t2 VALUES (1, 'x'), (2, 'y')", "CREATE SEQUENCE s1",
                          "CREATE VIEW v1 AS SELECT a FROM t2", "CREATE USER u1 IDENTIFIED BY \"Pass_1234\""})
    ASSERT_TRUE(d1b.exec(sql).ok()) << sql << ": " << d1b.exec(sql).error;
  r = d1b.exec("DROP DATABASE d1");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("2012"), std::string::npos) << r.error;  // 188
  EXPECT_NE(one(sys, "SELECT COUNT(*) FROM SYS_GSTORES"), stores_before);
  r = sys.exec("DROP DATABASE d1");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(d1b.exec("SELECT 1 FROM DUAL").ok()) << "a session of the dropped database still answers";
  for (const char *tab : {"SYS_DATABASES", "SYS_TABLES", "SYS_OBJECTS", "SYS_USERS", "SYS_SCHEMAS", "SYS_INDEXES",
                          "SYS_COLUMNS", "SYS_ACLS", "SYS_ROLE_MEMBERS"})
    EXPECT_EQ(one(sys, std::string("SELECT COUNT(*) FROM ") + tab + " WHERE db_id = " + id), "0") << tab;
  EXPECT_EQ(one(sys, "SELECT COUNT(*) FROM SYS_GSTORES"), stores_before);
  EXPECT_EQ(one(sys, "SELECT COUNT(*) FROM SYS_USERS WHERE db_id = 1 AND user_name = 'SYSDBA'"), "1");
  ZmClient gone;
  gone.set_timeout(60);
  ASSERT_TRUE(gone.connect(listen_port_of(dir.path())));
  EXPECT_FALSE(gone.login("SYSDBA", "SYSDBA", "D1", "RESULT=CHAR"));
  r = sys.exec("DROP DATABASE d1");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("2001"), std::string::npos) << r.error;  // 181
  // The name is free again, and the new database starts empty.
  ASSERT_TRUE(sys.exec("CREATE DATABASE d1").ok());
  ZmClient d1c;
  ASSERT_NO_FATAL_FAILURE(login(d1c, dir.path(), "D1"));
  EXPECT_FALSE(d1c.exec("SELECT a FROM t2").ok());
  EXPECT_TRUE(d1c.exec("CREATE TABLE t2 (a INTEGER)").ok());
  sys.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace
