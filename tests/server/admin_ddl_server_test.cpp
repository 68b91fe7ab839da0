// Administration statements that need a second session: a database made
// by CREATE DATABASE is logged into and used, and refuses a further
// CREATE DATABASE or COMMENT ON DATABASE from inside it (188); DROP
// SESSION of another session's serial closes that session, of the
// session's own serial does nothing.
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
  ASSERT_TRUE(c.login("SYSDBA", "SYSDBA", db, "RESULT=CHAR")) << db << ": " << c.refusal();
}

std::string one(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  if (!r.ok() || r.rows.size() != 1) return "";
  return r.text(0, 0);
}

TEST(AdminDdlServer, CreatedDatabaseIsUsed_DropSessionClosesOthers) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  ZmClient sys;
  ASSERT_NO_FATAL_FAILURE(login(sys, dir.path(), "SYSTEM"));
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
  sys.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace
