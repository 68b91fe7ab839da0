// MERGE through row doors of the test's own over a join scan whose rows
// carry a match count: inserts for unmatched rows, updates for matched
// ones, clause conditions, 1214 for several matches, the "U" count.
#include <cstring>

#include "base/setup.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/table.h"
#include "stmt/dml/do_merge.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "tests/stmt/dml_env.h"

namespace {

using namespace dml_test;

struct MergeLog {
  std::vector<std::string> ops;  // "I:<col0>" or "U:<pos>:<new col0>"
};
MergeLog *g_merge = nullptr;

std::string merge_first_col(Record *r) {
  ZMVar *v = &r->vals[0];
  return var_is_null(v) ? "<null>" : std::string(var_ptr(v), var_len(v));
}

class DoMergeTest : public DmlTest {
 protected:
  void SetUp() override {
    DmlTest::SetUp();
    g_merge = &log_;
    TabRowOpIf rif{};
    rif.insert_row = [](Table *, Record *r, ROWID *rid, int) {
      g_merge->ops.push_back("I:" + merge_first_col(r));
      *rid = ROWID{1, 1};
    };
    rif.update_row = [](Table *, ROWID *rid, Record *, Record *r, bool, int) {
      g_merge->ops.push_back("U:" + std::to_string(rid->pos) + ":" + merge_first_col(r));
    };
    set_tab_row_op_if(rif);
    tab_ = (Table *)mc_alloc0(plan_, sizeof(Table));
    tab_->field_num = 1;
    tab_->fields = (FieldInfo *)mc_alloc0(plan_, sizeof(FieldInfo));
  }
  void TearDown() override {
    reset_tab_row_op_if();
    g_merge = nullptr;
    DmlTest::TearDown();
  }
  // Scan columns: the source value, the matched target row's ROWID.
  MergeIntoNode *merge_plan(ArrayScan *s, int32_t branches) {
    auto *p = (MergeIntoNode *)mc_alloc0(plan_, sizeof(MergeIntoNode));
    p->tag = 887;
    p->mem = plan_;
    p->table = tab_;
    p->root = s;
    p->frame_len = ArrayScan::frame_len(2);
    p->branch_flags = branches;
    if (branches & 2) {
      auto *ins = (InsertNode *)mc_alloc0(plan_, sizeof(InsertNode));
      ins->tag = 882;
      ins->table = tab_;
      ins->col_num = 1;
      auto **vals = (Eval **)mc_alloc0(plan_, sizeof(Eval *) * 2);
      vals[0] = make_scan_data(plan_, s, 0, TID_CHAR);
      auto *cell = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
      cell->ptr = vals;
      ins->rows = (List *)cell;
      p->ins = ins;
    }
    if (branches & 1) {
      auto *t = (UpdTarget *)mc_alloc0(plan_, sizeof(UpdTarget));
      t->table = tab_;
      t->rowid = make_scan_data(plan_, s, 1, TID_ROWID);
      t->new_vals = (Eval **)mc_alloc0(plan_, sizeof(Eval *) * 2);
      t->new_vals[0] = c_text("upd");
      auto *cell = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
      cell->ptr = t;
      p->upd_targets = (List *)cell;
    }
    return p;
  }

  MergeLog log_;
  Table *tab_ = nullptr;
  Rows rows_ = {{"a", nullptr}, {"b", rowid_bytes(7)}, {"c", nullptr}, {"d", rowid_bytes(8)}, {"e", rowid_bytes(9)}};
  std::vector<int> matches_ = {0, 1, 0, 1, -1};
};

TEST_F(DoMergeTest, Clauses_InsertedPlusUpdated) {
  struct Case {
    int32_t branches;
    std::vector<std::string> ops;
  } cases[] = {
      {3, {"I:a", "U:7:upd", "I:c", "U:8:upd"}},
      {2, {"I:a", "I:c"}},  // matched rows ignored, not counted
      {1, {"U:7:upd", "U:8:upd"}},
  };
  for (const Case &c : cases) {
    log_ = MergeLog{};
    wire_ = Wire{};
    ArrayScan *s = array_scan(&rows_, 2);
    s->matches = &matches_;
    do_merge_into(merge_plan(s, c.branches));
    EXPECT_EQ(log_.ops, c.ops) << c.branches;
    EXPECT_EQ(wire_.out, "U" + be32((int32_t)c.ops.size())) << c.branches;
    EXPECT_EQ(sess_.row_count, (int32_t)c.ops.size()) << c.branches;
  }
}

TEST_F(DoMergeTest, ClauseConditions) {
  ArrayScan *s = array_scan(&rows_, 2);
  s->matches = &matches_;
  MergeIntoNode *p = merge_plan(s, 3);
  p->unmatched_cond = c_bool(0);
  p->matched_cond = c_bool(-1);  // UNKNOWN does not pass
  do_merge_into(p);
  EXPECT_TRUE(log_.ops.empty());
  EXPECT_EQ(wire_.out, "U" + be32(0));
}

// Several target rows for one source row: an error only when the MATCHED
// clause would act on it.
TEST_F(DoMergeTest, SeveralMatches_1214WhenTheClauseHolds) {
  std::vector<int> many = {0, 2, 0, 1, -1};
  ArrayScan *s = array_scan(&rows_, 2);
  s->matches = &many;
  MergeIntoNode *p = merge_plan(s, 3);
  EXPECT_EQ(raised([&] { do_merge_into(p); }), 1214);
  EXPECT_EQ(log_.ops, std::vector<std::string>{"I:a"});
  EXPECT_EQ(sess_.row_count, 1);
  EXPECT_EQ(s->stops, 1);
  log_ = MergeLog{};
  p->matched_cond = c_bool(0);
  do_merge_into(p);
  EXPECT_EQ(log_.ops, (std::vector<std::string>{"I:a", "I:c"}));
}

// One target row paired with two source rows, each pair counted once (a
// hash join probing with the source rows counts so): the second update
// of the same ROWID is refused, after the first went through.
TEST_F(DoMergeTest, SameTargetRowTwice_1214WhateverTheMatchCount) {
  Rows twice = {{"a", rowid_bytes(7)}, {"b", rowid_bytes(8)}, {"c", rowid_bytes(7)}};
  std::vector<int> ones = {1, 1, 1};
  ArrayScan *s = array_scan(&twice, 2);
  s->matches = &ones;
  EXPECT_EQ(raised([&] { do_merge_into(merge_plan(s, 1)); }), 1214);
  EXPECT_EQ(log_.ops, (std::vector<std::string>{"U:7:upd", "U:8:upd"}));
}

TEST_F(DoMergeTest, Refusals) {
  ArrayScan *s = array_scan(&rows_, 2);
  std::vector<ParamEntry> params(2);
  thd_->params = params.data();
  thd_->param_num = 1;
  thd_->param_rows = 2;
  EXPECT_EQ(raised([&] { do_merge_into(merge_plan(s, 3)); }), 1276);
  thd_->param_rows = 0;
  tab_->is_sys = 1;
  EXPECT_EQ(raised([&] { do_merge_into(merge_plan(s, 3)); }), ERR_INSERT_SYS_TAB);
  EXPECT_TRUE(log_.ops.empty());
}

}  // namespace
