// The index-organised table stages, built over pipes 40 and 41 on node 2
// (this node under a second name) over two real iotlets and real
// transactions, run with a frame of their own into a result sink: every
// row, and the rows of key ranges, as the reading transaction sees them
// and as the serial scans give them; a store that is not there passed
// over; each range walked on its own, so two ranges that meet send their
// common rows twice; requests no sound sender writes refused.
#include <algorithm>
#include <atomic>
#include <random>

#include "cluster/setup/clu_setup.h"
#include "common/wait_for.h"
#include "exec/scan/bt_key.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/iot_scan_calls.h"
#include "exec/stages/iot_scan_ej.h"
#include "exec/stages/scan_calls.h"
#include "storage/btree/bt_search.h"
#include "storage/heap/row_image.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/iot_scan_env.h"
#include "tests/exec/scan_rpc_env.h"
#include "tests/exec/stage_make.h"

using namespace iot_scan_test;

namespace {

std::atomic<uint32_t> ie_tid_seq{0};

class IotScanEjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    init_eject_system();
    e_ = std::make_unique<IotScanEnv>();
    rpc_.start();
    set_rpc_code_fn(RPC_CRE_IOTISCAN_EJ, scan_rpc_env::on_worker<_rpc_cre_iotiscan_ej>);
    set_rpc_code_fn(RPC_CRE_IOTSSCAN_EJ, scan_rpc_env::on_worker<_rpc_cre_iotsscan_ej>);
    loop_ = std::make_unique<scan_rpc_env::LoopNode>();
    tid_ = (uint64_t)my_node_id << 24 | (0xB00000 + ie_tid_seq.fetch_add(1));
    // The stages run on the test thread before the sink is read: every
    // row must fit the credit window.
    saved_wind_ = eje_wind_num;
    eje_wind_num = 200;
  }
  void TearDown() override {
    EXPECT_EQ(rpc_.ends_left(), 0);
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    wait_tasks_done();
    loop_.reset();
    set_rpc_code_fn(RPC_CRE_IOTISCAN_EJ, nullptr);
    set_rpc_code_fn(RPC_CRE_IOTSSCAN_EJ, nullptr);
    e_.reset();
    eje_wind_num = saved_wind_;
  }

  EjResult *sink(uint16_t step) {
    auto *s = new EjResult(tid_, step, 0, 1, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }
  std::vector<uint32_t> stores() const { return {e_->lo->store_no, 999999, e_->hi->store_no}; }

  // The stage the receiver registered at `step`, run on this thread with
  // a frame of the length it recorded, then freed; column 0 of the rows
  // it sent.
  std::multiset<std::string> run(uint16_t step, EjResult *out) {
    DataEj *s = get_data_ej(tid_, step, 0);
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    unreg_ejector(s);
    s->scheduled.store(1);
    char *frame = (char *)mc_alloc0(curr_mem(), s->frame_len + 8);
    int no = raised([&] { s->execute(frame); });
    s->clear(frame);
    delete s;
    mc_free(curr_mem(), frame);
    EXPECT_EQ(no, 0);
    std::multiset<std::string> got;
    while (const uint8_t *r = out->get_srow(1)) {
      ZMVar v{};
      load_nth_field(r, 0, &v);
      got.insert(std::string(var_ptr(&v), v.len & VAR_LEN_MASK));
      var_release(&v);
    }
    return got;
  }

  // Storage bounds of the ranges, as the serial range scan evaluates them.
  void bounds(const std::vector<IotRange> &ranges, std::vector<Key> &lo, std::vector<Key> &hi) {
    IKey **l = nullptr, **h = nullptr;
    iots_ikeys(e_->env.plan, ranges, l, h);
    lo.assign(ranges.size(), Key{});
    hi.assign(ranges.size(), Key{});
    for (size_t i = 0; i < ranges.size(); ++i) bt_eval_range(&e_->idx, &e_->env.tab, l[i], h[i], lo[i], hi[i], nullptr, nullptr);
  }
  static void release(std::vector<Key> &v) {
    for (Key &k : v) bt_release_key(k);
  }

  std::multiset<std::string> range_stage(uint16_t step, const std::vector<IotRange> &ranges) {
    std::vector<Key> lo, hi;
    bounds(ranges, lo, hi);
    EjResult *out = sink((uint16_t)(step + 1));
    std::vector<uint32_t> st = stores();
    rpc_cre_iotiscan_ej(nullptr, 2, tid_, step, (uint16_t)(step + 1), 1, 6, 0, nullptr,
                        PE{(uint16_t)my_node_id, 0, 0}, 0, nullptr, 1, col0(e_->env.plan), nullptr, 1,
                        (int)ranges.size(), lo.data(), hi.data(), st.data(), (int)st.size());
    release(lo);
    release(hi);
    return run(step, out);
  }

  scan_rpc_env::ScanRpcEnv rpc_;
  std::unique_ptr<IotScanEnv> e_;
  std::unique_ptr<scan_rpc_env::LoopNode> loop_;
  uint64_t tid_ = 0;
  int32_t saved_wind_ = 0;
  EjeList list_;
  std::vector<EjResult *> sinks_;
};

