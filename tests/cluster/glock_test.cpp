// Global locks on the requesting node: glock's results on one node (this
// node the acting master, grants through the service thread), node-level
// grants cached per mode with a made-up master node whose messages are
// captured, revokes and cancel revokes, releases of locks not held, a
// waiting conversion that must not lose another transaction's update, and
// short waits while the service thread that carries this node's own grants
// is held back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/cluster/glock_env.h"

using namespace glock_test;

namespace {

uint64_t gid(uint64_t id) { return id | LOCK_GLOBAL_BIT; }
int held(uint64_t id) {
  LockOwner *o = trans_get_owner(gid(id));
  return o ? held_mode(o) : 0;
}
inline int B(int m) { return 1 << m; }

struct Sent {
  uint16_t node;
  int kind;
  int mode;
  bool operator==(const Sent &o) const { return node == o.node && kind == o.kind && mode == o.mode; }
};
std::mutex sent_mu;
std::vector<Sent> sent;
void capture(uint16_t node, int kind, const uint8_t *body, int) {
  int32_t m;
  memcpy(&m, body + 8, 4);
  std::lock_guard<std::mutex> g(sent_mu);
  sent.push_back({node, kind, m});
}
std::vector<Sent> take() {
  std::lock_guard<std::mutex> g(sent_mu);
  std::vector<Sent> v;
  v.swap(sent);
  return v;
}
using V = std::vector<Sent>;
// Waits until `n` messages were sent, then takes them.
std::vector<Sent> take_n(size_t n) {
  wait_for([n] {
    std::lock_guard<std::mutex> g(sent_mu);
    return sent.size() >= n;
  });
  return take();
}
// Waits until the worker is queued for a global lock.
bool queued(GWorker &w) {
  return wait_for([&w] { return w.thd()->wait_state.load() == 4; });
}

// Node 2 is the acting master; what this node sends it is captured and the
// test answers in its place through the handlers.
class GlockRemoteMaster {
 public:
  GlockRemoteMaster() {
    saved_masters_ = masters;
    saved_grps_ = master_grp_num;
    masters = &grp_;
    master_grp_num = 1;
    set_glock_post_fn(capture);
    take();
  }
  ~GlockRemoteMaster() {
    set_glock_post_fn(nullptr);
    masters = saved_masters_;
    master_grp_num = saved_grps_;
  }

