// The global lock master fed by made-up nodes 1 to 3, with what it posts
// captured: grants in arrival order, revokes naming the wanted mode,
// cancel revokes, entries freed by returns but not by cancels, repeated
// requests, node death; the service thread living through a handler
// that raises; the restart copy from the mirror.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "cluster/pipe/rpc_pipe.h"
#include "tests/cluster/glock_env.h"

using namespace glock_test;

namespace {

struct Posted {
  uint16_t node;
  int kind;
  uint64_t id;
  int mode;
  bool operator==(const Posted &o) const {
    return node == o.node && kind == o.kind && id == o.id && mode == o.mode;
  }
};

std::mutex posted_mu;
std::vector<Posted> posted;

void capture_posted(uint16_t node, int kind, const uint8_t *body, int len) {
  Posted p{node, kind, 0, 0};
  if ((kind == MSG_GLOCK_OWN || kind == MSG_GLOCK_REL) && len >= 20) {
    memcpy(&p.id, body + 8, 8);
    memcpy(&p.mode, body + 16, 4);
  } else if (len >= 12) {
    memcpy(&p.id, body, 8);
    memcpy(&p.mode, body + 8, 4);
  }
  std::lock_guard<std::mutex> g(posted_mu);
  posted.push_back(p);
}

// What was posted since the last call.
std::vector<Posted> take_posted() {
  std::lock_guard<std::mutex> g(posted_mu);
  std::vector<Posted> v;
  v.swap(posted);
  return v;
}

constexpr uint64_t ID = 0x2000000100000007ull | LOCK_GLOBAL_BIT;

void req(uint16_t n, LockT m) {
  MutexLock g(glock_tab_spin);
  sys_glock_i(n, ID, m);
}
void cancel(uint16_t n, LockT m) {
  MutexLock g(glock_tab_spin);
  sys_cancel_glock_i(n, ID, m);
}
void ret(uint16_t n, LockT m) {
  MutexLock g(glock_tab_spin);
  sys_gunlock_i(n, ID, m);
}
// hold_num of mode m; -1 without an entry.
int holds(LockT m) {
  MutexLock g(glock_tab_spin);
  GLockItem *it = find_glock_item(ID);
  return it ? it->hold_num[m - 1] : -1;
}
int waiters() {
  MutexLock g(glock_tab_spin);
  GLockItem *it = find_glock_item(ID);
  int n = 0;
  if (it)
    for (GLockWaiter *w = it->wait_first; w; w = w->next) ++n;
  return n;
}

class MasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mirror_ = mirror_nid;
    mirror_nid = 0;
    set_glock_post_fn(capture_posted);
    take_posted();
  }
  void TearDown() override {
    set_glock_post_fn(nullptr);
    mirror_nid = saved_mirror_;
  }
  GThdScope me_;
  GlockEnv env_;
  int32_t saved_mirror_ = 0;
};

using PostedV = std::vector<Posted>;

}  // namespace

TEST_F(MasterTest, FirstRequest_GrantedAndRepeatsNotCounted) {
  req(1, LOCK_S);
  EXPECT_EQ(take_posted(), (PostedV{{1, MSG_GLOCK_GRANT, ID, LOCK_S}}));
  EXPECT_EQ(holds(LOCK_S), 1);
  // A repeated request for a held mode: granted again, not counted.
  req(1, LOCK_S);
  EXPECT_EQ(take_posted(), (PostedV{{1, MSG_GLOCK_GRANT, ID, LOCK_S}}));
  EXPECT_EQ(holds(LOCK_S), 1);
  // Compatible second node, empty queue: granted.
  req(2, LOCK_IS);
  EXPECT_EQ(take_posted(), (PostedV{{2, MSG_GLOCK_GRANT, ID, LOCK_IS}}));
  ret(2, LOCK_IS);
  ret(2, LOCK_IS);   // not held any more: ignored
  EXPECT_EQ(holds(LOCK_IS), 0);
  ret(1, LOCK_S);
  EXPECT_EQ(holds(LOCK_S), -1) << "a return leaving nothing frees the entry";
  EXPECT_TRUE(take_posted().empty());
}

