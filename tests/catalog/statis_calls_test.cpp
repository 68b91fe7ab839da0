// The statistics calls to this node through the transport: 125 and 126
// run the analysis behind the door on a worker with the arguments as sent
// and answer once it ran, an error it raises comes back; 127 removes a
// registry entry; a request for a node that is not alive is traced and
// leaves its entry idle.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/statis/statis_ana_if.h"
#include "catalog/statis/statis_daem.h"
#include "catalog/statis/statis_reg.h"
#include "cluster/call/rfc.h"
#include "cluster/msg/msg_buff.h"
#include "runtime/sys_state.h"
#include "tests/cluster/call_env.h"

namespace {

std::mutex ana_calls_mu;
std::vector<std::string> ana_calls;

void note(const std::string &s) {
  std::lock_guard<std::mutex> g(ana_calls_mu);
  ana_calls.push_back(s);
}

void auto_door(int db, int tab, int mode, int interval, bool adj, bool thr) {
  note("auto " + std::to_string(db) + " " + std::to_string(tab) + " " + std::to_string(mode) + " " +
       std::to_string(interval) + (adj ? " T" : " F") + (thr ? "T" : "F") +
       (curr_thd->rcall ? " serving" : " own"));
  if (tab == 13) zm_raise(ERROR, 284, "13");
}
void fast_door(int db, int tab, int mode, int interval, bool all) {
  note("fast " + std::to_string(db) + " " + std::to_string(tab) + " " + std::to_string(mode) + " " +
       std::to_string(interval) + (all ? " T" : " F"));
}

// The argument bytes each call's receiver was handed, by code.
std::atomic<uint32_t> auto_arg_len{0}, fast_arg_len{0};
void auto_measured(MsgRfc *req) {
  auto_arg_len.store(req->head.len - MSG_CALL_HEAD_SIZE, std::memory_order_relaxed);
  _rfc_auto_analyze_table(req);
}
void fast_measured(MsgRfc *req) {
  fast_arg_len.store(req->head.len - MSG_CALL_HEAD_SIZE, std::memory_order_relaxed);
  _rfc_fast_analyze_indexes(req);
}

struct StatisCallsEnv {
  CallThdScope thd;
  StatisCallsEnv() {
    init_statis_registry(16);
    install_statis_reg_calls();
    set_rfc_fn(RFC_AUTO_ANALYZE_TABLE, auto_measured);
    set_rfc_fn(RFC_FAST_ANALYZE_INDEXES, fast_measured);
    set_statis_ana_if(StatisAnaIf{auto_door, fast_door});
    std::lock_guard<std::mutex> g(ana_calls_mu);
    ana_calls.clear();
  }
  ~StatisCallsEnv() {
    set_statis_ana_if(StatisAnaIf{});
    for (int c : {RFC_AUTO_ANALYZE_TABLE, RFC_FAST_ANALYZE_INDEXES, RFC_UNREG_STATIS}) set_rfc_fn(c, nullptr);
    init_statis_registry(16);
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> g(ana_calls_mu);
    std::vector<std::string> out;
    out.swap(ana_calls);
    return out;
  }
};

}  // namespace

TEST(StatisCallsTest, AnalysesRunOnTheCalledNode) {
  StatisCallsEnv e;
  uint16_t me = (uint16_t)my_node_id;
  rfc_auto_analyze_table(me, 3, 11, 2, 16, true, false);
  rfc_fast_analyze_indexes(me, 3, 12, 3, 8, true);
  EXPECT_EQ(e.taken(), (std::vector<std::string>{"auto 3 11 2 16 TF own", "fast 3 12 3 8 T"}));
  // Four i32 and two flags; four i32 and one: what a peer reads.
  EXPECT_EQ(auto_arg_len.load(), 18u);
  EXPECT_EQ(fast_arg_len.load(), 17u);
  EXPECT_EQ(CALL_ERR(rfc_auto_analyze_table(me, 3, 13, 1, 1, false, true)), CallErr(ERROR, 284));
  clear_error();
  e.taken();
  // 127 on this node.
  sys_reg_statis(me, 3, 21, 5, 5, 0, 0, 0, 0);
  rfc_unreg_statis(me, 3, 21);
  StatisEnt ent{};
  EXPECT_FALSE(get_statis_ent(3, 21, ent));
  rfc_unreg_statis(me, 3, 21);  // unknown now: no error
}

TEST(StatisCallsTest, RequestsRunHereOrOnTheirNode) {
  StatisCallsEnv e;
  ThreeNodes net;
  net.set_state(2, NODE_DEAD);
  uint16_t me = (uint16_t)my_node_id;
  sys_reg_statis(me, 3, 31, 10, 100, ANA_POL_IMME | ANA_POL_MODE_2, 0, 10, 6);
  sys_reg_statis(me, 3, 31, 30, 100, ANA_POL_IMME | ANA_POL_MODE_2, 0, 10, 6);
  sys_reg_statis(2, 3, 32, 10, 100, ANA_POL_IMME, 0, 10, 0);
  sys_reg_statis(2, 3, 32, 30, 100, ANA_POL_IMME, 0, 10, 0);
  check_tables_immediate_at(sys_time.load() + 1);
  while (AnaReq *r = take_analyze_task()) run_analyze_task(r);
  // Only the table reported by this node ran; node 2's request failed
  // with 1125 and was dropped.
  EXPECT_EQ(e.taken(), (std::vector<std::string>{"auto 3 31 2 1 TT own"}));
  StatisEnt ent{};
  ASSERT_TRUE(get_statis_ent(3, 32, ent));
  EXPECT_EQ(ent.queued, 0);
  EXPECT_EQ(curr_thd->err_level, 0);
}
