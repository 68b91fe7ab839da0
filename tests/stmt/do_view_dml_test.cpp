// INSERT and DELETE of a view target through a trigger door of the
// test's own, which records what the view's INSTEAD OF points receive:
// array parameters (a row per group, the statement point once, 245 for
// what arrays cannot carry) and 984 inside a stored function.
#include <string>
#include <vector>

#include "catalog/table/trig_door.h"
#include "stmt/dispatch/dispatch_door.h"
#include "stmt/dml/do_view_dml.h"
#include "tests/stmt/dml_env.h"

namespace {

using namespace dml_test;

// One INSTEAD OF point reached: level, event, and the first column of the
// new or old row ("" for a statement point).
struct Fired {
  int level, event;
  std::string row;
  bool operator==(const Fired &) const = default;
};
std::vector<Fired> *g_fired = nullptr;
bool g_stmt_takes_over = false;
bool g_in_func = false;

std::string first_col(const Record *r) {
  if (!r) return "";
  const ZMVar *v = &r->vals[0];
  return var_is_null(v) ? "<null>" : std::string(var_ptr(v), var_len(v));
}

class DoViewDmlTest : public DmlTest {
 protected:
  void SetUp() override {
    DmlTest::SetUp();
    g_fired = &fired_;
    g_stmt_takes_over = false;
    g_in_func = false;
    saved_trig_ = g_trig_door;
    g_trig_door.run_view_triggers = [](int32_t, int32_t, int level, int event, Record *nw, Record *old) {
      g_fired->push_back({level, event, first_col(nw ? nw : old)});
      return level == TRIG_LEVEL_STMT && g_stmt_takes_over ? 1 : 0;
    };
    saved_doors_ = dispatch_doors();
    DispatchDoors d = saved_doors_;
    d.in_func = [] { return g_in_func; };
    set_dispatch_doors(d);
    view_ = PlanView{1, 4242};
  }
  void TearDown() override {
    set_dispatch_doors(saved_doors_);
    g_trig_door = saved_trig_;
    g_fired = nullptr;
    for (auto &pe : params_) var_release(&pe.val);
    DmlTest::TearDown();
  }
  // One VALUES row (col0, col1) into the view.
  InsertNode *insert_plan(Eval *c0, Eval *c1) {
    auto *p = (InsertNode *)mc_alloc0(plan_, sizeof(InsertNode));
    p->tag = 882;
    p->mem = plan_;
    p->limit = -1;
    p->view = &view_;
    p->col_num = 2;
    p->frame_len = ArrayScan::frame_len(2);
    auto *vals = (Eval **)mc_alloc0(plan_, sizeof(Eval *) * 3);
    vals[0] = c0;
    vals[1] = c1;
    auto *cell = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
    cell->ptr = vals;
    p->rows = (List *)cell;
    return p;
  }
  DeleteNode *delete_plan(ArrayScan *scan) {
    auto *p = (DeleteNode *)mc_alloc0(plan_, sizeof(DeleteNode));
    p->tag = 886;
    p->mem = plan_;
    p->view = &view_;
    p->root = scan;
    p->frame_len = ArrayScan::frame_len(1);
    p->old_vals = (Eval **)mc_alloc0(plan_, sizeof(Eval *) * 2);
    p->old_vals[0] = make_scan_data(plan_, scan, 0, TID_CHAR);
    return p;
  }
  // Parameter groups of one text each.
  void groups(std::vector<std::string> texts) {
    texts_ = std::move(texts);
    params_.assign(texts_.size(), ParamEntry{});
    for (size_t g = 0; g < texts_.size(); ++g) {
      params_[g].type_id = TID_CHAR;
      SetData(&params_[g].val, texts_[g].data(), (uint32_t)texts_[g].size());
    }
    thd_->params = params_.data();
    thd_->param_num = 1;
    thd_->param_rows = (int32_t)texts_.size();
  }
  std::vector<Fired> fired_;
  TrigDoor saved_trig_{};
  DispatchDoors saved_doors_{};
  PlanView view_{};
  std::vector<std::string> texts_;
  std::vector<ParamEntry> params_;
};

constexpr int S = TRIG_LEVEL_STMT, R = TRIG_LEVEL_ROW, INS = 1, DEL = 4;

// Array INSERT: the statement point once, then one row point per group
// with that group's value; "U" and the count of groups. (Arrays reached
// the view's executor as 245.)
TEST_F(DoViewDmlTest, ArrayInsert_RowPointPerGroup) {
  groups({"g0", "g1", "g2"});
  do_insert_view(insert_plan(make_param_node(plan_, TID_CHAR, nullptr, 0), c_text("k")));
  EXPECT_EQ(fired_, (std::vector<Fired>{{S, INS, ""}, {R, INS, "g0"}, {R, INS, "g1"}, {R, INS, "g2"}}));
  EXPECT_EQ(wire_.out, "U" + be32(3));
  EXPECT_EQ(sess_.row_count, 3);
  EXPECT_EQ(thd_->param_rows, 0);
  EXPECT_EQ(thd_->params, params_.data());
}

// Array DELETE: the statement point once, then the scan per group, each
// row's old image to the row point; the count is of rows. A statement
// trigger that takes over leaves every row point out.
TEST_F(DoViewDmlTest, ArrayDelete_ScanPerGroup) {
  Rows rows = {{"a"}, {"b"}};
  groups({"x", "y"});
  ArrayScan *scan = array_scan(&rows, 1);
  do_view_delete(delete_plan(scan));
  EXPECT_EQ(fired_, (std::vector<Fired>{{S, DEL, ""}, {R, DEL, "a"}, {R, DEL, "b"}, {R, DEL, "a"}, {R, DEL, "b"}}));
  EXPECT_EQ(scan->stops, 2);
  EXPECT_EQ(wire_.out, "D" + be32(4));
  EXPECT_EQ(thd_->param_rows, 0);

  fired_.clear();
  wire_.out.clear();
  g_stmt_takes_over = true;
  groups({"x", "y"});
  do_view_delete(delete_plan(array_scan(&rows, 1)));
  EXPECT_EQ(fired_, (std::vector<Fired>{{S, DEL, ""}}));
  EXPECT_EQ(wire_.out, "D" + be32(0));
}

// What arrays cannot carry is 245 before any trigger runs; inside a stored
// function a view's INSERT and DELETE are 984, with arrays or without.
TEST_F(DoViewDmlTest, Refusals) {
  Rows rows = {{"a"}};
  struct Case {
    const char *id;
    int groups;
    bool in_func;
    bool del;
    int extra;  // 1: a second VALUES row or RETURNING
    int err;
  } cases[] = {
      {"insert-two-rows-array", 2, false, false, 1, ERR_NO_SUPPORT},
      {"delete-returning-array", 2, false, true, 1, ERR_NO_SUPPORT},
      {"insert-in-func", 0, true, false, 0, 984},
      {"delete-in-func", 0, true, true, 0, 984},
      {"insert-array-in-func", 2, true, false, 0, 984},
      {"delete-array-in-func", 2, true, true, 0, 984},
  };
  for (const Case &c : cases) {
    fired_.clear();
    g_in_func = c.in_func;
    if (c.groups)
      groups(std::vector<std::string>((size_t)c.groups, "p"));
    else
      thd_->param_rows = 0;
    int got;
    if (c.del) {
      DeleteNode *p = delete_plan(array_scan(&rows, 1));
      if (c.extra) p->target_num = 1;
      got = raised([&] { do_view_delete(p); });
    } else {
      InsertNode *p = insert_plan(c_text("a"), c_text("b"));
      if (c.extra) {
        auto *second = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
        second->ptr = plan_cells(p->rows)->ptr;
        plan_cells(p->rows)->next = second;
      }
      got = raised([&] { do_insert_view(p); });
    }
    EXPECT_EQ(got, c.err) << c.id;
    EXPECT_TRUE(fired_.empty()) << c.id;
  }
}

}  // namespace
