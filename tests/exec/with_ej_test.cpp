// The WITH stages: a WITH query materialised per PE by the create and
// prepare calls and read by two reference stages at once, in memory and
// after a spill; two PEs on one node; a prepare that meets an error
// raises it; a reader keeps a cleaned or orphaned WITH stage alive until
// it lets go; a reference with no WITH stage fails.
#include "exec/stages/with_ej.h"

#include <atomic>
#include <thread>

#include "base/mutex.h"
#include "exec/stages/window_calls.h"
#include "tree_stage_env.h"

namespace {

using namespace tree_stage;

constexpr uint16_t kWithStep = 5;

class WithEjTest : public TreeStageTest {
 protected:
  // WITH query expressions over the input row: id, text.
  Eval **with_exprs() { return list({in1(0), make_prior_col(mem_, 1, TID_CHAR)}); }
  // A reference's outputs over the WITH row in the scan-row slot.
  Eval **ref_outs() {
    return list({make_row_img_col(mem_, 0, 0, TID_I4), make_row_img_col(mem_, 0, 1, TID_CHAR)});
  }
  void create(std::vector<PE> pes, int src_num = 1) {
    ASSERT_EQ(CALL_ERR(rmc_cre_with_qry_ej(frame(), (int)pes.size(), pes.data(), tid_, kWithStep, 2, with_exprs(),
                                           src_num)),
              CallErr(0, 0));
  }
  // Rows {i, pad bytes of text} for i in [0, n).
  static std::vector<RowImg> rows(int n, int pad) {
    std::vector<RowImg> v;
    for (int i = 0; i < n; ++i) v.push_back(img_of({i}, pad));
    return v;
  }
  static std::vector<IntRow> want(int n, int pad) {
    std::vector<IntRow> v;
    for (int i = 0; i < n; ++i) v.push_back({i, pad});
    return v;
  }
  WithQryEj *with_stage(uint8_t lpu = 0) {
    return (WithQryEj *)get_data_ej(tid_, kWithStep, lpu);
  }
  // A reference stage of `step` on this PE sending to a sink of step + 10.
  EjResult *reference(uint16_t step) {
    EjResult *s = sink((uint16_t)(step + 10));
    PE d = own();
    EXPECT_EQ(CALL_ERR(rmc_cre_with_ref_ej(frame(), tid_, step, (uint16_t)(step + 10), 1, 6, 1, &d, own(), 0,
                                           nullptr, 2, ref_outs(), nullptr, kWithStep)),
              CallErr(0, 0));
    return s;
  }
};

TEST_F(WithEjTest, TwoReadersSeeEveryRowInMemoryAndAfterASpill) {
  struct Case {
    const char *name;
    int rows, pad;
    bool spilled;
  };
  // Work memory is 1 MB a stage: 1,500 rows of 1,000 bytes pass it.
  const Case cases[] = {{"empty", 0, 4, false}, {"in memory", 300, 20, false}, {"spilled", 1500, 1000, true},
                        {"short spilled rows", 40000, 30, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PE pe = own();
    create({pe});
    ASSERT_NE(with_stage(), nullptr);
    EXPECT_EQ(with_stage()->stage_kind, EJ_WITHQRY);
    producer(1, kWithStep, rows(c.rows, c.pad));
    start({1});
    ASSERT_EQ(CALL_ERR(rmc_prepare_with_qry_ej(1, &pe, tid_, kWithStep)), CallErr(0, 0));
    EXPECT_EQ(with_stage()->spilled, c.spilled ? 1 : 0);
    EXPECT_EQ(with_stage()->total, (uint64_t)c.rows);
    // Both readers run at once, each from its own position.
    EjResult *a = reference(6), *b = reference(7);
    start({6, 7});
    EXPECT_EQ(rows_of(a, 2), want(c.rows, c.pad));
    EXPECT_EQ(rows_of(b, 2), want(c.rows, c.pad));
    ASSERT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size() + 1; }));
    ASSERT_EQ(CALL_ERR(rmc_clean_with_qry_ej(1, &pe, tid_, kWithStep)), CallErr(0, 0));
    EXPECT_EQ(with_stage(), nullptr);
    drop_test_sinks(sinks_);
    tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
  }
}