TEST_F(MasterTest, RevokeNamesWantedMode_QueueKeepsArrivalOrder) {
  req(1, LOCK_S);
  take_posted();
  req(2, LOCK_X);
  EXPECT_EQ(take_posted(), (PostedV{{1, MSG_GLOCK_REVOKE, ID, LOCK_X}}));
  // IS fits beside S but queues behind X; no new revoke.
  req(3, LOCK_IS);
  EXPECT_TRUE(take_posted().empty());
  req(3, LOCK_IS);   // the same waiter again: one waiter
  EXPECT_EQ(waiters(), 2);
  // N1 returns S: X to N2; N3 first now, N2 gets a revoke naming IS.
  ret(1, LOCK_S);
  EXPECT_EQ(take_posted(), (PostedV{{2, MSG_GLOCK_GRANT, ID, LOCK_X}, {2, MSG_GLOCK_REVOKE, ID, LOCK_IS}}));
  ret(2, LOCK_X);
  EXPECT_EQ(take_posted(), (PostedV{{3, MSG_GLOCK_GRANT, ID, LOCK_IS}}));
  ret(3, LOCK_IS);
  EXPECT_EQ(holds(LOCK_IS), -1);
}

TEST_F(MasterTest, CancelWhileFirst_WithdrawsRevokesAndGrantsNext) {
  req(1, LOCK_S);
  req(3, LOCK_IS);
  take_posted();
  req(2, LOCK_X);   // S and IS both conflict with X
  EXPECT_EQ(take_posted(), (PostedV{{1, MSG_GLOCK_REVOKE, ID, LOCK_X}, {3, MSG_GLOCK_REVOKE, ID, LOCK_X}}));
  req(2, LOCK_SIX);  // behind X, no revoke
  EXPECT_TRUE(take_posted().empty());
  cancel(2, LOCK_X);
  // Withdrawn at every conflicting owner; SIX is first now: it conflicts
  // with S but not with IS, so only N1 gets a revoke naming SIX.
  EXPECT_EQ(take_posted(), (PostedV{{1, MSG_GLOCK_CANCEL_REVOKE, ID, LOCK_X},
                       {3, MSG_GLOCK_CANCEL_REVOKE, ID, LOCK_X},
                       {1, MSG_GLOCK_REVOKE, ID, LOCK_SIX}}));
  cancel(2, LOCK_SIX);
  EXPECT_EQ(take_posted(), (PostedV{{1, MSG_GLOCK_CANCEL_REVOKE, ID, LOCK_SIX}}));
  cancel(2, LOCK_SIX);   // no such waiter: ignored
  EXPECT_TRUE(take_posted().empty());
  ret(1, LOCK_S);
  ret(3, LOCK_IS);
  EXPECT_EQ(holds(LOCK_S), -1);
  // A cancel that leaves the entry empty keeps it; the next return frees it.
  req(1, LOCK_X);
  req(2, LOCK_S);
  cancel(2, LOCK_S);
  take_posted();
  ret(1, LOCK_X);
  EXPECT_EQ(holds(LOCK_X), -1);
}

TEST_F(MasterTest, NodeDeath_GrantsWaitersInOrderAndTellsTheMirror) {
  req(1, LOCK_X);
  req(2, LOCK_S);
  req(3, LOCK_S);
  req(3, LOCK_IX);   // behind S, waits on
  take_posted();
  // Node 3 stands in for the mirror: releases and grant records go to it.
  ThreeNodes nodes;
  mirror_nid = 3;
  release_node_glocks(1);
  EXPECT_EQ(take_posted(), (PostedV{{3, MSG_GLOCK_REL, ID, LOCK_X},
                       {3, MSG_GLOCK_OWN, ID, LOCK_S},
                       {2, MSG_GLOCK_GRANT, ID, LOCK_S},
                       {3, MSG_GLOCK_OWN, ID, LOCK_S},
                       {3, MSG_GLOCK_GRANT, ID, LOCK_S},
                       {2, MSG_GLOCK_REVOKE, ID, LOCK_IX}}));
  EXPECT_EQ(holds(LOCK_S), 2);
  EXPECT_EQ(holds(LOCK_X), 0);
  // The dead node's waiters go too.
  req(1, LOCK_X);
  release_node_glocks(1);
  EXPECT_EQ(waiters(), 1);
  mirror_nid = 0;
  take_posted();
  ret(2, LOCK_S);
  ret(3, LOCK_S);
  ret(3, LOCK_IX);
  EXPECT_EQ(holds(LOCK_S), -1);
}

TEST_F(MasterTest, ServiceThread_SurvivesRaisingHandler) {
  static std::atomic<int> calls{0};
  calls = 0;
  set_gdl_msg_fn(37, [](MsgBuff *) {
    ++calls;
    zm_raise(SYSEX, ERR_ABORT);
  });
  for (int round = 0; round < 2; ++round) {
    MsgBuff *b = make_msg(37, 28);
    b->head.src = 2;
    deliver_glock_msg(b);
  }
  // A request after the errors is still served.
  MsgBuff *b = make_msg(MSG_GLOCK_REQ, MSG_GLOCK_LEN);
  b->head.src = 2;
  msg_set<uint64_t>(b, 24, ID);
  msg_set<int32_t>(b, 32, LOCK_X);
  deliver_glock_msg(b);
  EXPECT_TRUE(wait_for([] { return holds(LOCK_X) == 1; }));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(take_posted(), (PostedV{{2, MSG_GLOCK_GRANT, ID, LOCK_X}}));
  set_gdl_msg_fn(37, nullptr);
  ret(2, LOCK_X);
}

