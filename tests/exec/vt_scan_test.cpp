// Virtual tables: DUAL, SYS_MONITORS, the maker dispatch and the scan's
// snapshot rules.
#include "exec_env.h"
#include "exec/scan/vt_scan.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"

namespace {

class VTScanTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    exec_reset_planning(&ex_);
  }
  Eval *col(int i, int32_t type) {
    static EvColDesc cols[3];
    cols[i] = {type, 0, nullptr};
    return make_field_val(plan_, cols, i, 0, 0);
  }
};

TEST_F(VTScanTest, Dual_OneRowIdOne) {
  Eval *tg[1] = {col(0, TID_I4)};
  auto *s = new (plan_) VTScan(plan_, VTAB_DUAL, 1, tg, 1, nullptr, 1, 1);
  EXPECT_EQ(s->tag, T_VTScan);
  EXPECT_EQ(s->is_tab_scan(), 0);
  char *frame = exec_new_frame(plan_, ex_.frame_len);
  s->init(frame);
  ASSERT_TRUE(s->begin(frame));
  ASSERT_TRUE(s->next(frame));
  EXPECT_EQ(var_get<int32_t>(&scan_cells(s, frame)[0]), 1);
  EXPECT_FALSE(s->next(frame));
  s->stop(frame);
  s->clean(frame);
}

bool minus_five(int64_t *v) { return *v = -5, true; }

TEST_F(VTScanTest, Monitors_43RowsInOrder) {
  init_vtab_sources();
  set_monitor_source("REQUEST_NUM", minus_five);
  VtRows rows{};
  ASSERT_EQ(make_vtab_rows(plan_, VTAB_MONITORS, 3, &rows), SYS_MONITOR_NUM);
  ASSERT_EQ(make_vtab_rows(plan_, 163, 3, &rows), 2 * SYS_MONITOR_NUM);  // the cluster-wide id shares it
  for (int i = 0; i < SYS_MONITOR_NUM; ++i) {
    auto *r = (const uint8_t *)rows.rows[i];
    ZMVar v{};
    load_nth_field(r, 0, &v);
    EXPECT_EQ(var_get<int32_t>(&v), my_node_id);
    load_nth_field(r, 1, &v);
    EXPECT_EQ(bytes_of(v), sys_monitor_names[i]) << i;
  }
  ZMVar v{};
  load_nth_field((const uint8_t *)rows.rows[0], 2, &v);
  EXPECT_EQ(bytes_of(v), "-5");
  load_nth_field((const uint8_t *)rows.rows[19], 2, &v);  // ACT_TRANS_NUM, counted below
  EXPECT_FALSE(var_is_null(&v));
  load_nth_field((const uint8_t *)rows.rows[14], 2, &v);  // S_LOCK_NUM: no source yet
  EXPECT_TRUE(var_is_null(&v));
  // Transaction ids: with none active the smallest is the highest given.
  load_nth_field((const uint8_t *)rows.rows[20], 2, &v);
  std::string min_tid = bytes_of(v);
  load_nth_field((const uint8_t *)rows.rows[21], 2, &v);
  EXPECT_EQ(min_tid, bytes_of(v));
  EXPECT_STREQ(sys_monitor_names[42], "PROC_MEM");
  set_monitor_source("REQUEST_NUM", nullptr);
  vt_rows_free(&rows);
}

int32_t g_made = 0;
int32_t counting_maker(MemCtx *mem, VtRows *rows, int32_t) {
  ++g_made;
  ZMVar v{};
  var_set_scalar<int32_t>(&v, g_made);
  Record rec{1, &v};
  vt_rows_add(mem, rows, make_srow(mem, &rec));
  return rows->num;
}

