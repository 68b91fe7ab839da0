// Piece notices between nodes on a made-up three-node cluster: a split
// notice goes to the table's listeners other than this node (code 35,
// its fields in order); received for a table this node neither caches nor
// opens it is answered and changes nothing; a descriptor whose length
// field disagrees with its run is refused (570). The index-build notices
// refuse a list naming a node out of service before sending anything. The
// bitmap, full-text and R-tree split notices (34, 36, 37) carry their own
// descriptors, each checked against its run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/core/cata_hash.h"
#include "catalog/listen/listener.h"
#include "catalog/table/bt_split_call.h"
#include "catalog/table/idx_notice_call.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "tests/cluster/call_env.h"

namespace {

struct NoticeEnv {
  NoticeEnv() {
    ensure_call_env();
    static bool cache = (init_catalog_cache(1024), true);   // the cached and opening tables
    (void)cache;
    init_listener_mgr(1024);
    init_bt_split_calls();
    init_idx_notice_calls();
  }
  CallThdScope thd;
  ThreeNodes net;
};

// A descriptor of one raw key "k" for global store g.
std::vector<uint8_t> desc_of(uint32_t g) {
  std::vector<uint8_t> d(6 + 2 + 1);
  memcpy(d.data(), &g, 4);
  int16_t len = (int16_t)d.size(), off = 8;
  memcpy(d.data() + 4, &len, 2);
  memcpy(d.data() + 6, &off, 2);
  d[8] = 'k';
  return d;
}

GStore entry(uint32_t g) {
  GStore e{};
  e.gsto_no = g;
  e.lsn = 1;
  return e;
}

// The split notice as node 1 would receive it, served by this node.
void send_split_to_self(const std::vector<uint8_t> &desc, int code = RMC_NOTIFY_BTLET_SPLIT) {
  uint16_t self = (uint16_t)my_node_id;
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(&self, 1, &ctl);
  MsgHold hold(req);
  MsgBuff *w = req;
  for (int32_t v : {5, 77, 3, 0}) msg_put_i4(&w, v);
  msg_put_ui4(&w, 300);
  msg_put_data(&w, desc.data(), (uint32_t)desc.size());
  GStore a = entry(300), b = entry(301);
  msg_put_data(&w, &a, sizeof a);
  msg_put_data(&w, &b, sizeof b);
  rmc_call(ctl, (uint16_t)code, hold.release(), nullptr, 0, 0);
}

// Descriptors of the other kinds: a bitmap piece's (the B-tree layout), an
// ftlet's (u32 store, u16 word length, the word), an rtlet's (40 bytes).
std::vector<uint8_t> ft_desc_of(uint32_t g, const std::string &w) {
  std::vector<uint8_t> d(6 + w.size());
  memcpy(d.data(), &g, 4);
  uint16_t n = (uint16_t)w.size();
  memcpy(d.data() + 4, &n, 2);
  memcpy(d.data() + 6, w.data(), w.size());
  return d;
}
std::vector<uint8_t> rt_desc_of(uint32_t g) {
  std::vector<uint8_t> d(40, 0);
  memcpy(d.data(), &g, 4);
  return d;
}

}  // namespace

TEST(BtSplitCallTest, SplitNoticeToListeners_AndReceivedForATableNotHere) {
  NoticeEnv env;
  sys_reg_listener(2, 5, 77);
  sys_reg_listener((uint16_t)my_node_id, 5, 77);
  std::vector<uint8_t> d = desc_of(301);
  std::thread sender([&] {
    CallThdScope t;
    rnt_split_btlet(5, 77, 3, 0, 300, d.data(), entry(300), entry(301));
  });
  ASSERT_TRUE(wait_until([&] { return env.net.sent_count() == 1; }));
  MsgBuff *req = env.net.sent_to(2);
  ASSERT_NE(req, nullptr) << "the listener other than this node";
  EXPECT_EQ(call_code(req), RMC_NOTIFY_BTLET_SPLIT);
  set_call_cursor(req, 0);
  for (int32_t want : {5, 77, 3, 0}) EXPECT_EQ(msg_get_i4(req), want);
  EXPECT_EQ(msg_get_ui4(req), 300u);
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  EXPECT_EQ(std::vector<uint8_t>(p, p + n), d);
  msg_get_data(req, &n);
  EXPECT_EQ(n, sizeof(GStore));
  answer_as(2, req, MSG_RMC_RES);
  sender.join();

  EXPECT_EQ(CALL_ERR(send_split_to_self(d)), CallErr(0, 0)) << "not cached, not opening: nothing to do";
  std::vector<uint8_t> bad = d;
  int16_t wrong = (int16_t)(bad.size() + 3);
  memcpy(bad.data() + 4, &wrong, 2);
  EXPECT_EQ(CALL_ERR(send_split_to_self(bad)), CallErr(3, 570));
}

