// Gstore calls whose acting master is another node, on a made-up node
// table: requests to node 2 are captured and answered in its place. The
// reply entry goes into the cache (newer lsn wins), a cached entry makes
// no call, a master that dies mid-call is replaced by the spare, and
// renew_gstore gives up with a clear error instead of spinning.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gcall_int.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/store/store_drop.h"
#include "tests/cluster/gcapture_env.h"
#include "tests/cluster/gchain_env.h"

namespace {

uint32_t req_u32(const MsgBuff *b, uint32_t off = 0) { return msg_get<uint32_t>(b, MSG_CALL_HEAD_SIZE + off); }

// Group 1 is mastered by node 2 (spare: this node); nodes 1-3 alive.
struct RemoteMaster {
  GcEnv t{1, 3, {1}};
  Captured cap;
  RemoteMaster() {
    init_gcall_system();
    t.cl.grp(1) = {2, 1};
  }
};

TEST(GCall, ReplyEntriesAreCachedAndACachedEntryMakesNoCall) {
  RemoteMaster r;
  GStore sent = gs_entry(201, 5, {{2, 1}, {3, 2}});
  GStore e{};
  bool ok = false;
  std::thread caller([&] {
    CallThdScope s;
    ok = get_gstore(201, e);
  });
  MsgBuff *req = r.cap.next();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->head.dst, 2);
  EXPECT_EQ(call_code(req), RFC_GET_GSTORE);
  EXPECT_EQ(req_u32(req), 201u);
  answer_as(2, req, MSG_RFC_RES, &sent, sizeof sent);
  caller.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(e.lsn, 5u);
  EXPECT_EQ(r.t.entry(201).node_id[1], 3) << "cached";
  // Cached: no call, even though the master may have changed it.
  ASSERT_TRUE(get_gstore(201, e));
  EXPECT_EQ(r.cap.count(), 1u);
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  ZM_OK(get_major_info(201, node, sto, split));
  EXPECT_EQ(node, 2);
  EXPECT_EQ(sto, 100u);
  EXPECT_EQ(r.cap.count(), 1u) << "the major is known: no refresh";

  // reget always asks; an older reply leaves the newer cached entry.
  GStore older = sent;
  older.lsn = 4;
  older.node_id[1] = 0;
  std::thread again([&] {
    CallThdScope s;
    ok = reget_gstore(201, e);
  });
  req = r.cap.next();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(call_code(req), RFC_REGET_GSTORE);
  answer_as(2, req, MSG_RFC_RES, &older, sizeof older);
  again.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(e.lsn, 5u);
  EXPECT_EQ(e.node_id[1], 3);

  // The master knows no such entry: false with a zeroed output.
  GStore none{};
  std::thread miss([&] {
    CallThdScope s;
    ok = get_gstore(204, e);
  });
  req = r.cap.next();
  ASSERT_NE(req, nullptr);
  answer_as(2, req, MSG_RFC_RES, &none, sizeof none);
  miss.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(e.gsto_no, 0u);
}

TEST(GCall, AMasterThatDiesMidCallIsReplacedByTheSpare) {
  RemoteMaster r;
  std::atomic<uint32_t> n{0};
  std::pair<int, int> err{0, 0};
  std::thread caller([&] {
    CallThdScope s;
    try {
      n = create_gstore(5, 1, 0, 0, 0);
    } catch (ZMEx &e) {
      err = {e.level, e.no};
    }
  });
  MsgBuff *req = r.cap.next();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(call_code(req), RFC_CREATE_GSTORE);
  EXPECT_EQ(msg_get<uint64_t>(req, MSG_CALL_HEAD_SIZE), 5u);
  // Node 2 leaves its master role while the call waits; the answer is the
  // death's error.
  deading_num = 1;
  r.t.cl.node(2).flags = r.t.cl.node(2).flags | NODE_STANDBY;
  answer_as(2, req, MSG_RFC_ERR, nullptr, 0, 3, 1125);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(n.load(), 0u) << "waits while the death is being handled";
  deading_num = 0;
  caller.join();
  EXPECT_EQ(err, std::make_pair(0, 0)) << "the caller never sees 1125";
  EXPECT_EQ(n.load(), 201u) << "made by the spare, this node";
  EXPECT_EQ(r.cap.count(), 1u);
}

