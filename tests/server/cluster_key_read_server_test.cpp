// Key reads of hash-partitioned one-copy tables, made on node 1 and read
// from nodes 1 and 3: a read of one key reaches only the store of the key's
// partition, on every node alike. With every node alive each key read gives
// the key's row and the reads add up to a full scan; with node 2 away the
// keys of live partitions still read with their row and only those of
// node 2's partitions answer 847, also on a node that opens the table for
// the first time while node 2 is away.
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int KR_WAIT_MS = 120000;
constexpr int KR_KEYS = 48;
constexpr int KR_SWITCHING = 15001;   // the client's number for 847

bool kr_login(Cluster &c, int k, ZmClient &cl) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

std::set<int> kr_rows(const ZmResult &r) {
  std::set<int> s;
  for (size_t j = 0; j < r.rows.size(); ++j) s.insert(std::stoi(r.text(j, 0)));
  return s;
}

// Reads every key alone from session `cl`: each key of `live` must come
// back as its one row, each other key of `all` must be refused with 847.
void kr_probe(ZmClient &cl, int node, const std::string &t, const std::set<int> &all, const std::set<int> &live) {
  for (int k : all) {
    ZmResult r = cl.exec("SELECT K FROM " + t + " WHERE K = " + std::to_string(k));
    if (live.count(k)) {
      ASSERT_TRUE(r.ok()) << "node " << node << ", key " << k << ": " << r.error;
      EXPECT_EQ(kr_rows(r), std::set<int>{k}) << "node " << node << ", key " << k;
    } else {
      EXPECT_EQ(r.code, KR_SWITCHING) << "node " << node << ", key " << k << ": " << r.error;
    }
  }
}

// Makes table t on node 1's session and fills it with `all`: the keys of
// the partitions whose stores are on node 2 (read by partition name, not by
// key) go into `on_two`.
void kr_make(ZmClient &one, const std::string &t, const std::set<int> &all, std::set<int> *on_two) {
  std::string ins = "INSERT INTO " + t + " VALUES ";
  for (int k : all) ins += std::string(ins.back() == ' ' ? "" : ",") + "(" + std::to_string(k) + ", 1)";
  for (const std::string &sql : {"CREATE TABLE " + t + "(K INT, V INT) PARTITION BY HASH (K) PARTITIONS 6 COPY NUMBER 1",
                                 std::string("COMMIT"), ins, std::string("COMMIT")}) {
    ZmResult r = one.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  ZmResult parts = one.exec("SELECT p.PARTI_NAME, g.NODE_ID1 FROM SYS_PARTIS p, SYS_TABLES t, SYS_GSTORES g WHERE "
                            "p.TABLE_ID = t.TABLE_ID AND t.TABLE_NAME = '" + t + "' AND g.HEAD_NO = p.GSTO_NOS");
  ASSERT_TRUE(parts.ok()) << parts.error;
  ASSERT_EQ(parts.rows.size(), 6u);
  std::set<int> seen;
  for (size_t i = 0; i < parts.rows.size(); ++i) {
    ZmResult r = one.exec("SELECT K FROM " + t + " PARTITION (" + parts.text(i, 0) + ")");
    ASSERT_TRUE(r.ok()) << parts.text(i, 0) << ": " << r.error;
    for (int k : kr_rows(r)) {
      EXPECT_TRUE(seen.insert(k).second) << t << ": key " << k << " in two partitions";
      if (parts.text(i, 1) == "2") on_two->insert(k);
    }
  }
  ASSERT_EQ(seen, all) << t;
  ASSERT_FALSE(on_two->empty()) << t << ": no rows on node 2";
  ASSERT_NE(on_two->size(), all.size()) << t << ": every row on node 2";
}

}  // namespace

TEST(ClusterKeyRead, NarrowedAlikeOnEveryNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", KR_WAIT_MS)) << c.outs();
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", KR_WAIT_MS)) << c.outs();
  ZmClient one, two, three;
  ASSERT_TRUE(kr_login(c, 1, one)) << one.refusal();
  ASSERT_TRUE(kr_login(c, 2, two)) << two.refusal();
  ASSERT_TRUE(kr_login(c, 3, three)) << three.refusal();

  std::set<int> all;
  for (int i = 0; i < KR_KEYS; ++i) all.insert(i * 7);
  // T_KR_SEEN is read from every node before node 2 goes; node 3 opens
  // T_KR_NEW only after.
  const std::string seen = "T_KR_SEEN", fresh = "T_KR_NEW";
  std::set<int> seen_two, fresh_two;
  ASSERT_NO_FATAL_FAILURE(kr_make(one, seen, all, &seen_two));
  ASSERT_NO_FATAL_FAILURE(kr_make(one, fresh, all, &fresh_two));

  // Every node alive: a full scan and the key reads agree on every node.
  int node = 1;
  for (ZmClient *cl : {&one, &two, &three}) {
    for (const std::string &t : {seen, fresh}) {
      if (node == 3 && t == fresh) continue;
      ZmResult r = cl->exec("SELECT K FROM " + t);
      ASSERT_TRUE(r.ok()) << "node " << node << ": " << r.error;
      EXPECT_EQ(kr_rows(r), all) << "node " << node << ", " << t;
      ASSERT_NO_FATAL_FAILURE(kr_probe(*cl, node, t, all, all));
    }
    ++node;
  }

  size_t from1 = c.out_size(1), from3 = c.out_size(3);
  c.kill9(2);
  ASSERT_TRUE(c.wait_for(1, "On node(2) dead done.", KR_WAIT_MS, from1)) << c.outs();
  ASSERT_TRUE(c.wait_for(3, "On node(2) dead done.", KR_WAIT_MS, from3)) << c.outs();
  for (const std::string &t : {fresh, seen}) {
    std::set<int> live;
    for (int k : all)
      if (!(t == seen ? seen_two : fresh_two).count(k)) live.insert(k);
    // Node 3 first: its first open of T_KR_NEW comes while node 2 is away.
    ASSERT_NO_FATAL_FAILURE(kr_probe(three, 3, t, all, live)) << t;
    ASSERT_NO_FATAL_FAILURE(kr_probe(one, 1, t, all, live)) << t;
  }
}

