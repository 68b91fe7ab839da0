// DELETE on a table through a row door of the test's own: rows located by
// the ROWID column of an array scan, the "D" reply by protocol version,
// 946 for a row that cannot be located, array DELETE counting rows
// deleted, and an error recorded by the plan raised at the next row.
#include <cstring>

#include "base/setup.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/table.h"
#include "stmt/dml/do_delete.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "tests/stmt/dml_env.h"

namespace {

using namespace dml_test;

struct Deleted {
  std::vector<int64_t> pos;
  std::vector<std::string> first_col;
};
Deleted *g_deleted = nullptr;

class DoDeleteTest : public DmlTest {
 protected:
  void SetUp() override {
    DmlTest::SetUp();
    g_deleted = &deleted_;
    TabRowOpIf rif{};
    rif.delete_row = [](Table *, ROWID *rid, Record *before, int) {
      g_deleted->pos.push_back(rid->pos);
      ZMVar *v = &before->vals[0];
      g_deleted->first_col.push_back(var_is_null(v) ? "<null>" : std::string(var_ptr(v), var_len(v)));
    };
    set_tab_row_op_if(rif);
    tab_ = (Table *)mc_alloc0(plan_, sizeof(Table));
    tab_->field_num = 1;
    tab_->fields = (FieldInfo *)mc_alloc0(plan_, sizeof(FieldInfo));
  }
  void TearDown() override {
    reset_tab_row_op_if();
    g_deleted = nullptr;
    sess_.client_version = 301;
    DmlTest::TearDown();
  }
  // Rows of (value, ROWID bytes or NULL).
  DeleteNode *delete_plan(ArrayScan *scan) {
    auto *p = (DeleteNode *)mc_alloc0(plan_, sizeof(DeleteNode));
    p->tag = 886;
    p->mem = plan_;
    p->table = tab_;
    p->root = scan;
    p->frame_len = ArrayScan::frame_len(2);
    p->rowid = make_scan_data(plan_, scan, 1, TID_ROWID);
    p->old_vals = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
    p->old_vals[0] = make_scan_data(plan_, scan, 0, TID_CHAR);
    return p;
  }
  Rows three() { return {{"a", rowid_bytes(10)}, {"b", rowid_bytes(11)}, {"c", rowid_bytes(12)}}; }

  Deleted deleted_;
  Table *tab_ = nullptr;
};

TEST_F(DoDeleteTest, CountReply_ByProtocolVersion) {
  struct Case {
    int32_t version;
    std::string want;
  } cases[] = {{200, "D" + be32(3)}, {301, "D" + be32(3)}, {199, ""}, {100, ""}};
  for (const Case &c : cases) {
    wire_ = Wire{};
    deleted_ = Deleted{};
    sess_.client_version = c.version;
    Rows rows = three();
    do_table_delete(delete_plan(array_scan(&rows, 2)));
    EXPECT_EQ(wire_.out, c.want) << c.version;
    EXPECT_EQ(sess_.row_count, 3) << c.version;
    EXPECT_EQ(deleted_.pos, (std::vector<int64_t>{10, 11, 12})) << c.version;
    EXPECT_EQ(deleted_.first_col, (std::vector<std::string>{"a", "b", "c"})) << c.version;
  }
}

TEST_F(DoDeleteTest, RowNotLocated_946CountSoFar) {
  for (auto bad : {Val(nullptr), Val(rowid_bytes(-1))}) {
    SCOPED_TRACE(bad.null ? "NULL" : "position -1");
    wire_ = Wire{};
    deleted_ = Deleted{};
    Rows rows = {{"a", rowid_bytes(10)}, {"b", bad}, {"c", rowid_bytes(12)}};
    ArrayScan *scan = array_scan(&rows, 2);
    EXPECT_EQ(raised([&] { do_table_delete(delete_plan(scan)); }), 946);
    EXPECT_EQ(deleted_.pos.size(), 1u);
    EXPECT_EQ(sess_.row_count, 1);
    EXPECT_EQ(scan->stops, 1);
    EXPECT_TRUE(wire_.out.empty());
    clear_error();
  }
}

// The operator yielding rows records an error without raising it.
class RecordingScan : public ArrayScan {
 public:
  RecordingScan(const Rows *rows, int level) : ArrayScan(rows, 2), level_(level) {}
  bool next(char *frame) override {
    bool more = ArrayScan::next(frame);
    if (more && *state<int64_t>(frame) == 2) set_error(level_, 565);
    return more;
  }

