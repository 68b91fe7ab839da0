// TABLE(collection): elements as rows through the collection doors, with a
// small fake collection standing in for the procedural runtime's.
#include "exec_env.h"
#include "exec/exec_doors.h"
#include "exec/scan/func_tscan.h"

namespace {

// Drives FuncTScan over a hand-built collection. The fixture fills four executor doors with the
// fc_ functions, and pass() makes the collection parameter 0, which the scan's collection
// expression reads. rows() then runs one whole cycle of init, begin, next, stop and clean and
// returns the target cells as text. The doors get plain void pointers and cast them back, so what
// pass() is given must be a FakeColl that lives as long as the scan reads it.
struct FakeObj {
  int32_t a, b;
};
struct FakeColl {
  std::vector<int> vals;          // scalar elements; INT32_MIN is NULL
  std::vector<FakeObj *> objs;    // object elements (null: NULL element)
  // Its size is the element count, deleted elements included, so vals or objs needs an entry at
  // each position marked true.
  std::vector<bool> exists;
};

int32_t fc_count(void *c) {
  auto *f = (FakeColl *)c;
  return (int32_t)f->exists.size();
}
bool fc_exists(void *c, int32_t i) { return ((FakeColl *)c)->exists[i - 1]; }
// Positions count from 1, hence i - 1. A non-empty objs decides that the elements are objects, and
// vals is then not looked at.
void fc_elem(void *c, int32_t i, ZMVar *res) {
  auto *f = (FakeColl *)c;
  if (!f->objs.empty()) {
    FakeObj *o = f->objs[i - 1];
    if (!o) return var_set_null(res);
    res->data.ptr = o;
    res->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
    return;
  }
  if (f->vals[i - 1] == INT32_MIN) return var_set_null(res);
  var_set_scalar<int32_t>(res, f->vals[i - 1]);
}
int32_t fc_members(void *obj, ZMVar *vals, int32_t room) {
  auto *o = (FakeObj *)obj;
  EXPECT_GE(room, 2);
  var_set_scalar<int32_t>(&vals[0], o->a);
  var_set_scalar<int32_t>(&vals[1], o->b);
  return 2;
}

class FuncTScanTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    saved_ = exec_doors();
    // Starting from a copy keeps the other doors as they were.
    ExecDoors d = saved_;
    d.coll_count = fc_count;
    d.coll_exists = fc_exists;
    d.coll_elem = fc_elem;
    d.object_members = fc_members;
    set_exec_doors(d);
    // The collection reaches the scan as a parameter that refers to it.
    static const VarObjHooks hooks = {[](void *) {},
                                      [](const void *o, MemCtx *) { return const_cast<void *>(o); }};
    // The first hook does nothing and the second returns the pointer it was given, so the FakeColl
    // stays the test's own object on its stack.
    set_var_obj_hooks(&hooks);
    exec_reset_planning(&ex_);
  }
  void TearDown() override {
    set_exec_doors(saved_);
    ExecTest::TearDown();
  }
  void pass(FakeColl *c) {
    param_.type_id = TID_NTABLE;
    param_.val.data.ptr = c;
    // A null c leaves len at 0, without VF_NOT_NULL, which makes the parameter a NULL collection.
    param_.val.len = c ? VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8 : 0;
    thd_->params = &param_;
    thd_->param_num = 1;
  }
  // Rows as "a,b;" (one column: "a;").
  std::string rows(FuncTScan *s) {
    // The frame takes its size from ex_.frame_len at this moment, so the scan must be constructed
    // before rows() is called.
    char *frame = exec_new_frame(plan_, ex_.frame_len);
    std::string out;
    s->init(frame);
    if (s->begin(frame))
      while (s->next(frame)) {
        for (int i = 0; i < s->target_num; ++i) {
          ZMVar *c = &scan_cells(s, frame)[i];
          out += (i ? "," : "") + (var_is_null(c) ? std::string("N") : std::to_string(var_get<int32_t>(c)));
        }
        out += ";";
      }
    s->stop(frame);
    s->clean(frame);
    return out;
  }
  Eval *coll() { return make_param_node(plan_, TID_NTABLE, nullptr, 0); }
  ExecDoors saved_{};
  ParamEntry param_{};
};

TEST_F(FuncTScanTest, ScalarElements_DeletedSkipped_NullKept) {
  EvColDesc col[1] = {{TID_I4, 0, nullptr}};
  Eval *tg[1] = {make_field_val(plan_, col, 0, 0, 0)};
  FakeColl c{{10, 20, INT32_MIN, 40}, {}, {true, false, true, true}};
  pass(&c);
  auto *s = new (plan_) FuncTScan(plan_, coll(), nullptr, false, 0, tg, 1, nullptr, 1, 1);
  EXPECT_EQ(s->tag, T_FuncTScan);
  // The second element is deleted, so 20 is missing; the third holds INT32_MIN and still gives a
  // row, shown as N.
  EXPECT_EQ(rows(s), "10;N;40;");
  FakeColl empty{{}, {}, {}};
  pass(&empty);
  EXPECT_EQ(rows(s), "");
  FakeColl gone{{1, 2}, {}, {false, false}};
  pass(&gone);
  EXPECT_EQ(rows(s), "");
  pass(nullptr);  // a NULL collection: no rows, no error
  EXPECT_EQ(rows(s), "");
}

TEST_F(FuncTScanTest, ObjectElements_MemberColumns) {
  EvColDesc cols[2] = {{TID_I4, 0, nullptr}, {TID_I4, 0, nullptr}};
  // The targets name member 1 before member 0, so the object {1, 2} comes out as "2,1".
  Eval *tg[2] = {make_field_val(plan_, cols, 1, 0, 0), make_field_val(plan_, cols, 0, 0, 0)};
  FakeObj o1{1, 2}, o2{3, 4};
  FakeColl c{{}, {&o1, nullptr, &o2}, {true, true, true}};
  pass(&c);
  auto *s = new (plan_) FuncTScan(plan_, coll(), nullptr, true, 2, tg, 2, nullptr, 1, 1);
  EXPECT_EQ(rows(s), "2,1;4,3;");  // the NULL element is skipped
}

TEST_F(FuncTScanTest, ConstantFalseFilter_CollectionNotEvaluated) {
  EvColDesc col[1] = {{TID_I4, 0, nullptr}};
  Eval *tg[1] = {make_field_val(plan_, col, 0, 0, 0)};
  thd_->params = nullptr;  // evaluating the collection would raise 534
  thd_->param_num = 0;
  auto *s = new (plan_) FuncTScan(plan_, coll(), nullptr, false, 0, tg, 1, c_bool(0), 1, 1);
  EXPECT_EQ(raised([&] { EXPECT_EQ(rows(s), ""); }), 0);
}

TEST_F(FuncTScanTest, WithoutRuntime_NotSupported) {
  // Puts back the doors from before SetUp filled them, so begin finds no collection functions and
  // raises 245.
  set_exec_doors(saved_);
  FakeColl c{{1}, {}, {true}};
  pass(&c);
  auto *s = new (plan_) FuncTScan(plan_, coll(), nullptr, false, 0, nullptr, 0, nullptr, 1, 1);
  char *frame = exec_new_frame(plan_, ex_.frame_len);
  s->init(frame);
  EXPECT_EQ(raised([&] { s->begin(frame); }), 245);
  s->stop(frame);
  s->clean(frame);
}

}  // namespace
