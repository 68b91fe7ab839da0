// The operator base: the calling protocol, constant filters, the row
// counter, ROWNUM and runs over separate frames.
#include "exec_env.h"
#include "exec/scan.h"

namespace {

// A small operator over a fixed list of row images: publishes each row
// in the row context, applies its filter and evaluates its targets.
class ListScan : public Scan {
 public:
  struct State {
    int32_t pos;
    int32_t begins;
  };
  const std::vector<std::vector<uint8_t>> *rows;

  ListScan(const std::vector<std::vector<uint8_t>> *r, Eval **tgts, int n, Eval *flt) : rows(r) {
    set_common(T_HeapScan, tgts, n, flt, 1, 1, sizeof(State));
  }
  void init(char *frame) override { init_state(frame, sizeof(State)); }
  bool begin(char *frame) override {
    if (head(frame)->no_rows) return false;
    head(frame)->rows = 0;
    if (const_filter_fails(frame)) return false;
    ++state<State>(frame)->begins;
    state<State>(frame)->pos = 0;
    return !rows->empty();
  }
  bool next(char *frame) override {
    ScanHead *h = head(frame);
    if (h->no_rows) return false;
    ++h->rows;
    State *s = state<State>(frame);
    while (s->pos < (int32_t)rows->size()) {
      exec_thd()->cur_row = (*rows)[s->pos++].data();
      if (!filter_passes(frame)) continue;
      eval_targets(frame);
      return true;
    }
    release_cells(frame);
    return false;
  }
  void clean(char *frame) override { free_cells(frame); }
};

class ScanTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    exec_reset_planning(&ex_);
    for (int i = 1; i <= 4; ++i) rows_.push_back(srow_of({std::string(1, char('0' + i)), "x"}));
    cols_[0] = {TID_CHAR, 1, nullptr};
    cols_[1] = {TID_CHAR, 1, nullptr};
  }
  // Collects column 0 of every row the protocol yields.
  std::string drain(Scan *s, char *frame) {
    std::string out;
    s->init(frame);
    if (s->begin(frame))
      while (s->next(frame)) out += bytes_of(scan_cells(s, frame)[0]);
    s->stop(frame);
    s->clean(frame);
    return out;
  }
  std::vector<std::vector<uint8_t>> rows_;
  EvColDesc cols_[2];
};