namespace {

// A lock message from `src` through the receive dispatch, as the network
// side hands it on: kinds 27-32 carry id and mode, 33-34 an owner record.
void post_glock(int kind, uint16_t src, uint64_t id, int mode, uint16_t rec_node = 0) {
  bool rec = kind == MSG_GLOCK_OWN || kind == MSG_GLOCK_REL;
  MsgBuff *b = make_msg(kind, rec ? MSG_GLOCK_OWN_LEN : MSG_GLOCK_LEN);
  b->head.src = src;
  b->head.dst = (uint16_t)my_node_id;
  b->head.frag_cnt = 1;
  if (rec) {
    msg_set<uint16_t>(b, 24, rec_node);
    msg_set<uint64_t>(b, 32, id);
    msg_set<int32_t>(b, 40, mode);
  } else {
    msg_set<uint64_t>(b, 24, id);
    msg_set<int32_t>(b, 32, mode);
    msg_set<int32_t>(b, 36, 1);
  }
  msg_handler1(b);
}

struct MasterGroup0 {
  explicit MasterGroup0(MasterGrp g) : saved(masters[0]) { masters[0] = g; }
  ~MasterGroup0() { masters[0] = saved; }
  MasterGrp saved;
};

}  // namespace

TEST_F(MasterTest, ForgedSenders_ChangeNothing) {
  // Nodes 1 (this one), 2 and 3 alive, 4 dead; node 3 holds S on ID at
  // the master. Each message would change a table if it were acted on.
  constexpr uint64_t MARK = ID + 0x100;
  struct Case {
    const char *what;
    int kind;
    uint16_t src;
    uint16_t master;   // acting master of group 0
    int mirror;        // this node's mirror_nid
    uint16_t rec_node;
  } cases[] = {
      {"request from source 0", MSG_GLOCK_REQ, 0, 1, 0, 0},
      {"request from a node not in the table", MSG_GLOCK_REQ, 9, 1, 0, 0},
      {"request from a dead node", MSG_GLOCK_REQ, 4, 1, 0, 0},
      {"request to a node that is not the master", MSG_GLOCK_REQ, 3, 2, 2, 0},
      {"grant from a node that is not the master", MSG_GLOCK_GRANT, 2, 1, 0, 0},
      {"owner record sent to the master", MSG_GLOCK_OWN, 2, 1, 2, 2},
      {"release of node 3's hold sent to the master", MSG_GLOCK_REL, 2, 1, 2, 3},
      {"owner record on the mirror from a non-master", MSG_GLOCK_OWN, 3, 2, 2, 2},
  };
  struct FourNodes {
    FourNodes() {
      for (int i = 0; i < 4; ++i) {
        n[i].id = i + 1;
        n[i].state = i == 3 ? NODE_DEAD : NODE_ALIVE;
      }
      clu_nodes = n;
      max_node_num = 4;
    }
    ~FourNodes() {
      clu_nodes = saved;
      max_node_num = saved_max;
    }
    CluNode n[4]{};
    CluNode *saved = clu_nodes;
    int32_t saved_max = max_node_num;
  } nodes;
  req(3, LOCK_S);
  take_posted();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MasterGroup0 grp({c.master, 0});
    mirror_nid = c.mirror;
    NodeView before = node_view(ID);
    post_glock(c.kind, c.src, ID, LOCK_X, c.rec_node);
    // A message accepted under the same roles, queued after the forged one.
    if (c.master == my_node_id)
      post_glock(MSG_GLOCK_REQ, 2, MARK, LOCK_S);
    else
      post_glock(MSG_GLOCK_OWN, c.master, MARK, LOCK_S, 2);
    ASSERT_TRUE(wait_for([&] { return master_modes(MARK, 2) == 1 << LOCK_S; }));
    // The service thread is done with the roles once its last post (the
    // grant of the mark) has left.
    if (c.master == my_node_id) {
      ASSERT_TRUE(wait_for([] {
        for (const Posted &p : take_posted())
          if (p.kind == MSG_GLOCK_GRANT && p.id == MARK) return true;
        return false;
      }));
    }
    EXPECT_EQ(master_modes(ID, 3), 1 << LOCK_S);
    EXPECT_EQ(master_modes(ID, 2), 0);
    EXPECT_EQ(holds(LOCK_X), 0);
    NodeView after = node_view(ID);
    EXPECT_EQ(std::tie(after.own, after.req, after.revoke), std::tie(before.own, before.req, before.revoke));
    mirror_nid = 0;
    {
      MutexLock g(glock_tab_spin);
      sys_gunlock_i(2, MARK, LOCK_S);
    }
    EXPECT_EQ(master_modes(MARK, 2), -1);
    take_posted();
  }
  ret(3, LOCK_S);
}

