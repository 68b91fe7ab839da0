// The serial joins' run: the join made of two test inputs whose run makes
// feed stages (as a table scan's does, through ej_make_local), on two
// processing elements of this node. Hash joins hash or broadcast their
// inputs and give the reference rows in every form; a nested-loop full
// join runs on one stage, so its padded rows come once; the forms the
// stages cannot run stay serial (1138) before any stage is made.
#include "exec/ops/hash_join.h"
#include "exec/ops/nest_join.h"
#include "exec/ship/ej_head.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/hash_join_ej.h"
#include "exec/stages/nest_join_ej.h"
#include "tests/exec/join_ej_env.h"

namespace {

struct FeedArg {
  const std::vector<std::vector<uint8_t>> *rows;
};

DataEj *make_feed(MsgBuff *, const EjHead &h, void *arg) {
  auto *f = new FeedEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, 0u);
  f->rows = *((FeedArg *)arg)->rows;
  return f;
}

// An input of INTEGER rows {k, v} on side `side` whose run makes one feed
// stage sending them by the kind its consumer asks for.
class FeedScan final : public Scan {
 public:
  std::vector<std::vector<uint8_t>> imgs;
  int runs = 0;
  FeedScan(const std::vector<IntRow> &rows, uint16_t step, uint8_t side, double est) {
    set_common(T_HeapScan, nullptr, 2, nullptr, step, side, 0);
    est_rows = est;
    for (const IntRow &r : rows) {
      std::vector<ZMVar> cells = int_cells(r);
      int len = 0;
      SRow *s = make_srow(cells.data(), (int)cells.size(), len);
      imgs.emplace_back((const uint8_t *)s, (const uint8_t *)s + len);
      mc_free(mc_owner(s), s);
      ::free_cells(cells);
    }
  }
  int run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int kind, int key_num,
          Eval **keys, EjeList *stages, EjeList *) override {
    ++runs;
    EjHead h = ej_head_of(tid, step_no, (uint16_t)consumer_step, input_side, (uint8_t)kind, n, pes,
                          consumer ? *consumer : PE{}, keys ? key_num : 0, keys, 0, nullptr, nullptr);
    h.lpu = (uint8_t)(100 + step_no);
    FeedArg a{&imgs};
    ej_make_local(frame, h, nullptr, make_feed, &a, stages);
    return 1;
  }
};

class JoinRunTest : public JoinEjTest {
 protected:
  void TearDown() override {
    for (FeedScan *s : feeds_) s->~FeedScan();
    JoinEjTest::TearDown();
  }
  FeedScan *input(const std::vector<IntRow> &rows, uint16_t step, uint8_t side, double est = 1e6) {
    feeds_.push_back(new (mem_) FeedScan(rows, step, side, est));
    return feeds_.back();
  }
  // The join's stages on n lpus of this node into a sink; the rows, and
  // the join stages the run listed.
  std::pair<std::vector<IntRow>, int> run_join(Scan *j, int n) {
    EjeList stages;
    char *f = exec_new_frame(mem_, ex_.frame_len + 64);
    int senders = j->run(f, tid_, n, pes(n), 9, &me_, 6, 0, nullptr, &stages, nullptr);
    EjResult *s = sink(9, senders);
    int joins = 0;
    for (uint32_t i = 0; i < stages.count(); ++i) joins += stages[i].step == j->step_no;
    fire_ejectors(stages, tid_);
    std::vector<IntRow> rows = drain_sink(s);
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    tid_ += 1;
    return {rows, joins};
  }
  std::vector<FeedScan *> feeds_;
};

TEST_F(JoinRunTest, HashJoinOnTwoStagesGivesTheReference) {
  for (int kind = 0; kind <= 3; ++kind)
    for (bool with_resid : {false, true})
      for (double est : {2.0, 1e6}) {  // a small build side is broadcast to an inner join
        SCOPED_TRACE(testing::Message() << "kind " << kind << " resid " << with_resid << " est " << est);
        FeedScan *p = input(P_, 1, 1), *b = input(B_, 2, 2, est);
        Eval *resid = with_resid ? oper(">", col(b, 1), col(p, 1)) : nullptr;
        auto *j = new (mem_) HashJoin(mem_, 4, targets(p, b), p, b, 1, cols_of({{p, 0}}), cols_of({{b, 0}}),
                                      oper("=", col(p, 0), col(b, 0)), resid, kind, 3, 1);
        auto [rows, joins] = run_join(j, 2);
        EXPECT_EQ(joins, 2);
        EXPECT_EQ(rows, reference(P_, B_, kind, with_resid));
      }
}

TEST_F(JoinRunTest, NestedLoopFullJoinRunsOnOneStage) {
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    FeedScan *o = input(P_, 1, 1), *i = input(B_, 2, 2);
    auto *j = new (mem_) NestJoin(mem_, 4, targets(o, i), o, i, oper("=", col(o, 0), col(i, 0)), nullptr, kind,
                                  false, 3, 1);
    auto [rows, joins] = run_join(j, 2);
    EXPECT_EQ(joins, kind == 2 ? 1 : 2);
    EXPECT_EQ(rows, reference(P_, B_, kind, false));
  }
}

TEST_F(JoinRunTest, InputsOnOtherSidesStaySerial) {
  // Sides the stages' slots do not match: refused before a stage exists.
  FeedScan *p = input(P_, 1, 2), *b = input(B_, 2, 1);
  auto *j = new (mem_) HashJoin(mem_, 4, targets(p, b), p, b, 1, cols_of({{p, 0}}), cols_of({{b, 0}}),
                                oper("=", col(p, 0), col(b, 0)), nullptr, 0, 3, 1);
  EjeList stages;
  char *f = exec_new_frame(mem_, ex_.frame_len + 64);
  int no = 0;
  try {
    j->run(f, tid_, 2, pes(2), 9, &me_, 6, 0, nullptr, &stages, nullptr);
  } catch (ZMEx &e) {
    no = e.no;
  }
  EXPECT_EQ(no, ERR_EJ_NOT_SHIPPABLE);
  EXPECT_EQ(p->runs + b->runs, 0);
  EXPECT_EQ(ej_registered_count(), 0);
}

}  // namespace
