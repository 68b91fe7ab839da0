// SELECT ... INTO scalar variables through set_dml_into and dml_into, over
// an operator yielding an array of rows and variables of the test's own
// (a value cell, a declared type and precision): nothing is sent, NULL
// columns make their variable NULL, the last row wins, values of another
// type are converted, and the refusals before the statement runs.
#include <cstring>
#include <string>
#include <vector>

#include "stmt/dml/dml_into.h"
#include "stmt/dml/do_select.h"
#include "exec/exec_thd.h"
#include "types/conv_matrix.h"
#include "tests/stmt/dml_env.h"

namespace {

using namespace dml_test;

// A procedural variable as the runtime keeps it: the value cell first.
struct TestVar {
  ZMVar val;
  int32_t type;
  int32_t prec;
};

class DmlIntoTest : public DmlTest {
 protected:
  void SetUp() override {
    DmlTest::SetUp();
    IntoVarIf vif{};
    vif.var_at = [](ZMVar *first, int, int i) { return &((TestVar *)first)[i].val; };
    vif.var_type = [](ZMVar *first, int, int i, int32_t *type, int32_t *prec) {
      auto *tv = &((TestVar *)first)[i];
      *type = tv->type;
      *prec = tv->prec;
    };
    set_into_var_if(vif);
  }
  void TearDown() override {
    for (TestVar &v : vars_) var_release(&v.val);
    exec_thd()->into_ctl = nullptr;
    set_into_var_if(IntoVarIf{});
    DmlTest::TearDown();
  }
  // A SELECT of `cols` CHAR columns over `rows`, its INTO variables typed
  // `types`, registered.
  SelectNode *into_plan(const Rows *rows, int cols, const std::vector<int32_t> &types) {
    SelectNode *p = select_plan(array_scan(rows, cols), cols);
    vars_.assign(types.size(), TestVar{});
    for (size_t i = 0; i < types.size(); ++i) vars_[i] = TestVar{{}, types[i], -1};
    set_dml_into(&ctl_, p, plan_, &vars_[0].val, (int)types.size(), INTO_VARS, 0);
    return p;
  }
  std::string text(int i) const { return std::string(var_ptr(&vars_[(size_t)i].val), var_len(&vars_[(size_t)i].val)); }

