// The B-tree range scan's position stage created over pipe 38 on node 2
// (this node under a second name): the ranges, index filter and stores
// reach the stage, a request of no ranges searches none; requests no
// sound sender writes are refused with 570 and leave no stage behind.
#include <atomic>
#include <cstring>

#include "common/wait_for.h"
#include "exec/stages/bt_scan_calls.h"
#include "exec/stages/bt_scan_ej.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/scan_calls.h"
#include "storage/btree/bt_search.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"
#include "types/ttype.h"

using namespace heap_scan_test;

namespace {

// A creation request travels from call() to node 2, and the stage it makes is then looked up in
// this node's own registry. take() finds that stage by the test's tid_ and a step number and
// unregisters it, the test checks its fields, and drop() disposes of it. TearDown waits for the
// registry to empty, so each stage a test creates has to go through take() and drop(). Keys from
// ranges() point into the caller's entry vector, which must stay alive and unresized through the
// call.
std::atomic<uint32_t> bc_tid_seq{0};

class BtScanCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    init_eject_system();
    env_ = std::make_unique<ScanEnv>();
    rpc_.start();
    set_rpc_code_fn(RPC_CRE_BT_RPOS_EJ, scan_rpc_env::on_worker<_rpc_cre_bt_rpos_ej>);
    loop_ = std::make_unique<scan_rpc_env::LoopNode>();
    // The node id sits above bit 23 and the counter adds to 0xC00000 below it. The first test gets
    // 0xC00000 there and the next 0xC00001, so a lookup by tid_ cannot find another test's stage.
    tid_ = (uint64_t)my_node_id << 24 | (0xC00000 + bc_tid_seq.fetch_add(1));
  }
  void TearDown() override {
    EXPECT_EQ(rpc_.ends_left(), 0);
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == 0; }));
    wait_tasks_done();
    // Teardown runs SetUp backwards: the loop node goes before the handler it may call, and env_,
    // whose plan holds the index filter, goes last.
    loop_.reset();
    set_rpc_code_fn(RPC_CRE_BT_RPOS_EJ, nullptr);
    env_.reset();
  }

  // Bound r of `n` ranges over one column: an open low and high, or the
  // value r on both sides.
  static void ranges(int n, std::vector<Key> &lo, std::vector<Key> &hi, std::vector<KeyEntry> &ents) {
    // Range r owns entries 2r (low) and 2r+1 (high), so range 2 uses 4 and 5. The vector gets its
    // full size first because the keys keep raw pointers into it.
    ents.assign((size_t)(2 * n), KeyEntry{});
    lo.assign((size_t)n, Key{});
    hi.assign((size_t)n, Key{});
    for (int r = 0; r < n; ++r) {
      KeyEntry &l = ents[(size_t)(2 * r)], &h = ents[(size_t)(2 * r + 1)];
      l.type_id = h.type_id = TID_I4;
      if (r == 0) {
        l.bound = -1;
        h.bound = 1;
      } else {
        int32_t v = r;
        SetData(&l.val, &v, 4);
        SetData(&h.val, &v, 4);
      }
      lo[(size_t)r] = Key{1, &l};
      hi[(size_t)r] = Key{1, &h};
    }
  }

  int call(uint16_t step, int dest_num, int ikey_num, int range_num, const Key *lo, const Key *hi,
           std::vector<uint32_t> stores) {
    // The vector has one element even for dest_num 0, so dests.data() is a usable pointer and the
    // refusal is due to the count alone.
    std::vector<PE> dests((size_t)(dest_num > 0 ? dest_num : 1), PE{(uint16_t)my_node_id, 0, 0});
    for (int i = 0; i < dest_num; ++i) dests[(size_t)i].lpu = (uint8_t)i;
    return rpc_cre_bt_rpos_ej(nullptr, 2, tid_, step, (uint16_t)(step + 1), 1, 0, dest_num, dests.data(),
                              PE{(uint16_t)my_node_id, 0, 0}, 0, nullptr, 0, nullptr, nullptr, 3, ikey_num, range_num,
                              lo, hi, col0_is(env_->plan, "x"), stores.data(), (int)stores.size());
  }
  BtRowposEj *take(uint16_t step) {
    // Null means that nothing is registered under this step or that the stage is of another kind.
    DataEj *s = get_data_ej(tid_, step, 0);
    if (!s) return nullptr;
    unreg_ejector(s);
    return dynamic_cast<BtRowposEj *>(s);
  }
  static void drop(DataEj *s) {
    s->clear(nullptr);
    delete s;
  }

  scan_rpc_env::ScanRpcEnv rpc_;
  std::unique_ptr<ScanEnv> env_;
  std::unique_ptr<scan_rpc_env::LoopNode> loop_;
  uint64_t tid_ = 0;
};

TEST_F(BtScanCallsTest, RequestBuildsThePositionStage) {
  std::vector<Key> lo, hi;
  std::vector<KeyEntry> ents;
  ranges(3, lo, hi, ents);
  ASSERT_EQ(call(10, 3, 2, 3, lo.data(), hi.data(), {17, 18}), 1);
  BtRowposEj *s = take(10);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->stage_kind, EJ_BT_ROWPOS);
  EXPECT_EQ(s->out_pipes, 3);
  EXPECT_EQ(s->ikey_num, 2);
  ASSERT_EQ(s->range_num, 3);
  EXPECT_LT(s->lows[0].ent[0].bound, 0);
  EXPECT_GT(s->highs[0].ent[0].bound, 0);
  // Range 0 is open and carries no value, so the value check starts at 1.
  for (int r = 1; r < 3; ++r) {
    int32_t v = 0;
    memcpy(&v, var_ptr(&s->lows[r].ent[0].val), 4);
    EXPECT_EQ(v, r);
    memcpy(&v, var_ptr(&s->highs[r].ent[0].val), 4);
    EXPECT_EQ(v, r);
  }
  EXPECT_NE(s->idx_filter, nullptr);
  ASSERT_EQ(s->store_num, 2);
  EXPECT_EQ(s->stores[1], 18u);
  drop(s);
  // No range: one (empty) range slot, nothing searched.
  ASSERT_EQ(call(12, 1, 1, 0, nullptr, nullptr, {}), 1);
  s = take(12);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->range_num, 1);
  EXPECT_EQ(s->lows, nullptr);
  drop(s);
  for (KeyEntry &e : ents) var_release(&e.val);
}

TEST_F(BtScanCallsTest, MalformedRequestsAreRefused) {
  std::vector<Key> lo, hi;
  std::vector<KeyEntry> ents;
  ranges(2, lo, hi, ents);
  struct Case {
    const char *what;
    int dests, ikey_num;
  };
  for (const Case &c : {Case{"no destination to route to", 0, 1}, Case{"a bound wider than the key", 2, 0},
                        Case{"a negative key count", 2, -1}}) {
    SCOPED_TRACE(c.what);
    // The keys from ranges() are one column wide, so an ikey_num of 0 is already too small. The
    // cases can share step 20 because a refused request registers nothing.
    EXPECT_EQ(raised([&] { call(20, c.dests, c.ikey_num, 2, lo.data(), hi.data(), {1}); }), 570);
    EXPECT_EQ(get_data_ej(tid_, 20, 0), nullptr);
  }
  for (KeyEntry &e : ents) var_release(&e.val);
}

}  // namespace