TEST(GCall, ChainCallsCarryTheirArgumentsAndOtherErrorsPassThrough) {
  RemoteMaster r;
  GStore tail = gs_entry(204, 3, {{2, 1}});
  tail.head_no = 201;
  tail.set_head(false);
  uint32_t got = 0;
  GStore out{};
  std::thread caller([&] {
    CallThdScope s;
    got = append_gstore(201, 202, &out);
  });
  MsgBuff *req = r.cap.next();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(call_code(req), RFC_APPEND_GSTORE);
  EXPECT_EQ(req_u32(req), 201u);
  EXPECT_EQ(req_u32(req, 4), 202u);
  answer_as(2, req, MSG_RFC_RES, &tail, sizeof tail);
  caller.join();
  EXPECT_EQ(got, 204u);
  EXPECT_EQ(out.head_no, 201u);
  EXPECT_EQ(r.t.entry(204).lsn, 3u) << "cached";

  std::pair<int, int> err{0, 0};
  std::thread dropper([&] {
    CallThdScope s;
    try {
      encry_gstores(201, 9);
    } catch (ZMEx &e) {
      err = {e.level, e.no};
    }
  });
  req = r.cap.next();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(call_code(req), RFC_ENCRY_GSTORES);
  EXPECT_EQ(req_u32(req), 201u);
  EXPECT_EQ(req_u32(req, 4), 9u);
  answer_as(2, req, MSG_RFC_ERR, nullptr, 0, 3, 1210);
  dropper.join();
  EXPECT_EQ(err, std::make_pair(3, 1210));
  EXPECT_EQ(r.cap.count(), 2u) << "no retry for other errors";
}

TEST(GCall, RenewGivesUpWhenTheMasterNeverHasTheEntry) {
  RemoteMaster r;
  GStore none{};
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  GStore made = gs_entry(201, 2, {{3, 1}});
  std::atomic<int> give_after{1000};
  std::thread master([&] {
    while (!stop) {
      MsgBuff *req = r.cap.next(20);
      if (!req) continue;
      int k = ++answered;
      const GStore &e = k > give_after ? made : none;
      answer_as(2, req, MSG_RFC_RES, &e, sizeof e);
    }
  });
  std::pair<int, int> err{0, 0};
  try {
    renew_gstore(201);
  } catch (ZMEx &e) {
    err = {e.level, e.no};
  }
  EXPECT_EQ(err, std::make_pair(3, 847));
  EXPECT_EQ(answered.load(), RENEW_GSTO_TRIES);
  // Once the master has it, the entry is taken.
  give_after = answered + 2;
  ZM_OK(renew_gstore(201));
  EXPECT_EQ(r.t.entry(201).node_id[0], 3);
  stop = true;
  master.join();
}

TEST(GCall, LoadPipeStreamsTheChainFromTheGivenNumber) {
  GcEnv t;
  init_gcall_system();
  init_rpc_system(2047);
  uint32_t h = 0, b = 0, c = 0;
  ZM_OK(h = create_gstore(5, 1, 0, 0, 0));
  ZM_OK(b = append_gstore(h, 0));
  ZM_OK(c = append_gstore(h, b));
  int got = 0;
  ZM_OK(got = rpc_fetch_gstores(1, h));
  EXPECT_EQ(got, 3);
  ZM_OK(got = rpc_fetch_gstores(1, b));
  EXPECT_EQ(got, 2);
  ZM_OK(got = rpc_fetch_gstores(1, 300));
  EXPECT_EQ(got, 0) << "a free entry ends the stream at once";
  EXPECT_EQ(t.entry(c).head_no, h);
}

}  // namespace

