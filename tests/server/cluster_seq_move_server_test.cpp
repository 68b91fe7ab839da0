// NEXTVAL of one sequence from every node of a three-node `zamo` cluster
// while the node holding the major copy of the sequences' store is killed:
// the survivors go on once a new major is chosen, asking it instead of the
// dead node, and after the node's return and the repair of its copy every
// node draws again. No value is handed out twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int SM_WAIT_MS = 180000;

std::string sm_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool sm_login(Cluster &c, ZmClient &cl, int k) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

// The node of the major copy of the SYS_SEQUENCES store of the session's
// database, as node cl lists it, and the gstore (0 when not found).
int sm_major(ZmClient &cl, std::string *gsto) {
  ZmResult r = cl.exec(
      "SELECT GSTO_NO, NODE_ID1, NODE_ID2, NODE_ID3, "
      "STORE_STA FROM SYS_GSTORES WHERE OBJ_ID = 17 "
      "AND DB_ID = (SELECT DB_ID FROM SYS_GSTORES WHERE "
      "GSTO_NO = (SELECT MIN(GSTO_NO) FROM "
      "SYS_GSTORES WHERE OBJ_ID = 17))");
  EXPECT_TRUE(r.ok()) << r.error;
  if (!r.ok() || r.rows.empty()) return 0;
  *gsto = r.text(0, 0);
  const long long sta = std::stoll(r.text(0, 4));
  for (int i = 0; i < 3; ++i)
    if (((sta >> (2 * i)) & 3) == 1) return std::stoi(r.text(0, 1 + i));
  return 0;
}

// The copy place of that major (0-2, -1 when none).
int sm_place(ZmClient &cl) {
  std::string gsto;
  const int n = sm_major(cl, &gsto);
  if (n == 0) return -1;
  ZmResult r = cl.exec("SELECT NODE_ID1, NODE_ID2, NODE_ID3 FROM SYS_GSTORES WHERE GSTO_NO = " + gsto);
  if (!r.ok() || r.rows.size() != 1) return -1;
  for (int i = 0; i < 3; ++i)
    if (r.text(0, i) == std::to_string(n)) return i;
  return -1;
}

}  // namespace

TEST(ClusterSeqMove, DrawsGoOnWhileTheSequenceMajorsNodeDiesAndReturns) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", SM_WAIT_MS)) << sm_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(c.wait_for(k, "Listening at port", SM_WAIT_MS)) << sm_outs(c);
    ASSERT_TRUE(sm_login(c, cl[k], k)) << k << ": " << cl[k].refusal() << sm_outs(c);
  }
  // A small block: every node reserves often, most of them remotely.
  ASSERT_TRUE(cl[1].exec("CREATE SEQUENCE Q_MV START WITH 1 INCREMENT BY 1 CACHE 5").ok());
  ASSERT_TRUE(cl[1].exec("COMMIT").ok());
  std::string gsto;
  const int dead = sm_major(cl[1], &gsto);
  ASSERT_NE(dead, 0) << "no major for the sequences' store";
  RecordProperty("killed", dead);

  std::atomic<bool> stop{false};
  std::vector<std::string> got[4], errors[4];
  std::atomic<size_t> after_death[4] = {0, 0, 0, 0};
  std::atomic<bool> died{false};
  std::thread draw[4];
  struct Joiner {
    std::atomic<bool> &stop;
    std::thread *t;
    ~Joiner() {
      stop = true;
      for (int k = 1; k <= 3; ++k)
        if (t[k].joinable()) t[k].join();
    }
  } joiner{stop, draw};
  for (int k = 1; k <= 3; ++k)
    draw[k] = std::thread([&, k] {
      while (!stop.load()) {
        ZmResult r = cl[k].exec("SELECT Q_MV.NEXTVAL FROM DUAL");
        if (r.code < 0) return;  // its node was killed
        if (r.ok() && r.rows.size() == 1) {
          got[k].push_back(r.text(0, 0));
          if (died.load()) ++after_death[k];
        } else {
          errors[k].push_back(r.error);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int alive = dead == 1 ? 2 : 1;
  const size_t from = c.out_size(alive);
  c.kill9(dead);
  ASSERT_TRUE(c.wait_for(alive, "dead done.", SM_WAIT_MS, from)) << sm_outs(c);
  died = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  stop = true;
  for (int k = 1; k <= 3; ++k) draw[k].join();
  std::string seen_err;
  for (int k = 1; k <= 3; ++k)
    for (const std::string &e : errors[k]) seen_err += std::to_string(k) + ": " + e + "\n";
  std::string now;
  const int new_major = sm_major(cl[alive], &now);
  EXPECT_NE(new_major, 0);
  EXPECT_NE(new_major, dead) << "no new major chosen";
  for (int k = 1; k <= 3; ++k)
    if (k != dead) {
      EXPECT_GT(after_death[k].load(), 0u) << "node " << k << " drew nothing after the death:\n" << seen_err;
    }

  std::set<std::string> all;
  size_t total = 0;
  for (int k = 1; k <= 3; ++k) {
    all.insert(got[k].begin(), got[k].end());
    total += got[k].size();
  }
  EXPECT_EQ(all.size(), total) << "a value was handed out twice";

  // The node returns: its copy is rebuilt and the major role goes back to
  // copy place 1, while every node draws; a node still asking the copy
  // that lost the role is told so and asks again, so no draw fails.
  c.restart(dead);
  ASSERT_TRUE(c.wait_for(dead, "Listening at port", SM_WAIT_MS)) << sm_outs(c);
  ASSERT_TRUE(sm_login(c, cl[dead], dead)) << cl[dead].refusal();
  for (int k = 1; k <= 3; ++k) {
    got[k].clear();
    errors[k].clear();
  }
  stop = false;
  died = false;
  for (int k = 1; k <= 3; ++k)
    draw[k] = std::thread([&, k] {
      while (!stop.load()) {
        ZmResult r = cl[k].exec("SELECT Q_MV.NEXTVAL FROM DUAL");
        if (r.ok() && r.rows.size() == 1)
          got[k].push_back(r.text(0, 0));
        else
          errors[k].push_back(r.error);
      }
    });
  bool back = false;
  for (int i = 0; i < 240 && !back; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    back = true;
    for (int k = 1; k <= 3 && back; ++k) {
      ZmClient probe;
      back = sm_login(c, probe, k) && sm_place(probe) == 0;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop = true;
  for (int k = 1; k <= 3; ++k) draw[k].join();
  EXPECT_TRUE(back) << "the major did not return to copy place 1" << c.trace_log(1) << c.trace_log(2);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_FALSE(got[k].empty()) << "node " << k;
    EXPECT_TRUE(errors[k].empty()) << "node " << k << ": " << (errors[k].empty() ? "" : errors[k].front());
    all.insert(got[k].begin(), got[k].end());
    total += got[k].size();
  }
  EXPECT_EQ(all.size(), total) << "a value was handed out twice after the return";
}