// One snapshot per pass: a second begin without stop reuses it, a stop
// drops it; a constant false filter builds nothing.
TEST_F(VTScanTest, Snapshot_AndConstantFilter) {
  set_vtab_maker(107, counting_maker);
  g_made = 0;
  Eval *tg[1] = {col(0, TID_I4)};
  auto *s = new (plan_) VTScan(plan_, 107, 1, tg, 1, nullptr, 1, 1);
  auto *f = new (plan_) VTScan(plan_, 107, 1, tg, 1, c_bool(0), 2, 1);
  char *frame = exec_new_frame(plan_, ex_.frame_len);
  s->init(frame);
  f->init(frame);
  EXPECT_FALSE(f->begin(frame));
  EXPECT_FALSE(f->next(frame));
  EXPECT_EQ(g_made, 0);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(s->begin(frame));
    ASSERT_TRUE(s->next(frame));
    EXPECT_EQ(var_get<int32_t>(&scan_cells(s, frame)[0]), 1);
    EXPECT_FALSE(s->next(frame));
  }
  s->stop(frame);
  ASSERT_TRUE(s->begin(frame));
  ASSERT_TRUE(s->next(frame));
  EXPECT_EQ(var_get<int32_t>(&scan_cells(s, frame)[0]), 2);
  s->stop(frame);
  s->clean(frame);
  f->clean(frame);
  set_vtab_maker(107, nullptr);
  // An id no dispatch knows: no rows. One the catalog lists whose maker is
  // not registered (SYS_DATATYPES here) raises 245 rather than answering
  // empty.
  auto *none = new (plan_) VTScan(plan_, 131, 1, tg, 1, nullptr, 3, 1);
  auto *unmade = new (plan_) VTScan(plan_, 107, 1, tg, 1, nullptr, 5, 1);
  char *f2 = exec_new_frame(plan_, ex_.frame_len);
  none->init(f2);
  unmade->init(f2);
  EXPECT_FALSE(none->begin(f2));
  EXPECT_EQ(raised([&] { unmade->begin(f2); }), 245);
  none->stop(f2);
  unmade->stop(f2);
  none->clean(f2);
  unmade->clean(f2);
}

// A killed statement stops the scan at its next row and raises 1 at level
// 4; other cancel codes are taken and dropped.
TEST_F(VTScanTest, Cancel_StopsAtNextRow) {
  set_vtab_maker(107, counting_maker);
  set_vtab_maker(108, [](MemCtx *mem, VtRows *rows, int32_t n) {
    for (int i = 0; i < 3; ++i) counting_maker(mem, rows, n);
    return rows->num;
  });
  StoThd st{};
  thd_->sto = &st;
  Eval *tg[1] = {col(0, TID_I4)};
  auto *s = new (plan_) VTScan(plan_, 108, 1, tg, 1, nullptr, 1, 1);
  char *frame = exec_new_frame(plan_, ex_.frame_len);
  s->init(frame);
  ASSERT_TRUE(s->begin(frame));
  st.cancel_code.store(7);
  ASSERT_TRUE(s->next(frame));
  EXPECT_EQ(st.cancel_code.load(), 0);
  st.cancel_code.store(CANCEL_KILLED);
  ZMEx got{};
  try {
    s->next(frame);
  } catch (ZMEx &e) {
    got = e;
  }
  EXPECT_EQ(got.no, ERR_ABORT);
  EXPECT_EQ(got.level, ABORT);
  EXPECT_EQ(s->state<VTScan::State>(frame)->rows.num, 0);  // stopped: the snapshot is gone
  s->clean(frame);
  thd_->sto = nullptr;
  set_vtab_maker(107, nullptr);
  set_vtab_maker(108, nullptr);
}

// The tables showing sessions, address lists, encryptors and the command
// log refuse a reader without the right to them (168) before building a
// row; others do not ask.
TEST_F(VTScanTest, GuardedTables_NeedTheReadRight) {
  Eval *tg[1] = {col(0, TID_I4)};
  char *frame = nullptr;
  const int32_t guarded[] = {105, 150, 138, 170, 139, 171, 142};
  thd_->user_id = 77;
  for (int32_t id : guarded) {
    auto *s = new (plan_) VTScan(plan_, id, 1, tg, 1, nullptr, 1, 1);
    frame = exec_new_frame(plan_, ex_.frame_len);
    s->init(frame);
    EXPECT_EQ(raised([&] { s->begin(frame); }), ERR_NO_AUTH) << id;
    EXPECT_EQ(s->state<VTScan::State>(frame)->built, 0) << id;
    s->clean(frame);
  }
  EXPECT_TRUE(vtab_is_guarded(140) && vtab_is_guarded(173));
  EXPECT_FALSE(vtab_is_guarded(VTAB_DUAL) || vtab_is_guarded(VTAB_MONITORS) || vtab_is_guarded(131));
  // An internal thread reads them.
  thd_->user_id = -1;
  EXPECT_EQ(raised([] { vtab_check_read(105); }), 0);
  thd_->user_id = 0;
}

}  // namespace
