// Three storage nodes of a `zamo` cluster, nodes 1 and 2 the masters of
// group 0 (node 1 acting): the acting master's changes of the gstore
// control area (creations, appends of tables growing past a chunk,
// truncations, drops) from node 3's session reach the mirror, so that
// after a kill -9 of node 1 node 2 takes over and lists the same entries
// as node 1 did last.
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int MR_WAIT_MS = 120000;

std::string mr_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool mr_started(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok,3 nodes detected", MR_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "All service started.", MR_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "Listening at port", MR_WAIT_MS)) return false;
  return true;
}

bool mr_login(Cluster &c, ZmClient &cl, int k) {
  cl.set_timeout(60);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

// Every field of every entry the node's SYS_GSTORES lists, one line each
// (all but the node that made the row).
std::string mr_gstores(ZmClient &cl, std::string *err) {
  ZmResult r = cl.exec(
      "SELECT GSTO_NO, HEAD_NO, TAIL_NO, NEXT_NO, SPLIT_NUM, STORE_STA, STORE_NUM, NODE_ID1, NODE_ID2, NODE_ID3, "
      "STORE_NO1, STORE_NO2, STORE_NO3, LSN, DB_ID, OBJ_ID, ENCRY_ID, ZONE_ID, REP_CLOCK, REP_FLAG FROM SYS_GSTORES "
      "ORDER BY GSTO_NO");
  if (!r.ok()) {
    *err = r.error;
    return "";
  }
  std::string s;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    for (size_t j = 0; j < r.rows[i].size(); ++j) s += r.text(i, j) + "|";
    s += "\n";
  }
  return s;
}

bool mr_run(ZmClient &cl, const std::string &sql, std::string *err) {
  ZmResult r = cl.exec(sql);
  if (!r.ok()) *err = sql + ": " + r.error;
  return r.ok();
}

// From node 3: four tables, the first grown past its first gstore by
// appends, the second filled and truncated, the third dropped.
bool mr_load(ZmClient &three, std::string names[4], std::string *err) {
  for (int t = 0; t < 4; ++t) {
    // A CREATE TABLE that fails to open its table under load is a known
    // fault of its own (mended apart): such a table is made again under
    // another name; the control area holds whatever the creations left.
    bool made = false;
    for (int attempt = 0; attempt < 3 && !made; ++attempt) {
      names[t] = "T_M" + std::to_string(t) + "_" + std::to_string(attempt);
      made = mr_run(three, "CREATE TABLE " + names[t] + "(A INT, B VARCHAR(1000))", err) && mr_run(three, "COMMIT", err);
      if (!made) mr_run(three, "ROLLBACK", err);
    }
    if (!made) return false;
  }
  // Rows of about 900 bytes until the first table has grown by appends.
  const std::string pad(900, 'p');
  for (int i = 0; i < 1500; ++i) {
    if (!mr_run(three, "INSERT INTO " + names[0] + " VALUES(" + std::to_string(i) + ", '" + pad + "')", err))
      return false;
    if (i % 100 == 99 && !mr_run(three, "COMMIT", err)) return false;
  }
  for (int i = 0; i < 300; ++i)
    if (!mr_run(three, "INSERT INTO " + names[1] + " VALUES(" + std::to_string(i) + ", '" + pad + "')", err))
      return false;
  if (!mr_run(three, "COMMIT", err)) return false;
  for (const std::string &sql : {"TRUNCATE TABLE " + names[1], std::string("COMMIT"), "DROP TABLE " + names[2],
                                  std::string("COMMIT")})
    if (!mr_run(three, sql, err)) return false;
  return true;
}

}  // namespace

