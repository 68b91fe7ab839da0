// UPDATE of table targets through a row door of the test's own: old and
// new rows (a column without a new value keeps the old one), two targets
// fed by one scan row counting two, 848 for a row that cannot be located,
// the "U" reply by protocol version and array UPDATE counting rows.
#include <cstring>

#include "base/setup.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/table.h"
#include "exec/dml/do_update.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "tests/exec/dml_env.h"

namespace {

using namespace dml_test;

// Runs do_update on hand-built plans and checks which row changes it asks for and what it replies.
// Each test feeds an ArrayScan of literal rows into an UpdateNode. do_update passes the old and
// new row of each target to the update_row hook the fixture installs, which saves them as one
// Change instead of touching storage. Tests then compare the saved changes, in call order, with
// the reply bytes and row count in wire_.
struct Change {
  Table *tab;
  int64_t pos;
  std::vector<std::string> before, after;
  std::vector<bool> changed;  // CF_CHANGED of each new cell
};
// The update_row hook captures nothing, so it reaches the running test's changes_ through this
// pointer. SetUp must set it before any update runs.
std::vector<Change> *g_changes = nullptr;

// Gives the raw bytes of a ROWID, the form in which a scan row carries its TID_ROWID column. The
// second member is 1 throughout, so tests tell rows apart by pos alone.
std::string rid_bytes(int64_t pos) {
  ROWID rid{pos, 1};
  return std::string((const char *)&rid, sizeof rid);
}

// Copies the values out as strings, so a Change does not depend on the record's memory after the
// hook returns. NULL becomes the text "<null>", which keeps it distinct from an empty string.
std::vector<std::string> rec_texts(Record *r) {
  std::vector<std::string> out;
  for (int i = 0; i < r->col_num; ++i)
    out.push_back(var_is_null(&r->vals[i]) ? "<null>" : std::string(var_ptr(&r->vals[i]), var_len(&r->vals[i])));
  return out;
}

class DoUpdateTest : public DmlTest {
 protected:
  void SetUp() override {
    DmlTest::SetUp();
    g_changes = &changes_;
    TabRowOpIf rif{};
    rif.update_row = [](Table *t, ROWID *rid, Record *before, Record *rec, bool, int) {
      std::vector<bool> changed;
      for (int i = 0; i < rec->col_num; ++i) changed.push_back((rec->vals[i].cap & CF_CHANGED) != 0);
      g_changes->push_back({t, rid->pos, rec_texts(before), rec_texts(rec), changed});
    };
    set_tab_row_op_if(rif);
    t1_ = table(2);
    t2_ = table(1);
  }
  void TearDown() override {
    reset_tab_row_op_if();
    g_changes = nullptr;
    // CountReply_ByProtocolVersion leaves this at 199, which would suppress the "U" reply in later
    // tests.
    g_wire_version = 301;
    DmlTest::TearDown();
  }
  Table *table(int cols) {
    auto *t = (Table *)mc_alloc0(plan_, sizeof(Table));
    t->field_num = cols;
    t->fields = (FieldInfo *)mc_alloc0(plan_, sizeof(FieldInfo) * (size_t)cols);
    return t;
  }
  // A null entry is meaningful: among new values it marks a column that the UPDATE does not set.
  // The extra slot leaves a null after the last entry.
  Eval **evals(std::vector<Eval *> v) {
    auto **a = (Eval **)mc_alloc0(plan_, sizeof(Eval *) * (v.size() + 1));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }
  // Both arrays are read by column number, so each needs an entry for every field of the table.
  // old_vals as a whole may be null.
  UpdTarget *target(Table *tab, Eval *rowid, Eval **old_vals, Eval **new_vals) {
    auto *t = (UpdTarget *)mc_alloc0(plan_, sizeof(UpdTarget));
    t->table = tab;
    t->rowid = rowid;
    t->old_vals = old_vals;
    t->new_vals = new_vals;
    t->col_num = tab->field_num;
    return t;
  }
  // Chains the targets in the order given, which is also the order their changes are made for each
  // scan row. The first cell doubles as the list head. The frame is sized for four scan columns,
  // so scans passed in should have four.
  UpdateNode *update_plan(ArrayScan *scan, std::vector<UpdTarget *> tgts) {
    auto *p = (UpdateNode *)mc_alloc0(plan_, sizeof(UpdateNode));
    p->tag = 885;
    p->mem = plan_;
    p->root = scan;
    p->frame_len = ArrayScan::frame_len(4);
    PlanCell *prev = nullptr;
    for (UpdTarget *t : tgts) {
      auto *c = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
      c->ptr = t;
      if (prev)
        prev->next = c;
      else
        p->upd_targets = (List *)c;
      prev = c;
    }
    return p;
  }
  // Scan columns: T1's ROWID, T1.A, T1.B, T2's ROWID. SET A = 'new'.
  UpdateNode *one_target(ArrayScan *s) {
    Eval *col = make_scan_data(plan_, s, 1, TID_CHAR);
    Eval *colb = make_scan_data(plan_, s, 2, TID_CHAR);
    // The null second entry leaves B out of the SET list, so its new value comes from colb.
    return update_plan(s, {target(t1_, make_scan_data(plan_, s, 0, TID_ROWID), evals({col, colb}),
                                  evals({c_text("new"), nullptr}))});
  }