 private:
  int level_;
};

TEST_F(DoDeleteTest, RecordedError_RaisedAtNextRow) {
  Rows rows = three();
  EXPECT_EQ(raised([&] { do_table_delete(delete_plan(new (plan_) RecordingScan(&rows, ERROR))); }), 565);
  EXPECT_EQ(deleted_.pos.size(), 1u);
  // A warning does not stop the statement; nor does an error left
  // recorded from before it.
  deleted_ = Deleted{};
  clear_error();
  do_table_delete(delete_plan(new (plan_) RecordingScan(&rows, NOTICE)));
  EXPECT_EQ(deleted_.pos.size(), 3u);
  deleted_ = Deleted{};
  set_error(ERROR, 820, "T");
  do_table_delete(delete_plan(array_scan(&rows, 2)));
  EXPECT_EQ(deleted_.pos.size(), 3u);
  clear_error();
}

// Each parameter group runs the scan once; the count is of rows deleted
// (here the scan yields the same three rows per group).
TEST_F(DoDeleteTest, ArrayDelete_CountsRowsDeleted) {
  std::vector<ParamEntry> params(3);
  thd_->params = params.data();
  thd_->param_num = 1;
  thd_->param_rows = 3;
  Rows rows = three();
  do_table_delete(delete_plan(array_scan(&rows, 2)));
  EXPECT_EQ(deleted_.pos.size(), 9u);
  EXPECT_EQ(wire_.out, "D" + be32(9));
  EXPECT_EQ(thd_->param_rows, 0);
  EXPECT_EQ(thd_->params, params.data());
}

TEST_F(DoDeleteTest, Refusals) {
  Rows rows = three();
  tab_->is_sys = 1;
  EXPECT_EQ(raised([&] { do_table_delete(delete_plan(array_scan(&rows, 2))); }), ERR_DEL_SYS_TAB);
  tab_->is_sys = 0;
  tab_->table_type = TAB_LOG_FILE;
  EXPECT_EQ(raised([&] { do_table_delete(delete_plan(array_scan(&rows, 2))); }), ERR_DEL_SYS_TAB);
  tab_->table_type = TAB_HEAP;
  // RETURNING with array parameters.
  DeleteNode *p = delete_plan(array_scan(&rows, 2));
  p->target_num = 1;
  ParamEntry pe[2]{};
  thd_->params = pe;
  thd_->param_num = 1;
  thd_->param_rows = 2;
  EXPECT_EQ(raised([&] { do_table_delete(p); }), ERR_NO_SUPPORT);
  EXPECT_TRUE(deleted_.pos.empty());
}

// RETURNING reads each row as the scan gives it, before it is deleted;
// the last one stays in the INTO variables and the reply is the count.
TEST_F(DoDeleteTest, Returning_ScanRowIntoVariables) {
  Rows rows = three();
  ArrayScan *s = array_scan(&rows, 2);
  DeleteNode *p = delete_plan(s);
  p->targets = (Target *)mc_alloc0(plan_, sizeof(Target) * 2);
  p->targets[0] = Target{nullptr, TID_CHAR, -1, 0, make_scan_data(plan_, s, 0, TID_CHAR), nullptr};
  p->target_num = 1;
  IntoVars vars(p, plan_, 1);
  do_table_delete(p);
  EXPECT_EQ(vars.text(0), "c");
  EXPECT_EQ(deleted_.pos.size(), 3u);
  EXPECT_EQ(wire_.out, "D" + be32(3));
}

TEST_F(DoDeleteTest, ChangeLimit) {
  int32_t saved = max_trans_modify.load();
  max_trans_modify = 2;
  Rows rows = three();
  EXPECT_EQ(raised([&] { do_table_delete(delete_plan(array_scan(&rows, 2))); }), 29);
  EXPECT_EQ(deleted_.pos.size(), 2u);
  max_trans_modify = saved;
}

}  // namespace
