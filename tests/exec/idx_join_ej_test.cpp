// The index join stage over a real heap and a real B-tree piece on its
// CHAR column, fed streamed rows {key, tag} by a feed stage and sending
// {key, tag, C1} to a result sink: the inner and right forms give the
// rows the serial index join gives on the same keys, batches of 10,000
// each scan the index, a batch beyond the work memory raises 1040, and
// the forms that would keep index rows are refused.
#include <set>

#include "base/setup.h"
#include "exec/ops/join_kind.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/ship/ej_head.h"
#include "exec/stages/idx_join_ej.h"
#include "exec/stages/join_calls.h"
#include "runtime/sga.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/bt_idx_env.h"
#include "tests/exec/feed_ej.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/index_join_env.h"
#include "tests/exec/stage_make.h"
#include "common/wait_for.h"
#include "runtime/task_pool.h"

using namespace heap_scan_test;
using namespace index_join_env;

namespace {

constexpr uint32_t IJE_PIECE_GSTO = 731;
std::string ije_text(const uint8_t *row, int col) {
  ZMVar v{};
  load_nth_field(row, col, &v);
  std::string s = var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v));
  var_release(&v);
  return s;
}

class IdxJoinEjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    init_eject_system();
    set_udp_net_if({nullptr, &join_ej_loop_post, nullptr});
    static std::atomic<uint32_t> seq{0};
    tid_ = (uint64_t)my_node_id << 24 | (0xB00000 + seq.fetch_add(1));
    env_ = std::make_unique<ScanEnv>();
    sga_ = std::make_unique<WorkMemScope>();
    ie_ = std::make_unique<IjIndex>(*env_, IJE_PIECE_GSTO);
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    ie_.reset();
    sga_.reset();
    env_.reset();
  }

  LinkMem *plan() { return env_->plan; }
  Eval *scol(int side, int c) { return make_row_img_col(plan(), (int16_t)side, c, TID_CHAR); }
  Eval **list(const std::vector<Eval *> &v) { return ij_list(plan(), v); }
  Eval *text_op(const char *op, Eval *l, Eval *r) { return char_oper(plan(), op, l, r); }
  Eval *text(const std::string &v) { return char_const(plan(), v); }

  // The index scan of C1, its ranges open: it reads through the batches.
  BtIdxScan *make_scan() {
    exec_reset_planning(exec_thd());
    MemCtx *saved = curr_thd->curr_mem;
    curr_thd->curr_mem = plan();
    Eval *open_lo = IKEY_BELOW, *open_hi = IKEY_ABOVE;
    IKey **los = (IKey **)mc_alloc0(plan(), sizeof(IKey *) * 2), **his = (IKey **)mc_alloc0(plan(), sizeof(IKey *) * 2);
    los[0] = make_ikey(plan(), 1, &open_lo);
    his[0] = make_ikey(plan(), 1, &open_hi);
    auto *bt = new (plan()) BtIdxScan(plan(), &ie_->ix, col0(plan()), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                      los, his, 1, nullptr, nullptr, nullptr, false, false, 1, 1);
    curr_thd->curr_mem = saved;
    return bt;
  }
  PE *pes(int n) {
    auto *d = (PE *)mc_alloc0(plan(), (uint32_t)(sizeof(PE) * (size_t)(n + 1)));
    for (int i = 0; i < n; ++i) d[i] = PE{(uint16_t)my_node_id, (uint8_t)i, 0};
    return d;
  }
  Eval *cond() { return text_op("=", scol(2, 0), scol(1, 0)); }
  Eval **outs() { return list({scol(2, 0), scol(2, 1), scol(1, 0)}); }

  // Streamed rows hashed on their key into the index join stages of
  // `step` + 1 on lpus 0..n-1 (already built), which send to a sink; the
  // rows and the error the sink saw.
  std::pair<std::vector<IjRow>, int> feed_and_drain(uint16_t step, int n, const std::vector<IjRow> &rows) {
    auto *s = new EjResult(tid_, (uint16_t)(step + 2), 0, n, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    PE me{(uint16_t)my_node_id, 0, 0};
    auto *f = make_test_stage<FeedEj>(0, tid_, step, (uint16_t)(step + 1), (uint8_t)100, (uint16_t)2, (uint8_t)1,
                                      (int16_t)0, n, pes(n), me, 1, list({scol(1, 0)}), 0, (Eval **)nullptr,
                                      (Eval *)nullptr, 0u);
    for (const IjRow &r : rows) {
      std::vector<ZMVar> v(2);
      for (int i = 0; i < 2; ++i) {
        v[(size_t)i] = ZMVar{};
        SetData(&v[(size_t)i], r[(size_t)i].data(), (uint32_t)r[(size_t)i].size());
      }
      int len = 0;
      SRow *img = make_srow(v.data(), 2, len);
      f->rows.emplace_back((const uint8_t *)img, (const uint8_t *)img + len);
      mc_free(mc_owner(img), img);
      for (auto &c : v) var_release(&c);
    }
    EjeList l;
    l.add({(uint16_t)my_node_id, step, 100});
    for (int i = 0; i < n; ++i) l.add({(uint16_t)my_node_id, (uint16_t)(step + 1), (uint8_t)i});
    fire_ejectors(l, tid_);
    std::vector<IjRow> out;
    int err = 0;
    try {
      while (const uint8_t *r = s->get_srow(1)) out.push_back({ije_text(r, 0), ije_text(r, 1), ije_text(r, 2)});
    } catch (ZMEx &e) {
      err = e.no;
      // As the collector does on an error: the feed may wait for credit.
      cancel_ejectors(l, 0, nullptr, tid_);
    }
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    return {out, err};
  }

  // One index join stage built directly, read inside the test thread's
  // transaction as a creation call hands it over.
  std::pair<std::vector<IjRow>, int> run(const std::vector<IjRow> &rows, int kind, const char *resid_tag = nullptr) {
    uint16_t step = next_step_;
    next_step_ = (uint16_t)(next_step_ + 4);
    BtIdxScan *bt = make_scan();
    PE me{(uint16_t)my_node_id, 0, 0};
    Eval *resid = resid_tag ? text_op("<>", scol(2, 1), text(resid_tag)) : nullptr;
    auto *j = make_test_stage<IdxJoinEj>((uint16_t)my_node_id, tid_, (uint16_t)(step + 1), (uint16_t)(step + 2),
                                         (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 1, pes(1), me, 0,
                                         (Eval **)nullptr, 3, outs(), resid, bt, 1, list({scol(2, 0)}), 1,
                                         list({scol(1, 0)}), list({scol(2, 0)}), cond(), kind, 1);
    j->frame_len = exec_thd()->frame_len;
    j->trans = ej_curr_trans();
    return feed_and_drain(step, 1, rows);
  }

  std::unique_ptr<ScanEnv> env_;
  std::unique_ptr<WorkMemScope> sga_;
  std::unique_ptr<IjIndex> ie_;
  uint64_t tid_ = 0;
  uint16_t next_step_ = 10;
  EjeList list_;
  std::vector<EjResult *> sinks_;
};

std::multiset<IjRow> ije_set(const std::vector<IjRow> &v) { return {v.begin(), v.end()}; }

TEST_F(IdxJoinEjTest, InnerAndRightGiveTheRowsOfTheSerialIndexJoin) {
  ie_->fill(ij_keys(20), {key_of(4)});
  Reader r(1);
  // The serial index join's cases: repeated keys, a deleted row, a key
  // without a row.
  const std::vector<IjRow> drv = ij_drive_rows();
  std::vector<IjCase> cases = ij_kind_cases();
  // Any other value but 1 and 2 is the right form: the plain right case's
  // rows.
  ASSERT_TRUE(cases[1].kind == JT_RIGHT && !cases[1].resid);
  IjCase form7{"form 7", 7, nullptr, cases[1].want};
  cases.push_back(form7);
  for (const IjCase &c : cases) {
    auto [rows, err] = run(drv, c.kind, c.resid);
    EXPECT_EQ(err, 0) << c.id;
    EXPECT_EQ(ije_set(rows), ije_set(c.want)) << c.id;
  }
  auto [none, err] = run({}, JT_RIGHT);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(IdxJoinEjTest, BatchesEachScanTheIndex_RightRowsFollowTheirBatch) {
  ie_->fill(ij_keys(20));
  Reader r(1);
  // 25,000 rows: batches of 10,000, 10,000 and 5,000; every key in each.
  std::vector<IjRow> drv;
  for (int i = 0; i < 25000; ++i) drv.push_back({key_of(i % 25), std::to_string(i)});
  auto [inner, e1] = run(drv, JT_INNER);
  EXPECT_EQ(e1, 0);
  EXPECT_EQ(inner.size(), 20000u);
  auto [right, e2] = run(drv, JT_RIGHT);
  EXPECT_EQ(e2, 0);
  ASSERT_EQ(right.size(), 25000u);
  // Every row of the first batch comes before any row of the second.
  size_t last_first = 0, first_second = right.size();
  for (size_t i = 0; i < right.size(); ++i) {
    int tag = std::stoi(right[i][1]);
    if (tag < 10000) last_first = i;
    if (tag >= 10000 && tag < 20000) first_second = std::min(first_second, i);
  }
  EXPECT_LT(last_first, first_second);
}

TEST_F(IdxJoinEjTest, BatchBeyondWorkMemoryRaises1040_KeptIndexRowsRefused) {
  ie_->fill({key_of(1)});
  Reader r(1);
  std::vector<IjRow> big;
  for (int i = 0; i < 10000; ++i) big.push_back({key_of(1), std::string(1000, 't')});
  max_hash_mem = 1;
  auto [rows, err] = run(big, JT_INNER);
  max_hash_mem = 8;
  EXPECT_EQ(err, 1040);
  for (int kind : {JT_LEFT, JT_FULL}) {
    auto [none, no] = run({{key_of(1), "a"}}, kind);
    EXPECT_EQ(no, ERR_NO_SUPPORT) << kind;
    EXPECT_TRUE(none.empty());
  }
}

TEST_F(IdxJoinEjTest, CallsBuildOneStagePerEntryWithItsOwnScanAndTheTransaction) {
  ie_->fill(ij_keys(20));
  Reader r(1);
  PE me{(uint16_t)my_node_id, 0, 0};
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-node" : "single-node");
    int n = multi ? 2 : 1;
    uint16_t step = next_step_;
    next_step_ = (uint16_t)(next_step_ + 4);
    BtIdxScan *bt = make_scan();
    Eval **stream = list({scol(2, 0)}), **idx = list({scol(1, 0)});
    if (multi)
      rmc_cre_idxjoin_ej(nullptr, tid_, (uint16_t)(step + 1), (uint16_t)(step + 2), 1, 6, n, pes(n), me, 0, nullptr,
                         3, outs(), nullptr, bt, 1, list({scol(2, 0)}), 1, stream, idx, cond(), JT_RIGHT, 1);
    else
      rfc_cre_idxjoin_ej(nullptr, me, tid_, (uint16_t)(step + 1), (uint16_t)(step + 2), 1, 6, n, pes(n), me, 0,
                         nullptr, 3, outs(), nullptr, bt, 1, list({scol(2, 0)}), 1, stream, idx, cond(), JT_RIGHT, 1);
    std::set<BtIdxScan *> scans;
    for (int i = 0; i < n; ++i) {
      DataEj *d;
      {
        MutexLock g(ej_stripe_mutex(ej_bucket(tid_, (uint16_t)(step + 1), (uint8_t)i) % (uint32_t)eje_para_num));
        d = get_data_ej(tid_, (uint16_t)(step + 1), (uint8_t)i);
      }
      ASSERT_NE(d, nullptr);
      auto *j = (IdxJoinEj *)d;
      EXPECT_EQ(j->stage_kind, EJ_IDXJOIN);
      EXPECT_EQ(j->jtype, JT_RIGHT);
      ASSERT_EQ(j->join_key_num, 1);
      EXPECT_EQ(((EvRowImgCol *)j->idx_keys[0])->src, 1);
      EXPECT_EQ(((EvRowImgCol *)j->stream_keys[0])->src, 2);
      EXPECT_EQ(j->trans.trans_id, ej_curr_trans().trans_id);
      EXPECT_NE(j->trans.trans_id, 0u);
      ASSERT_NE(j->scan, nullptr);
      EXPECT_NE(j->scan, bt);
      scans.insert(j->scan);
    }
    EXPECT_EQ((int)scans.size(), n);
    for (BtIdxScan *sc : scans) EXPECT_EQ(sc->idx_id, ie_->ix.index_id);
    // A rebuilt scan opens its table through the catalog, which this
    // set-up has not: the stages are taken down unstarted.
    EjeList l;
    for (int i = 0; i < n; ++i) l.add({(uint16_t)my_node_id, (uint16_t)(step + 1), (uint8_t)i});
    cancel_ejectors(l, 0, nullptr, tid_);
  }
  // A form that would keep index rows is refused before a stage is built.
  BtIdxScan *bt = make_scan();
  EXPECT_EQ(CALL_ERR(rfc_cre_idxjoin_ej(nullptr, me, tid_, 90, 91, 1, 6, 1, pes(1), me, 0, nullptr, 3, outs(), nullptr,
                                        bt, 1, list({scol(2, 0)}), 1, list({scol(2, 0)}), list({scol(1, 0)}), cond(),
                                        JT_LEFT, 1)),
            CallErr(3, 570));
  EXPECT_EQ(ej_registered_count(), (int)sinks_.size());
}

}  // namespace
