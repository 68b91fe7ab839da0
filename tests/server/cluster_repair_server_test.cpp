// Repair of two-copy tables on a three-node `zamo` cluster: the node of a
// table's major copy (copy place 1) is killed and stays down; the masters
// make the copy at place 2 the major, rebuild the lost copy on the third
// node (two good copies wanted), and give the major back to place 1 only
// once a transaction that began before the repair has ended, for the
// rebuilt copy holds no older row versions. A one-copy table read from
// another node gets a read duplicate there, kept in step and dropped.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int RP_WAIT_MS = 180000;

std::string rp_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool rp_login(Cluster &c, int k, ZmClient &cl, const char *extra = "RESULT=CHAR") {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", extra);
}

// The head entry of table t as the acting master has it.
struct Entry {
  int sta = -1, node[3] = {0, 0, 0};
  int place_state(int i) const { return (sta >> (2 * i)) & 3; }
};

Entry rp_entry(ZmClient &cl, const std::string &t) {
  Entry e;
  ZmResult g = cl.exec("SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
  if (!g.ok() || g.rows.empty()) return e;
  ZmResult r = cl.exec("SELECT STORE_STA, NODE_ID1, NODE_ID2, NODE_ID3 FROM SYS_GSTORES WHERE GSTO_NO = " +
                       g.text(0, 0));
  if (!r.ok() || r.rows.empty()) return e;
  e.sta = std::stoi(r.text(0, 0));
  for (int i = 0; i < 3; ++i) e.node[i] = std::stoi(r.text(0, i + 1));
  return e;
}

}  // namespace