std::multiset<std::string> as_set(const IotKeys &v) { return {v.begin(), v.end()}; }

// Every row of both pieces, at each level: committed rows, not the open
// insert nor the committed delete, the open delete's row still there.
TEST_F(IotScanEjTest, FullScanStageGivesTheSerialRows) {
  IotScanEnv &e = *e_;
  ROWID gone{}, doomed{};
  {
    IotWriter a;
    for (const char *k : {"z", "b", "q", "c", "m", "n"}) {
      ROWID id = a.put(e, k);
      if (std::string(k) == "q") gone = id;
      if (std::string(k) == "c") doomed = id;
    }
    a.commit();
  }
  IotWriter d;
  d.del(e, "q", gone);
  d.commit();
  IotWriter open_ins;
  open_ins.put(e, "p");
  IotWriter open_del;
  open_del.del(e, "c", doomed);
  uint16_t step = 20;
  for (int iso : {1, 3}) {
    SCOPED_TRACE(iso);
    Reader r(iso);
    IotKeys serial = e.rows();
    ASSERT_EQ(serial, (IotKeys{"b", "c", "m", "n", "z"}));
    EjResult *out = sink((uint16_t)(step + 1));
    std::vector<uint32_t> st = stores();
    rpc_cre_iotsscan_ej(nullptr, 2, tid_, step, (uint16_t)(step + 1), 1, 6, 0, nullptr,
                        PE{(uint16_t)my_node_id, 0, 0}, 0, nullptr, 1, col0(e.env.plan), nullptr, st.data(),
                        (int)st.size());
    EXPECT_EQ(run(step, out), as_set(serial));
    step = (uint16_t)(step + 2);
  }
}

// Ranges over many leaves of both pieces: open sides, one range inside a
// piece, one across both, one that finds nothing; disjoint ranges give
// the serial range scan's rows, ranges that meet their common rows twice.
TEST_F(IotScanEjTest, RangeStageWalksEachRange) {
  IotScanEnv &e = *e_;
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) {
    char k[8];
    snprintf(k, sizeof k, "%c%03d", "cgmrw"[i / 80], i % 80);
    keys.push_back(k + std::string(150, '.'));
  }
  std::vector<std::string> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  {
    IotWriter w;
    for (const std::string &k : order) w.put(e, k);
    w.commit();
  }
  IotWriter open;
  open.put(e, "g040x");
  ASSERT_GT(e.lo->hot_blk_no, 2);
  Reader r(1);
  struct Case {
    const char *what;
    std::vector<IotRange> ranges;
  };
  const Case cases[] = {
      {"open low", {{"", "c050"}}},
      {"open high", {{"w070", ""}}},
      {"across the pieces", {{"g010", "r020"}}},
      {"disjoint, out of order", {{"r000", "r010"}, {"c005", "c009"}, {"m079", "n"}}},
      {"nothing in range", {{"d", "f"}}},
      {"meeting", {{"g000", "g050"}, {"g030", "m010"}}},
  };
  uint16_t step = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::multiset<std::string> want;
    for (const IotRange &one : c.ranges)
      for (const std::string &k : iots_range_rows(e, {one})) want.insert(k);
    EXPECT_EQ(range_stage(step, c.ranges), want);
    step = (uint16_t)(step + 2);
  }
}

// A key count or range count no sound sender writes fails the caller with
// 570 and leaves no stage behind.
TEST_F(IotScanEjTest, MalformedRangeRequestsAreRefused) {
  std::vector<Key> lo, hi;
  bounds({{"a", "b"}}, lo, hi);
  std::vector<uint32_t> st = stores();
  struct Case {
    const char *what;
    int key_num;
  };
  for (const Case &c : {Case{"fewer key columns than a bound's", 0}, Case{"a negative key count", -1}}) {
    SCOPED_TRACE(c.what);
    int no = raised([&] {
      rpc_cre_iotiscan_ej(nullptr, 2, tid_, 60, 61, 1, 6, 0, nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, nullptr, 1,
                          col0(e_->env.plan), nullptr, c.key_num, 1, lo.data(), hi.data(), st.data(),
                          (int)st.size());
    });
    EXPECT_EQ(no, ERR_EJ_BAD_ANSWER);
    EXPECT_EQ(get_data_ej(tid_, 60, 0), nullptr);
  }
  release(lo);
  release(hi);
}

}  // namespace
