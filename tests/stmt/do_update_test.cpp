// UPDATE of table targets through a row door of the test's own: old and
// new rows (a column without a new value keeps the old one), two targets
// fed by one scan row counting two, 848 for a row that cannot be located,
// the "U" reply by protocol version, array UPDATE counting rows, SET (a, b)
// = (SELECT ...) reading the sub-query's row per source row, and RETURNING
// over the OLD and NEW rows into INTO variables.
#include <cstring>

#include "base/setup.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/table.h"
#include "stmt/dml/do_update.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ops/sub_lk.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "tests/stmt/dml_env.h"

namespace {

using namespace dml_test;

struct Change {
  Table *tab;
  int64_t pos;
  std::vector<std::string> before, after;
  std::vector<bool> marked;  // the new row's changed marks
};
std::vector<Change> *g_changes = nullptr;

std::vector<bool> rec_marks(Record *r) {
  std::vector<bool> out;
  for (int i = 0; i < r->col_num; ++i) out.push_back((r->vals[i].cap & CF_CHANGED) != 0);
  return out;
}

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
      g_changes->push_back({t, rid->pos, rec_texts(before), rec_texts(rec), rec_marks(rec)});
    };
    set_tab_row_op_if(rif);
    t1_ = table(2);
    t2_ = table(1);
  }
  void TearDown() override {
    reset_tab_row_op_if();
    g_changes = nullptr;
    sess_.client_version = 301;
    DmlTest::TearDown();
  }
  Table *table(int cols) {
    auto *t = (Table *)mc_alloc0(plan_, sizeof(Table));
    t->field_num = cols;
    t->fields = (FieldInfo *)mc_alloc0(plan_, sizeof(FieldInfo) * (size_t)cols);
    return t;
  }
  Eval **evals(std::vector<Eval *> v) {
    auto **a = (Eval **)mc_alloc0(plan_, sizeof(Eval *) * (v.size() + 1));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }
  UpdTarget *target(Table *tab, Eval *rowid, Eval **old_vals, Eval **new_vals) {
    auto *t = (UpdTarget *)mc_alloc0(plan_, sizeof(UpdTarget));
    t->table = tab;
    t->rowid = rowid;
    t->old_vals = old_vals;
    t->new_vals = new_vals;
    t->col_num = tab->field_num;
    return t;
  }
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
    return update_plan(s, {target(t1_, make_scan_data(plan_, s, 0, TID_ROWID), evals({col, colb}),
                                  evals({c_text("new"), nullptr}))});
  }

  std::vector<Change> changes_;
  Table *t1_ = nullptr, *t2_ = nullptr;
};

TEST_F(DoUpdateTest, NewRow_UnchangedColumnsKeepOldValues) {
  Rows rows = {{rowid_bytes(5), "a1", "b1", rowid_bytes(9)}, {rowid_bytes(6), "a2", nullptr, rowid_bytes(9)}};
  do_update(one_target(array_scan(&rows, 4)));
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[0].pos, 5);
  EXPECT_EQ(changes_[0].before, (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(changes_[0].after, (std::vector<std::string>{"new", "b1"}));
  EXPECT_EQ(changes_[1].after, (std::vector<std::string>{"new", "<null>"}));
  // Only the assigned column carries the changed mark: the row layer keeps
  // the indexes and checks of the others untouched.
  EXPECT_EQ(changes_[0].marked, (std::vector<bool>{true, false}));
  EXPECT_EQ(wire_.out, "U" + be32(2));
  EXPECT_EQ(sess_.row_count, 2);
}

// SET b = NULL is a NULL cell with the changed mark; without it the row
// layer reads the NULL as "keep the old value".
TEST_F(DoUpdateTest, NewRow_AssignedNullIsMarked) {
  Rows rows = {{rowid_bytes(5), "a1", "b1", rowid_bytes(9)}};
  ArrayScan *s = array_scan(&rows, 4);
  Eval *col = make_scan_data(plan_, s, 1, TID_CHAR);
  Eval *colb = make_scan_data(plan_, s, 2, TID_CHAR);
  do_update(update_plan(s, {target(t1_, make_scan_data(plan_, s, 0, TID_ROWID), evals({col, colb}),
                                   evals({nullptr, c_null(TID_CHAR)}))}));
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].after, (std::vector<std::string>{"a1", "<null>"}));
  EXPECT_EQ(changes_[0].marked, (std::vector<bool>{false, true}));
}