TEST(BtSplitCallTest, IndexBuildNoticesRefuseANodeOutOfService) {
  NoticeEnv env;
  env.net.set_state(3, NODE_DEAD);
  std::vector<uint16_t> nodes = {2, 3};
  EXPECT_EQ(CALL_ERR(rmc_set_index_valid(nodes, 5, 77, 3, true)), CallErr(3, 1125));
  EXPECT_EQ(CALL_ERR(rmc_nlock_open_table(nodes, 5, 77, 3, false)), CallErr(3, 1125));
  EXPECT_EQ(env.net.sent_count(), 0u) << "nothing sent";
}

// Each kind's split notice goes by its own code with its descriptor as it
// is; received for a table not here it is answered; a run that disagrees
// with the descriptor's own length is refused.
TEST(BtSplitCallTest, SplitNoticesOfTheOtherKinds) {
  NoticeEnv env;
  sys_reg_listener(2, 5, 77);
  struct Case {
    const char *what;
    LetKind kind;
    int code;
    std::vector<uint8_t> desc, bad;
  } cases[] = {
      {"bitmap", LET_BMP, RMC_NOTIFY_BMPLET_SPLIT, desc_of(301), {}},
      {"full text", LET_FT, RMC_NOTIFY_FTLET_SPLIT, ft_desc_of(301, "WORD"), {}},
      {"r-tree", LET_RT, RMC_NOTIFY_RTLET_SPLIT, rt_desc_of(301), std::vector<uint8_t>(39, 0)},
  };
  cases[0].bad = cases[0].desc;
  cases[0].bad[4] += 3;
  cases[1].bad = cases[1].desc;
  cases[1].bad[4] += 1;   // a word a byte longer than the run
  size_t sent = 0;
  for (Case &c : cases) {
    std::thread sender([&] {
      CallThdScope t;
      rnt_split_let(c.kind, 5, 77, 3, 0, 300, c.desc.data(), entry(300), entry(301));
    });
    ASSERT_TRUE(wait_until([&] { return env.net.sent_count() == sent + 1; })) << c.what;
    ++sent;
    MsgBuff *req;
    {
      std::lock_guard<std::mutex> g(env.net.mu);
      req = env.net.sent.back();
    }
    ASSERT_EQ(req->head.dst, 2) << c.what;
    EXPECT_EQ(call_code(req), c.code) << c.what;
    set_call_cursor(req, 0);
    for (int i = 0; i < 4; ++i) (void)msg_get_i4(req);
    EXPECT_EQ(msg_get_ui4(req), 300u);
    uint32_t n = 0;
    const uint8_t *p = msg_get_data(req, &n);
    EXPECT_EQ(std::vector<uint8_t>(p, p + n), c.desc) << c.what;
    answer_as(2, req, MSG_RMC_RES);
    sender.join();
    EXPECT_EQ(CALL_ERR(send_split_to_self(c.desc, c.code)), CallErr(0, 0)) << c.what << ": not cached";
    EXPECT_EQ(CALL_ERR(send_split_to_self(c.bad, c.code)), CallErr(3, 570)) << c.what;
  }
  // Later tests split pieces of this table with no node 2 to answer.
  sys_unreg_listener(2, 5, 77);
}
