// Mounting and node death on the master, over real local stores on node 1
// and nodes 2 and 3 played by the test: their batched calls are answered
// from a table of (node, store) -> (state, LSN), and what they are told
// (mirror lists, the mirror master's entries, duplicate drops) is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "base/mem_ctx.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/gstore/gcopy.h"
#include "cluster/gstore/gdup.h"
#include "cluster/gstore/gmaint.h"
#include "cluster/gstore/gmajor.h"
#include "cluster/gstore/gmstore.h"
#include "cluster/gstore/grepli.h"
#include "cluster/gstore/gsync.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"
#include "storage/heap/stream_sync.h"
#include "storage/heap/heap.h"
#include "cluster/gstore/gmount.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "storage/store/store.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/pclock.h"
#include "common/wait_for.h"
#include "tests/cluster/gchain_env.h"

namespace {

struct Told {
  uint16_t node;
  int id;
  std::vector<uint8_t> arg;
};

struct PeerTab {
  std::mutex mu;
  std::map<std::pair<int, uint32_t>, std::pair<int, uint64_t>> stores;   // (node, store) -> (state, lsn)
  std::vector<Told> told;
  std::vector<Told> calls;                      // single-node calls: node, code, first 8 argument bytes
  std::vector<std::thread> workers;             // answering call 48
  std::vector<int> silent;   // nodes that never answer call 1
  std::map<uint32_t, std::pair<uint8_t, uint32_t>> repl;   // call 46 by target store: (data sent, answer)
};
PeerTab *peers;

// Node `src` answers the batch `req` record by record.
void answer_rbc(int src, const MsgBuff *req) {
  MsgBuff *b = alloc_udp_lbuff(0);
  call_head_init(b, MSG_RBC_RES);
  b->head.src = (uint16_t)src;
  b->head.dst = (uint16_t)my_node_id;
  msg_set<uint32_t>(b, CALL_COUNTER_OFF, call_counter(req));
  msg_set<uint64_t>(b, CALL_TOKEN_OFF, call_token(req));
  int32_t n = msg_get<int32_t>(req, RBC_COUNT_OFF), out = 0;
  const uint8_t *p = req->msg() + MSG_CALL_HEAD_SIZE;
  uint8_t *q = b->msg() + MSG_CALL_HEAD_SIZE;
  for (int i = 0; i < n; ++i) {
    int16_t id;
    uint16_t len;
    memcpy(&id, p, 2);
    memcpy(&len, p + 2, 2);
    const uint8_t *arg = p + 4;
    p += 4 + len;
    uint8_t reply[64] = {};
    memcpy(reply, arg, 16);
    uint16_t m = 16;
    {
      std::lock_guard<std::mutex> g(peers->mu);
      if (id == RBC_GET_LSN) {
        bool mute = false;
        for (int s : peers->silent) mute |= s == src;
        if (mute) continue;
        uint32_t sto;
        memcpy(&sto, arg + 20, 4);
        auto it = peers->stores.find({src, sto});
        int16_t st = it == peers->stores.end() ? STO_LSN_MISSING : (int16_t)it->second.first;
        int64_t lsn = it == peers->stores.end() ? 0 : (int64_t)it->second.second;
        int16_t idx;
        memcpy(&idx, arg + 24, 2);
        memcpy(reply + 16, arg + 16, 4);
        memcpy(reply + 20, &idx, 2);
        memcpy(reply + 22, &st, 2);
        memcpy(reply + 24, &lsn, 8);
        m = 32;
      } else {
        peers->told.push_back({(uint16_t)src, id, std::vector<uint8_t>(arg, arg + len)});
      }
    }
    memcpy(q, &id, 2);
    memcpy(q + 2, &m, 2);
    memcpy(q + 4, reply, m);
    q += 4 + m;
    ++out;
  }
  msg_set<int32_t>(b, RBC_COUNT_OFF, out);
  b->head.len = (uint32_t)(q - b->msg());
  b->head.frag_cnt = 1;
  msg_handler1(b);
}

// Call 42 (a store's LSN) answered from the table; call 46 (replicate)
// as `repl` says for its target store, else with data sent and store
// 700 + its target store; call 45 (hand the major over) done; any other
// call empty.
void answer_rfc(int src, const MsgBuff *req) {
  uint64_t lsn = 0;
  {
    std::lock_guard<std::mutex> g(peers->mu);
    const uint8_t *a = req->msg() + MSG_CALL_HEAD_SIZE;
    peers->calls.push_back({(uint16_t)src, msg_get<uint16_t>(req, 24), std::vector<uint8_t>(a, a + 8)});
  }
  if (msg_get<uint16_t>(req, 24) == 45) {
    uint8_t done = 1;
    return answer_as(src, req, MSG_RFC_RES, &done, 1);
  }
  if (msg_get<uint16_t>(req, 24) == 48) {
    // The node streams its store (one of this process's) to the target
    // over pipe 4, from a thread of its own as its request handler would.
    MsgBuff *c = alloc_udp_lbuff(0);
    memcpy(c->msg(), req->msg(), req->head.len);
    std::lock_guard<std::mutex> g(peers->mu);
    peers->workers.emplace_back([src, c] {
      CallThdScope thd;
      uint8_t built = build_store_dup(msg_get<uint32_t>(c, MSG_CALL_HEAD_SIZE),
                                      msg_get<uint16_t>(c, MSG_CALL_HEAD_SIZE + 4));
      answer_as(src, c, MSG_RFC_RES, &built, 1);
      free_udp_buff(c);
    });
    return;
  }
  if (msg_get<uint16_t>(req, 24) == 46) {
    uint8_t r[5] = {1};
    uint32_t targ = msg_get<uint32_t>(req, MSG_CALL_HEAD_SIZE + 6), no = 700 + targ;
    {
      std::lock_guard<std::mutex> g(peers->mu);
      auto it = peers->repl.find(targ);
      if (it != peers->repl.end()) std::tie(r[0], no) = it->second;
    }
    memcpy(r + 1, &no, 4);
    return answer_as(src, req, MSG_RFC_RES, r, 5);
  }
  if (msg_get<uint16_t>(req, 24) == 42) {
    uint32_t sto = msg_get<uint32_t>(req, MSG_CALL_HEAD_SIZE);
    std::lock_guard<std::mutex> g(peers->mu);
    auto it = peers->stores.find({src, sto});
    if (it != peers->stores.end()) lsn = it->second.second;
  }
  answer_as(src, req, MSG_RFC_RES, &lsn, 8);
}

void repli_wrapped(RpcPipe *p) {
  ensure_worker_sto();
  _rpc_replicate_store(p);
}

// The partner master's side of pipe 5, served from a table: its space
// size and its entries of the group.
struct SyncFeed {
  int32_t want = 0;
  std::vector<GStore> entries;
  std::atomic<int> served{0};
};
SyncFeed *sync_feed;

void sync_feed_wrapped(RpcPipe *p) {
  ensure_worker_sto();
  rpc_read_val<int32_t>(p);
  rpc_send_val<int32_t>(p, sync_feed->want);
  for (const GStore &e : sync_feed->entries) rpc_send(p, &e, (int)sizeof e);
  GStore zero{};
  rpc_send(p, &zero, (int)sizeof zero);
  rpc_flush(p);
  rpc_read_val<int16_t>(p);
  ++sync_feed->served;
}

void dup_wrapped(RpcPipe *p) {
  ensure_worker_sto();
  _build_store_dup(p);
}

int peer_post(uint16_t node, MsgBuff *b) {
  if (b->head.kind == MSG_RBC_REQ) answer_rbc(node, b);
  if (b->head.kind == MSG_RFC_REQ) answer_rfc(node, b);
  free_udp_buff(b);
  return 0;
}

struct GmountTest : ::testing::Test {
  GcEnv env{1, 3, {1, 2, 3}};
  PeerTab tab;
  GmountTest() {
    static bool once = [] {
      init_rbc_system();
      return true;
    }();
    (void)once;
    init_gmount();
    init_rpc_system(2047);
    set_rpc_code_fn(RPC_REPLICATE_STORE, repli_wrapped);
    set_rpc_code_fn(RPC_BUILD_STORE_DUP, dup_wrapped);
    set_rpc_code_fn(RPC_REPLI_MEMORY_STORE, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_replicate_memory_store(p);
    });
    peers = &tab;
    set_udp_net_if({nullptr, peer_post, nullptr});
    // Repairs and migrations take clocks; the clock saves its file before
    // it hands out a block.
    init_pesudo_clock_system();
  }
  ~GmountTest() override {
    for (std::thread &w : tab.workers) w.join();
    set_build_gstore_dup_fn(nullptr);
    close_global_pesudo_clock();
    set_rpc_code_fn(RPC_REPLICATE_STORE, nullptr);
    set_rpc_code_fn(RPC_BUILD_STORE_DUP, nullptr);
    set_rpc_code_fn(RPC_REPLI_MEMORY_STORE, nullptr);
    set_udp_net_if({nullptr, nullptr, nullptr});
    peers = nullptr;
  }