namespace {

std::atomic<int> mirror_answer{0};

// A mirror whose table holds node 2 with S and IX on ID + 5 and node 3
// with IS on it, plus a record with a mode that does not exist.
void made_up_mirror(RpcPipe *p) {
  struct Rec {
    uint16_t node;
    uint64_t id;
    int32_t mode;
  };
  for (Rec r : {Rec{2, ID + 5, LOCK_S}, Rec{2, ID + 5, LOCK_IX}, Rec{3, ID + 5, LOCK_IS}, Rec{3, ID + 6, 9}}) {
    rpc_send_val<uint16_t>(p, r.node);
    rpc_send_val<uint64_t>(p, r.id);
    rpc_send_val<int32_t>(p, r.mode);
  }
  rpc_send_val<uint16_t>(p, 0);
  rpc_flush(p);
  mirror_answer = rpc_read_val<uint16_t>(p);
}

}  // namespace

// The restart copy over a pipe to this node: the mirror streams every held
// mode of its table, not the waiters, and keeps the table until the
// restarting node answers; the restarting node takes the records as the
// mirror copies of grants.
TEST_F(MasterTest, RestartCopy_MirrorStreamsHeldModesAndRestarterAppliesThem) {
  init_rpc_system(2047);
  const uint64_t ID2 = ID + 1;
  req(1, LOCK_S);
  req(2, LOCK_IS);
  req(3, LOCK_X);   // waits
  {
    MutexLock g(glock_tab_spin);
    sys_glock_i(2, ID2, LOCK_IX);
  }
  take_posted();
  using Rec = std::tuple<int, uint64_t, int>;
  RpcPipe *p = rpc_begin((uint16_t)my_node_id, RPC_LOAD_GLOCKS);
  rpc_flush(p);
  std::set<Rec> got;
  for (int n = 0; n < 10; ++n) {
    uint16_t node = rpc_read_val<uint16_t>(p);
    if (!node) break;
    uint64_t id = rpc_read_val<uint64_t>(p);
    got.insert(Rec(node, id, rpc_read_val<int32_t>(p)));
  }
  EXPECT_EQ(got, (std::set<Rec>{{1, ID, LOCK_S}, {2, ID, LOCK_IS}, {2, ID2, LOCK_IX}}));
  std::atomic<bool> read_table{false};
  std::thread other([&] {
    (void)glock_item_count();
    read_table = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(read_table.load()) << "the mirror let go of its table before the answer";
  rpc_send_val<uint16_t>(p, 99);
  rpc_flush(p);
  rpc_stop(p);
  other.join();
  EXPECT_TRUE(read_table.load());
  EXPECT_TRUE(take_posted().empty()) << "streaming changes nothing";

  set_rpc_code_fn(RPC_LOAD_GLOCKS, made_up_mirror);
  mirror_answer = 0;
  sync_all_glocks((uint16_t)my_node_id);
  set_rpc_code_fn(RPC_LOAD_GLOCKS, _rpc_load_glocks);
  EXPECT_EQ(mirror_answer.load(), 99);
  {
    MutexLock g(glock_tab_spin);
    GLockItem *it = find_glock_item(ID + 5);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->hold_num[LOCK_S - 1], 1);
    EXPECT_EQ(it->hold_num[LOCK_IX - 1], 1);
    EXPECT_EQ(it->hold_num[LOCK_IS - 1], 1);
    EXPECT_EQ(find_glock_item(ID + 6), nullptr) << "a mode that does not exist is ignored";
  }
  // The copies are held: a request for X from node 1 waits behind them
  // and revokes them.
  {
    MutexLock g(glock_tab_spin);
    sys_glock_i(1, ID + 5, LOCK_X);
  }
  PostedV revs = take_posted();
  EXPECT_EQ(revs, (PostedV{{2, MSG_GLOCK_REVOKE, ID + 5, LOCK_X}, {3, MSG_GLOCK_REVOKE, ID + 5, LOCK_X}}));
  release_node_glocks(1);
  release_node_glocks(2);
  release_node_glocks(3);
  take_posted();
  EXPECT_EQ(glock_item_count(), 0);
}
