// DDL acknowledged before a SIGKILL survives the restart: a dropped table
// stays gone and its name is free, an index built over rows is there and
// still enforced, a truncated table stays empty with usable indexes.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

int code_of(int no) { return err_info_tab[no].code; }

struct Session {
  std::string dir;
  ServerProc srv;
  ZmClient c;
  explicit Session(const std::string &d) : dir(d), srv(d) {}
  testing::AssertionResult open() {
    if (auto r = start_child(srv); !r) return r;
    if (!srv.wait_for("Listening at port")) return testing::AssertionFailure() << srv.output();
    int port = listen_port_of(dir);
    if (port <= 0 || !c.connect(port)) return testing::AssertionFailure() << "no connection";
    if (!c.login("SYSDBA", "SYSDBA")) return testing::AssertionFailure() << c.refusal();
    return testing::AssertionSuccess();
  }
  void ok(const std::string &sql) {
    ZmResult r = c.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  int err(const std::string &sql) { return c.exec(sql).code; }
  std::string rows(const std::string &sql) {
    ZmResult r = c.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
      for (size_t j = 0; j < r.rows[i].size(); ++j) out += (j ? " " : "") + r.text(i, j);
      out += ";";
    }
    return out;
  }
};

TEST(DdlServer, AcknowledgedDdlSurvivesKill) {
  TempDir dir(false);
  {
    Session s(dir.path());
    ASSERT_TRUE(s.open());
    s.ok("CREATE TABLE gone (a INTEGER PRIMARY KEY)");
    s.ok("INSERT INTO gone VALUES (1)");
    s.ok("CREATE TABLE kept (a INTEGER, b VARCHAR(10))");
    s.ok("INSERT INTO kept VALUES (1, 'one'), (2, 'two')");
    s.ok("CREATE UNIQUE INDEX kept_b ON kept (b)");
    s.ok("CREATE TABLE emptied (a INTEGER)");
    s.ok("INSERT INTO emptied VALUES (1), (2)");
    s.ok("CREATE UNIQUE INDEX emptied_a ON emptied (a)");
    s.ok("TRUNCATE TABLE emptied");
    s.ok("DROP TABLE gone");
    s.c.close();
    s.srv.signal(SIGKILL);
    s.srv.wait_exit();
  }
  Session s(dir.path());
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.err("SELECT a FROM gone"), code_of(ERR_TAB_NO_EXIST));
  s.ok("CREATE TABLE gone (x VARCHAR(5))");
  s.ok("INSERT INTO gone VALUES ('new')");
  EXPECT_EQ(s.rows("SELECT x FROM gone"), "new;");
  EXPECT_EQ(s.err("INSERT INTO kept VALUES (3, 'one')"), code_of(ERR_DUP_VAL_ON_INDEX));
  s.ok("INSERT INTO kept VALUES (3, 'three')");
  EXPECT_EQ(s.err("CREATE INDEX kept_b ON kept (a)"), code_of(ERR_IDX_EXIST));
  EXPECT_EQ(s.rows("SELECT a FROM emptied"), "");
  s.ok("INSERT INTO emptied VALUES (1)");
  EXPECT_EQ(s.err("INSERT INTO emptied VALUES (1)"), code_of(ERR_DUP_VAL_ON_INDEX));
  s.c.close();
  EXPECT_TRUE(stop_clean(s.srv));
}

}  // namespace