  std::vector<Change> changes_;
  Table *t1_ = nullptr, *t2_ = nullptr;
};

TEST_F(DoUpdateTest, NewRow_UnchangedColumnsKeepOldValues) {
  Rows rows = {{rid_bytes(5), "a1", "b1", rid_bytes(9)},
               {rid_bytes(6), "a2", nullptr, rid_bytes(9)},
               {rid_bytes(7), "new", "b3", rid_bytes(9)}};
  do_update(one_target(array_scan(&rows, 4)));
  ASSERT_EQ(changes_.size(), 3u);
  EXPECT_EQ(changes_[0].pos, 5);
  EXPECT_EQ(changes_[0].before, (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(changes_[0].after, (std::vector<std::string>{"new", "b1"}));
  EXPECT_EQ(changes_[1].after, (std::vector<std::string>{"new", "<null>"}));
  // Only a column given another value counts as changed (its indexes
  // are kept on that mark).
  EXPECT_EQ(changes_[0].changed, (std::vector<bool>{true, false}));
  // The third row already holds "new" in A. Assigning an equal value leaves the mark off, yet the
  // row is still updated and counted, hence 3 below.
  EXPECT_EQ(changes_[2].changed, (std::vector<bool>{false, false}));
  EXPECT_EQ(wire_.out, "U" + be32(3));
  EXPECT_EQ(wire_.row_count, 3);
}

TEST_F(DoUpdateTest, TwoTargets_CountTwoPerRow) {
  Rows rows = {{rid_bytes(5), "a1", "b1", rid_bytes(9)}, {rid_bytes(6), "a2", "b2", rid_bytes(10)}};
  ArrayScan *s = array_scan(&rows, 4);
  UpdateNode *p = one_target(s);
  UpdTarget *second = target(t2_, make_scan_data(plan_, s, 3, TID_ROWID), nullptr, evals({c_text("z")}));
  // Appends the second target behind the one that one_target linked.
  plan_cells(p->upd_targets)->next = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
  plan_cells(p->upd_targets)->next->ptr = second;
  do_update(p);
  ASSERT_EQ(changes_.size(), 4u);
  // Changes alternate between targets within each scan row: T1 at 5, T2 at 9, T1 at 6, T2 at 10.
  // Index 1 is therefore T2's change for the first row.
  EXPECT_EQ(changes_[1].tab, t2_);
  EXPECT_EQ(changes_[1].pos, 9);
  EXPECT_EQ(changes_[1].before, (std::vector<std::string>{"<null>"}));  // no old value needed
  EXPECT_EQ(changes_[1].after, (std::vector<std::string>{"z"}));
  EXPECT_EQ(wire_.out, "U" + be32(4));
}

TEST_F(DoUpdateTest, CountReply_ByProtocolVersion) {
  for (auto [version, want] : {std::pair{200, true}, std::pair{199, false}}) {
    // Drops the previous pass's reply and count, so that the 199 pass can expect empty output.
    wire_ = Wire{};
    g_wire_version = version;
    Rows rows = {{rid_bytes(5), "a", "b", rid_bytes(9)}};
    do_update(one_target(array_scan(&rows, 4)));
    EXPECT_EQ(wire_.out, want ? "U" + be32(1) : "") << version;
    EXPECT_EQ(wire_.row_count, 1) << version;
  }
}

TEST_F(DoUpdateTest, RowNotLocated_848) {
  // The null ROWID comes second, so the first row is already updated and counted when 848 is
  // raised. The scan must still be stopped exactly once.
  Rows rows = {{rid_bytes(5), "a", "b", rid_bytes(9)}, {nullptr, "a", "b", rid_bytes(9)}};
  ArrayScan *s = array_scan(&rows, 4);
  EXPECT_EQ(raised([&] { do_update(one_target(s)); }), 848);
  EXPECT_EQ(changes_.size(), 1u);
  EXPECT_EQ(wire_.row_count, 1);
  EXPECT_EQ(s->stops, 1);
}

TEST_F(DoUpdateTest, ArrayUpdate_CountsRowsUpdated) {
  std::vector<ParamEntry> params(5);
  thd_->params = params.data();
  thd_->param_num = 1;
  // One scan row run for five parameter rows gives five changes but a single reply carrying the
  // total. do_update also sets param_rows back to 0.
  thd_->param_rows = 5;
  Rows rows = {{rid_bytes(5), "a", "b", rid_bytes(9)}};
  do_update(one_target(array_scan(&rows, 4)));
  EXPECT_EQ(changes_.size(), 5u);
  EXPECT_EQ(wire_.out, "U" + be32(5));
  EXPECT_EQ(thd_->param_rows, 0);
}

TEST_F(DoUpdateTest, Refusals) {
  Rows rows = {{rid_bytes(5), "a", "b", rid_bytes(9)}};
  t1_->is_sys = 1;
  EXPECT_EQ(raised([&] { do_update(one_target(array_scan(&rows, 4))); }), ERR_MODI_SYS_TAB);
  // Each cause is undone before the next is tried, so that each refusal has one possible source.
  // The last two cases reuse the same plan.
  t1_->is_sys = 0;
  UpdateNode *p = one_target(array_scan(&rows, 4));
  p->target_num = 1;  // RETURNING
  EXPECT_EQ(raised([&] { do_update(p); }), ERR_NO_SUPPORT);
  p->target_num = 0;
  ((UpdTarget *)plan_cells(p->upd_targets)->ptr)->table = nullptr;  // a view
  EXPECT_EQ(raised([&] { do_update(p); }), ERR_NO_SUPPORT);
  EXPECT_TRUE(changes_.empty());
}

}  // namespace