  // A local store of gstore n in `state` holding `lsn`.
  uint32_t local_store(uint32_t n, int state, uint64_t lsn, int type = 0) {
    Store *s = nullptr;
    [&] { ZM_OK(s = create_store(n, type, state, 0, 0, 0, -1)); }();
    if (!s) return 0;
    MutexLock g(store_latch(s->store_no));
    s->lsn = lsn;
    return s->store_no;
  }
  // Every block of store no's chunk written with a pattern of its own.
  static void fill_chunk(uint32_t no) {
    Store *ss = get_store(no);
    for (int b = 0; b < blks_per_chunk(); ++b) {
      Buffer *h = lock_store_buff(ss, b, 2, BUFF_NEW);
      uint8_t *d = blk_bytes(h->data);
      for (int i = BLK_HEAD_SIZE; i < g_blk_size; ++i) d[i] = (uint8_t)(i * 13 + b);
      set_blk_type(h->data, BLK_T_OTHER);
      unlock_buff(h, 1, true);
    }
  }
  // The bodies of all blocks of the two stores' chunks are equal.
  static bool same_blocks(uint32_t a, uint32_t c) {
    for (int b = 0; b < blks_per_chunk(); ++b) {
      Buffer *x = lock_store_buff(get_store(a), b, 1);
      Buffer *y = lock_store_buff(get_store(c), b, 1);
      bool eq = memcmp(blk_bytes(x->data) + BLK_HEAD_SIZE, blk_bytes(y->data) + BLK_HEAD_SIZE,
                       (size_t)(g_blk_size - BLK_HEAD_SIZE)) == 0;
      unlock_buff(y, 1, false);
      unlock_buff(x, 1, false);
      if (!eq) return false;
    }
    return true;
  }
  void peer(int node, uint32_t store, int state, uint64_t lsn) { tab.stores[{node, store}] = {state, lsn}; }
  // A real gstore whose copies are set to (node, store, recorded state).
  GStore entry_with(std::vector<std::tuple<uint16_t, uint32_t, int>> slots, uint32_t n = 0) {
    if (!n) n = gs_chain(1, 77)[0];
    GStore e = env.entry(n);
    for (int i = 0; i < 3; ++i) {
      e.node_id[i] = 0;
      e.store_no[i] = 0;
      e.set_copy_sta(i, 0);
    }
    int i = 0;
    for (auto [node, sto, st] : slots) {
      e.node_id[i] = node;
      e.store_no[i] = sto;
      e.set_copy_sta(i, st);
      ++i;
    }
    e.set_store_num(i);
    cache_set_gstore(e);
    return e;
  }
  std::vector<Told> told(int id) {
    std::lock_guard<std::mutex> g(tab.mu);
    std::vector<Told> v;
    for (const Told &t : tab.told)
      if (t.id == id) v.push_back(t);
    return v;
  }
  // (node, first u32 argument) of every single-node call with `code`.
  std::vector<std::pair<int, uint32_t>> calls(int code) {
    std::lock_guard<std::mutex> g(tab.mu);
    std::vector<std::pair<int, uint32_t>> v;
    for (const Told &t : tab.calls) {
      uint32_t a;
      memcpy(&a, t.arg.data(), 4);
      if (t.id == code) v.emplace_back(t.node, a);
    }
    return v;
  }
  static std::vector<int> states(const GStore &e) { return {e.copy_sta(0), e.copy_sta(1), e.copy_sta(2)}; }
};

}  // namespace

// The choice of the major at mount over copies on nodes 1 (local), 2 and 3.
TEST_F(GmountTest, Mount_ChoosesByLiveStateThenLsnThenCleanNode) {
  struct Case {
    const char *what;
    int rec[3];            // recorded states
    uint64_t lsn[3];       // what the stores report
    int rep[3];            // what the stores say of their state
    uint8_t replayed[3];   // node replayed its redo at this start
    std::vector<int> want;
    bool saved;
  } cases[] = {
      {"in step: nothing changes", {1, 2, 2}, {5, 5, 5}, {1, 2, 2}, {0, 0, 0}, {1, 2, 2}, false},
      {"equal LSNs, clean: the earlier place", {2, 2, 2}, {5, 5, 5}, {2, 2, 2}, {0, 0, 0}, {1, 2, 2}, true},
      {"highest LSN wins over a clean node", {1, 2, 2}, {5, 9, 5}, {1, 2, 2}, {0, 1, 0}, {3, 1, 3}, true},
      {"equal LSNs: the clean node first", {1, 2, 2}, {7, 7, 7}, {1, 2, 2}, {1, 0, 0}, {2, 1, 2}, true},
      {"a failed copy never beats a live one", {3, 2, 2}, {9, 4, 4}, {2, 2, 2}, {0, 0, 0}, {3, 1, 2}, true},
      {"behind the best: failed", {1, 2, 2}, {8, 8, 6}, {1, 2, 2}, {0, 0, 0}, {1, 2, 3}, true},
      {"no live copy: the best failed one", {3, 3, 3}, {2, 6, 6}, {2, 2, 2}, {0, 0, 0}, {3, 1, 2}, true},
  };
  for (const Case &c : cases) {
    for (int i = 0; i < 3; ++i) env.cl.node(i + 1).repair = c.replayed[i];
    GStore tmp = entry_with({});
    uint32_t mine = local_store(tmp.gsto_no, c.rep[0], c.lsn[0]);
    peer(2, 200, c.rep[1], c.lsn[1]);
    peer(3, 300, c.rep[2], c.lsn[2]);
    GStore e = entry_with({{1, mine, c.rec[0]}, {2, 200, c.rec[1]}, {3, 300, c.rec[2]}}, tmp.gsto_no);
    StoLsn t{};
    t.answered = 7;
    for (int i = 0; i < 3; ++i) {
      t.state[i] = (uint8_t)c.rep[i];
      t.lsn[i] = c.lsn[i];
    }
    tab.told.clear();
    RbcCtl batch(true, true);
    GStore m = e;
    ZM_OK(mount_gstore(batch, t, m));
    ZM_OK(rbc_call_end(batch));
    EXPECT_EQ(states(m), c.want) << c.what;
    EXPECT_EQ(m.lsn, e.lsn) << c.what << ": mounting does not raise the lsn";
    EXPECT_EQ(states(env.entry(e.gsto_no)), c.saved ? c.want : states(e)) << c.what;
    EXPECT_EQ(told(RBC_SET_MIRROR).size(), c.saved ? 2u : 0u) << c.what;
    if (c.saved) {
      Store s;
      get_store(mine, s);
      EXPECT_EQ(store_state(&s), c.want[0] == 1 ? STO_MAJOR : c.want[0]) << c.what;
    }
  }
  for (int i = 1; i <= 3; ++i) env.cl.node(i).repair = 0;
}

TEST_F(GmountTest, Mount_MissingCopyDroppedUnansweredLeavesEntry) {
  GStore tmp = entry_with({});
  uint32_t mine = local_store(tmp.gsto_no, STO_MIRROR, 4);
  // Node 2 holds no such store; node 3 is not in service.
  env.cl.node(3).state = NODE_DEAD;
  GStore e = entry_with({{2, 200, GSTO_MAJOR}, {1, mine, GSTO_COPY}, {3, 300, GSTO_COPY}}, tmp.gsto_no);
  testing::internal::CaptureStdout();
  ZM_OK(mount_all_gstores());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Mount all gstore..."), std::string::npos);
  EXPECT_NE(out.find("gstore(" + std::to_string(e.gsto_no) + " copy:0 nid:2 sto:200) not match"), std::string::npos);
  EXPECT_NE(out.find("ok.\r\n"), std::string::npos);
  GStore m = env.entry(e.gsto_no);
  EXPECT_EQ(m.node_id[0], 0);
  EXPECT_EQ(m.store_no[0], 0u);
  EXPECT_EQ(states(m), (std::vector<int>{3, 1, 3}));

  // A copy on a node in service that does not answer: nothing is decided.
  env.cl.node(3).state = NODE_ALIVE;
  tab.silent = {3};
  peer(2, 201, STO_MAJOR, 9);
  GStore f = entry_with({{2, 201, GSTO_COPY}, {3, 301, GSTO_MAJOR}});
  ZM_OK(mount_all_gstores());
  EXPECT_EQ(states(env.entry(f.gsto_no)), states(f));
}