TEST_F(DoUpdateTest, TwoTargets_CountTwoPerRow) {
  Rows rows = {{rowid_bytes(5), "a1", "b1", rowid_bytes(9)}, {rowid_bytes(6), "a2", "b2", rowid_bytes(10)}};
  ArrayScan *s = array_scan(&rows, 4);
  UpdateNode *p = one_target(s);
  UpdTarget *second = target(t2_, make_scan_data(plan_, s, 3, TID_ROWID), nullptr, evals({c_text("z")}));
  plan_cells(p->upd_targets)->next = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
  plan_cells(p->upd_targets)->next->ptr = second;
  do_update(p);
  ASSERT_EQ(changes_.size(), 4u);
  EXPECT_EQ(changes_[1].tab, t2_);
  EXPECT_EQ(changes_[1].pos, 9);
  EXPECT_EQ(changes_[1].before, (std::vector<std::string>{"<null>"}));  // no old value needed
  EXPECT_EQ(changes_[1].after, (std::vector<std::string>{"z"}));
  EXPECT_EQ(wire_.out, "U" + be32(4));
}

TEST_F(DoUpdateTest, CountReply_ByProtocolVersion) {
  for (auto [version, want] : {std::pair{200, true}, std::pair{199, false}}) {
    wire_ = Wire{};
    sess_.client_version = version;
    Rows rows = {{rowid_bytes(5), "a", "b", rowid_bytes(9)}};
    do_update(one_target(array_scan(&rows, 4)));
    EXPECT_EQ(wire_.out, want ? "U" + be32(1) : "") << version;
    EXPECT_EQ(sess_.row_count, 1) << version;
  }
}

TEST_F(DoUpdateTest, RowNotLocated_848) {
  Rows rows = {{rowid_bytes(5), "a", "b", rowid_bytes(9)}, {nullptr, "a", "b", rowid_bytes(9)}};
  ArrayScan *s = array_scan(&rows, 4);
  EXPECT_EQ(raised([&] { do_update(one_target(s)); }), 848);
  EXPECT_EQ(changes_.size(), 1u);
  EXPECT_EQ(sess_.row_count, 1);
  EXPECT_EQ(s->stops, 1);
}

TEST_F(DoUpdateTest, ArrayUpdate_CountsRowsUpdated) {
  std::vector<ParamEntry> params(5);
  thd_->params = params.data();
  thd_->param_num = 1;
  thd_->param_rows = 5;
  Rows rows = {{rowid_bytes(5), "a", "b", rowid_bytes(9)}};
  do_update(one_target(array_scan(&rows, 4)));
  EXPECT_EQ(changes_.size(), 5u);
  EXPECT_EQ(wire_.out, "U" + be32(5));
  EXPECT_EQ(thd_->param_rows, 0);
}

// Every parameter group is an execution of its own: a scalar sub-query
// over the group's parameter is prepared again for each group instead of
// giving every group the first group's value.
TEST_F(DoUpdateTest, ArrayUpdate_SubQueryPreparedPerGroup) {
  std::vector<ParamEntry> params(2);
  std::string vals[2] = {"p1", "p2"};
  for (int g = 0; g < 2; ++g) {
    params[(size_t)g].type_id = TID_CHAR;
    SetData(&params[(size_t)g].val, vals[g].data(), (uint32_t)vals[g].size());
  }
  thd_->params = params.data();
  thd_->param_num = 1;
  thd_->param_rows = 2;
  Rows rows = {{rowid_bytes(5), "a", "b", rowid_bytes(9)}};
  ArrayScan *s = array_scan(&rows, 4);
  exec_thd()->frame_len = (uint32_t)ArrayScan::frame_len(4);  // the scan's state lies first
  Eval **sub_tgts = evals({make_param_node(plan_, TID_CHAR, nullptr, 0)});
  SubLk *link = make_sublk(plan_, SLK_SCALAR, ROP_NONE, nullptr, sub_tgts, nullptr, 0, 1, nullptr, false, 0, 0);
  UpdateNode *p = update_plan(s, {target(t1_, make_scan_data(plan_, s, 0, TID_ROWID), nullptr,
                                         evals({make_sublink(plan_, link), nullptr}))});
  p->frame_len = (int32_t)exec_thd()->frame_len;
  auto *cell = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
  cell->ptr = link;
  p->links = (List *)cell;
  do_update(p);
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[0].after[0], "p1");
  EXPECT_EQ(changes_[1].after[0], "p2");
}