TEST_F(WithEjTest, TwoPesOnOneNode) {
  std::vector<PE> pes = {own(0), own(1)};
  create(pes);
  ASSERT_NE(with_stage(0), nullptr);
  ASSERT_NE(with_stage(1), nullptr);
  producer(1, kWithStep, rows(3, 5), 0);
  auto *p2 = make_test_stage<RowsEj>(0, tid_, (uint16_t)2, kWithStep, (uint8_t)0, (uint16_t)1, (uint8_t)6,
                                     (int16_t)0, 0, nullptr, own(1), 0, nullptr, 0, nullptr, nullptr, 0u);
  p2->rows = rows(7, 5);
  start({1, 2});
  // One copy per PE: each node's copies take one stage each.
  ASSERT_EQ(CALL_ERR(rmc_prepare_with_qry_ej(2, pes.data(), tid_, kWithStep)), CallErr(0, 0));
  EXPECT_TRUE(with_stage(0)->prepared && with_stage(1)->prepared);
  EXPECT_EQ(with_stage(0)->total, 3u);
  EXPECT_EQ(with_stage(1)->total, 7u);
  ASSERT_EQ(CALL_ERR(rmc_clean_with_qry_ej(2, pes.data(), tid_, kWithStep)), CallErr(0, 0));
  EXPECT_EQ(with_stage(0), nullptr);
  EXPECT_EQ(with_stage(1), nullptr);
  // Prepare and clean of stages that are not there answer normally.
  EXPECT_EQ(CALL_ERR(rmc_prepare_with_qry_ej(2, pes.data(), tid_, kWithStep)), CallErr(0, 0));
  EXPECT_EQ(CALL_ERR(rmc_clean_with_qry_ej(2, pes.data(), tid_, kWithStep)), CallErr(0, 0));
}

TEST_F(WithEjTest, APeOfNoNodeRefusesEveryCallBeforeSending) {
  std::vector<PE> pes = {own(0), PE{0, 1, 0}};
  EXPECT_EQ(CALL_ERR(rmc_cre_with_qry_ej(frame(), 2, pes.data(), tid_, kWithStep, 2, with_exprs(), 1)),
            CallErr(3, 1125));
  EXPECT_EQ(with_stage(0), nullptr);
  EXPECT_EQ(CALL_ERR(rmc_prepare_with_qry_ej(2, pes.data(), tid_, kWithStep)), CallErr(3, 1125));
}

// A statement's clean after a node was lost: the survivors' stages go,
// whatever the list's lost entries.
TEST_F(WithEjTest, ACleanReachesTheLiveNodesPastALostOne) {
  std::vector<PE> pes = {own(0), PE{0, 1, 0}};
  create({own(0)});
  ASSERT_NE(with_stage(0), nullptr);
  EXPECT_EQ(CALL_ERR(rmc_clean_with_qry_ej(2, pes.data(), tid_, kWithStep)), CallErr(0, 0));
  EXPECT_EQ(with_stage(0), nullptr);
}

TEST_F(WithEjTest, PrepareRaisesTheInputsError) {
  PE pe = own();
  create({pe});
  RowsEj *p = producer(1, kWithStep, rows(10, 5));
  p->fail_no = 1040;
  start({1});
  CallErr e = CALL_ERR(rmc_prepare_with_qry_ej(1, &pe, tid_, kWithStep));
  EXPECT_EQ(e.second, 1040);
  EXPECT_FALSE(with_stage()->prepared);
  // The statement's clean still takes it down.
  ASSERT_EQ(CALL_ERR(rmc_clean_with_qry_ej(1, &pe, tid_, kWithStep)), CallErr(0, 0));
  EXPECT_EQ(with_stage(), nullptr);
}