// Node 3 dies; node 1 masters the group, node 2 is its mirror master.
TEST_F(GmountTest, NodeDeath_NewMajorsByLsnMirrorAndDuplicates) {
  mirror_nid = 2;
  // The mirror is told of creations, so it takes saved entries too.
  GStoreRemoteIf rif = gstore_remote_if();
  rif.sync_create_gstore = [](const GStore &, const GStore &) {};
  set_gstore_remote_if(rif);
  GStore ta = entry_with({}), tb = entry_with({}), tc = entry_with({}), td = entry_with({}), te = entry_with({});
  // A: the major on node 1 survives; only node 3's place fails.
  uint32_t a1 = local_store(ta.gsto_no, STO_MAJOR, 10);
  peer(2, 210, STO_MIRROR, 10);
  GStore a = entry_with({{1, a1, GSTO_MAJOR}, {2, 210, GSTO_COPY}, {3, 310, GSTO_COPY}}, ta.gsto_no);
  // B: the major died; node 2's copy is ahead of node 1's.
  uint32_t b1 = local_store(tb.gsto_no, STO_MIRROR, 10);
  peer(2, 220, STO_MIRROR, 12);
  GStore b = entry_with({{3, 320, GSTO_MAJOR}, {1, b1, GSTO_COPY}, {2, 220, GSTO_COPY}}, tb.gsto_no);
  // C: the major died; equal copies, node 1's rebuilt in the open repair.
  uint32_t c1 = local_store(tc.gsto_no, STO_MIRROR, 7);
  peer(2, 230, STO_MIRROR, 7);
  GStore c = entry_with({{3, 330, GSTO_MAJOR}, {1, c1, GSTO_COPY}, {2, 230, GSTO_COPY}}, tc.gsto_no);
  c.rep_flag = 1 << 1;
  cache_set_gstore(c);
  // D: no copy on node 3.
  uint32_t d1 = local_store(td.gsto_no, STO_MAJOR, 3);
  GStore d = entry_with({{1, d1, GSTO_MAJOR}, {2, 240, GSTO_COPY}}, td.gsto_no);
  // E: its major died while nodes 1 and 2 read duplicates of it.
  uint32_t e1 = local_store(te.gsto_no, STO_MIRROR, 5);
  GStore e = entry_with({{3, 350, GSTO_MAJOR}, {1, e1, GSTO_COPY}}, te.gsto_no);
  e.dup_mask = 1ull << 1;
  cache_set_gstore(e);

  env.cl.node(3).state = NODE_DEAD;
  ZM_OK(gstore_on_node_dead(3));
  struct Want {
    uint32_t n;
    std::vector<int> st;
    uint64_t lsn;
  } wants[] = {
      {a.gsto_no, {1, 2, 3}, a.lsn + 1},
      {b.gsto_no, {3, 3, 1}, b.lsn + 1},
      {c.gsto_no, {3, 2, 1}, c.lsn + 1},
      {d.gsto_no, {1, 2, 0}, d.lsn},
      {e.gsto_no, {3, 1, 0}, e.lsn + 1},
  };
  for (const Want &w : wants) {
    GStore m = env.entry(w.n);
    EXPECT_EQ(states(m), w.st) << w.n;
    EXPECT_EQ(m.lsn, w.lsn) << w.n;
  }
  EXPECT_EQ(env.entry(e.gsto_no).dup_mask, 0u);
  // Node 2 was told to drop its duplicate of E (call 3, operation 1).
  bool dropped = false;
  for (const Told &t : told(RBC_DROP_DUP)) {
    uint16_t op;
    uint32_t n;
    memcpy(&op, t.arg.data() + 16, 2);
    memcpy(&n, t.arg.data() + 20, 4);
    dropped |= t.node == 2 && op == 1 && n == e.gsto_no;
  }
  EXPECT_TRUE(dropped);
  // The mirror master got each changed entry; node 2's copies their lists.
  std::vector<uint32_t> mirrored;
  for (const Told &t : told(RBC_SYNC_GSTORE)) {
    GStore g;
    memcpy(&g, t.arg.data() + 16, sizeof g);
    mirrored.push_back(g.gsto_no);
  }
  EXPECT_EQ(mirrored, (std::vector<uint32_t>{a.gsto_no, b.gsto_no, c.gsto_no, e.gsto_no}));
  EXPECT_EQ(told(RBC_SET_MIRROR).size(), 3u) << "node 2's copies of A, B and C";
  Store s;
  get_store(b1, s);
  EXPECT_EQ(store_state(&s), GSTO_FAILED) << "node 1's copy of B is behind";
  get_store(e1, s);
  EXPECT_EQ(store_state(&s), STO_MAJOR);
}