// SET (A, B) = (SELECT <outer B>, 'k' ...): the sub-query runs per source
// row (its target reads the outer row), each SET column takes its column of
// the sub-query's row; no row makes both NULL, a second row is 960.
TEST_F(DoUpdateTest, MultiSet_ColumnsFromSubQueryRow) {
  struct Case {
    const char *id;
    int sub_rows;
    std::vector<std::vector<std::string>> after;  // per source row
    int err;
  } cases[] = {
      {"one row", 1, {{"b1", "k"}, {"<null>", "k"}}, 0},
      {"no row", 0, {{"<null>", "<null>"}, {"<null>", "<null>"}}, 0},
      {"two rows", 2, {}, 960},
  };
  for (const Case &c : cases) {
    changes_.clear();
    Rows rows = {{rowid_bytes(5), "a1", "b1", rowid_bytes(9)}, {rowid_bytes(6), "a2", nullptr, rowid_bytes(9)}};
    Rows sub_rows((size_t)c.sub_rows, std::vector<Val>{"x"});
    ArrayScan *s = array_scan(&rows, 4);
    ArrayScan *sub = array_scan(&sub_rows, 1);
    sub->state_off = ArrayScan::frame_len(4);
    exec_thd()->frame_len = (uint32_t)(2 * ArrayScan::frame_len(4));
    Eval **sub_tgts = evals({make_scan_data(plan_, s, 2, TID_CHAR), c_text("k")});
    SubLk *link = make_sublk(plan_, SLK_ROW, ROP_NONE, nullptr, sub_tgts, nullptr, 0, 2, sub, true, 0, 0);
    UpdateNode *p = update_plan(
        s, {target(t1_, make_scan_data(plan_, s, 0, TID_ROWID),
                   evals({make_scan_data(plan_, s, 1, TID_CHAR), make_scan_data(plan_, s, 2, TID_CHAR)}),
                   evals({make_sublk_row_col(plan_, 0, TID_CHAR, -1), make_sublk_row_col(plan_, 1, TID_CHAR, -1)}))});
    p->multi_set = make_sublink(plan_, link);
    p->frame_len = (int32_t)exec_thd()->frame_len;
    EXPECT_EQ(raised([&] { do_update(p); }), c.err) << c.id;
    EXPECT_EQ(exec_thd()->sublk_row, nullptr) << c.id;
    if (c.err) {
      EXPECT_TRUE(changes_.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(changes_.size(), c.after.size()) << c.id;
    for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(changes_[i].after, c.after[i]) << c.id << " row " << i;
  }
}

// RETURNING OLD.A, NEW.A: computed after each change with the thread's OLD
// and NEW rows on the row buffers, the last row left in the INTO
// variables; without INTO (a client) the values are only computed and the
// reply is the count alone.
TEST_F(DoUpdateTest, Returning_OldAndNewRows) {
  for (bool into : {true, false}) {
    wire_ = Wire{};
    Rows rows = {{rowid_bytes(5), "a1", "b1", rowid_bytes(9)}, {rowid_bytes(6), "a2", "b2", rowid_bytes(9)}};
    UpdateNode *p = one_target(array_scan(&rows, 4));
    p->targets = (Target *)mc_alloc0(plan_, sizeof(Target) * 3);
    p->targets[0] = Target{nullptr, TID_CHAR, -1, 0, make_old_data(plan_, 0, TID_CHAR, 0, 0), nullptr};
    p->targets[1] = Target{nullptr, TID_CHAR, -1, 0, make_new_data(plan_, 0, TID_CHAR, 0, 0), nullptr};
    p->target_num = 2;
    if (into) {
      IntoVars vars(p, plan_, 2);
      do_update(p);
      EXPECT_EQ(vars.text(0), "a2");
      EXPECT_EQ(vars.text(1), "new");
    } else {
      do_update(p);
    }
    EXPECT_EQ(wire_.out, "U" + be32(2)) << into;
    EXPECT_EQ(exec_thd()->new_rec, nullptr);
    EXPECT_EQ(exec_thd()->old_rec, nullptr);
  }
}

TEST_F(DoUpdateTest, Refusals) {
  Rows rows = {{rowid_bytes(5), "a", "b", rowid_bytes(9)}};
  t1_->is_sys = 1;
  EXPECT_EQ(raised([&] { do_update(one_target(array_scan(&rows, 4))); }), ERR_MODI_SYS_TAB);
  t1_->is_sys = 0;
  UpdateNode *p = one_target(array_scan(&rows, 4));
  // RETURNING with array parameters.
  std::vector<ParamEntry> params(2);
  thd_->params = params.data();
  thd_->param_num = 1;
  thd_->param_rows = 2;
  p->target_num = 1;
  EXPECT_EQ(raised([&] { do_update(p); }), ERR_NO_SUPPORT);
  p->target_num = 0;
  ((UpdTarget *)plan_cells(p->upd_targets)->ptr)->table = nullptr;  // a view
  EXPECT_EQ(raised([&] { do_update(p); }), ERR_NO_SUPPORT);
  EXPECT_TRUE(changes_.empty());
}

}  // namespace