TEST(ClusterRepair, TwoCopyMajorRebuiltOnTheThirdNodeAndBackAfterTheLongTransaction) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", RP_WAIT_MS)) << rp_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", RP_WAIT_MS)) << rp_outs(c);
  ZmClient cl, lng;
  ASSERT_TRUE(rp_login(c, 1, cl)) << cl.refusal();
  // Its transaction stays open until its COMMIT.
  ASSERT_TRUE(rp_login(c, 1, lng, "RESULT=CHAR AUTO_COMMIT=OFF")) << lng.refusal();
  // A two-copy table whose major is off node 1 and whose second copy is on
  // another node again: the third node holds none of it.
  std::string t;
  Entry e;
  for (int i = 0; i < 12 && t.empty(); ++i) {
    std::string name = "T_TWO" + std::to_string(i);
    ZmResult cr = cl.exec("CREATE TABLE " + name + "(A INT PRIMARY KEY, B VARCHAR(40)) COPY NUMBER 2");
    ASSERT_TRUE(cr.ok()) << cr.error;
    ASSERT_TRUE(cl.exec("COMMIT").ok());
    e = rp_entry(cl, name);
    ASSERT_GE(e.sta, 0) << "no entry for " << name;
    if (e.node[0] != 1 && e.place_state(0) == 1 && e.node[1] != 0) t = name;
  }
  ASSERT_FALSE(t.empty()) << "twelve tables had their major on node 1";
  const int victim = e.node[0], keep = e.node[1], third = 6 - victim - keep;
  for (int i = 1; i <= 200; ++i)
    ASSERT_TRUE(cl.exec("INSERT INTO " + t + " VALUES(" + std::to_string(i) + ", 'before')").ok());
  ASSERT_TRUE(cl.exec("COMMIT").ok());

  // The long transaction begins before any repair (a pass comes every
  // 10 s): before the death, on a table with no copy on the victim, as a
  // participant's death would end it; when the placement gives no such
  // table, just after the death, if the pass has not come first.
  std::string tl;
  for (int i = 0; i < 12 && tl.empty(); ++i) {
    std::string name = "T_LONG" + std::to_string(i);
    ZmResult cr = cl.exec("CREATE TABLE " + name + "(A INT) COPY NUMBER 2");
    ASSERT_TRUE(cr.ok()) << cr.error;
    ASSERT_TRUE(cl.exec("COMMIT").ok());
    Entry le = rp_entry(cl, name);
    ASSERT_GE(le.sta, 0) << "no entry for " << name;
    if (le.node[0] != victim && le.node[1] != victim && le.node[0] != 0 && le.node[1] != 0) tl = name;
  }
  const bool before_death = !tl.empty();
  if (before_death) {
    ZmResult lw = lng.exec("INSERT INTO " + tl + " VALUES(1)");
    ASSERT_TRUE(lw.ok()) << lw.error;
  } else {
    tl = "T_LONG";
    ASSERT_TRUE(cl.exec("CREATE TABLE T_LONG(A INT)").ok());
    ASSERT_TRUE(cl.exec("COMMIT").ok());
  }

  const size_t from = c.out_size(1);
  c.kill9(victim);
  ASSERT_TRUE(c.wait_for(1, "On node(" + std::to_string(victim) + ") dead done.", RP_WAIT_MS, from)) << rp_outs(c);
  if (!before_death) {
    ZmResult lw = lng.exec("INSERT INTO T_LONG VALUES(1)");
    ASSERT_TRUE(lw.ok()) << lw.error;
    e = rp_entry(cl, t);
    if (e.node[0] == third) GTEST_SKIP() << "the repair pass came before the long transaction began";
  }
  for (int i = 201; i <= 300; ++i) {
    ZmResult r = cl.exec("INSERT INTO " + t + " VALUES(" + std::to_string(i) + ", 'after')");
    ASSERT_TRUE(r.ok()) << r.error;
  }
  ASSERT_TRUE(cl.exec("COMMIT").ok());

  // Rebuilt on the third node; the major stays at place 2 meanwhile.
  bool rebuilt = false;
  for (int i = 0; i < 120 && !rebuilt; ++i) {
    e = rp_entry(cl, t);
    rebuilt = e.node[0] == third && e.place_state(0) == 2 && e.node[1] == keep && e.place_state(1) == 1;
    if (!rebuilt) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  ASSERT_TRUE(rebuilt) << "entry sta " << e.sta << " nodes " << e.node[0] << "," << e.node[1] << "," << e.node[2]
                       << c.trace_log(1) << c.trace_log(2);
  // Three maintenance passes with the long transaction still open.
  std::this_thread::sleep_for(std::chrono::seconds(25));
  e = rp_entry(cl, t);
  EXPECT_EQ(e.place_state(1), 1) << "the major went back while an older transaction still ran"
                                 << c.trace_log(1) << c.trace_log(2);
  ASSERT_TRUE(lng.exec("COMMIT").ok());

  bool back = false;
  for (int i = 0; i < 60 && !back; ++i) {
    e = rp_entry(cl, t);
    back = e.node[0] == third && e.place_state(0) == 1 && e.place_state(1) == 2;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  EXPECT_TRUE(back) << "entry sta " << e.sta << c.trace_log(1);
  ZmResult lr = cl.exec("SELECT COUNT(*) FROM " + tl);
  ASSERT_TRUE(lr.ok()) << lr.error;
  EXPECT_EQ(lr.text(0, 0), "1") << "the long transaction's commit was acknowledged";
  ZmResult n = cl.exec("SELECT COUNT(*), SUM(A) FROM " + t);
  ASSERT_TRUE(n.ok()) << n.error;
  EXPECT_EQ(n.text(0, 0), "300");
  EXPECT_EQ(n.text(0, 1), "45150");
  ZmClient on3;
  ASSERT_TRUE(rp_login(c, third, on3)) << on3.refusal();
  ZmResult n3 = on3.exec("SELECT COUNT(*) FROM " + t);
  ASSERT_TRUE(n3.ok()) << n3.error;
  EXPECT_EQ(n3.text(0, 0), "300");
}

// Read duplicates: a one-copy table on node 1 with slow modification read
// from node 3 (the copy choice asks for a duplicate there, built by the
// maintenance thread); changes made on node 1 afterwards are read on node
// 3 at once, and a table made again under the dropped one's name reads
// only its own rows.
TEST(ClusterRepair, ReadDuplicateOnNodeThreeKeptInStepAndDroppedWithTheTable) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", RP_WAIT_MS)) << rp_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", RP_WAIT_MS)) << rp_outs(c);
  ZmClient one, three;
  ASSERT_TRUE(rp_login(c, 1, one)) << one.refusal();
  ASSERT_TRUE(rp_login(c, 3, three)) << three.refusal();
  std::string t;
  for (int i = 0; i < 12 && t.empty(); ++i) {
    std::string name = "T_DUP" + std::to_string(i);
    ASSERT_TRUE(one.exec("CREATE TABLE " + name + "(A INT PRIMARY KEY, B INT) COPY NUMBER 1").ok());
    ASSERT_TRUE(one.exec("COMMIT").ok());
    Entry e = rp_entry(one, name);
    if (e.node[0] == 1) t = name;
  }
  ASSERT_FALSE(t.empty()) << "no one-copy table on node 1";
  ASSERT_TRUE(one.exec("ALTER TABLE " + t + " SET SLOW MODIFY ON").ok());
  ASSERT_TRUE(one.exec("COMMIT").ok());
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(one.exec("INSERT INTO " + t + " VALUES(" + std::to_string(i) + ", 1)").ok());
  ASSERT_TRUE(one.exec("COMMIT").ok());
  // Reads over more than two maintenance passes: the duplicate is built.
  for (int i = 0; i < 25; ++i) {
    ZmResult r = three.exec("SELECT COUNT(*), SUM(B) FROM " + t);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.text(0, 0) + "/" + r.text(0, 1), "100/100");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  struct Step {
    std::string sql, want;
  } steps[] = {
      {"UPDATE " + t + " SET B = 2 WHERE A <= 50", "100/150"},
      {"DELETE FROM " + t + " WHERE A > 90", "90/140"},
      {"INSERT INTO " + t + " VALUES(1000, 7)", "91/147"},
  };
  for (const Step &s : steps) {
    ASSERT_TRUE(one.exec(s.sql).ok()) << s.sql;
    ASSERT_TRUE(one.exec("COMMIT").ok());
    std::string got;
    for (int i = 0; i < 50 && got != s.want; ++i) {
      ZmResult r = three.exec("SELECT COUNT(*), SUM(B) FROM " + t);
      ASSERT_TRUE(r.ok()) << r.error;
      got = r.text(0, 0) + "/" + r.text(0, 1);
      if (got != s.want) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(got, s.want) << "node 3 reads a stale duplicate after: " << s.sql;
  }
  ASSERT_TRUE(one.exec("DROP TABLE " + t).ok());
  ASSERT_TRUE(one.exec("COMMIT").ok());
  ASSERT_TRUE(one.exec("CREATE TABLE " + t + "(A INT PRIMARY KEY, B INT) COPY NUMBER 1").ok());
  ASSERT_TRUE(one.exec("INSERT INTO " + t + " VALUES(1, 5)").ok());
  ASSERT_TRUE(one.exec("COMMIT").ok());
  ZmResult r = three.exec("SELECT COUNT(*), SUM(B) FROM " + t);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.text(0, 0) + "/" + r.text(0, 1), "1/5");
}
