// Deadlock detection: the acting master's graph, pruning and victims fed
// made-up reports from nodes 1-3; fragmented lock lists; and deadlocks of
// real local lock waiters found by the check walk, the victim raising
// error 32 at level 5 while a chain without a cycle kills nobody. The
// checker's messages are captured and served in the service thread's
// order (lock messages before reports).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "cluster/glock/gdl.h"
#include "cluster/glock/gdl_int.h"
#include "clu_env.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock_share.h"
#include "tests/cluster/glock_env.h"
#include "tests/storage/txn_env.h"

using namespace txn_test;

namespace {

std::mutex cap_mu;
std::deque<MsgBuff *> captured;

void capture(uint16_t, MsgBuff *b) {
  std::lock_guard<std::mutex> g(cap_mu);
  captured.push_back(b);
}

bool is_report(const MsgBuff *b) { return b->head.kind == 35 || b->head.kind == 36; }

// Serves the captured messages as the service thread would: any lock
// message (37, 38) before the reports; returns the kills served.
std::vector<int32_t> pump() {
  std::vector<int32_t> kills;
  for (;;) {
    MsgBuff *b = nullptr;
    {
      std::lock_guard<std::mutex> g(cap_mu);
      if (captured.empty()) break;
      auto it = captured.begin();
      for (auto j = captured.begin(); j != captured.end(); ++j)
        if (!is_report(*j)) {
          it = j;
          break;
        }
      b = *it;
      captured.erase(it);
    }
    switch (b->head.kind) {
      case 35: {
        MsgBuff *m = b->next_frag ? merge_udp_buffs(b) : nullptr;
        on_msg_own_res(m ? m : b);
        if (m) free_udp_buff(m);
        break;
      }
      case 36: on_msg_wait_res(b); break;
      case 37: on_msg_cancel_gdl(b); break;
      case 38:
        kills.push_back(msg_get<int32_t>(b, 24));
        abort_lock_waiter(msg_get<int32_t>(b, 24), GDL_KILL_DEADLOCK, msg_get<uint16_t>(b, 28));
        break;
    }
    free_udp_buff(b);
  }
  return kills;
}

void drop_captured() {
  std::lock_guard<std::mutex> g(cap_mu);
  for (MsgBuff *b : captured) free_udp_buff(b);
  captured.clear();
}

// The made-up messages of another node.
void own(uint16_t node, int32_t thd, const std::vector<uint64_t> &ids, int64_t at = 995, uint16_t seq = 0) {
  MsgBuff *b = make_msg(35, 44 + 8 * (uint32_t)ids.size());
  b->head.src = node;
  msg_set<uint16_t>(b, 24, node);
  msg_set<uint16_t>(b, 26, seq);
  msg_set<int32_t>(b, 28, thd);
  msg_set<uint32_t>(b, 32, node);
  msg_set<int32_t>(b, 40, (int32_t)ids.size());
  for (size_t i = 0; i < ids.size(); ++i) msg_set<uint64_t>(b, 44 + 8 * (uint32_t)i, ids[i]);
  int64_t saved = sys_time.load();
  sys_time.store(at);
  on_msg_own_res(b);
  sys_time.store(saved);
  free_udp_buff(b);
}

void wait_res(uint16_t node, int32_t thd, uint64_t id, int64_t at, uint16_t seq = 0) {
  MsgBuff *b = make_msg(36, 48);
  b->head.src = node;
  msg_set<uint16_t>(b, 24, node);
  msg_set<uint16_t>(b, 26, node);
  msg_set<int32_t>(b, 28, thd);
  msg_set<uint64_t>(b, 32, id);
  msg_set<uint16_t>(b, 40, seq);
  int64_t saved = sys_time.load();
  sys_time.store(at);
  on_msg_wait_res(b);
  sys_time.store(saved);
  free_udp_buff(b);
}

void cancel(uint16_t node, int32_t thd) {
  MsgBuff *b = make_msg(37, 28);
  b->head.src = node;
  msg_set<int32_t>(b, 24, thd);
  on_msg_cancel_gdl(b);
  free_udp_buff(b);
}

// Removes every record the master holds (between cases).
void clear_master() { gdl_clear_table(); }

struct GdlEnv {
  GdlEnv() : tx(opts()) {
    ensure_msg_env();
    static bool once = [] {
      init_global_dead_lock_checker(64);
      return true;
    }();
    (void)once;
    set_gdl_post_fn(capture);
    // Granters withdraw reports through the storage door, as on a server.
    set_glock_if({nullptr, nullptr, nullptr, send_cancel_gdl});
    saved_delay = dlock_check_delay.load();
    dlock_check_delay = 1000;
  }
  ~GdlEnv() {
    drop_captured();
    clear_master();
    set_gdl_post_fn(nullptr);
    set_glock_if({nullptr, nullptr, nullptr, nullptr});
    dlock_check_delay = saved_delay;
  }
  static TxOpts opts() {
    TxOpts o;
    o.trans = o.pclock = o.txlog = o.redo = false;
    return o;
  }
  TxEnv tx;
  int saved_delay;
};

// The killed (node, thd) pairs from the captured kind-38 messages.
std::vector<std::pair<int, int>> taken_kills() {
  std::vector<std::pair<int, int>> out;
  std::lock_guard<std::mutex> g(cap_mu);
  for (auto it = captured.begin(); it != captured.end();) {
    if ((*it)->head.kind == 38) {
      out.emplace_back((*it)->head.dst, msg_get<int32_t>(*it, 24));
      free_udp_buff(*it);
      it = captured.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

constexpr uint64_t G = LOCK_GLOBAL_BIT;

// When a queued waiter began to wait (read as the check walk does).
int64_t wait_start_of(Thd *t) {
  MutexLock g(wait_que_lock);
  return sto_thd(t)->wait_start;
}

}  // namespace

// Made-up waits of threads on nodes 1-3: who the master kills.
TEST(GdlTest, Master_VictimsOfMadeUpGraphs) {
  GdlEnv env;
  struct Rep {
    uint16_t node;
    int32_t thd;
    std::vector<uint64_t> owns;
    uint64_t waits;   // 0: none reported
    int64_t at;
  };
  struct Case {
    const char *name;
    std::vector<Rep> reps;
    std::vector<std::pair<int, int>> killed;
  };
  const int64_t now = 1000;
  const Case cases[] = {
      {"two global waits, older report dies",
       {{1, 1, {G | 0x11}, G | 0x22, 998}, {2, 1, {G | 0x22}, G | 0x11, 997}},
       {{2, 1}}},
      {"equal report times: the earlier record dies",
       {{1, 1, {G | 0x11}, G | 0x22, 998}, {2, 1, {G | 0x22}, G | 0x11, 998}},
       {{1, 1}}},
      {"a report of this second is not judged yet",
       {{1, 1, {G | 0x11}, G | 0x22, now}, {2, 1, {G | 0x22}, G | 0x11, now}},
       {}},
      {"chain without a cycle",
       {{1, 1, {G | 0x11}, G | 0x22, 992}, {2, 2, {G | 0x22}, G | 0x33, 992}, {3, 3, {G | 0x33}, 0, 0}},
       {}},
      {"three nodes in a ring",
       {{1, 1, {G | 0x11}, G | 0x22, 995}, {2, 2, {G | 0x22}, G | 0x33, 994}, {3, 3, {G | 0x33}, G | 0x11, 996}},
       {{2, 2}}},
      // Thread 9 of node 3 holds what the ring waits for and waits itself,
      // oldest of all, but killing it would break nothing.
      {"a waiter outside the cycle is spared",
       {{3, 9, {G | 0x11}, G | 0x77, 991},
        {1, 1, {G | 0x11}, G | 0x22, 995},
        {2, 2, {G | 0x22}, G | 0x11, 996},
        {3, 4, {G | 0x77}, 0, 0}},
       {{1, 1}}},
      {"two separate cycles, one victim each",
       {{1, 1, {G | 0x11}, G | 0x22, 995}, {2, 1, {G | 0x22}, G | 0x11, 995},
        {1, 2, {G | 0x44}, G | 0x55, 995}, {2, 2, {G | 0x55}, G | 0x44, 994}},
       {{1, 1}, {2, 2}}},
      {"a thread waiting for what it holds itself",
       {{1, 1, {G | 0x11}, G | 0x11, 992}, {2, 1, {G | 0x11}, 0, 0}},
       {}},
      // Local ids are told apart by node: the same id on two nodes is two locks.
      {"local ids of different nodes",
       {{1, 1, {0x11}, 0x22, 992}, {2, 1, {0x22}, 0x11, 992}},
       {}},
      {"local ids on one node",
       {{1, 1, {0x11}, 0x22, 992}, {1, 2, {0x22}, 0x11, 992}},
       {{1, 1}}},
  };
  for (const Case &c : cases) {
    for (const Rep &r : c.reps) {
      own(r.node, r.thd, r.owns);
      if (r.waits) wait_res(r.node, r.thd, r.waits, r.at);
    }
    std::string before = event_log();
    global_dead_lock_check(now);
    auto got = taken_kills();
    std::sort(got.begin(), got.end());
    auto want = c.killed;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
    std::string after = event_log();
    size_t jury = 0;
    for (size_t p = after.find("gdl_jury: ", before.size()); p != std::string::npos; p = after.find("gdl_jury: ", p + 1))
      ++jury;
    EXPECT_EQ(jury, want.size()) << c.name;
    // A second check finds nothing more to do.
    global_dead_lock_check(now);
    EXPECT_TRUE(taken_kills().empty()) << c.name;
    clear_master();
    EXPECT_EQ(gdl_waiter_count(), 0) << c.name;
    EXPECT_EQ(gdl_item_count(), 0) << c.name;
  }
}

// Waiters are reported again on every pass once they have waited long;
// the service thread may handle those reports before the check of the
// same pass runs. The time of a wait's first report counts, so the cycle
// is still judged; a thread reporting a new wait starts afresh.
TEST(GdlTest, Master_RepeatedReportKeepsItsFirstTime) {
  GdlEnv env;
  own(1, 1, {G | 0x11});
  wait_res(1, 1, G | 0x22, 995);
  own(2, 1, {G | 0x22});
  wait_res(2, 1, G | 0x11, 996);
  own(1, 1, {G | 0x11}, 1000);
  wait_res(1, 1, G | 0x22, 1000);
  own(2, 1, {G | 0x22}, 1000);
  wait_res(2, 1, G | 0x11, 1000);
  global_dead_lock_check(1000);
  EXPECT_EQ(taken_kills(), (std::vector<std::pair<int, int>>{{1, 1}}));
  clear_master();

  own(1, 1, {G | 0x11});
  wait_res(1, 1, G | 0x33, 990);
  wait_res(1, 1, G | 0x22, 1000);   // a new wait: judged from this second
  own(2, 1, {G | 0x22});
  wait_res(2, 1, G | 0x11, 996);
  global_dead_lock_check(1000);
  EXPECT_EQ(taken_kills(), (std::vector<std::pair<int, int>>{{2, 1}}));
  clear_master();
}

TEST(GdlTest, Master_EventTextAndRecordUpkeep) {
  GdlEnv env;
  own(1, 7, {G | 0x11, 0x7000000000000005ull}, 500);
  own(2, 8, {G | 0x22}, 500);
  wait_res(1, 7, G | 0x22, 500);
  wait_res(2, 8, G | 0x11, 501);
  // A repeated own report adds no second ownership.
  own(1, 7, {G | 0x11}, 500);
  EXPECT_EQ(gdl_waiter_count(), 2);
  EXPECT_EQ(gdl_item_count(), 3);
  std::string before = event_log();
  global_dead_lock_check(502);
  EXPECT_EQ(taken_kills(), (std::vector<std::pair<int, int>>{{1, 7}}));
  std::string ev = event_log().substr(before.size());
  EXPECT_NE(ev.find("DEAD_LOCK"), std::string::npos) << ev;
  EXPECT_NE(ev.find("gdl_jury: node_id=1,thd_id=7,wait_res=(0,0,576460752303423522),depended=1"), std::string::npos) << ev;
  // The victim's record and the items only it owned are gone.
  EXPECT_EQ(gdl_waiter_count(), 1);
  EXPECT_EQ(gdl_item_count(), 1);
  // A cancel removes the last record and its item; unknown ones are ignored.
  cancel(3, 8);
  EXPECT_EQ(gdl_waiter_count(), 1) << "the record is known by node and thread";
  cancel(2, 8);
  EXPECT_EQ(gdl_waiter_count(), 0);
  EXPECT_EQ(gdl_item_count(), 0);
  // Records no report touched for longer than a waiter goes between two
  // reports (d/200 + 2 periods + 2 s; d = 1000 ms: 9 s) are dropped, so a
  // withdrawal that overtook its report leaves nothing behind for long.
  // (Thread 7's killed wait is remembered: this is its next one.)
  own(1, 7, {G | 0x11}, 500, 1);
  wait_res(1, 7, G | 0x22, 500, 1);
  own(2, 8, {G | 0x22}, 503);
  global_dead_lock_check(509);
  EXPECT_EQ(gdl_waiter_count(), 2);
  global_dead_lock_check(510);
  EXPECT_EQ(gdl_waiter_count(), 1);
  EXPECT_EQ(gdl_item_count(), 1);
  EXPECT_TRUE(taken_kills().empty());
  gdl_clear_table();
  // Short messages change nothing.
  MsgBuff *b = make_msg(35, 43);
  on_msg_own_res(b);
  free_udp_buff(b);
  b = make_msg(35, 52);
  msg_set<int32_t>(b, 40, 5);   // five ids claimed, one present
  on_msg_own_res(b);
  free_udp_buff(b);
  EXPECT_EQ(gdl_waiter_count(), 0);
}

// 150 ids do not fit one 1 KiB message: a chain the master merges.
TEST(GdlTest, OwnReport_FragmentsMerged) {
  GdlEnv env;
  std::vector<uint64_t> ids;
  for (uint64_t i = 1; i <= 150; ++i) ids.push_back(i % 2 ? G | i : i);
  report_own_resrc(2, 33, 0, 2, ids);
  MsgBuff *b;
  {
    std::lock_guard<std::mutex> g(cap_mu);
    ASSERT_EQ(captured.size(), 1u);
    b = captured.front();
    captured.clear();
  }
  int frags = 0;
  for (MsgBuff *f = b; f; f = f->next_frag) {
    ++frags;
    EXPECT_LE(f->head.len, (uint32_t)ENV_MSG_SIZE);
    EXPECT_EQ(msg_get<int32_t>(f, 28), 33);
  }
  EXPECT_GE(frags, 2);
  EXPECT_EQ(msg_get<int32_t>(b, 40), 150);
  MsgBuff *m = merge_udp_buffs(b);
  ASSERT_NE(m, nullptr);
  on_msg_own_res(m);
  free_udp_buff(m);
  free_udp_buff(b);
  EXPECT_EQ(gdl_waiter_count(), 1);
  EXPECT_EQ(gdl_item_count(), 150);
  report_own_resrc(2, 34, 0, 2, {});
  EXPECT_TRUE(captured.empty()) << "an empty list is not sent";
}

// Two transactions each holding an X lock the other wants, waiting
// without and with a limit: the walk reports both after more than two
// periods, the next check kills the older wait, which raises error 32 at
// level 5; the other is granted once the victim's locks go.
TEST(GdlTest, LocalDeadlock_VictimRaises32) {
  GdlEnv env;
  for (int wait : {-1, 20000}) {
    SCOPED_TRACE(wait);
    const uint64_t A = 0x6000000000000101ull, B = 0x6000000000000102ull;
    TxWorker t1, t2;
    ASSERT_EQ(t1.run([&] { return lock(A, LOCK_X, 0); }), 1);
    ASSERT_EQ(t2.run([&] { return lock(B, LOCK_X, 0); }), 1);
    auto f1 = t1.start([&] { return TX_ERR(lock(B, LOCK_X, wait)); });
    ASSERT_TRUE(wait_for([&] { return lock_wait_n.load() == 1; }));
    auto f2 = t2.start([&] { return TX_ERR(lock(A, LOCK_X, wait)); });
    ASSERT_TRUE(wait_for([&] { return lock_wait_n.load() == 2; }));
    int64_t t0 = std::max(wait_start_of(t1.thd()), wait_start_of(t2.thd()));
    // Two periods (2 s) are not yet more than two periods.
    gdl_scan_waiters(t0 + 2);
    EXPECT_TRUE(captured.empty());
    gdl_scan_waiters(t0 + 3);
    pump();
    EXPECT_EQ(gdl_waiter_count(), 2);
    EXPECT_TRUE(blocked(f1) && blocked(f2));
    int32_t before = dead_lock_n.load();
    global_dead_lock_check(t0 + 4);
    auto kills = pump();
    ASSERT_EQ(kills, std::vector<int32_t>{t1.thd()->tid}) << "the first to wait is the older record";
    EXPECT_EQ(f1.get(), std::make_pair(5, 32));
    EXPECT_EQ(dead_lock_n.load(), before + 1);
    EXPECT_TRUE(blocked(f2));
    t1.run([&] { free_trans_locks(t1.trans()); });
    EXPECT_EQ(f2.get(), std::make_pair(0, 0));
    t2.run([&] { free_trans_locks(t2.trans()); });
    // The granted waiter withdrew its report: the master is empty again.
    pump();
    EXPECT_EQ(gdl_waiter_count(), 0);
    EXPECT_EQ(gdl_item_count(), 0);
    EXPECT_EQ(lock_wait_n.load(), 0);
  }
}

// The victim's rollback holds its locks past the next pass: the walk
// reports it again before its kill arrives, and those reports reach the
// master after the kill and after the node's withdrawal. They must not
// re-create the victim, or the survivor of the broken cycle dies too. A
// kill naming another wait number is a late kill and changes nothing.
TEST(GdlTest, SlowVictim_LateReportsKillNoSecondWaiter) {
  GdlEnv env;
  const uint64_t A = 0x6000000000000111ull, B = 0x6000000000000112ull;
  TxWorker t1, t2;
  ASSERT_EQ(t1.run([&] { return lock(A, LOCK_X, 0); }), 1);
  ASSERT_EQ(t2.run([&] { return lock(B, LOCK_X, 0); }), 1);
  auto f1 = t1.start([&] { return TX_ERR(lock(B, LOCK_X, -1)); });
  ASSERT_TRUE(wait_for([&] { return lock_wait_n.load() == 1; }));
  auto f2 = t2.start([&] { return TX_ERR(lock(A, LOCK_X, -1)); });
  ASSERT_TRUE(wait_for([&] { return lock_wait_n.load() == 2; }));
  int64_t t0 = std::max(wait_start_of(t1.thd()), wait_start_of(t2.thd()));
  gdl_scan_waiters(t0 + 3);
  pump();
  uint16_t seq1;
  {
    StripeLock g(lock_bucket_of(B));
    seq1 = sto_thd(t1.thd())->gdl_seq;
  }
  abort_lock_waiter(t1.thd()->tid, GDL_KILL_DEADLOCK, (uint16_t)(seq1 + 1));
  EXPECT_TRUE(blocked(f1)) << "a kill of another wait";
  global_dead_lock_check(t0 + 4);
  // The kill is not served yet when the next pass reports both again
  // (a reported wait is reported again after d/200 s).
  gdl_scan_waiters(t0 + 6);
  ASSERT_EQ(pump(), std::vector<int32_t>{t1.thd()->tid});
  EXPECT_EQ(f1.get(), std::make_pair(5, 32));
  EXPECT_EQ(gdl_killed_count(), 1);
  // t1 rolls back slowly; t2 keeps being reported and checked.
  for (int64_t k = 7; k <= 9; ++k) {
    gdl_scan_waiters(t0 + k);
    pump();
    global_dead_lock_check(t0 + k);
    EXPECT_TRUE(pump().empty()) << "the survivor was killed at +" << k;
  }
  EXPECT_EQ(gdl_waiter_count(), 1);
  t1.run([&] { free_trans_locks(t1.trans()); });
  EXPECT_EQ(f2.get(), std::make_pair(0, 0));
  t2.run([&] { free_trans_locks(t2.trans()); });
  pump();
  EXPECT_EQ(gdl_waiter_count(), 0);
  // The killed wait is forgotten in time.
  global_dead_lock_check(t0 + 200);
  EXPECT_EQ(gdl_killed_count(), 0);
}

// t3 waits for t2, t2 waits for t1, t1 waits for nothing: nobody is
// killed, and the chain runs once t1 lets go.
TEST(GdlTest, LocalChain_NobodyKilled) {
  GdlEnv env;
  const uint64_t A = 0x6000000000000201ull, B = 0x6000000000000202ull;
  TxWorker t1, t2, t3;
  ASSERT_EQ(t1.run([&] { return lock(A, LOCK_X, 0); }), 1);
  ASSERT_EQ(t2.run([&] { return lock(B, LOCK_S, 0); }), 1);
  auto f2 = t2.start([&] { return TX_ERR(lock(A, LOCK_S, -1)); });
  ASSERT_TRUE(wait_for([&] { return lock_wait_n.load() == 1; }));
  auto f3 = t3.start([&] { return TX_ERR(lock(B, LOCK_X, -1)); });
  ASSERT_TRUE(wait_for([&] { return lock_wait_n.load() == 2; }));
  int64_t t0 = wait_start_of(t3.thd());
  for (int64_t k = 3; k <= 6; ++k) {
    gdl_scan_waiters(t0 + k);
    pump();
    global_dead_lock_check(t0 + k + 1);
    EXPECT_TRUE(pump().empty()) << k;
  }
  EXPECT_EQ(gdl_waiter_count(), 2);
  EXPECT_TRUE(blocked(f2) && blocked(f3));
  t1.run([&] { free_trans_locks(t1.trans()); });
  EXPECT_EQ(f2.get(), std::make_pair(0, 0));
  t2.run([&] { free_trans_locks(t2.trans()); });
  EXPECT_EQ(f3.get(), std::make_pair(0, 0));
  t3.run([&] { free_trans_locks(t3.trans()); });
  pump();
  EXPECT_EQ(gdl_waiter_count(), 0);
}

// Kills outside a reported wait: a deadlock kill of a wait never reported
// (a late kill) changes nothing; an administrator's kill (101) ends any
// lock wait with error 1 at level 4; an unknown thread is ignored.
TEST(GdlTest, AbortWaiter_KillCodes) {
  GdlEnv env;
  const uint64_t A = 0x6000000000000301ull;
  TxWorker t1, t2;
  ASSERT_EQ(t1.run([&] { return lock(A, LOCK_X, 0); }), 1);
  auto f2 = t2.start([&] { return TX_ERR(lock(A, LOCK_X, -1)); });
  ASSERT_TRUE(wait_for([&] { return lock_wait_n.load() == 1; }));
  abort_lock_waiter(t2.thd()->tid, GDL_KILL_DEADLOCK);
  abort_lock_waiter(-5, GDL_KILL_ABORT);
  EXPECT_TRUE(blocked(f2));
  abort_lock_waiter(t2.thd()->tid, GDL_KILL_ABORT);
  EXPECT_EQ(f2.get(), std::make_pair(4, 1));
  // The aborted request left the queue: the item is free once t1 lets go.
  t1.run([&] { free_trans_locks(t1.trans()); });
  EXPECT_EQ(t2.run([&] { return lock(A, LOCK_X, 0); }), 1);
  t2.run([&] { free_trans_locks(t2.trans()); });
  EXPECT_TRUE(captured.empty());
}

// A report with more than 100 held ids is traced under GDL_CHK.
TEST(GdlTest, LongOwnList_Traced) {
  GdlEnv env;
  const uint64_t base = 0x6000000000001000ull;
  TxWorker t1, t2;
  t1.run([&] {
    for (uint64_t i = 0; i < 120; ++i) lock(base + i, LOCK_S, 0);
  });
  ASSERT_EQ(t2.run([&] { return lock(base + 500, LOCK_X, 0); }), 1);
  auto f1 = t1.start([&] { return TX_ERR(lock(base + 500, LOCK_X, -1)); });
  ASSERT_TRUE(wait_for([&] { return lock_wait_n.load() == 1; }));
  gdl_scan_waiters(wait_start_of(t1.thd()) + 100);
  pump();
  EXPECT_NE(trace_log().find("resrc_cnt 120"), std::string::npos) << trace_log();
  EXPECT_EQ(gdl_item_count(), 120);
  t2.run([&] { free_trans_locks(t2.trans()); });
  EXPECT_EQ(f1.get(), std::make_pair(0, 0));
  t1.run([&] { free_trans_locks(t1.trans()); });
  pump();
  EXPECT_EQ(gdl_waiter_count(), 0);
  EXPECT_EQ(gdl_item_count(), 0);
}

namespace {

// The server's threads around the checker: the global-lock service thread
// (GlockEnv), the check thread and a clock that keeps sys_time in seconds.
class LiveEnv {
 public:
  explicit LiveEnv(int delay_ms) {
    init_global_dead_lock_checker(64);
    gdl_clear_table();   // nothing left from an earlier run
    saved_delay_ = dlock_check_delay.load();
    saved_state_ = sys_state.load();
    saved_time_ = sys_time.load();
    dlock_check_delay = delay_ms;
    sys_state = 1;
    clock_ = std::thread([this] {
      while (!quit_.load()) {
        sys_time.store((int64_t)time(nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    chk_ = std::thread([] {
      StoThdScope t;
      thd_take_trans(t.get(), my_node_id);
      dead_lock_check_daem(t.get());
      thd_give_trans(t.get());
    });
  }
  ~LiveEnv() {
    stop_dlchk_thd();
    chk_.join();
    quit_ = true;
    clock_.join();
    gdl_clear_table();
    dlock_check_delay = saved_delay_;
    sys_state = saved_state_;
    sys_time = saved_time_;
  }

 private:
  glock_test::GlockEnv genv_;
  int saved_delay_;
  int32_t saved_state_;
  int64_t saved_time_;
  std::atomic<bool> quit_{false};
  std::thread clock_, chk_;
};

}  // namespace

// Two transactions each holding an X lock the other wants, local and then
// global, with the real check and service threads: one of them gets error
// 32 at level 5 after more than two periods, with its "gdl_jury: " event
// under DEAD_LOCK; the other gets its lock once the victim's locks go.
// With a 500 ms period both waiters are reported again on every pass from
// their third second, racing the check of the same pass.
class GdlLive : public ::testing::TestWithParam<bool> {};

TEST_P(GdlLive, TwoXLocksEachWanted_OneVictimRaises32) {
  const int delay = 500;
  const bool global = GetParam();
  LiveEnv env(delay);
  const uint64_t A = global ? 0x6000000000000401ull : 0x6000000000000501ull;
  const uint64_t B = A + 1;
  auto take = [global](uint64_t id, int wait) { return global ? glock(id, LOCK_X, wait) : lock(id, LOCK_X, wait); };
  glock_test::GWorker w1, w2;
  // A first global X waits for the master's grant: on a loaded machine
  // longer than the shortest wait.
  ASSERT_NE(w1.run([&] { return take(A, 5000); }), 0);
  ASSERT_NE(w2.run([&] { return take(B, 5000); }), 0);
  // The checker ages a wait on sys_time (whole seconds, kept by the
  // clock thread every 5 ms): the bound is checked on that clock. On the
  // steady clock a wait that began just after a lagging tick could be
  // reported a few milliseconds under two periods.
  const int64_t s0 = sys_time.load();
  auto t0 = std::chrono::steady_clock::now();
  auto f1 = w1.start([&] { return TX_ERR(take(B, -1)); });
  auto f2 = w2.start([&] { return TX_ERR(take(A, -1)); });
  auto ready = [](std::future<std::pair<int, int>> &f) {
    return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  };
  // On a failure the waits still open are ended, so the workers can stop.
  auto end_waits = [&] {
    for (glock_test::GWorker *w : {&w1, &w2}) abort_lock_waiter(w->thd()->tid, GDL_KILL_ABORT);
    for (auto *f : {&f1, &f2})
      if (f->valid()) f->wait();
    for (glock_test::GWorker *w : {&w1, &w2}) w->run([&] { free_trans_locks(sto_thd(curr_thd)->curr_trans); });
  };
  if (!wait_for([&] { return ready(f1) || ready(f2); }, 15000)) {
    end_waits();
    FAIL() << "no victim within 15 s";
  }
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(sys_time.load() - s0, (int64_t)(2 * delay / 1000))
      << std::chrono::duration_cast<std::chrono::microseconds>(waited).count() << " us";
  bool first = ready(f1);
  auto &victim_f = first ? f1 : f2;
  auto &other_f = first ? f2 : f1;
  glock_test::GWorker &victim = first ? w1 : w2;
  glock_test::GWorker &other = first ? w2 : w1;
  EXPECT_EQ(victim_f.get(), std::make_pair(5, 32));
  EXPECT_TRUE(glock_test::blocked(other_f, 200)) << "one victim is enough";
  victim.run([&] { free_trans_locks(sto_thd(curr_thd)->curr_trans); });
  if (other_f.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    end_waits();
    FAIL() << "the survivor never got its lock";
  }
  EXPECT_EQ(other_f.get(), std::make_pair(0, 0));
  other.run([&] { free_trans_locks(sto_thd(curr_thd)->curr_trans); });
  std::string ev = event_log();
  size_t at = ev.find("gdl_jury: node_id=1,thd_id=" + std::to_string(victim.thd()->tid) + ",wait_res=(");
  ASSERT_NE(at, std::string::npos) << ev;
  size_t line = ev.rfind('\n', at);
  EXPECT_NE(ev.substr(line == std::string::npos ? 0 : line, at - line).find("DEAD_LOCK"), std::string::npos) << ev;
  EXPECT_NE(ev.find(global ? ",wait_res=(0,6," : ",wait_res=(1,6,", at), std::string::npos) << ev;
}

INSTANTIATE_TEST_SUITE_P(LocalThenGlobal, GdlLive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Global" : "Local"; });