 private:
  ThreeNodes nodes_;
  MasterGrp grp_{2, 0};
  MasterGrp *saved_masters_;
  int32_t saved_grps_;
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// Results 1/3/5/7/0 with this node as its own master.
TEST(GlockTest, Results_OneNode) {
  GThdScope me;
  GlockEnv env;
  GWorker a, b;
  EXPECT_EQ(a.run([] { return glock(0x11, LOCK_NONE, 0); }), 1);
  EXPECT_EQ(node_view(0x11).own, -1) << "mode 0 locks nothing";

  // First X: the node asks its master and waits for the grant.
  EXPECT_EQ(a.run([] { return glock(0x12, LOCK_X, -1); }), 5);
  for (LockT m : {LOCK_S, LOCK_IS, LOCK_IX, LOCK_X})
    EXPECT_EQ(a.run([m] { return glock(0x12, m, 0); }), 3) << "covered by X: " << (int)m;
  EXPECT_EQ(a.run([] { return held(0x12); }), LOCK_X);
  // X goes back at once and the item is freed.
  a.run([] { gunlock(0x12, LOCK_X); });
  EXPECT_EQ(node_view(0x12).own, -1);
  EXPECT_EQ(master_modes(0x12, 1), -1);

  // S stays cached after its last holder: a second S is granted at once.
  EXPECT_EQ(a.run([] { return glock(0x13, LOCK_S, -1); }), 5);
  a.run([] { gunlock(0x13, LOCK_S); });
  NodeView v = node_view(0x13);
  EXPECT_EQ(v.own, B(LOCK_S));
  EXPECT_EQ(v.owners, 0);
  EXPECT_EQ(b.run([] { return glock(0x13, LOCK_S, 0); }), 1);
  b.run([] { gunlock(0x13, LOCK_S); });

  // Sole S holder while the node holds X: converted in place.
  EXPECT_EQ(a.run([] { return glock(0x14, LOCK_X, -1); }), 5);
  a.run([] { degrade_glock(0x14, LOCK_S); });
  EXPECT_EQ(a.run([] { return held(0x14); }), LOCK_S);
  EXPECT_EQ(a.run([] { return glock(0x14, LOCK_X, 0); }), 3);

  // Timeouts of 0 to 9 ms wait 10 ms, then 0.
  for (int t : {0, 5, 9}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(b.run([t] { return glock(0x14, LOCK_S, t); }), 0) << t;
    EXPECT_GE(ms_since(t0), 10.0) << t;
  }
  // A timed wait granted: 5.
  auto f = b.start([] { return glock(0x14, LOCK_S, 5000); });
  EXPECT_TRUE(wait_for([&] { return b.thd()->wait_state.load() == 5; }));
  a.run([] { gunlock(0x14, LOCK_S); });
  EXPECT_EQ(f.get(), 5);
  b.run([] { gunlock(0x14, LOCK_S); });

  // A conversion granted after a wait: 7, holding X.
  EXPECT_EQ(a.run([] { return glock(0x15, LOCK_S, -1); }), 5);
  EXPECT_EQ(b.run([] { return glock(0x15, LOCK_S, -1); }), 1);
  auto fc = a.start([] { return glock(0x15, LOCK_X, -1); });
  EXPECT_TRUE(queued(a));
  b.run([] { gunlock(0x15, LOCK_S); });
  EXPECT_EQ(fc.get(), 7);
  EXPECT_EQ(a.run([] { return held(0x15); }), LOCK_X);
  a.run([] { gunlock(0x15, LOCK_X); });

  // A timed conversion that runs out: error 33 at level 5.
  EXPECT_EQ(a.run([] { return glock(0x16, LOCK_S, -1); }), 5);
  EXPECT_EQ(b.run([] { return glock(0x16, LOCK_S, -1); }), 1);
  EXPECT_EQ(b.run([] { return CALL_ERR(glock(0x16, LOCK_X, 20)); }), CallErr(5, 33));
  EXPECT_EQ(a.thd()->wait_state.load(), 1);
  b.run([] { gunlock(0x16, LOCK_S); });
  a.run([] { gunlock(0x16, LOCK_S); });
}

// Node-level grants against a made-up master: one request per mode, cached
// shared grants, X returned at once, revokes and cancel revokes.
TEST(GlockTest, NodeGrants_RemoteMaster) {
  GThdScope me;
  GlockEnv env;
  GlockRemoteMaster rm;
  GWorker a, b;
  const uint64_t id = 0x21, g = gid(id);

  auto fa = a.start([&] { return glock(id, LOCK_S, -1); });
  EXPECT_TRUE(queued(a));
  EXPECT_EQ(take_n(1), (V{{2, MSG_GLOCK_REQ, LOCK_S}}));
  on_grant_glock(g, LOCK_S, 1);
  EXPECT_EQ(fa.get(), 5);
  a.run([&] { gunlock(id, LOCK_S); });
  // The S grant stays; a second S sends nothing.
  EXPECT_EQ(b.run([&] { return glock(id, LOCK_S, 0); }), 1);
  b.run([&] { gunlock(id, LOCK_S); });
  EXPECT_TRUE(take().empty());

  // X: the unheld S grant goes back, X is asked for; after use X goes back.
  auto fx = a.start([&] { return glock(id, LOCK_X, -1); });
  EXPECT_TRUE(queued(a));
  // A second transaction asking X sends nothing while it is not first.
  auto fx2 = b.start([&] { return glock(id, LOCK_X, -1); });
  EXPECT_TRUE(queued(b));
  EXPECT_EQ(take_n(2), (V{{2, MSG_GLOCK_RETURN, LOCK_S}, {2, MSG_GLOCK_REQ, LOCK_X}}));
  on_grant_glock(g, LOCK_X, 1);
  EXPECT_EQ(fx.get(), 5);
  a.run([&] { gunlock(id, LOCK_X); });
  EXPECT_EQ(fx2.get(), 5) << "granted from the node's X without a message";
  EXPECT_TRUE(take().empty());
  b.run([&] { gunlock(id, LOCK_X); });
  EXPECT_EQ(take(), (V{{2, MSG_GLOCK_RETURN, LOCK_X}}));
  EXPECT_EQ(node_view(id).own, -1);

  // A revoke while a local transaction holds S: nothing goes back, and new
  // requests queue even for S, which the node holds.
  fa = a.start([&] { return glock(id, LOCK_S, -1); });
  EXPECT_TRUE(queued(a));
  on_grant_glock(g, LOCK_S, 1);
  EXPECT_EQ(fa.get(), 5);
  take();
  on_revoke_glock(g, LOCK_X);
  auto fb = b.start([&] { return glock(id, LOCK_S, -1); });
  EXPECT_TRUE(queued(b));
  EXPECT_TRUE(take().empty());
  a.run([&] { gunlock(id, LOCK_S); });
  EXPECT_EQ(take(), (V{{2, MSG_GLOCK_RETURN, LOCK_S}, {2, MSG_GLOCK_REQ, LOCK_S}}));
  on_grant_glock(g, LOCK_S, 1);
  EXPECT_EQ(fb.get(), 5);

  // A cancel revoke before the revoke was honoured: local granting resumes.
  on_revoke_glock(g, LOCK_X);
  fa = a.start([&] { return glock(id, LOCK_S, -1); });
  EXPECT_TRUE(queued(a));
  on_cancel_revoke_glock(g, LOCK_X);
  EXPECT_EQ(fa.get(), 5);
  EXPECT_TRUE(take().empty());

  // Node death: an outstanding request goes to the (new) master again.
  auto fr = b.start([&] { return glock(0x23, LOCK_IX, -1); });
  EXPECT_TRUE(queued(b));
  EXPECT_EQ(take_n(1), (V{{2, MSG_GLOCK_REQ, LOCK_IX}}));
  glock_resend_requests();
  EXPECT_EQ(take(), (V{{2, MSG_GLOCK_REQ, LOCK_IX}}));
  on_grant_glock(gid(0x23), LOCK_IX, 1);
  EXPECT_EQ(fr.get(), 5);
  b.run([&] { gunlock(0x23, LOCK_IX); });
  EXPECT_TRUE(take().empty()) << "IX stays cached";

  // A timed-out first waiter cancels its request.
  auto fw = b.start([&] { return glock(0x22, LOCK_X, 30); });
  EXPECT_EQ(fw.get(), 0);
  EXPECT_EQ(take(), (V{{2, MSG_GLOCK_REQ, LOCK_X}, {2, MSG_GLOCK_CANCEL, LOCK_X}}));
  // A late grant for an item that is gone goes back at once.
  on_grant_glock(gid(0x22), LOCK_X, 1);
  EXPECT_EQ(take(), (V{{2, MSG_GLOCK_RETURN, LOCK_X}}));
}

TEST(GlockTest, UnlockNotHeld_TracesUnderUNGLK) {
  GThdScope me;
  GlockEnv env;
  GWorker a;
  EXPECT_EQ(a.run([] { return glock(0x31, LOCK_S, -1); }), 5);
  a.run([] { gunlock(0x31, LOCK_NONE); });
  a.run([] { gunlock(0x32, LOCK_X); });
  EXPECT_EQ(a.run([] { return held(0x31); }), LOCK_S) << "mode 0 releases nothing";
  char l1[96], l2[96];
  snprintf(l1, sizeof l1, "not owned(id=%ld type=0)", (long)gid(0x31));
  snprintf(l2, sizeof l2, "not owned(id=%ld type=2)", (long)gid(0x32));
  EXPECT_TRUE(wait_for([&] {
    std::string t = read_file("ZMLOG/TRACE.LOG");
    return t.find("UNGLK") != std::string::npos && t.find(l1) != std::string::npos &&
           t.find(l2) != std::string::npos;
  }));
  a.run([] { gunlock(0x31, LOCK_S); });
}

// Two transactions read a counter under S and then convert to X to write
// it. The first converter waits with its S kept; the second would wait for
// it: a deadlock victim (error 32 at level 5) instead of slipping in, so
// every update that reports success is in the final value.
TEST(GlockTest, WaitingConversion_LosesNoUpdate) {
  GThdScope me;
  GlockEnv env;
  GWorker a, b;
  const uint64_t id = 0x41;
  int counter = 0, done = 0;
  auto write = [&](int seen) {
    counter = seen + 1;
    ++done;
  };
  ASSERT_EQ(a.run([&] { return glock(id, LOCK_S, -1); }), 5);
  ASSERT_EQ(b.run([&] { return glock(id, LOCK_S, -1); }), 1);
  int seen_a = counter, seen_b = counter;
  auto fa = a.start([&] {
    int r = glock(id, LOCK_X, -1);
    write(seen_a);
    return r;
  });
  EXPECT_TRUE(queued(a));
  CallErr e = b.run([&] { return CALL_ERR({ glock(id, LOCK_X, -1); write(seen_b); }); });
  EXPECT_EQ(e, CallErr(5, 32));
  b.run([&] { gunlock(id, LOCK_S); });   // b rolls back
  EXPECT_EQ(fa.get(), 7);
  a.run([&] { gunlock(id, LOCK_X); });
  // b tries again and sees a's update.
  b.run([&] {
    glock(id, LOCK_S, -1);
    int seen = counter;
    glock(id, LOCK_X, -1);
    write(seen);
    gunlock(id, LOCK_X);
  });
  EXPECT_EQ(done, 2);
  EXPECT_EQ(counter, done) << "an update was lost";
}

// The same pattern under contention: 8 transactions each read under S and
// write under X; victims roll back and try again. No finished round may be
// missing from the counter.
TEST(GlockTest, Conversion_HammerLosesNoUpdate) {
  GThdScope me;
  GlockEnv env;
  const uint64_t id = 0x42;
  constexpr int THREADS = 8, ROUNDS = 150;
  int counter = 0;   // guarded by the global lock on id
  std::atomic<int> victims{0};
  std::vector<std::unique_ptr<GWorker>> ws;
  std::vector<std::future<int>> fs;
  for (int i = 0; i < THREADS; ++i) ws.push_back(std::make_unique<GWorker>());
  for (auto &w : ws) {
    fs.push_back(w->start([&] {
      int done = 0;
      while (done < ROUNDS) {
        TransCtl *t = sto_thd(curr_thd)->curr_trans;
        CallErr e = CALL_ERR({
          glock(id, LOCK_S, -1);
          int seen = counter;
          glock(id, LOCK_X, -1);
          counter = seen + 1;
        });
        free_trans_locks(t);
        if (e.second == 0)
          ++done;
        else if (e == CallErr(5, 32))
          victims.fetch_add(1, std::memory_order_relaxed);
        else
          return -e.second;
      }
      return done;
    }));
  }
  int done = 0;
  for (auto &f : fs) done += f.get();
  EXPECT_EQ(done, THREADS * ROUNDS);
  EXPECT_EQ(counter, done) << "lost updates; " << victims.load() << " deadlock victims";
}

namespace {

// Posts of the lock layer, checked for the locks in hand and then sent as
// the layer would; `watched` is the id whose stripe is looked at.
std::atomic<uint64_t> watched{0};
std::atomic<int> posts_seen{0};
std::atomic<int> posts_under_lock{0};

bool free_now(Mutex &m) {
  if (!m.try_lock()) return false;   // also fails for a lock this thread holds
  m.unlock();
  return true;
}

void checked_post(uint16_t node, int kind, const uint8_t *body, int len) {
  ++posts_seen;
  if (!free_now(glock_tab_spin) || !free_now(lock_stripe_of(lock_bucket_of(watched.load()))))
    ++posts_under_lock;
  MsgBuff *b = alloc_udp_lbuff(0);
  memset(b->msg(), 0, (size_t)MSG_HEAD_SIZE + (size_t)len);
  b->head.kind = (uint8_t)kind;
  b->head.len = (uint32_t)(MSG_HEAD_SIZE + len);
  memcpy(b->msg() + MSG_HEAD_SIZE, body, (size_t)len);
  udp_post_msg(node, b);
}

}  // namespace

// Grants and requests leave with neither the item's stripe nor the master
// table's lock held: a full send window would stall every lock request.
TEST(GlockTest, Posts_LeaveWithNoLockHeld) {
  GThdScope me;
  GlockEnv env;
  set_glock_post_fn(checked_post);
  posts_seen = 0;
  posts_under_lock = 0;
  GWorker a, b;
  watched = gid(0x41);
  // This node's own X: request and grant go through the master in place.
  EXPECT_EQ(a.run([] { return glock(0x41, LOCK_X, -1); }), 5);
  // A second transaction waits for S; the return of X grants it.
  auto f = b.start([] { return glock(0x41, LOCK_S, 5000); });
  EXPECT_TRUE(wait_for([&b] { return b.thd()->wait_state.load() == 5; }));
  a.run([] { gunlock(0x41, LOCK_X); });
  EXPECT_EQ(f.get(), 5);
  b.run([] { gunlock(0x41, LOCK_S); });
  // The master's service thread: node 2's request is granted from the
  // message queue.
  MsgBuff *m = make_msg(MSG_GLOCK_REQ, MSG_GLOCK_LEN);
  m->head.src = 2;
  msg_set<uint64_t>(m, 24, gid(0x42));
  msg_set<int32_t>(m, 32, LOCK_S);
  watched = gid(0x42);
  int before = posts_seen.load();
  deliver_glock_msg(m);
  EXPECT_TRUE(wait_for([&] { return posts_seen.load() > before; }));
  EXPECT_GE(posts_seen.load(), 3);
  EXPECT_EQ(posts_under_lock.load(), 0);
  release_node_glocks(2);
  set_glock_post_fn(nullptr);
}

namespace {

// Holds the service thread inside a handler (kind 37) until let go, so a
// grant this node's master posts to itself stays queued behind it.
std::atomic<bool> srv_hold{false};
std::atomic<bool> srv_in{false};
void hold_srv(MsgBuff *) {
  srv_in = true;
  while (srv_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  srv_in = false;
}
void pause_srv() {
  srv_hold = true;
  MsgBuff *b = make_msg(37, 28);
  b->head.src = (uint16_t)my_node_id;
  deliver_glock_msg(b);
  ASSERT_TRUE(wait_for([] { return srv_in.load(); }));
}

}  // namespace

// With this node its own master, the grant reaches the waiter through the
// service thread. A slow service thread must not turn a NOWAIT or short
// wait that nothing conflicts with into a time-out; a conflicting holder
// still refuses it at its deadline, without waiting for the service.
TEST(GlockTest, OwnMaster_SlowGrantAwaitedConflictRefused) {
  GThdScope me;
  GlockEnv env;
  set_gdl_msg_fn(37, hold_srv);
  GWorker a, b;
  struct Case {
    const char *what;
    uint64_t id;
    LockT b_holds;   // b's hold taken first (LOCK_NONE: none)
    LockT a_holds;   // a's own hold, converted by the request
    LockT want;
    int timeout;
    int expect;      // glock's result, or -33 for error 33 at level 5
  };
  const Case cases[] = {
      {"NOWAIT S, nothing held", 0x61, LOCK_NONE, LOCK_NONE, LOCK_S, 0, 5},
      {"1 ms X, nothing held", 0x62, LOCK_NONE, LOCK_NONE, LOCK_X, 1, 5},
      {"1 ms conversion S to X, sole holder", 0x63, LOCK_NONE, LOCK_S, LOCK_X, 1, 7},
      {"NOWAIT S against X", 0x64, LOCK_X, LOCK_NONE, LOCK_S, 0, 0},
      {"1 ms conversion S to X against S", 0x65, LOCK_S, LOCK_S, LOCK_X, 1, -33},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.b_holds != LOCK_NONE) {
      ASSERT_GT(b.run([&] { return glock(c.id, c.b_holds, -1); }), 0);
    }
    if (c.a_holds != LOCK_NONE) {
      ASSERT_GT(a.run([&] { return glock(c.id, c.a_holds, -1); }), 0);
    }
    pause_srv();
    auto f = a.start([&] {
      int r = 0;
      CallErr e = CALL_ERR(r = glock(c.id, c.want, c.timeout));
      if (e != CallErr(0, 0)) return e == CallErr(5, 33) ? -33 : -1000 - e.second;
      return r;
    });
    if (c.expect > 0) {
      EXPECT_TRUE(wait_for([&] { return a.thd()->wait_state.load() == 5; }));
      EXPECT_TRUE(blocked(f)) << "gave up while its grant was queued";
    } else {
      EXPECT_FALSE(blocked(f, 5000)) << "a conflict waited for the service thread";
    }
    srv_hold = false;
    EXPECT_TRUE(wait_for([] { return !srv_in.load(); }));
    EXPECT_EQ(f.get(), c.expect);
    a.run([&] { free_trans_locks(sto_thd(curr_thd)->curr_trans); });
    b.run([&] { free_trans_locks(sto_thd(curr_thd)->curr_trans); });
  }
  set_gdl_msg_fn(37, nullptr);
}