// Node 2's restart comes before anyone declares it dead (node 1, which
// would, is gone): node 3 learns of the new run from its first datagram and
// numbers its messages from 1 again.
TEST(ClusterMirror, TheMirrorTakesOverWithTheActingMastersArea) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(mr_started(c)) << mr_outs(c);
  ZmClient one, two, three;
  ASSERT_TRUE(mr_login(c, one, 1)) << one.refusal() << mr_outs(c);
  ASSERT_TRUE(mr_login(c, three, 3)) << three.refusal() << mr_outs(c);

  std::string err;
  std::string names[4];
  ASSERT_TRUE(mr_load(three, names, &err)) << err << mr_outs(c);

  const std::string last = mr_gstores(one, &err);
  ASSERT_FALSE(last.empty()) << err;
  ZmResult grown = one.exec("SELECT COUNT(*) FROM SYS_GSTORES WHERE NEXT_NO <> 0");
  ASSERT_TRUE(grown.ok()) << grown.error;
  EXPECT_NE(grown.text(0, 0), "0") << "no table grew past its first gstore";

  const size_t from2 = c.out_size(2);
  c.kill9(1);
  ASSERT_TRUE(c.wait_for(2, "Switch master from node 1 to node 2.", MR_WAIT_MS, from2)) << mr_outs(c);
  ASSERT_TRUE(mr_login(c, two, 2)) << two.refusal() << mr_outs(c);
  std::string now;
  for (int tries = 0; tries < 60; ++tries) {
    err.clear();
    now = mr_gstores(two, &err);
    if (!now.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_FALSE(now.empty()) << err << mr_outs(c);
  EXPECT_EQ(now, last) << mr_outs(c);

  // What the mirror took is on its disk: a restart of node 2 replays its
  // redo and checks its control areas after it, before it joins; a chain
  // out of step stops the start there (328 at level 7). With node 1 gone
  // the restarted node does not finish joining, so only the check is seen.
  // (Node 2's first start made its database: no replay was printed then.)
  two.close();
  c.kill9(2);
  c.restart(2);
  ASSERT_TRUE(c.wait_for(2, "Rollforward repairing...ok.", MR_WAIT_MS)) << mr_outs(c);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(c.running(2)) << "the start stopped after the replay" << mr_outs(c);
  EXPECT_EQ(c.out(2).find("328"), std::string::npos) << mr_outs(c);
}

// The mirror killed and restarted while node 1 acts: what it received
// before is on its disk, so after its death is recovered and it has joined
// again its SYS_GSTORES lists what node 1 lists — the copies' states and
// versions node 1 changed at its death and repair among them, so the two
// are compared with each other, not with the list before the kill.
TEST(ClusterMirror, TheRestartedMirrorKeepsWhatItReceived) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(mr_started(c)) << mr_outs(c);
  ZmClient one, two, three;
  ASSERT_TRUE(mr_login(c, one, 1)) << one.refusal() << mr_outs(c);
  ASSERT_TRUE(mr_login(c, three, 3)) << three.refusal() << mr_outs(c);
  std::string err;
  std::string names[4];
  ASSERT_TRUE(mr_load(three, names, &err)) << err << mr_outs(c);
  const std::string last = mr_gstores(one, &err);
  ASSERT_FALSE(last.empty()) << err;

  const size_t from1 = c.out_size(1);
  c.kill9(2);
  ASSERT_TRUE(c.wait_for(1, "On node(2) dead done.", MR_WAIT_MS, from1)) << mr_outs(c);
  c.restart(2);
  ASSERT_TRUE(c.wait_for(2, "Listening at port", MR_WAIT_MS)) << mr_outs(c);
  ASSERT_TRUE(mr_login(c, two, 2)) << two.refusal() << mr_outs(c);
  // The repair pass may still be changing entries: both lists are read
  // until they agree.
  std::string now, at_one;
  for (int tries = 0; tries < 120; ++tries) {
    now = mr_gstores(two, &err);
    at_one = mr_gstores(one, &err);
    if (!now.empty() && now == at_one) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_FALSE(now.empty()) << err << mr_outs(c);
  EXPECT_EQ(now, at_one) << mr_outs(c);
  // Every entry of before the kill is still there.
  auto firsts = [](const std::string &rows) {
    std::set<std::string> ids;
    size_t at = 0;
    while (at < rows.size()) {
      size_t nl = rows.find('\n', at);
      if (nl == std::string::npos) nl = rows.size();
      ids.insert(rows.substr(at, rows.find('|', at) - at));
      at = nl + 1;
    }
    return ids;
  };
  EXPECT_EQ(firsts(now), firsts(last));
}
