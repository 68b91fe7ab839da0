// The WITH operators' run, on two PEs of this node: the WITH query's plan
// (a feed stage) fills one WITH stage per PE, two readers' stages stream
// every row once (a filter over the reader's own outputs, as the planner
// compiles it), a second use for the same query keeps the stages, and the
// statement's clean leaves no stage; an error inside the item's
// expressions is raised by make_stages with its number and leaves no
// stage either; a reader of no stages for its query stays serial (1138).
#include "exec/ops/with_qry.h"
#include "exec/ops/with_ref.h"
#include "exec/ship/ej_head.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/with_ej.h"
#include "tests/exec/join_ej_env.h"

namespace {

DataEj *make_item_feed(MsgBuff *, const EjHead &h, void *arg) {
  auto *f = new FeedEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, 0u);
  f->rows = *(const std::vector<std::vector<uint8_t>> *)arg;
  return f;
}

// INTEGER rows {k, v} whose run makes one feed stage sending them as its
// consumer asks.
class ItemFeedScan final : public Scan {
 public:
  std::vector<std::vector<uint8_t>> imgs;
  ItemFeedScan(const std::vector<IntRow> &rows, uint16_t step) {
    set_common(T_HeapScan, nullptr, 2, nullptr, step, 1, 0);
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
    EjHead h = ej_head_of(tid, step_no, (uint16_t)consumer_step, input_side, (uint8_t)kind, n, pes,
                          consumer ? *consumer : PE{}, keys ? key_num : 0, keys, 0, nullptr, nullptr);
    h.lpu = 100;
    ej_make_local(frame, h, nullptr, make_item_feed, &imgs, stages);
    return 1;
  }
};

constexpr uint16_t kRunWithStep = 3;

class WithRunTest : public JoinEjTest {
 protected:
  void TearDown() override {
    for (ItemFeedScan *s : feeds_) s->~ItemFeedScan();
    JoinEjTest::TearDown();
  }
  // The item {k, v} over `rows`, or {k, 100 / (v - 12), ...} when `divide`.
  WithQry *item(const std::vector<IntRow> &rows, bool divide = false) {
    feeds_.push_back(new (mem_) ItemFeedScan(rows, 1));
    ItemFeedScan *f = feeds_.back();
    Eval *v = col(f, 1);
    if (divide) v = oper("/", make_const_int(100), oper("-", col(f, 1), make_const_int(12)));
    return new (mem_) WithQry(mem_, 2, evals({col(f, 0), v}), f, kRunWithStep);
  }
  Eval *make_const_int(int32_t x) {
    ZMVar c{};
    var_set_scalar<int32_t>(&c, x);
    return make_const_node(mem_, &c, TID_I4);
  }
  // A reader of `w` on step `step`: {k, v} of the WITH row, kept when
  // v > `above` (none: every row).
  WithRef *reader(WithQry *w, uint16_t step, int above = NUL) {
    auto *r = new (mem_) WithRef(mem_, 2, evals({make_row_img_col(mem_, 0, 0, TID_I4), make_row_img_col(mem_, 0, 1, TID_I4)}),
                                 w, nullptr, step, 1);
    r->staged = 1;
    if (above != NUL) r->filter = oper(">", col(r, 1), make_const_int(above));
    return r;
  }
  // The reader's stages into a sink; its rows {k, v}, sorted.
  std::vector<IntRow> read(char *f, WithRef *r, int *stages_made = nullptr) {
    EjeList stages;
    uint16_t to = (uint16_t)(r->step_no + 20);
    int senders = r->run(f, tid_, 1, &me_, to, &me_, 6, 0, nullptr, &stages, nullptr);
    if (stages_made) *stages_made = senders;
    EjResult *s = sink(to, senders);
    fire_ejectors(stages, tid_);
    std::vector<IntRow> out;
    while (const uint8_t *row = s->get_srow(1)) out.push_back({srow_int(row, 0), srow_int(row, 1)});
    return sorted(out);
  }
  char *frame() { return exec_new_frame(mem_, ex_.frame_len + 64); }
  int with_stages() {
    int n = 0;
    for (int lpu = 0; lpu < 2; ++lpu) n += get_data_ej(tid_, kRunWithStep, (uint8_t)lpu) != nullptr;
    return n;
  }
  std::vector<ItemFeedScan *> feeds_;
};

TEST_F(WithRunTest, TwoReadersStreamTheItemFromItsStagesUntilTheStatementEnds) {
  WithQry *w = item(P_);
  WithRef *a = reader(w, 5), *b = reader(w, 6, 12);
  char *f = frame();
  w->use_stages(f, tid_, 2, pes(2));
  ASSERT_NO_THROW(w->make_stages(f));
  EXPECT_EQ(with_stages(), 2);
  // Shares of both PEs: every row once.
  int made = 0;
  EXPECT_EQ(read(f, a, &made), sorted(P_));
  EXPECT_EQ(made, 2);
  std::vector<IntRow> want;
  for (const IntRow &r : P_)
    if (r[1] > 12) want.push_back(r);
  EXPECT_EQ(read(f, b), sorted(want));
  // A later collector of the statement takes the same stages.
  w->use_stages(f, tid_, 2, pes(2));
  w->make_stages(f);
  EXPECT_EQ(read(f, a), sorted(P_));
  EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size() + 2; }));
  w->clean(f);
  EXPECT_EQ(with_stages(), 0);
  a->clean(f);
  b->clean(f);
}

TEST_F(WithRunTest, ErrorInsideTheItemIsRaisedAndLeavesNoStage) {
  // Row {2, 12} divides by zero.
  WithQry *w = item(P_, true);
  char *f = frame();
  w->use_stages(f, tid_, 2, pes(2));
  int no = 0;
  try {
    w->make_stages(f);
  } catch (ZMEx &e) {
    no = e.no;
  }
  EXPECT_EQ(no, 5);
  w->clean(f);
  EXPECT_TRUE(wait_for([&] { return ej_registered_count() == 0; })) << ej_registered_count();
}

TEST_F(WithRunTest, ReaderOfAnotherQueryStaysSerial) {
  WithQry *w = item(P_);
  WithRef *r = reader(w, 5);
  char *f = frame();
  EjeList stages;
  int no = 0;
  try {
    r->run(f, tid_, 1, &me_, 25, &me_, 6, 0, nullptr, &stages, nullptr);
  } catch (ZMEx &e) {
    no = e.no;
  }
  EXPECT_EQ(no, ERR_EJ_NOT_SHIPPABLE);
  w->use_stages(f, tid_ + 1, 2, pes(2));
  no = 0;
  try {
    r->run(f, tid_, 1, &me_, 25, &me_, 6, 0, nullptr, &stages, nullptr);
  } catch (ZMEx &e) {
    no = e.no;
  }
  EXPECT_EQ(no, ERR_EJ_NOT_SHIPPABLE);
  EXPECT_EQ(ej_registered_count(), 0);
  w->clean(f);
  r->clean(f);
}

}  // namespace