  DMLIntoCtl ctl_{};
  std::vector<TestVar> vars_;
};

TEST_F(DmlIntoTest, SecondColumnNull_FirstAssignedNothingSent) {
  Rows rows = {{"a text longer than eight bytes", nullptr}};
  SelectNode *p = into_plan(&rows, 2, {TID_CHAR, TID_CHAR});
  SetData(&vars_[1].val, "old", 3);
  EXPECT_EQ(dml_into_count(p), 2);
  do_select(p, true);
  EXPECT_TRUE(wire_.out.empty()) << "no description, no rows";
  EXPECT_EQ(sess_.row_count, 1);
  EXPECT_EQ(text(0), "a text longer than eight bytes");
  EXPECT_TRUE(vars_[0].val.buf) << "a long value lives in the variable's own buffer";
  EXPECT_TRUE(var_is_null(&vars_[1].val));
}

TEST_F(DmlIntoTest, SeveralRows_LastWins) {
  Rows rows = {{"first"}, {"second"}, {"x"}};
  SelectNode *p = into_plan(&rows, 1, {TID_CHAR});
  do_select(p, false);
  EXPECT_EQ(text(0), "x");
  EXPECT_EQ(sess_.row_count, 3);
}

TEST_F(DmlIntoTest, OtherType_Converted) {
  Rows rows = {{"42"}};
  SelectNode *p = into_plan(&rows, 1, {TID_I4});
  do_select(p, false);
  ASSERT_FALSE(var_is_null(&vars_[0].val));
  EXPECT_EQ(var_get<int32_t>(&vars_[0].val), 42);
}

// Kind 2: every row a new record for the one variable, fields converted to
// their types, NULL kept; the last row's record is the one left.
struct TakenRecord {
  int calls = 0;
  bool global = true;
  std::vector<std::string> fields;  // "NULL" for a NULL field
};
TakenRecord g_taken;

TEST_F(DmlIntoTest, OneRecord_EachRowANewRecordOfConvertedFields) {
  IntoVarIf vif{};
  vif.var_at = [](ZMVar *first, int, int) { return &((TestVar *)first)[0].val; };
  vif.var_type = [](ZMVar *first, int, int i, int32_t *type, int32_t *prec) {
    *type = ((TestVar *)first)[i].type;
    *prec = ((TestVar *)first)[i].prec;
  };
  vif.take_record = [](ZMVar *, ZMVar *cells, int n, bool global) {
    ++g_taken.calls;
    g_taken.global = global;
    g_taken.fields.clear();
    for (int i = 0; i < n; ++i) {
      ZMVar *c = &cells[i];
      g_taken.fields.push_back(var_is_null(c) ? "NULL"
                               : i == 0       ? std::to_string(var_get<int32_t>(c))
                                              : std::string(var_ptr(c), var_len(c)));
      var_release(c);
    }
  };
  set_into_var_if(vif);
  g_taken = TakenRecord{};
  Rows rows = {{"7", nullptr}, {"8", "a text longer than eight bytes"}};
  SelectNode *p = select_plan(array_scan(&rows, 2), 2);
  vars_.assign(2, TestVar{{}, TID_CHAR, -1});
  vars_[0].type = TID_I4;
  set_dml_into(&ctl_, p, plan_, &vars_[0].val, 2, INTO_RECORD, 0);
  do_select(p, false);
  EXPECT_EQ(g_taken.calls, 2);
  EXPECT_FALSE(g_taken.global);
  EXPECT_EQ(g_taken.fields, (std::vector<std::string>{"8", "a text longer than eight bytes"}));
  // A field type no column converts to: 1027 before the statement.
  p->targets[1].type_id = TID_BLOB;
  vars_[1].type = TID_DATE;
  EXPECT_EQ(raised([&] { set_dml_into(&ctl_, p, plan_, &vars_[0].val, 2, INTO_RECORD, 0); }), 1027);
}

TEST_F(DmlIntoTest, Refusals_BeforeTheStatement) {
  Rows rows = {{"a"}};
  SelectNode *p = select_plan(array_scan(&rows, 1), 1);
  std::vector<TestVar> two(2, TestVar{{}, TID_CHAR, -1});
  struct Case {
    const char *what;
    int count, kind;
    int32_t type;
    int want;
  } cases[] = {
      {"one variable more than columns", 2, INTO_VARS, TID_CHAR, 1026},
      {"no column list", 0, INTO_VARS, TID_CHAR, 1026},
      {"BULK COLLECT: collections", 1, INTO_COLLECTIONS, TID_CHAR, ERR_NO_SUPPORT},
      {"a record", 1, INTO_RECORD, TID_CHAR, ERR_NO_SUPPORT},
  };
  for (const Case &c : cases) {
    two[0].type = c.type;
    EXPECT_EQ(raised([&] { set_dml_into(&ctl_, p, plan_, &two[0].val, c.count, c.kind, 0); }), c.want) << c.what;
    EXPECT_EQ(dml_into_count(p), 0) << c.what;
    EXPECT_EQ(exec_thd()->into_ctl, nullptr) << c.what;
  }
  // A column type that converts to nothing of the variable's.
  p->targets[0].type_id = TID_BLOB;
  two[0].type = TID_DATE;
  ASSERT_EQ(can_convert(TID_BLOB, -1, TID_DATE, -1), 0);
  EXPECT_EQ(raised([&] { set_dml_into(&ctl_, p, plan_, &two[0].val, 1, INTO_VARS, 0); }), 1027);
  // The variable interface not filled: refused.
  set_into_var_if(IntoVarIf{});
  p->targets[0].type_id = TID_CHAR;
  EXPECT_EQ(raised([&] { set_dml_into(&ctl_, p, plan_, &two[0].val, 1, INTO_VARS, 0); }), ERR_NO_SUPPORT);
}

}  // namespace
