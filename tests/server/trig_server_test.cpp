// Triggers created by a user other than SYSDBA: the creator must hold the
// rights on everything the body uses, not only the trigger's owner.
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

int trig_code_of(int no) { return err_info_tab[no].code; }

TEST(TrigServer, CreatorRights_OnWhatTheBodyUses) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE secret (a INT)");
  s.ok("CREATE USER u_t IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT CREATE TABLE, CREATE TRIGGER TO u_t");
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_T", "Abc_12345")) << u.refusal();
  ASSERT_NO_FATAL_FAILURE(sql_ok(u, "CREATE TABLE mine (a INT)"));
  const std::string reads =
      "CREATE TRIGGER mine_r AFTER INSERT ON mine FOR EACH ROW DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM "
      "SYSDBA.secret; END";
  // The body reads a table its creator may not read: nothing registered.
  EXPECT_EQ(u.exec(reads).code, trig_code_of(926));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'MINE_R'"), "0;");
  ASSERT_NO_FATAL_FAILURE(sql_ok(u, "INSERT INTO mine VALUES (1)"));
  // Once granted, the same statement creates the trigger and it fires.
  s.ok("GRANT SELECT ON secret TO u_t");
  ASSERT_NO_FATAL_FAILURE(sql_ok(u, reads));
  ASSERT_NO_FATAL_FAILURE(sql_ok(u, "INSERT INTO mine VALUES (2)"));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'MINE_R'"), "1;");
}

// Two nodes: a trigger created on node 1 fires for DML that node 2 runs
// (node 2 learns of it by the create's notice), ALTER ... DISABLE on node 1
// stops it there and ENABLE brings it back, DROP removes it; an INSTEAD OF
// trigger of a view created on node 1 takes node 2's INSERT into the view,
// and its DROP leaves node 2 refusing the view's change again (249). Node 2
// caches the table before the trigger exists, so each change reaches it by
// a notice alone.
TEST(TrigCluster, NoticesReachTheOtherNode) {
  constexpr int kWaitMs = 180000;
  ClusterOpts o;
  o.zamo = true;
  o.nodes = 2;
  o.roles = {"MSQW", "QW"};
  Cluster c(o);
  c.start_all();
  for (int k = 1; k <= 2; ++k) ASSERT_TRUE(c.wait_for(k, "All service started.", kWaitMs)) << c.out(k);
  for (int k = 1; k <= 2; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", kWaitMs)) << c.out(k);
  ZmClient one, two;
  one.set_timeout(60);
  two.set_timeout(60);
  ASSERT_TRUE(one.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(one, c.home(1))) << one.refusal();
  ASSERT_TRUE(two.connect(c.listen_port(2)));
  ASSERT_TRUE(sysdba_login(two, c.home(2))) << two.refusal() << c.out(2);
  auto ok = [](ZmClient &cl, const std::string &sql) {
    ZmResult r = cl.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  };
  ok(one, "CREATE TABLE tn (a INT)");
  ok(one, "CREATE TABLE tn_log (a INT)");
  // Node 2 caches the table before the trigger exists.
  ok(two, "INSERT INTO tn VALUES (1)");
  ok(one, "CREATE TRIGGER tn_r AFTER INSERT ON tn FOR EACH ROW BEGIN INSERT INTO tn_log VALUES (NEW.a); END");
  ok(two, "INSERT INTO tn VALUES (2)");
  EXPECT_EQ(sql_text(one, "SELECT COUNT(*) || ':' || MAX(a) FROM tn_log"), "1:2");
  ok(one, "ALTER TRIGGER tn_r DISABLE");
  ok(two, "INSERT INTO tn VALUES (3)");
  EXPECT_EQ(sql_text(one, "SELECT COUNT(*) FROM tn_log"), "1");
  ok(one, "ALTER TRIGGER tn_r ENABLE");
  ok(two, "INSERT INTO tn VALUES (4)");
  EXPECT_EQ(sql_text(one, "SELECT COUNT(*) || ':' || MAX(a) FROM tn_log"), "2:4");
  ok(one, "DROP TRIGGER tn_r");
  ok(two, "INSERT INTO tn VALUES (5)");
  EXPECT_EQ(sql_text(one, "SELECT COUNT(*) FROM tn_log"), "2");
  EXPECT_EQ(sql_text(two, "SELECT COUNT(*) FROM tn"), "5");

  ok(one, "CREATE VIEW tn_v AS SELECT a, COUNT(*) AS n FROM tn GROUP BY a");
  EXPECT_EQ(two.exec("INSERT INTO tn_v VALUES (6, 1)").code, trig_code_of(249));
  ok(one, "CREATE TRIGGER tn_v_i INSTEAD OF INSERT ON tn_v FOR EACH ROW BEGIN INSERT INTO tn VALUES (NEW.a); END");
  ok(two, "INSERT INTO tn_v VALUES (6, 1)");
  EXPECT_EQ(sql_text(one, "SELECT COUNT(*) FROM tn WHERE a = 6"), "1");
  ok(one, "DROP TRIGGER tn_v_i");
  EXPECT_EQ(two.exec("INSERT INTO tn_v VALUES (7, 1)").code, trig_code_of(249));
  EXPECT_EQ(sql_text(one, "SELECT COUNT(*) FROM tn"), "6");
}

}  // namespace