TEST_F(WithEjTest, AReaderKeepsTheStageThroughCleanAndNodeLoss) {
  for (bool node_loss : {false, true}) {
    SCOPED_TRACE(node_loss ? "node loss" : "clean");
    PE pe = own();
    create({pe});
    producer(1, kWithStep, rows(50, 300));
    start({1});
    ASSERT_EQ(CALL_ERR(rmc_prepare_with_qry_ej(1, &pe, tid_, kWithStep)), CallErr(0, 0));
    ASSERT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size() + 1; }));
    WithQryEj *w = WithQryEj::acquire(tid_, kWithStep, 0);
    ASSERT_NE(w, nullptr);
    if (node_loss)
      eje_on_node_dead((uint16_t)my_node_id);
    else
      ASSERT_EQ(CALL_ERR(rmc_clean_with_qry_ej(1, &pe, tid_, kWithStep)), CallErr(0, 0));
    // Gone from the registry, so no new reader finds it; the holder still
    // reads every row.
    EXPECT_EQ(with_stage(), nullptr);
    EXPECT_EQ(WithQryEj::acquire(tid_, kWithStep, 0), nullptr);
    ZMVar cell{};
    int64_t pos = -1;
    int n = 0;
    while (const uint8_t *r = w->next_row(&cell, &pos)) {
      const uint8_t *d;
      int len;
      ASSERT_TRUE(srow_field(r, 0, &d, &len));
      int32_t v;
      memcpy(&v, d, 4);
      EXPECT_EQ(v, n++);
    }
    var_release(&cell);
    EXPECT_EQ(n, 50);
    w->release();
    EXPECT_EQ(ej_registered_count(), (int)sinks_.size());
    tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
  }
}

TEST_F(WithEjTest, ACleanStopsAPrepareThatWaits) {
  // The senders never come (a cancelled plan ends no stream): the clean
  // of the failed statement ends the prepare instead of leaving it waiting.
  PE pe = own();
  create({pe});
  std::thread cleaner([&] {
    EXPECT_TRUE(wait_for([&] {
      MutexLock g(ej_stripe_mutex(ej_bucket(tid_, kWithStep, 0) % (uint32_t)eje_para_num));
      auto *w = (WithQryEj *)get_data_ej(tid_, kWithStep, 0);
      return w && w->prepare_taken;
    }));
    EXPECT_TRUE(WithQryEj::drop(tid_, kWithStep, 0));
  });
  CallErr e = CALL_ERR(rmc_prepare_with_qry_ej(1, &pe, tid_, kWithStep));
  cleaner.join();
  EXPECT_EQ(e.second, ERR_EJ_CANCELLED);
  EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
}

TEST_F(WithEjTest, ANodeLossStopsAPrepareThatWaits) {
  // Its senders ran on the lost node; the coordinator, alive, waits for
  // this prepare's answer.
  PE pe = own();
  create({pe});
  std::atomic<bool> answered{false};
  std::thread loss([&] {
    EXPECT_TRUE(wait_for([&] {
      MutexLock g(ej_stripe_mutex(ej_bucket(tid_, kWithStep, 0) % (uint32_t)eje_para_num));
      auto *w = (WithQryEj *)get_data_ej(tid_, kWithStep, 0);
      return w && w->prepare_taken;
    }));
    eje_on_node_dead((uint16_t)(my_node_id + 1));
    // A prepare left waiting is ended by the clean, so that the check
    // fails rather than hangs.
    if (!wait_for([&] { return answered.load(); })) WithQryEj::drop(tid_, kWithStep, 0);
  });
  CallErr e = CALL_ERR(rmc_prepare_with_qry_ej(1, &pe, tid_, kWithStep));
  answered = true;
  loss.join();
  EXPECT_EQ(e.second, 1125);
  // The stage stays until the statement's clean.
  ASSERT_NE(with_stage(0), nullptr);
  EXPECT_FALSE(with_stage(0)->prepared);
  ASSERT_EQ(CALL_ERR(rmc_clean_with_qry_ej(1, &pe, tid_, kWithStep)), CallErr(0, 0));
  EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
}

TEST_F(WithEjTest, AReferenceWithoutItsWithStageFails) {
  EjResult *s = reference(6);
  start({6});
  EXPECT_EQ(error_of(s), 1125);
}

}  // namespace