// A node cut off from the majority changes no copy states at a death, nor
// asks anyone: the majority chooses, and the others may be unreachable.
TEST_F(GmountTest, NodeDeath_CutOffNodeLeavesEntriesAndCallsNoOne) {
  GStore tb = entry_with({});
  uint32_t b1 = local_store(tb.gsto_no, STO_MIRROR, 10);
  peer(3, 320, STO_MIRROR, 12);
  GStore b = entry_with({{2, 220, GSTO_MAJOR}, {1, b1, GSTO_COPY}, {3, 320, GSTO_COPY}}, tb.gsto_no);
  env.cl.node(2).state = NODE_DEAD;
  cluster_fault_level.store(1);
  ZM_OK(gstore_on_node_dead(2));
  ZM_OK(check_gstore_on_dead(2));
  cluster_fault_level.store(0);
  GStore m = env.entry(b.gsto_no);
  EXPECT_EQ(states(m), (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(m.lsn, b.lsn);
  EXPECT_TRUE(told(RBC_GET_LSN).empty());
  EXPECT_TRUE(told(RBC_SET_MIRROR).empty());
}

TEST_F(GmountTest, BatchedCalls_GetLsnAndSetMirrorOnTheLocalStore) {
  GStore tmp = entry_with({});
  uint32_t mine = local_store(tmp.gsto_no, STO_MIRROR, 42);
  struct Case {
    uint32_t gsto, store;
    int16_t state;
    int64_t lsn;
  } cases[] = {
      {tmp.gsto_no, mine, STO_MIRROR, 42},
      {tmp.gsto_no + 1, mine, STO_LSN_MISSING, 0},   // another gstore's
      {tmp.gsto_no, 999999, STO_LSN_MISSING, 0},     // no such store
  };
  for (const Case &c : cases) {
    uint8_t arg[32] = {}, reply[RBC_REPLY_MAX] = {};
    memset(arg, 0x11, 16);
    int32_t idx = 2;
    memcpy(arg + 16, &c.gsto, 4);
    memcpy(arg + 20, &c.store, 4);
    memcpy(arg + 24, &idx, 4);
    ASSERT_EQ(on_rbc_get_lsn(2, arg, reply), 32);
    EXPECT_EQ(memcmp(reply, arg, 16), 0);
    int16_t i16, st;
    int64_t lsn;
    memcpy(&i16, reply + 20, 2);
    memcpy(&st, reply + 22, 2);
    memcpy(&lsn, reply + 24, 8);
    EXPECT_EQ(i16, 2);
    EXPECT_EQ(st, c.state) << c.store;
    EXPECT_EQ(lsn, c.lsn) << c.store;
  }
  uint8_t arg[48] = {}, reply[RBC_REPLY_MAX] = {};
  int16_t sta = GSTO_MAJOR | GSTO_COPY << 2;
  uint16_t nodes[3] = {1, 2, 0};
  uint32_t stores[3] = {mine, 77, 0};
  uint64_t mask = 1ull << 2;
  memcpy(arg + 16, &mine, 4);
  memcpy(arg + 20, &sta, 2);
  memcpy(arg + 22, nodes, 6);
  memcpy(arg + 28, stores, 12);
  memcpy(arg + 40, &mask, 8);
  EXPECT_EQ(on_rbc_set_mirror(2, arg, reply), 16);
  Store s;
  get_store(mine, s);
  EXPECT_EQ(store_state(&s), STO_MAJOR);
  EXPECT_EQ(s.mirror_nid1, 2);
  EXPECT_EQ(s.mirror_sto1, 77u);
  EXPECT_EQ(s.dup_mask, mask);
}

TEST_F(GmountTest, CheckGstore_MirrorListMatchesTheEntry) {
  GStore tmp = entry_with({});
  uint32_t mine = local_store(tmp.gsto_no, STO_MAJOR, 1);
  const uint16_t nodes[3] = {1, 2, 0};
  const uint32_t stores[3] = {mine, 88, 0};
  set_store_mirror(mine, GSTO_MAJOR | GSTO_COPY << 2, nodes, stores, 0);
  GStore e = entry_with({{1, mine, GSTO_MAJOR}, {2, 88, GSTO_COPY}}, tmp.gsto_no);
  EXPECT_TRUE(sys_check_gstore(e, mine));
  GStore other = e;
  other.store_no[1] = 89;
  EXPECT_FALSE(sys_check_gstore(other, mine)) << "the list names a store the entry does not";
  GStore more = e;
  more.node_id[2] = 3;
  more.store_no[2] = 90;
  more.set_store_num(3);
  EXPECT_FALSE(sys_check_gstore(more, mine)) << "the entry has a copy the list lacks";

  on_sync_dupli_gstore(e.gsto_no, 0x6);
  EXPECT_EQ(env.entry(e.gsto_no).dup_mask, 0x6u);
}

TEST_F(GmountTest, MajorHandOver_OnlyOnceTheCopyHoldsTheSameLsn) {
  GStore tmp = entry_with({});
  uint32_t s = local_store(tmp.gsto_no, STO_MAJOR, 7);
  peer(2, 250, STO_MIRROR, 7);
  peer(2, 251, STO_MIRROR, 6);
  Store r;
  EXPECT_FALSE(modify_major_state(s, 2, 251)) << "the copy is behind";
  get_store(s, r);
  EXPECT_EQ(store_state(&r), STO_MAJOR);
  EXPECT_FALSE(modify_major_state(999999, 2, 250)) << "no such store";
  EXPECT_TRUE(modify_major_state(s, 2, 250));
  get_store(s, r);
  EXPECT_EQ(store_state(&r), STO_MIRROR);
  // The store locks are given back: another hand-over takes them at once.
  set_store_state(s, STO_MAJOR);
  EXPECT_TRUE(modify_major_state(s, 2, 250));
}

// A hand-over that starts while a writer is inside its transaction waits
// for it to end, whichever lock the writer keeps: heap writers keep the
// store lock and take the change lock per change, index writers the other
// way round. Taking the locks in the wrong order for the store's kind
// would deadlock with the writer's next change until the 5 s wait ran out.
TEST_F(GmountTest, MajorHandOver_WaitsForAWriterMidTransactionOfEitherKind) {
  struct Case {
    const char *kind;
    int type;
    uint64_t kept, change;
    LockT change_mode;
  };
  constexpr int kHeap = 0, kIndex = 1;
  GStore tmp = entry_with({});
  for (const Case &k : {Case{"heap", kHeap, LOCK_KIND_STORE, LOCK_KIND_STORE_INS, LOCK_X},
                        Case{"index", kIndex, LOCK_KIND_STORE_INS, LOCK_KIND_STORE, LOCK_IX}}) {
    SCOPED_TRACE(k.kind);
    const uint32_t s = local_store(tmp.gsto_no, STO_MAJOR, 7, k.type);
    ASSERT_NE(s, 0u);
    peer(2, 250, STO_MIRROR, 7);
    std::atomic<int> phase{0};
    std::atomic<bool> changed{false};
    std::thread writer([&] {
      CallThdScope thd;
      try {
        EXPECT_NE(lock(k.kept | s, LOCK_IX, -1), 0);
        phase = 1;
        // The hand-over has started meanwhile; the writer's next change.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        changed = lock(k.change | s, k.change_mode, -1) != 0;
        unlock(k.change | s, k.change_mode);
        unlock(k.kept | s, LOCK_IX);
      } catch (ZMEx &e) {
        ADD_FAILURE() << "writer's lock raised " << e.no;
      }
    });
    while (phase.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(modify_major_state(s, 2, 250));
    writer.join();
    EXPECT_TRUE(changed);
    Store r;
    get_store(s, r);
    EXPECT_EQ(store_state(&r), STO_MIRROR);
  }
}

// Replication to this node itself through a pipe: the whole chunk, then
// nothing for a copy in step, a new store for a copy with a media error
// or a target of another gstore, and a refusal while the target is still
// starting.
TEST_F(GmountTest, Replicate_WholeChunkThenNothingForACopyInStep) {
  GStore tmp = entry_with({});
  uint32_t src = local_store(tmp.gsto_no, STO_MAJOR, 9);
  fill_chunk(src);
  const int stage = my_proc_stage.load();
  my_proc_stage = 3;
  bool sent = false;
  uint32_t r = replicate_store(src, 1, 0, sent);
  ASSERT_NE(r, 0u);
  EXPECT_NE(r, src);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(same_blocks(src, r));
  Store t;
  get_store(r, t);
  EXPECT_EQ(t.lsn, 9u);
  EXPECT_EQ(t.gsto_no, tmp.gsto_no);
  EXPECT_EQ(store_state(&t), STO_MIRROR);
  Store s;
  get_store(src, s);
  EXPECT_EQ(store_state(&s), STO_MIRROR) << "the source stays a copy until the master's lists";

  EXPECT_EQ(replicate_store(src, 1, r, sent), r);
  EXPECT_FALSE(sent) << "in step: nothing sent";

  {
    MutexLock g(store_latch(r));
    get_store(r)->copy_flags |= STO_C_MEDIA_ERR;
  }
  uint32_t r2 = replicate_store(src, 1, r, sent);
  EXPECT_NE(r2, 0u);
  EXPECT_NE(r2, r) << "a copy with a media error is not reused";
  EXPECT_TRUE(sent);

  // A target naming a store of another gstore gets a new store; the other
  // gstore's store keeps its blocks.
  GStore other = entry_with({});
  ASSERT_NE(other.gsto_no, tmp.gsto_no);
  uint32_t foreign = local_store(other.gsto_no, STO_MIRROR, 4);
  uint32_t r3 = replicate_store(src, 1, foreign, sent);
  EXPECT_NE(r3, 0u);
  EXPECT_NE(r3, foreign) << "a store of another gstore is not reused";
  EXPECT_TRUE(same_blocks(src, r3));
  Store f;
  get_store(foreign, f);
  EXPECT_EQ(f.gsto_no, other.gsto_no);
  EXPECT_EQ(f.lsn, 4u);
  EXPECT_FALSE(same_blocks(src, foreign));

  set_store_state(src, STO_MAJOR);
  my_proc_stage = 2;
  EXPECT_EQ(replicate_store(src, 1, 0, sent), 0u);
  get_store(src, s);
  EXPECT_EQ(store_state(&s), STO_MAJOR) << "a refused replication gives the state back";
  my_proc_stage = stage;
}

// A copy to reuse is rebuilt only once no transaction holds changes on it
// (a prepared proxy in doubt would settle its counts or undo onto the
// rebuilt rows), and a copy at the source's change number is in step only
// with the same row counts (a commit moves them without a change number).
TEST_F(GmountTest, Replicate_CopyRebuiltOnlyWithoutHoldersAndInStepOnlyWithSameCounts) {
  GStore tmp = entry_with({});
  uint32_t src = local_store(tmp.gsto_no, STO_MAJOR, 9);
  auto set_counts = [](uint32_t no, int32_t rows, uint64_t lsn) {
    MutexLock g(store_latch(no));
    get_store(no)->row_num = rows;
    if (lsn) get_store(no)->lsn = lsn;
  };
  auto rows_lsn = [](uint32_t no) {
    Store t;
    get_store(no, t);
    return std::make_pair((int)t.row_num, t.lsn);
  };
  set_counts(src, 5, 0);
  const int stage = my_proc_stage.load();
  my_proc_stage = 3;
  bool sent = false;
  const uint32_t r = replicate_store(src, 1, 0, sent);
  ASSERT_NE(r, 0u);
  EXPECT_EQ(rows_lsn(r), std::make_pair(5, (uint64_t)9));

  // Same change number, a commit's counts missing on the copy.
  set_counts(r, 3, 0);
  EXPECT_EQ(replicate_store(src, 1, r, sent), r);
  EXPECT_TRUE(sent) << "counts differ: the copy is not in step";
  EXPECT_EQ(rows_lsn(r), std::make_pair(5, (uint64_t)9));

  // A transaction holding changes on the copy (the store lock in IX, as
  // every writer keeps it) while the source moved on.
  set_counts(src, 7, 11);
  set_store_state(src, STO_MAJOR);
  std::atomic<int> phase{0};
  std::thread holder([&] {
    CallThdScope thd;
    EXPECT_NE(lock(LOCK_KIND_STORE | r, LOCK_IX, -1), 0);
    phase = 1;
    while (phase.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    unlock(LOCK_KIND_STORE | r, LOCK_IX);
  });
  while (phase.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(replicate_store(src, 1, r, sent), 0u) << "rebuilt beneath a transaction's changes";
  EXPECT_EQ(rows_lsn(r), std::make_pair(5, (uint64_t)9)) << "the held copy was touched";
  Store s;
  get_store(src, s);
  EXPECT_EQ(store_state(&s), STO_MAJOR) << "a refused replication gives the state back";
  phase = 2;
  holder.join();
  EXPECT_EQ(replicate_store(src, 1, r, sent), r);
  EXPECT_TRUE(sent);
  EXPECT_EQ(rows_lsn(r), std::make_pair(7, (uint64_t)11));
  my_proc_stage = stage;
}

// Index writers keep the change lock (not the store lock) until their
// transaction ends: an index image is taken, and an index copy reused,
// only once no transaction holds it, on the source and on the copy alike.
TEST_F(GmountTest, Replicate_IndexImageAndIndexCopyOnlyWithoutHolders) {
  GStore tmp = entry_with({});
  constexpr int kIndex = 1;
  uint32_t src = local_store(tmp.gsto_no, STO_MAJOR, 9, kIndex);
  const int stage = my_proc_stage.load();
  my_proc_stage = 3;
  bool sent = false;
  const uint32_t r = replicate_store(src, 1, 0, sent);
  ASSERT_NE(r, 0u);
  auto lsn_of = [](uint32_t no) {
    Store t;
    get_store(no, t);
    return t.lsn;
  };
  struct Case {
    const char *held;
    bool source;
  };
  uint64_t lsn = 9;
  for (const Case &k : {Case{"the source", true}, Case{"the copy", false}}) {
    SCOPED_TRACE(k.held);
    set_store_state(src, STO_MAJOR);
    {
      MutexLock g(store_latch(src));
      get_store(src)->lsn = ++lsn;
    }
    const uint32_t held = k.source ? src : r;
    std::atomic<int> phase{0};
    std::thread holder([&] {
      CallThdScope thd;
      EXPECT_NE(lock(LOCK_KIND_STORE_INS | held, LOCK_IX, -1), 0);
      phase = 1;
      while (phase.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      unlock(LOCK_KIND_STORE_INS | held, LOCK_IX);
    });
    while (phase.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(replicate_store(src, 1, r, sent), 0u) << "an index image beside a transaction's entries";
    EXPECT_FALSE(sent);
    EXPECT_EQ(lsn_of(r), lsn - 1) << "the copy was touched";
    Store s;
    get_store(src, s);
    EXPECT_EQ(store_state(&s), STO_MAJOR) << "a refused replication gives the state back";
    phase = 2;
    holder.join();
    EXPECT_EQ(replicate_store(src, 1, r, sent), r);
    EXPECT_TRUE(sent);
    EXPECT_EQ(lsn_of(r), lsn);
  }
  my_proc_stage = stage;
}

// The repair of one entry: a failed copy rebuilt from the major on node 2
// into the copy's own store, then the repair completed only once the
// oldest active clock passed its clock, handing the major back to place 1.
TEST_F(GmountTest, Repair_RebuildThenMajorBackToPlaceOneAfterOlderTransactions) {
  GStore tmp = entry_with({});
  uint32_t mine = local_store(tmp.gsto_no, STO_MIRROR, 3);
  GStore e = entry_with({{1, mine, GSTO_FAILED}, {2, 260, GSTO_MAJOR}, {3, 360, GSTO_COPY}}, tmp.gsto_no);
  // A transaction begun before the rebuild, its clock taken from the block
  // of clocks the node holds, past the block's start.
  uint64_t older = 0;
  alloc_pesudo_clock(older, false);
  alloc_pesudo_clock(older, true);
  bool sent = false;
  ZM_OK(EXPECT_TRUE(repair_gstore(e, ~0ull, sent)));
  EXPECT_GT(e.rep_clock, older) << "a transaction older than the rebuild would count as newer";
  EXPECT_TRUE(sent);
  EXPECT_EQ(e.node_id[0], 1);
  EXPECT_EQ(e.store_no[0], 700 + mine) << "the answer of node 2's replication";
  EXPECT_EQ(states(e), (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(e.rep_flag, 1);
  EXPECT_NE(e.rep_clock, 0u);
  GStore saved = env.entry(e.gsto_no);
  EXPECT_EQ(saved.lsn, tmp.lsn + 1);
  EXPECT_EQ(saved.rep_clock, e.rep_clock);

  // A transaction older than the rebuild still runs: nothing changes.
  GStore again = saved;
  ZM_OK(EXPECT_FALSE(repair_gstore(again, saved.rep_clock, sent)));
  ZM_OK(EXPECT_FALSE(repair_gstore(again, older + 1, sent)));
  EXPECT_EQ(states(env.entry(e.gsto_no)), (std::vector<int>{2, 1, 2}));

  // All older ones ended: node 2 hands the major role back to place 1.
  GStore done = saved;
  ZM_OK(EXPECT_TRUE(repair_gstore(done, saved.rep_clock + 1, sent)));
  EXPECT_FALSE(sent);
  EXPECT_EQ(done.rep_clock, 0u);
  EXPECT_EQ(done.rep_flag, 0);
  EXPECT_EQ(states(env.entry(e.gsto_no)), (std::vector<int>{1, 2, 2}));
}

TEST_F(GmountTest, Repair_LostMajorByLsnAndACopyOnADeadNodeMoved) {
  // No major: node 2's copy is ahead of node 1's.
  GStore tmp = entry_with({});
  uint32_t mine = local_store(tmp.gsto_no, STO_MIRROR, 4);
  peer(2, 270, STO_MIRROR, 6);
  GStore e = entry_with({{1, mine, GSTO_COPY}, {2, 270, GSTO_COPY}, {3, 370, GSTO_FAILED}}, tmp.gsto_no);
  bool sent = false;
  ZM_OK(EXPECT_TRUE(repair_gstore(e, ~0ull, sent)));
  EXPECT_EQ(e.copy_sta(1), GSTO_MAJOR);
  EXPECT_EQ(e.copy_sta(0), GSTO_COPY) << "rebuilt from the new major";
  EXPECT_EQ(e.store_no[0], 700 + mine);
  EXPECT_EQ(e.store_no[2], 700 + 370u) << "node 3's failed copy rebuilt in place";

  // Two copies, one on a dead node: rebuilt on the third node.
  env.cl.node(3).state = NODE_DEAD;
  stosrv_rnum = 2;
  GStore t2 = entry_with({});
  GStore f = entry_with({{2, 280, GSTO_MAJOR}, {3, 380, GSTO_FAILED}}, t2.gsto_no);
  ZM_OK(EXPECT_TRUE(repair_gstore(f, ~0ull, sent)));
  EXPECT_EQ(f.node_id[1], 1) << "the only storage node in service without a copy";
  EXPECT_EQ(f.store_no[1], 700u);
  EXPECT_EQ(f.copy_sta(1), GSTO_COPY);
  stosrv_rnum = 3;
}

// Every copy failed with its node: a major is chosen again only once
// every copy's node is back and answers, from a store that says it was in
// step and that no other copy outranks.
TEST_F(GmountTest, Repair_MajorAgainOnceEveryFailedCopyReturned) {
  struct Peer {
    int node;
    uint32_t store;
    int state;   // what the store says of itself; -1: no such store
    uint64_t lsn;
  };
  struct Case {
    const char *what;
    std::vector<Peer> copies;   // recorded state 3 each
    int away;                   // a node not in service, 0 none
    bool changed;
    std::vector<int> want;
  } cases[] = {
      {"the only copy back", {{2, 250, STO_MAJOR, 7}}, 0, true, {1, 0, 0}},
      {"the only copy's node away", {{2, 251, STO_MAJOR, 7}}, 2, false, {3, 0, 0}},
      {"the only copy out of step", {{2, 252, STO_DROPPED, 7}}, 0, false, {3, 0, 0}},
      {"the only copy missing", {{2, 253, -1, 0}}, 0, false, {3, 0, 0}},
      {"both back: the newer serves, the other is rebuilt", {{2, 254, STO_MIRROR, 5}, {3, 354, STO_MAJOR, 9}}, 0, true,
       {2, 1, 0}},
      {"both back in step", {{2, 255, STO_MAJOR, 6}, {3, 355, STO_MIRROR, 6}}, 0, true, {1, 2, 0}},
      {"the newer copy's node away", {{2, 256, STO_MIRROR, 5}, {3, 356, STO_MAJOR, 9}}, 3, false, {3, 3, 0}},
      {"the newer copy out of step", {{2, 257, STO_MIRROR, 5}, {3, 357, STO_DROPPED, 9}}, 0, false, {3, 3, 0}},
  };
  for (const Case &c : cases) {
    std::vector<std::tuple<uint16_t, uint32_t, int>> slots;
    for (const Peer &p : c.copies) {
      if (p.state >= 0) peer(p.node, p.store, p.state, p.lsn);
      slots.emplace_back((uint16_t)p.node, p.store, GSTO_FAILED);
    }
    if (c.away) env.cl.node(c.away).state = NODE_DEAD;
    GStore e = entry_with(slots);
    GStore r = e;
    bool sent = false;
    bool changed = false;
    ZM_OK(changed = repair_gstore(r, ~0ull, sent));
    EXPECT_EQ(changed, c.changed) << c.what;
    GStore saved = env.entry(e.gsto_no);
    EXPECT_EQ(states(saved), c.want) << c.what;
    EXPECT_EQ(saved.lsn, c.changed ? e.lsn + 1 : e.lsn) << c.what;
    for (int i = 0; i < (int)c.copies.size(); ++i)
      if (c.want[i] == GSTO_MAJOR) {
        EXPECT_EQ(saved.store_no[i], c.copies[i].store) << c.what << ": in place";
      }
    if (c.away) env.cl.node(c.away).state = NODE_ALIVE;
  }
}

// Each step of the repair pass leaves its line in the trace: a rebuild
// with the new store number, "nocopy" only when the target was already in
// step (not when the rebuild was refused); a completed repair, with the
// major handed back to place 1 when it moved; an open repair whose major
// is not found.
TEST_F(GmountTest, Repair_PassTracesEachStep) {
  struct Case {
    const char *what;
    int st0, st1;                    // node 2 store 260, node 3 the case's store
    uint64_t rep_clock;
    uint8_t sent;                    // call 46's answer: data sent,
    int store;                       // the new store (-1 node 3's own, 0 refused)
    const char *line;                // %1$d the gstore, %2$d node 3's store, %3$d the new one
  } cases[] = {
      {"rebuilt with data", GSTO_MAJOR, GSTO_FAILED, 0, 1, 900, "Repaire gstore %1$d from(2,260) to(3,%2$d,%3$d) "},
      {"already in step", GSTO_MAJOR, GSTO_FAILED, 0, 0, -1, "Repaire gstore %1$d from(2,260) to(3,%2$d,%2$d) nocopy"},
      {"refused", GSTO_MAJOR, GSTO_FAILED, 0, 0, 0, "Repaire gstore %1$d from(2,260) to(3,%2$d,0) "},
      {"completed, place 1 the major", GSTO_MAJOR, GSTO_COPY, 5, 0, 0, "Clear repaire flag in gstore(%1$d) "},
      {"completed, major handed back", GSTO_COPY, GSTO_MAJOR, 5, 0, 0,
       "Clear repaire flag in gstore(%1$d) and switch major(old copy_no:1)"},
      {"open, no major", GSTO_COPY, GSTO_COPY, 5, 0, 0, "gstore(%1$d) not owner major"},
  };
  uint32_t targ = 360;
  for (const Case &c : cases) {
    ++targ;
    const uint32_t made = c.store < 0 ? targ : (uint32_t)c.store;
    if (c.st1 == GSTO_FAILED) tab.repl[targ] = {c.sent, made};
    GStore e = entry_with({{2, 260, c.st0}, {3, targ, c.st1}});
    e.rep_clock = c.rep_clock;
    bool sent = false;
    ZM_OK(repair_gstore(e, ~0ull, sent));
    char want[160];
    snprintf(want, sizeof want, c.line, (int)e.gsto_no, (int)targ, (int)made);
    const std::string tr = read_file("ZMLOG/TRACE.LOG");
    EXPECT_EQ(count_of(tr, std::string(want) + "\x1e\r\n"), 1u) << c.what << ": " << want << "\n" << tr;
    EXPECT_EQ(count_of(tr, "REPGSTO"), (size_t)(&c - cases + 1)) << c.what << ": one line a case";
  }
}

// A copy rebuilt in the open repair serves only readers whose snapshot is
// not older than the rebuild; older ones read the major.
TEST_F(GmountTest, CopyChoice_RebuiltCopySkippedForOlderSnapshots) {
  GStore tmp = entry_with({});
  uint32_t mine = local_store(tmp.gsto_no, STO_MIRROR, 3);
  GStore e = entry_with({{1, mine, GSTO_COPY}, {2, 290, GSTO_MAJOR}}, tmp.gsto_no);
  e.rep_clock = 5000;
  e.rep_flag = 1;
  cache_set_gstore(e);
  // The thread's transaction as a reader's (no registry in this set-up).
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  const uint8_t was_active = t->active;
  const uint64_t was_clock = t->cmd_clock;
  t->active = 1;
  struct Case {
    uint64_t snap;
    uint16_t node;
  } cases[] = {{4999, 2}, {5000, 1}, {9000, 1}};
  for (const Case &c : cases) {
    t->cmd_clock = c.snap;
    uint16_t node = 0;
    uint32_t sto = 0;
    ZM_OK(get_copy_info2(e.gsto_no, node, sto, 1));
    EXPECT_EQ(node, c.node) << c.snap;
    EXPECT_EQ(sto, c.node == 1 ? mine : 290u) << c.snap;
  }
  // Once the repair is complete the copy serves every snapshot.
  e.rep_clock = 0;
  e.rep_flag = 0;
  cache_set_gstore(e);
  t->cmd_clock = 10;
  uint16_t node = 0;
  uint32_t sto = 0;
  ZM_OK(get_copy_info2(e.gsto_no, node, sto, 1));
  EXPECT_EQ(node, 1);
  t->active = was_active;
  t->cmd_clock = was_clock;
}

// Migration of one copy place: a copy moved to node 3 filled from the
// major, and a major moved with its role passing at once to a copy in step.
TEST_F(GmountTest, Migrate_CopyAndMajorPlacesToAnotherNode) {
  GStore tmp = entry_with({});
  uint32_t mine = local_store(tmp.gsto_no, STO_MIRROR, 5);
  GStore e = entry_with({{1, mine, GSTO_COPY}, {2, 295, GSTO_MAJOR}}, tmp.gsto_no);
  ZM_OK(EXPECT_TRUE(migrate_gstore(e, 0, 3, false)));
  EXPECT_EQ(e.node_id[0], 3);
  EXPECT_EQ(e.store_no[0], 700u) << "node 2 filled a new store there";
  EXPECT_EQ(states(e), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(e.rep_flag, 1);
  EXPECT_NE(e.rep_clock, 0u);
  EXPECT_EQ(env.entry(e.gsto_no).node_id[0], 3) << "saved";
  Store s;
  get_store(mine, s);
  EXPECT_NE(s.store_flags & STO_F_DELAY, 0) << "the old copy is dropped later";

  GStore t2 = entry_with({});
  uint32_t copy = local_store(t2.gsto_no, STO_MIRROR, 5);
  GStore f = entry_with({{2, 296, GSTO_MAJOR}, {1, copy, GSTO_COPY}}, t2.gsto_no);
  ZM_OK(EXPECT_TRUE(migrate_gstore(f, 0, 3, true)));
  EXPECT_EQ(f.node_id[0], 3);
  EXPECT_EQ(states(f), (std::vector<int>{2, 1, 0})) << "the copy in step took the major role";
  EXPECT_EQ(f.rep_flag, 1);

  // Nothing to move to: a node not in service, or a major without a copy in step.
  env.cl.node(3).state = NODE_DEAD;
  GStore g = env.entry(f.gsto_no);
  EXPECT_FALSE(migrate_gstore(g, 1, 3, false));
  env.cl.node(3).state = NODE_ALIVE;
  GStore t3 = entry_with({});
  GStore h = entry_with({{2, 297, GSTO_MAJOR}}, t3.gsto_no);
  EXPECT_FALSE(migrate_gstore(h, 0, 3, true));
}

// A copy moved to a node that reads the gstore through a read duplicate:
// the duplicate, which that node's readers prefer and which no sync reaches
// once the node's bit leaves the mask, is dropped there.
TEST_F(GmountTest, Migrate_TargetsReadDuplicateDropped) {
  GStore tmp = entry_with({});
  GStore e = entry_with({{2, 295, GSTO_MAJOR}, {3, 401, GSTO_COPY}}, tmp.gsto_no);
  e.dup_mask = 0x1;                            // node 1 reads through a duplicate
  cache_set_gstore(e);
  Store *d = nullptr;
  ZM_OK(d = create_tmp_store(e.gsto_no, 0, 0, 0, 0, -1));
  ASSERT_NE(d, nullptr);
  const uint32_t dup = d->store_no;
  ASSERT_TRUE(cache_set_dup_sto_no(e.gsto_no, dup));
  ZM_OK(EXPECT_TRUE(migrate_gstore(e, 1, 1, false)));
  EXPECT_EQ(e.node_id[1], 1);
  EXPECT_EQ(e.store_no[1], 700u);
  EXPECT_EQ(e.dup_mask, 0u);
  EXPECT_EQ(get_cache_store_no(e.gsto_no), 0u) << "the duplicate is dropped";
  Store s;
  get_store(dup, s);
  EXPECT_EQ(store_state(&s), STO_FREE) << "and its store with it";
  uint16_t node = 0;
  uint32_t sto = 0;
  ZM_OK(get_copy_info2(e.gsto_no, node, sto, 1));
  EXPECT_EQ(std::make_pair(node, sto), std::make_pair((uint16_t)1, 700u)) << "the moved copy is read";

  // On another node: call 50 asks it to drop its duplicate; nobody was
  // asked for the local one.
  GStore t2 = entry_with({});
  uint32_t mine = local_store(t2.gsto_no, STO_MIRROR, 5);
  GStore f = entry_with({{2, 296, GSTO_MAJOR}, {1, mine, GSTO_COPY}}, t2.gsto_no);
  f.dup_mask = 0x4;                            // node 3
  cache_set_gstore(f);
  ZM_OK(EXPECT_TRUE(migrate_gstore(f, 1, 3, false)));
  EXPECT_EQ(f.dup_mask, 0u);
  EXPECT_EQ(env.entry(f.gsto_no).dup_mask, 0u);
  EXPECT_EQ(calls(50), (std::vector<std::pair<int, uint32_t>>{{3, f.gsto_no}}));
}

// A reader's request for a read duplicate: queued by the copy choice in
// read mode 3, built by this master through the major's node (call 48),
// which streams the store over pipe 4 into a temporary store here; the
// entry's mask, the major store's mask and the cached dup_sto_no all name
// it and readers take it. Asked once only; a node holding a copy needs
// none; a node not mastering the group asks the master (call 31).
TEST_F(GmountTest, ReadDuplicate_BuiltForAReaderOverPipeFour) {
  init_gdup();
  GStore tmp = entry_with({});
  const uint32_t src = local_store(tmp.gsto_no, STO_MAJOR, 9);   // node 2's store, played here
  fill_chunk(src);
  {
    MutexLock g(store_latch(src));
    get_store(src)->row_num = 17;
    get_store(src)->hot_blk_no = (int16_t)(blks_per_chunk() - 1);
  }
  GStore e = entry_with({{2, src, GSTO_MAJOR}}, tmp.gsto_no);
  const int stage = my_proc_stage.load();
  my_proc_stage = 3;
  uint16_t node = 0;
  uint32_t sto = 0;
  ZM_OK(get_copy_info2(e.gsto_no, node, sto, 3));
  EXPECT_EQ(std::make_pair(node, sto), std::make_pair((uint16_t)2, src)) << "the major, until it is built";
  ZM_OK(process_gstore_dup());
  for (std::thread &w : tab.workers) w.join();
  tab.workers.clear();
  EXPECT_EQ(calls(48), (std::vector<std::pair<int, uint32_t>>{{2, src}}));
  const uint32_t dup = get_cache_store_no(e.gsto_no);
  ASSERT_GE(dup, 0xC0000000u) << "a temporary store here";
  EXPECT_EQ(env.entry(e.gsto_no).dup_mask, 0x1u);
  Store s, d;
  get_store(src, s);
  get_store(dup, d);
  EXPECT_EQ(s.dup_mask, 0x1u) << "every later change of the major reaches node 1";
  EXPECT_EQ(d.gsto_no, e.gsto_no);
  EXPECT_EQ(d.row_num, 17);
  EXPECT_EQ(d.lsn, 9u);
  EXPECT_TRUE(same_blocks(src, dup));
  ZM_OK(get_copy_info2(e.gsto_no, node, sto, 3));
  EXPECT_EQ(std::make_pair(node, sto), std::make_pair((uint16_t)1, dup));
  ZM_OK(process_gstore_dup());
  int r = -1;
  ZM_OK(r = sys_build_gstore_dup(e.gsto_no, 1));
  EXPECT_EQ(r, 0) << "built already";
  GStore t2 = entry_with({});
  GStore f = entry_with({{2, 296, GSTO_MAJOR}, {1, 12, GSTO_COPY}}, t2.gsto_no);
  ZM_OK(r = sys_build_gstore_dup(f.gsto_no, 1));
  EXPECT_EQ(r, 0) << "node 1 reads its own copy";
  EXPECT_EQ(calls(48).size(), 1u) << "the major's node was asked once";

  GStore t3 = entry_with({});
  env.cl.grp(1) = {2, 0};
  build_gstore_dup(t3.gsto_no);
  build_gstore_dup(t3.gsto_no);
  ZM_OK(process_gstore_dup());
  env.cl.grp(1) = {1, 0};
  std::vector<std::tuple<int, uint32_t, uint16_t>> asked;
  for (const Told &c : tab.calls) {
    if (c.id != 31) continue;
    uint32_t n;
    uint16_t x;
    memcpy(&n, c.arg.data(), 4);
    memcpy(&x, c.arg.data() + 4, 2);
    asked.emplace_back(c.node, n, x);
  }
  EXPECT_EQ(asked, (std::vector<std::tuple<int, uint32_t, uint16_t>>{{2, t3.gsto_no, 1}}))
      << "one request to the master for this node";
  my_proc_stage = stage;
}

// A read duplicate: this node's temporary copy named by the cached entry,
// dropped by batched call 3 operation 1 and then no longer chosen.
TEST_F(GmountTest, ReadDuplicate_DroppedByBatchedCallThree) {
  GStore tmp = entry_with({});
  GStore e = entry_with({{2, 298, GSTO_MAJOR}}, tmp.gsto_no);
  Store *d = nullptr;
  ZM_OK(d = create_tmp_store(e.gsto_no, 0, 0, 0, 0, -1));
  ASSERT_NE(d, nullptr);
  const uint32_t dup = d->store_no;
  ASSERT_TRUE(cache_set_dup_sto_no(e.gsto_no, dup));
  uint16_t node = 0;
  uint32_t sto = 0;
  ZM_OK(get_copy_info2(e.gsto_no, node, sto, 1));
  EXPECT_EQ(node, 1);
  EXPECT_EQ(sto, dup) << "a reader prefers its duplicate";
  cache_set_gstore(env.entry(e.gsto_no));
  EXPECT_EQ(get_cache_store_no(e.gsto_no), dup) << "entry writes keep the duplicate";

  uint8_t arg[24] = {}, reply[RBC_REPLY_MAX] = {};
  uint16_t op = 1;
  memcpy(arg + 16, &op, 2);
  memcpy(arg + 20, &e.gsto_no, 4);
  EXPECT_EQ(on_rbc_drop_dup(2, arg, reply), 16);
  EXPECT_EQ(get_cache_store_no(e.gsto_no), 0u);
  ZM_OK(get_copy_info2(e.gsto_no, node, sto, 1));
  EXPECT_EQ(node, 2);
  EXPECT_EQ(sto, 298u);
}

// A chain's duplicates dropped by its master: this node's own dropped here,
// the others told (call 3 operation 1), the majors' masks cleared (here, or
// operation 2 with node 0); every entry's mask 0. Removing one node's
// duplicate clears its bits only and says whether the major's store exists.
TEST_F(GmountTest, ReadDuplicates_ChainDroppedAndOneRemoved) {
  std::vector<uint32_t> ch = gs_chain(2, 91);
  const uint32_t m1 = local_store(ch[0], STO_MAJOR, 1);
  const uint16_t nodes[3] = {1, 0, 0};
  const uint32_t stores[3] = {m1, 0, 0};
  set_store_mirror(m1, GSTO_MAJOR, nodes, stores, 0x2);
  GStore h = entry_with({{1, m1, GSTO_MAJOR}}, ch[0]);
  h.dup_mask = 0x2;                            // node 2 reads the head
  cache_set_gstore(h);
  GStore t = entry_with({{2, 260, GSTO_MAJOR}}, ch[1]);
  t.dup_mask = 0x5;                            // nodes 1 and 3 read the tail
  cache_set_gstore(t);
  Store *d = nullptr;
  ZM_OK(d = create_tmp_store(t.gsto_no, 0, 0, 0, 0, -1));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(cache_set_dup_sto_no(t.gsto_no, d->store_no));

  ZM_OK(sys_drop_gstores_dups(ch[0]));
  EXPECT_EQ(env.entry(ch[0]).dup_mask, 0u);
  EXPECT_EQ(env.entry(ch[1]).dup_mask, 0u);
  EXPECT_EQ(get_cache_store_no(t.gsto_no), 0u) << "this node's duplicate dropped";
  Store s;
  get_store(m1, s);
  EXPECT_EQ(s.dup_mask, 0u);
  std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint32_t>> got, want = {
      {2, 1, 0, ch[0]}, {2, 2, 0, 260}, {3, 1, 0, ch[1]}};
  for (const Told &c : told(RBC_DROP_DUP)) {
    uint16_t op, x;
    uint32_t n;
    memcpy(&op, c.arg.data() + 16, 2);
    memcpy(&x, c.arg.data() + 18, 2);
    memcpy(&n, c.arg.data() + 20, 4);
    got.emplace_back(c.node, op, x, n);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  set_store_mirror(m1, GSTO_MAJOR, nodes, stores, 0x6);
  h = env.entry(ch[0]);
  h.dup_mask = 0x6;
  cache_set_gstore(h);
  int r = -1;
  ZM_OK(r = sys_remove_gstore_dup(ch[0], 4));
  EXPECT_EQ(r, 0) << "node 4 has no duplicate";
  ZM_OK(r = sys_remove_gstore_dup(ch[0], 3));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(env.entry(ch[0]).dup_mask, 0x2u);
  get_store(m1, s);
  EXPECT_EQ(s.dup_mask, 0x2u);
}

// A memory store written into a copy over pipe 45 (to this node itself):
// taken from the major's node into a store of the gstore, refused when the
// cache names another node as the major's.
TEST_F(GmountTest, MemoryStore_AcceptedOnlyFromTheMajorsNode) {
  GStore tmp = entry_with({});
  uint32_t major = local_store(tmp.gsto_no, STO_MAJOR, 2);
  uint32_t copy = local_store(tmp.gsto_no, STO_MIRROR, 2);
  GStore e = entry_with({{1, major, GSTO_MAJOR}, {1, copy, GSTO_COPY}}, tmp.gsto_no);
  std::vector<uint8_t> blks((size_t)g_blk_size, 0);
  MStore m{};
  m.store_no = major;
  m.last_blk = 0;
  m.row_num = 7;
  m.lsn = 11;
  m.blks = blks.data();
  EXPECT_EQ(replicate_memory_store(&m, e.gsto_no, 1, copy), copy);
  Store s;
  get_store(copy, s);
  EXPECT_EQ(s.row_num, 7);
  EXPECT_EQ(s.lsn, 11u);
  EXPECT_EQ(s.hot_blk_no, 0);

  GStore other = entry_with({{2, 299, GSTO_MAJOR}, {1, copy, GSTO_COPY}}, tmp.gsto_no);
  m.lsn = 12;
  EXPECT_EQ(replicate_memory_store(&m, other.gsto_no, 1, copy), 0u) << "not from the major's node";
  EXPECT_EQ(replicate_memory_store(&m, other.gsto_no + 1, 1, copy), 0u) << "not a store of that gstore";
  get_store(copy, s);
  EXPECT_EQ(s.lsn, 11u);
}

// The image's write into the data file fails: locally 329 at level 3,
// over pipe 45 an answer 0, and in both the copy keeps its counters. A
// stream-sync task whose write raised or answered 0 counts as done and
// failed; one that wrote, as done only.
std::atomic<size_t> fail_write_len{0};
ssize_t failing_image_write(int fd, const void *buf, size_t n, off_t off) {
  if (n == fail_write_len.load(std::memory_order_acquire)) {
    errno = EIO;
    return -1;
  }
  return sys_file_ops.pwrite(fd, buf, n, off);
}

TEST_F(GmountTest, MemoryStore_FailedWriteKeepsTheCopysCountsAndTheSyncCountsItFailed) {
  GStore tmp = entry_with({});
  uint32_t major = local_store(tmp.gsto_no, STO_MAJOR, 2);
  uint32_t copy = local_store(tmp.gsto_no, STO_MIRROR, 2);
  GStore e = entry_with({{1, major, GSTO_MAJOR}, {1, copy, GSTO_COPY}}, tmp.gsto_no);
  std::vector<uint8_t> blks((size_t)g_blk_size * 3, 0);
  SyncBuf buf;
  MStore &m = buf.mstore;
  m.store_no = major;
  m.last_blk = 2;
  m.row_num = 7;
  m.lsn = 11;
  m.blks = blks.data();
  Store before;
  get_store(copy, before);
  fail_write_len = blks.size();
  file_ops.pwrite = failing_image_write;
  struct Restore {
    ~Restore() {
      file_ops.pwrite = sys_file_ops.pwrite;
      set_mstore_write_if(MStoreWriteIf{});
    }
  } restore;
  int level = 0, no = 0;
  try {
    repli_local_memory_store(&m, e.gsto_no, copy);
  } catch (ZMEx &x) {
    level = x.level;
    no = x.no;
    clear_error();
  }
  EXPECT_EQ(no, 329);
  EXPECT_EQ(level, ERROR);
  const int ends = rpc_pipe_num();
  EXPECT_EQ(replicate_memory_store(&m, e.gsto_no, 1, copy), 0u) << "the receiver's failed write";
  EXPECT_TRUE(wait_for([&] { return rpc_pipe_num() == ends; }, 5000)) << "the caller's end released too";
  Store s;
  get_store(copy, s);
  EXPECT_EQ(s.row_num, before.row_num);
  EXPECT_EQ(s.lsn, before.lsn);
  EXPECT_EQ(s.hot_blk_no, before.hot_blk_no);

  set_mstore_write_if(MStoreWriteIf{repli_local_memory_store, replicate_memory_store});
  auto sync = [&](uint32_t targ) {
    auto *ss = (StreamSync *)mc_alloc0(curr_mem(), (uint32_t)sizeof(StreamSync));
    *ss = StreamSync{&buf, e.gsto_no, 1, targ};
    do_stream_sync(ss);
    int32_t done = 0, failed = 0;
    sync_counts(&buf, done, failed);
    return std::make_pair(done, failed);
  };
  EXPECT_EQ(sync(copy), std::make_pair(1, 1)) << "the write raised";
  EXPECT_EQ(sync(major + copy + 100), std::make_pair(2, 2)) << "no such store: answered 0";
  file_ops.pwrite = sys_file_ops.pwrite;
  EXPECT_EQ(sync(copy), std::make_pair(3, 2)) << "written";
  get_store(copy, s);
  EXPECT_EQ(s.row_num, 7);
  EXPECT_EQ(s.lsn, 11u);
  EXPECT_EQ(s.hot_blk_no, 2);
}

// A master's area brought up to date from its partner at start: after a
// redo replay (mode 1) an entry older than the cached one is kept, a newer
// one taken; on joining a running cluster (mode 2) the partner's entries
// win. The space grows to the partner's size first; a partner out of
// service is not asked.
TEST_F(GmountTest, SyncAll_ReplayKeepsNewerEntriesJoinTakesThePartners) {
  SyncFeed feed;
  sync_feed = &feed;
  set_rpc_code_fn(RPC_SYNC_GSTORES, sync_feed_wrapped);
  struct Reset {
    ~Reset() {
      set_rpc_code_fn(RPC_SYNC_GSTORES, nullptr);
      sync_feed = nullptr;
    }
  } reset;
  Tablespace *ts = all_spaces[1].load();
  ASSERT_NE(ts, nullptr);
  auto cached = [&](uint64_t lsn, uint16_t node) {
    GStore e = entry_with({{1, 40, GSTO_MAJOR}, {2, 41, GSTO_COPY}});
    e.lsn = lsn;
    e.node_id[1] = node;
    cache_set_gstore(e);
    return e;
  };
  struct Case {
    int mode;
    uint64_t mine, theirs;
    bool taken;
  } cases[] = {{1, 5, 3, false}, {1, 5, 7, true}, {1, 5, 5, true}, {2, 5, 3, true}, {2, 5, 7, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE("mode " + std::to_string(k.mode) + ", cached LSN " + std::to_string(k.mine) + ", partner's " +
                 std::to_string(k.theirs));
    GStore e = cached(k.mine, 2);
    GStore p = e;
    p.lsn = k.theirs;
    p.node_id[1] = 3;
    p.store_no[1] = 77;
    feed.entries = {p};
    feed.want = ts->total_chunks.load();
    ZM_OK(sync_all_gstores(1, k.mode));
    GStore got = env.entry(e.gsto_no);
    EXPECT_EQ(got.node_id[1], k.taken ? 3 : 2);
    EXPECT_EQ(got.lsn, k.taken ? k.theirs : k.mine);
  }
  EXPECT_EQ(feed.served.load(), (int)std::size(cases));

  const int32_t size = ts->total_chunks.load();
  feed.entries.clear();
  feed.want = size + 1;
  ZM_OK(sync_all_gstores(1, 2));
  EXPECT_GE(ts->total_chunks.load(), size + 1) << "grown to the partner's size";

  env.cl.node(1).state = NODE_DEAD;
  ZM_OK(sync_all_gstores(1, 2));
  env.cl.node(1).state = NODE_ALIVE;
  EXPECT_EQ(feed.served.load(), (int)std::size(cases) + 1) << "a partner out of service is not asked";
}

TEST_F(GmountTest, SelectTarget_ShortNodeWithoutACopyInRotation) {
  MigrateCtl ctl[3] = {};
  ctl[1].store_excess = -2;
  ctl[2].store_excess = -1;
  ctl[2].major_excess = -1;
  const uint16_t list[] = {2, 3};
  GStore e = gs_entry(900, 1, {{1, GSTO_MAJOR}});
  int rot = 0;
  EXPECT_EQ(select_targ_nid(ctl, 1, false, e, list, 2, &rot), 2);
  EXPECT_EQ(rot, 1);
  EXPECT_EQ(select_targ_nid(ctl, 1, false, e, list, 2, &rot), 3) << "the rotation moved past node 2";
  EXPECT_EQ(select_targ_nid(ctl, 1, true, e, list, 2, &rot), 3) << "only node 3 is short of majors";
  GStore both = gs_entry(901, 1, {{1, GSTO_MAJOR}, {3, GSTO_COPY}});
  rot = 0;
  EXPECT_EQ(select_targ_nid(ctl, 1, true, both, list, 2, &rot), 0) << "node 3 holds a copy";
}
