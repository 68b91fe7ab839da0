// The index-organised table stages, built over pipes 40 and 41 on node 2
// (this node under a second name) over two real iotlets and real
// transactions, run with a frame of their own into a result sink: every
// row, and the rows of key ranges, as the reading transaction sees them
// and as the serial scans give them; a store that is not there passed
// over; each range walked on its own, so two ranges that meet send their
// common rows twice; requests no sound sender writes refused. The serial
// scans' run places the same stages on the stores' node.
#include <algorithm>
#include <atomic>
#include <functional>
#include <random>

#include "cluster/setup/clu_setup.h"
#include "common/wait_for.h"
#include "exec/scan/bt_key.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/iot_scan_calls.h"
#include "exec/stages/iot_scan_ej.h"
#include "exec/stages/scan_calls.h"
#include "storage/btree/bt_search.h"
#include "storage/heap/row_image.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/one_copy.h"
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

  // The stage registered at `step`, run on this thread with a frame of
  // the length it recorded, then freed; its kind (0 when none is there).
  uint32_t exec_stage(uint16_t step) {
    DataEj *s = get_data_ej(tid_, step, 0);
    EXPECT_NE(s, nullptr);
    if (!s) return 0;
    uint32_t kind = s->stage_kind;
    unreg_ejector(s);
    s->scheduled.store(1);
    char *frame = (char *)mc_alloc0(curr_mem(), s->frame_len + 8);
    int no = raised([&] { s->execute(frame); });
    s->clear(frame);
    delete s;
    mc_free(curr_mem(), frame);
    EXPECT_EQ(no, 0);
    return kind;
  }
  // Column 0 of the rows a sink received.
  static void drain(EjResult *out, std::multiset<std::string> &got) {
    while (const uint8_t *r = out->get_srow(1)) {
      ZMVar v{};
      load_nth_field(r, 0, &v);
      got.insert(std::string(var_ptr(&v), v.len & VAR_LEN_MASK));
      var_release(&v);
    }
  }
  std::multiset<std::string> run(uint16_t step, EjResult *out) {
    exec_stage(step);
    std::multiset<std::string> got;
    drain(out, got);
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

// The serial scans placed as stages: one stage of the scan's kind on the
// node of the stores' major copies (this one, or node 2 over its pipe),
// giving the serial rows dealt over 1, 2 and 4 destinations; overlapping
// ranges merged so no row comes twice.
TEST_F(IotScanEjTest, ScansPlaceTheirStagesOnTheStoresNode) {
  IotScanEnv &e = *e_;
  {
    IotWriter w;
    for (int i = 0; i < 300; ++i) {
      char k[8];
      snprintf(k, sizeof k, "%c%03d", "cgmrw"[i % 5], i);
      w.put(e, k, std::string(100, '.'));
    }
    w.commit();
  }
  ASSERT_GT(e.lo->hot_blk_no, 2);
  Reader r(1);
  const std::vector<IotRange> ranges = {{"g000", "m100"}, {"c050", "g200"}, {"w280", ""}};
  std::multiset<std::string> all, in_ranges;
  for (const std::string &k : e.rows()) all.insert(k);
  for (const std::string &k : iots_range_rows(e, ranges)) in_ranges.insert(k);
  ASSERT_EQ(all.size(), 300u);
  ASSERT_GT(in_ranges.size(), 50u);
  ASSERT_LT(in_ranges.size(), all.size());
  // Both pieces' major copies on `node`, as the env records them.
  auto place_pieces = [&](uint16_t node) {
    const uint64_t obj = (uint64_t)1 << 32 | 4242;
    cache_one_copy({.gsto_no = 710, .store_no = e.lo->store_no, .node = node, .obj_id = obj, .head = true,
                    .head_no = 711, .next_no = 711});
    cache_one_copy({.gsto_no = 711, .store_no = e.hi->store_no, .node = node, .obj_id = obj, .head = false,
                    .head_no = 710, .next_no = 0});
  };
  struct Restore {
    std::function<void()> f;
    ~Restore() { f(); }
  } restore{[&] { place_pieces((uint16_t)my_node_id); }};
  ASSERT_NE(my_node_id, 2);
  uint16_t step = 80;
  const std::pair<uint16_t, bool> places[] = {
      {(uint16_t)my_node_id, false}, {(uint16_t)my_node_id, true}, {2, false}, {2, true}};
  for (const auto &[node, by_range] : places) {
    place_pieces(node);
    for (int degree : {1, 2, 4}) {
      SCOPED_TRACE(std::string(by_range ? "range" : "full") + " on node " + std::to_string(node) + ", degree " +
                   std::to_string(degree));
      exec_reset_planning(exec_thd());
      Scan *scan;
      if (by_range) {
        IKey **lo = nullptr, **hi = nullptr;
        iots_ikeys(e.env.plan, ranges, lo, hi);
        scan = new (e.env.plan) IotIdxScan(&e.env.tab, col0(e.env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                           lo, hi, (int32_t)ranges.size(), nullptr, nullptr, false, step, 1);
      } else {
        scan = e.scan();
        scan->step_no = step;
      }
      std::vector<PE> dests;
      std::vector<EjResult *> outs;
      for (int i = 0; i < degree; ++i) {
        dests.push_back(PE{(uint16_t)my_node_id, (uint8_t)i, 0});
        auto *o = new EjResult(tid_, (uint16_t)(step + 1), (uint8_t)i, 1, &list_, 0, nullptr);
        reg_ejector(o);
        sinks_.push_back(o);
        outs.push_back(o);
      }
      EXPECT_TRUE(ej_collector_fits(scan));
      char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
      scan->init(frame);
      EjeList made;
      // Round robin over the destinations; one destination as a collector
      // asks for it.
      int kind = degree == 1 ? 6 : 5;
      EXPECT_EQ(scan->run(frame, tid_, degree, dests.data(), step + 1, &dests[0], kind, 0, nullptr, &made, nullptr), 1);
      scan->stop(frame);
      scan->clean(frame);
      ASSERT_EQ(made.count(), 1u);
      EXPECT_EQ(made[0].node, node);
      EXPECT_EQ(made[0].step, step);
      EXPECT_EQ(exec_stage(step), by_range ? EJ_IOT_ISCAN : EJ_IOT_SSCAN);
      std::multiset<std::string> got;
      for (EjResult *o : outs) drain(o, got);
      EXPECT_EQ(got, by_range ? in_ranges : all);
      step = (uint16_t)(step + 2);
    }
  }
}

// A scan that cannot become stages refuses with 1138 before it places any,
// and the collector keeps it serial.
TEST_F(IotScanEjTest, ScansThatCannotBeStagesStaySerial) {
  IotScanEnv &e = *e_;
  struct Case {
    const char *what;
    bool local, for_upd;
  };
  for (const Case &c : {Case{"a local filter", true, false}, Case{"an update read", false, true}}) {
    SCOPED_TRACE(c.what);
    exec_reset_planning(exec_thd());
    auto *scan = new (e.env.plan) IotSeqScan(&e.env.tab, col0(e.env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                             nullptr, c.local ? iots_text(e.env.plan, "x") : nullptr, c.for_upd, 90, 1);
    EXPECT_FALSE(ej_collector_fits(scan));
    Reader r(1);
    char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
    scan->init(frame);
    PE me{(uint16_t)my_node_id, 0, 0};
    EjeList made;
    int no = raised([&] { scan->run(frame, tid_, 1, &me, 91, &me, 6, 0, nullptr, &made, nullptr); });
    scan->stop(frame);
    scan->clean(frame);
    EXPECT_EQ(no, ERR_EJ_NOT_SHIPPABLE);
    EXPECT_EQ(made.count(), 0u);
    EXPECT_EQ(get_data_ej(tid_, 90, 0), nullptr);
  }
}

}  // namespace