TEST_F(ScanTest, Defaults) {
  class Bare : public Scan {
   public:
    Bare() { set_common(T_Aggr, nullptr, 0, nullptr, 2, 2, 0); }
  };
  class BareTab : public TabScan {};
  Bare *b = new (plan_) Bare;
  BareTab *t = new (plan_) BareTab;
  char *frame = exec_new_frame(plan_, ex_.frame_len);
  b->init(frame);
  EXPECT_FALSE(b->begin(frame));
  EXPECT_FALSE(b->next(frame));
  EXPECT_FALSE(b->marked(frame));
  EXPECT_EQ(b->get_matched(frame), 0);
  EXPECT_EQ(b->run(frame, 1, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(b->is_tab_scan(), 0);
  EXPECT_EQ(t->is_tab_scan(), 1);
  EXPECT_FALSE(t->isdel(frame));
  EXPECT_EQ(b->est_rows, 0.0);
  EXPECT_EQ(b->step_no, 2);
  EXPECT_EQ(b->state_off, 0);
  EXPECT_GE(ex_.frame_len, sizeof(ScanHead));
}

TEST_F(ScanTest, FilterAndTargets) {
  Eval *tg[1] = {make_field_val(plan_, cols_, 0, 0, 0)};
  Operator *ne = get_operator("<>", SysTypeChar, SysTypeChar);
  ASSERT_NE(ne, nullptr);
  Eval *flt = make_oper_node(plan_, ne, make_field_val(plan_, cols_, 0, 0, 0), c_text("2"), nullptr);
  auto *s = new (plan_) ListScan(&rows_, tg, 1, flt);
  char *frame = exec_new_frame(plan_, ex_.frame_len);
  EXPECT_EQ(drain(s, frame), "134");
}

TEST_F(ScanTest, ConstantFalseFilter_ReadsNothing) {
  Eval *tg[1] = {make_field_val(plan_, cols_, 0, 0, 0)};
  for (int t : {0, -1}) {
    auto *s = new (plan_) ListScan(&rows_, tg, 1, c_bool(t));
    char *frame = exec_new_frame(plan_, ex_.frame_len);
    s->init(frame);
    EXPECT_FALSE(s->begin(frame));
    EXPECT_FALSE(s->next(frame));
    EXPECT_EQ(s->state<ListScan::State>(frame)->begins, 0);  // the rows never touched
    EXPECT_EQ(s->head(frame)->rows, 0);
    s->stop(frame);
    s->clean(frame);
  }
  auto *ok = new (plan_) ListScan(&rows_, tg, 1, c_bool(1));
  char *frame = exec_new_frame(plan_, ex_.frame_len);
  EXPECT_EQ(drain(ok, frame), "1234");
}

TEST_F(ScanTest, RowCounterAndRownum) {
  auto *s = new (plan_) ListScan(&rows_, nullptr, 0, nullptr);
  Eval *tg[1] = {make_rownum_node(plan_, s)};
  s->targets = tg;
  s->target_num = 1;
  char *frame = exec_new_frame(plan_, ex_.frame_len);
  s->init(frame);
  ASSERT_TRUE(s->begin(frame));
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(s->next(frame));
    EXPECT_EQ(var_get<int32_t>(&scan_cells(s, frame)[0]), i);
  }
  EXPECT_FALSE(s->next(frame));
  EXPECT_EQ(s->head(frame)->rows, 5);  // the call that finds no row counts too
  s->clean(frame);
}

TEST_F(ScanTest, TwoFrames_SameRows_Interleaved) {
  Eval *tg[1] = {make_field_val(plan_, cols_, 0, 0, 0)};
  auto *s = new (plan_) ListScan(&rows_, tg, 1, nullptr);
  char *f1 = exec_new_frame(plan_, ex_.frame_len);
  char *f2 = exec_new_frame(plan_, ex_.frame_len);
  s->init(f1);
  s->init(f2);
  ASSERT_TRUE(s->begin(f1));
  ASSERT_TRUE(s->begin(f2));
  std::string a, b;
  // Interleaved passes: nothing of one run may live in the operator.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(s->next(f1));
    a += bytes_of(scan_cells(s, f1)[0]);
    if (i % 2 == 0) {
      ASSERT_TRUE(s->next(f2));
      b += bytes_of(scan_cells(s, f2)[0]);
    }
  }
  while (s->next(f2)) b += bytes_of(scan_cells(s, f2)[0]);
  EXPECT_EQ(a, "1234");
  EXPECT_EQ(b, "1234");
  s->clean(f1);
  s->clean(f2);
}

TEST_F(ScanTest, ScanData_ReadsOtherOperatorsCells) {
  Eval *tg[1] = {make_field_val(plan_, cols_, 0, 0, 0)};
  auto *s = new (plan_) ListScan(&rows_, tg, 1, nullptr);
  Eval *ref = make_scan_data(plan_, s, 0, TID_CHAR);
  char *frame = exec_new_frame(plan_, ex_.frame_len);
  s->init(frame);
  ASSERT_TRUE(s->begin(frame));
  ASSERT_TRUE(s->next(frame));
  ZMVar r{};
  compute_expr(ref, &r, frame);
  EXPECT_EQ(bytes_of(r), "1");
  s->head(frame)->null_row = 1;  // an outer join's NULL row
  compute_expr(ref, &r, frame);
  EXPECT_TRUE(var_is_null(&r));
  s->clean(frame);
}

}  // namespace