namespace {

// A request of `code` from node 3 to this node, as the network side hands
// it on; `args` are u32 payload values.
void post_req_from_3(uint16_t code, std::initializer_list<uint32_t> args) {
  MsgBuff *req = alloc_udp_lbuff(0);
  call_head_init(req, MSG_RFC_REQ);
  req->head.src = 3;
  req->head.dst = (uint16_t)my_node_id;
  msg_set<uint16_t>(req, CALL_CODE_OFF, code);
  msg_set<uint64_t>(req, CALL_TOKEN_OFF, 91);
  MsgBuff *w = req;
  for (uint32_t v : args) msg_put_ui4(&w, v);
  call_buff_close(req);
  req->head.frag_cnt = 1;
  msg_handler1(req);
}

}  // namespace

TEST(GCall, RequestsToANodeThatIsNotTheMasterAreRefusedAndChangeNothing) {
  RemoteMaster r;
  GStore held = gs_entry(201, 5, {{2, 1}, {3, 2}});
  cache_set_gstore(held);
  struct Case {
    const char *what;
    uint16_t code;
    std::initializer_list<uint32_t> args;
  } cases[] = {
      {"init", RFC_INIT_GSTORE, {7, 0, 201, 1, 0}},
      {"create", RFC_CREATE_GSTORE, {7, 0, 1, 0, 0, 0}},
      {"append", RFC_APPEND_GSTORE, {201, 0}},
      {"append at once", RFC_APPEND_IMP_GSTORE, {201}},
      {"drop", RFC_DROP_GSTORES, {201}},
      {"truncate", RFC_TRUNC_GSTORES, {201}},
      {"encrypt", RFC_ENCRY_GSTORES, {201, 3}},
      {"get", RFC_GET_GSTORE, {201}},
      {"get again", RFC_REGET_GSTORE, {201}},
      {"store used", RFC_CHECK_STORE_USED, {201, 100}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    post_req_from_3(c.code, c.args);
    MsgBuff *ans = r.cap.next();
    ASSERT_NE(ans, nullptr);
    EXPECT_EQ(ans->head.dst, 3);
    EXPECT_EQ(ans->head.kind, MSG_RFC_ERR);
    EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_NO_OFF), 1125);
    GStore now = r.t.entry(201);
    EXPECT_EQ(memcmp(&now, &held, sizeof now), 0);
  }
}

// A node's start-up check of its loaded copies asks the acting master
// which are still named by their entry: a copy replaced while the node was
// down is dropped, the named one stays. Without the cluster's answers the
// check kept every copy, so a stale copy outlived its replacement.
TEST(GCall, StartUpCheckDropsTheCopiesNoEntryNames) {
  GcEnv t;
  init_gcall_system();
  struct Reset {
    ~Reset() { set_store_clu_if(StoreCluIf{}); }
  } reset;
  static int batch;
  StoreCluIf cif = store_clu_if_now();
  cif.rbc_begin = [] { return (void *)&batch; };
  cif.rbc_add_call = [](void *, int, int, const uint8_t *, int) { ADD_FAILURE() << "the master is this node"; };
  cif.rbc_call_end = [](void *) {};
  set_store_clu_if(cif);

  uint32_t h = 0;
  ZM_OK(h = create_gstore(41, 1, 0, 0, 0));
  const uint32_t named = t.entry(h).store_no[0];
  Store *orphan = nullptr;
  ZM_OK(orphan = create_store(h, 0, STO_MIRROR, 0, 0, 0, -1));
  ASSERT_NE(orphan, nullptr);
  const uint32_t stale = orphan->store_no;
  for (uint32_t n : {named, stale}) get_store(n)->copy_flags |= STO_C_UNCONFIRMED;

  drop_noused_stores();
  EXPECT_TRUE(store_live(named)) << "the copy the entry names";
  EXPECT_FALSE(store_live(stale)) << "a copy of the same gstore no entry names";
}
