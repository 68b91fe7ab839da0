// Expression trees over a pipe to this node: a tree written by
// rpc_send_eval, rebuilt by the called end, written back and rebuilt
// again gives, over two different rows, the values the original gives;
// what travels as a tree comes back as that kind, what cannot travel
// raises 3/1138, and a forged tree is refused with 570.
#include "exec_env.h"

#include <functional>

#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "tests/cluster/call_env.h"
#include "types/lob_type.h"

namespace {

// SetUp registers echo_eval under this code and round_trip opens its calls with it, so the two
// have to agree.
constexpr int kEchoCode = 61;

// The called end: rebuild the tree and write it back.
void echo_eval(RpcPipe *p) {
  // Reading the tree can change the thread's date-time format. The scope is therefore opened
  // before the read and stays open until the answer has been written, and its end puts the
  // thread's own format back.
  ScanCallMem call_mem;
  Eval *e = rpc_read_eval(p);
  rpc_send_eval(nullptr, p, e, false);
}

// The using lines and the builders below are public because the tests' case tables hold lambdas
// that reach them through an EvalPipeTest reference. A test body is a class derived from this one,
// and C++ does not let it use protected members through a reference to its base.
class EvalPipeTest : public ExecTest {
 public:
  using ExecTest::c_i4;
  using ExecTest::c_null;
  using ExecTest::c_text;
  using ExecTest::plan_;

 protected:
  void SetUp() override {
    ExecTest::SetUp();
    ensure_call_env();
    init_rpc_system(2047);
    set_rpc_code_fn(kEchoCode, echo_eval);
    // The thread's current memory context is replaced by the plan's for the length of the test, so
    // whatever allocates from the current context while a tree is rebuilt lands beside the trees
    // built here.
    plan_mem_ = thd_->curr_mem;
    thd_->curr_mem = plan_;
  }
  void TearDown() override {
    set_rpc_code_fn(kEchoCode, nullptr);
    // The old context goes back before the base class tears down, so that ExecTest::TearDown does
    // not run with plan_ still current.
    thd_->curr_mem = plan_mem_;
    ExecTest::TearDown();
  }

  // The tree after the trip there and back; `raw` writes bytes of its
  // own instead of a tree.
  Eval *round_trip(Eval *e, const std::function<void(RpcPipe *)> &raw = nullptr) {
    // The call goes to this very node, so both ends run the same code and the tree is written and
    // read twice, once in each direction.
    RpcPipe *p = rpc_begin((uint16_t)my_node_id, kEchoCode);
    Eval *back = nullptr;
    try {
      if (raw)
        raw(p);
      else
        rpc_send_eval(nullptr, p, e, true);
      // Everything written has to be on its way before the read below starts to wait for the
      // answer.
      rpc_flush(p);
      back = rpc_read_eval(p);
    } catch (ZMEx &) {
      // A failed call is ended by rpc_abort, not rpc_stop. An error from the abort itself is
      // dropped, and the bare throw after it raises the first error again, which is the one the
      // tests compare.
      try {
        rpc_abort(p);
      } catch (ZMEx &) {
      }
      throw;
    }
    rpc_stop(p);
    return back;
  }

 public:
  // Computes the tree over the row that ex_ points at now and turns the result into text, so
  // values from two separate trees can be compared as strings. The text is copied out before the
  // value is released.
  std::string text_of(Eval *e) {
    ZMVar r{};
    compute_expr(e, &r, nullptr);
    std::string out;
    // A CLOB is compared by the bytes of its record, so two copies held in different places still
    // count as equal. A NULL CLOB has no bytes to fetch and takes the value_text path.
    if (e->type == TID_CLOB && !var_is_null(&r)) {
      const uint8_t *rec = lob_record(&r);
      out = rec ? "lob:" + lob_rec_bytes(rec) : "no record";
    } else {
      out = value_text(r, e->type);
    }
    var_release(&r);
    return out;
  }

  Eval *col(int32_t no, int32_t type) {
    // The four descriptors follow the cells of the test rows: text, i4, i4, text. The caller's
    // type replaces the entry at no, which must be 0 to 3.
    EvColDesc cols[4] = {{TID_CHAR, -1, nullptr}, {TID_I4, 0, nullptr}, {TID_I4, 0, nullptr}, {TID_CHAR, -1, nullptr}};
    cols[no].type_id = type;
    return make_field_val(plan_, cols, no, 0, 0);
  }
  Eval *call(const char *name, std::vector<Eval *> args) {
    std::vector<TType *> types;
    for (Eval *a : args) types.push_back(get_type_by_id(a->type));
    Method *m = get_method(name, types.data(), (int)types.size(), true);
    EXPECT_NE(m, nullptr) << name;
    Eval *f = make_funcall_node(plan_, m, args.data(), (int32_t)args.size(), 0);
    // The node's type is taken from res_word by hand, since text_of picks its conversion by type
    // and the test compares the type after the trip.
    f->type = ((EvFuncall *)f)->res_word;
    return f;
  }
  Eval *op(const char *text, Eval *l, Eval *r) {
    return oper(text, l, r, get_type_by_id(l->type), get_type_by_id(r->type));
  }
  Eval *in(Eval *arg, std::vector<int> vals, bool has_null, bool not_in) {
    std::vector<ZMVar> cells;
    for (int v : vals) {
      ZMVar c{};
      var_set_scalar<int32_t>(&c, v);
      cells.push_back(c);
    }
    // A zeroed ZMVar is a NULL cell. It goes in after the values, so {7} with has_null gives the
    // list (7, NULL).
    if (has_null) cells.push_back(ZMVar{});
    return make_in(plan_, arg, TID_I4, SysTypeI4->cmp_func, cells.data(), (int)cells.size(), not_in);
  }
  Eval *cast(Eval *e, int32_t to) {
    Eval *c = make_cast_node(plan_, e, e->type, to, -1);
    c->type = to;
    return c;
  }
  // The constant is first made as a NULL CLOB, then its value is filled in place with the large
  // object.
  Eval *lob(const std::string &s) {
    Eval *c = make_const_node(plan_, nullptr, TID_CLOB);
    set_mem_lob(&((EvConst *)c)->val, s.data(), (uint32_t)s.size(), 0);
    return c;
  }

  MemCtx *plan_mem_ = nullptr;
};

// The value's four bytes in the machine's own order, which is how an i4 cell is laid into a test
// row.
std::string i4_bytes(int32_t v) { return std::string((const char *)&v, 4); }

TEST_F(EvalPipeTest, EveryKindGivesTheLocalValueOverTwoRows) {
  // c1 is 7 in row a and 2 in row b, while c2 is NULL in row a and 5 in row b. The difference
  // sends most conditions below down another branch in each row, so a tree that lost a branch
  // would show.
  auto row_a = srow_of({"abc", i4_bytes(7), "\x01NULL", "k0012"});
  auto row_b = srow_of({"xyzzy", i4_bytes(2), i4_bytes(5), "q99"});
  using T = EvalPipeTest;
  struct Case {
    const char *what;
    std::function<Eval *(T &)> build;
    int32_t kind;  // of the rebuilt root
  } cases[] = {
      {"UPPER(c0)", [](T &t) { return t.call("UPPER", {t.col(0, TID_CHAR)}); }, EV_FUNCALL},
      {"SUBSTR(c0, 2, 2)", [](T &t) { return t.call("SUBSTR", {t.col(0, TID_CHAR), t.c_i4(2), t.c_i4(2)}); },
       EV_FUNCALL},
      {"LENGTH(c3) of a NULL-free column", [](T &t) { return t.call("LENGTH", {t.col(3, TID_CHAR)}); }, EV_FUNCALL},
      {"CURRENT_NODEID() folded", [](T &t) { return t.call("CURRENT_NODEID", {}); }, EV_CONST},
      {"CAST(c1 AS CHAR)", [](T &t) { return t.cast(t.col(1, TID_I4), TID_CHAR); }, EV_CAST},
      {"CAST(c2 AS CHAR), NULL in row a", [](T &t) { return t.cast(t.col(2, TID_I4), TID_CHAR); }, EV_CAST},
      {"c1 + c1 * 3", [](T &t) { return t.op("+", t.col(1, TID_I4), t.op("*", t.col(1, TID_I4), t.c_i4(3))); },
       EV_OPER},
      {"c3 LIKE 'k0%'", [](T &t) { return t.op("LIKE", t.col(3, TID_CHAR), t.c_text("k0%")); }, EV_OPER},
      {"CASE WHEN c1 > 5 THEN 'big' WHEN c2 IS NULL THEN 'none' ELSE 'small'",
       [](T &t) {
         // The WHEN arms are linked from the last to the first, as each node takes its successor.
         // Row a gives 'big' because 7 > 5. Row b fails both tests, with 2 > 5 false and c2 not
         // NULL, and falls to 'small'.
         EvWhen *w2 = make_when_node(t.plan_, nullptr, make_isnul(t.plan_, t.col(2, TID_I4)), t.c_text("none"));
         EvWhen *w1 = make_when_node(t.plan_, w2, t.op(">", t.col(1, TID_I4), t.c_i4(5)), t.c_text("big"));
         Eval *c = make_case_node(t.plan_, w1, t.c_text("small"));
         c->type = TID_CHAR;
         return c;
       },
       EV_CASE},
      {"CASE WHEN c1 = 2 THEN c0 (no ELSE)",
       [](T &t) {
         // Row a has c1 = 7, so no arm matches and the missing ELSE decides the result. Row b has
         // c1 = 2 and gives 'xyzzy'.
         EvWhen *w = make_when_node(t.plan_, nullptr, t.op("=", t.col(1, TID_I4), t.c_i4(2)), t.col(0, TID_CHAR));
         Eval *c = make_case_node(t.plan_, w, nullptr);
         c->type = TID_CHAR;
         return c;
       },
       EV_CASE},
      {"NVL(c2, c1)",
       [](T &t) {
         Eval *n = make_nvl_node(t.plan_, t.col(2, TID_I4), t.col(1, TID_I4), nullptr);
         n->type = TID_I4;
         return n;
       },
       EV_NVL},
      {"NVL2(c2, 1, c1)",
       [](T &t) {
         // The node takes the tested value, then the value for NULL, then the one for not NULL,
         // which is not the order of the SQL arguments. Row a gives c1 = 7 and row b gives 1.
         Eval *n = make_nvl_node(t.plan_, t.col(2, TID_I4), t.col(1, TID_I4), t.c_i4(1));
         n->type = TID_I4;
         return n;
       },
       EV_NVL},
      {"c1 IN (1, 7, 9)", [](T &t) { return t.in(t.col(1, TID_I4), {1, 7, 9}, false, false); }, EV_IN},
      {"c1 NOT IN (7, NULL)", [](T &t) { return t.in(t.col(1, TID_I4), {7}, true, true); }, EV_IN},
      {"c2 IN (5, NULL)", [](T &t) { return t.in(t.col(2, TID_I4), {5}, true, false); }, EV_IN},
      {"(c1, c0) IN ((7, 'abc'), (2, 'xyzzy'), (NULL, 'q'))",
       [](T &t) {
         // Row a matches the first tuple and row b the second. The third is there to carry a NULL
         // member through the trip.
         Eval *tested[2] = {t.col(1, TID_I4), t.col(0, TID_CHAR)};
         CmpFunc cmps[2] = {SysTypeI4->cmp_func, get_type_by_id(TID_CHAR)->cmp_func};
         Eval *r1[2] = {t.c_i4(7), t.c_text("abc")};
         Eval *r2[2] = {t.c_i4(2), t.c_text("xyzzy")};
         Eval *r3[2] = {t.c_null(TID_I4), t.c_text("q")};
         Eval **rows[3] = {r1, r2, r3};
         return make_vin(t.plan_, 2, tested, 3, rows, cmps, false);
       },
       EV_VIN},
      {"GREATEST(c1, 3, c2)",
       [](T &t) {
         Eval *a[3] = {t.col(1, TID_I4), t.c_i4(3), t.col(2, TID_I4)};
         Eval *g = make_greatest(t.plan_, SysTypeI4->cmp_func, a, 3);
         g->type = TID_I4;
         return g;
       },
       EV_GREATEST},
      {"LEAST(c0, 'b')",
       [](T &t) {
         Eval *a[2] = {t.col(0, TID_CHAR), t.c_text("b")};
         Eval *l = make_least(t.plan_, get_type_by_id(TID_CHAR)->cmp_func, a, 2);
         l->type = TID_CHAR;
         return l;
       },
       EV_LEAST},
      {"max of two (c1, 4)",
       [](T &t) {
         Eval *m = make_max(t.plan_, SysTypeI4->cmp_func, t.col(1, TID_I4), t.c_i4(4));
         m->type = TID_I4;
         return m;
       },
       EV_MAX2},
      {"GROUPING(c1) mask 2", [](T &t) { return make_grouping(t.plan_, t.col(1, TID_I4), 2, false); }, EV_GROUPING},
      {"PRIOR c0 (the input row)", [](T &t) { return make_prior_col(t.plan_, 0, TID_CHAR); }, EV_PRIOR_COL},
      {"NOT (c0 IS NOT NULL AND c2 IS NULL)",
       [](T &t) {
         // In row a both sides of the AND hold, so the NOT gives false. In row b c2 is 5, the AND
         // fails and the result is true.
         Eval *n = make_bool_not(t.plan_, make_bool_and(t.plan_, make_notnul(t.plan_, t.col(0, TID_CHAR)),
                                                         make_isnul(t.plan_, t.col(2, TID_I4))));
         n->type = TID_BOOL;
         return n;
       },
       EV_NOT},
      {"a CLOB constant", [](T &t) { return t.lob("a large object's text, longer than a cell"); }, EV_CONST},
      {"LENGTH(a CLOB constant)", [](T &t) { return t.call("LENGTH", {t.lob("twelve bytes")}); }, EV_FUNCALL},
  };
  for (const Case &c : cases) {
    Eval *e = c.build(*this);
    Eval *back = nullptr;
    // An error is reported under the case's name and leaves back null, so the remaining cases
    // still run.
    EXPECT_EQ(raised([&] { back = round_trip(e); }), 0) << c.what;
    if (!back) continue;
    EXPECT_EQ(back->kind, c.kind) << c.what;
    EXPECT_EQ(back->type, e->type) << c.what;
    for (auto *row : {&row_a, &row_b}) {
      // Both pointers get the same row, because plain columns and the PRIOR column do not read
      // from the same one. The original and the copy are then computed over identical input.
      ex_.cur_row = row->data();
      ex_.in_row1 = row->data();
      std::string want = text_of(e);
      EXPECT_EQ(text_of(back), want) << c.what << (row == &row_a ? " (row a)" : " (row b)");
    }
    ex_.cur_row = ex_.in_row1 = nullptr;
  }
}

// A cast runs under the writer's date-time format: the called end takes
// it over and sends it on, so the copy that comes back sets it here too;
// the scope of a call gives the thread its own format back.
TEST_F(EvalPipeTest, CastCarriesTheWritersDateTimeFormat) {
  ZMVar d{};
  SetData(&d, "2021-03-04", 10);
  ZMVar dv{};
  ASSERT_EQ(convert_data(&d, TID_CHAR, &dv, TID_DATE, -1), 1);
  Eval *e = cast(make_const_node(plan_, &dv, TID_DATE), TID_CHAR);
  var_release(&d);
  // The format is changed after the constant has been converted, since the source text is written
  // year first.
  strcpy(thd_->dt_fmt, "DD/MM/YYYY");
  std::string want = text_of(e);
  // The expected text is pinned too, so that the later comparison cannot pass with both sides
  // ignoring the format.
  EXPECT_EQ(want, "04/03/2021");
  // Cleared here once written: only the format that comes back sets it.
  Eval *back = round_trip(nullptr, [&](RpcPipe *p) {
    rpc_send_eval(nullptr, p, e, true);
    thd_->dt_fmt[0] = 0;
  });
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(thd_->dt_fmt, "DD/MM/YYYY");
  EXPECT_EQ(text_of(back), want);
  // A call's scope gives the worker its own format back afterwards.
  strcpy(thd_->dt_fmt, "YYYY");
  {
    // The scope opens while "YYYY" is in place, as that is the format its end has to bring back.
    ScanCallMem call;
    strcpy(thd_->dt_fmt, "DD/MM/YYYY");
    round_trip(nullptr, [&](RpcPipe *p) {
      rpc_send_eval(nullptr, p, e, true);
      thd_->dt_fmt[0] = 0;
    });
    EXPECT_STREQ(thd_->dt_fmt, "DD/MM/YYYY") << "taken over while the call runs";
  }
  EXPECT_STREQ(thd_->dt_fmt, "YYYY");
  thd_->dt_fmt[0] = 0;
}

TEST_F(EvalPipeTest, WhatCannotTravelRaises1138AndForgedTreesAre570) {
  using T = EvalPipeTest;
  int dummy = 0;
  struct Case {
    const char *what;
    std::function<Eval *(T &)> build;
  } unshipped[] = {
      {"a stored function's call",
       [&](T &t) {
         // The last argument is 1 here, where call() passes 0 for a method it looked up. These
         // trees are never computed by this test, so the address of a plain int will do as the
         // function.
         Eval *a[1] = {t.col(1, TID_I4)};
         return make_funcall_node(t.plan_, &dummy, a, 1, 1);
       }},
      {"an operator outside the table",
       [](T &t) {
         Eval *o = make_oper_node(t.plan_, nullptr, t.col(1, TID_I4), t.c_i4(1), nullptr);
         ((EvOper *)o)->func = [](ZMVar *, ZMVar *) {};
         return o;
       }},
      {"an object constructor",
       [](T &t) {
         Eval *a[1] = {t.c_i4(1)};
         return make_constructor(t.plan_, SysTypeI4, nullptr, 1, a, 0);
       }},
      {"GROUPING_ID of two arguments",
       [](T &t) {
         // The array is static because the node keeps a pointer to it after the lambda has
         // returned.
         static const uint32_t bits[2] = {1, 2};
         auto *g = (EvGrouping *)make_grouping(t.plan_, t.col(1, TID_I4), 3, true);
         g->arg_bits = bits;
         g->arg_num = 2;
         return (Eval *)g;
       }},
      {"an IN list past an i2 count",
       [](T &t) {
         // An i2 ends at 32767, so a count of 40000 does not fit.
         std::vector<int> many(40000);
         for (int i = 0; i < 40000; ++i) many[(size_t)i] = i;
         return t.in(t.col(1, TID_I4), many, false, false);
       }},
  };
  for (const Case &c : unshipped) {
    Eval *e = c.build(*this);
    EXPECT_EQ(CALL_ERR(round_trip(e)), CallErr(3, 1138)) << c.what;
  }
  // Forged trees: GREATEST with a negative count, CASE with a missing
  // condition, IN without its tested expression.
  struct Forged {
    const char *what;
    std::vector<int16_t> words;
  } forged[] = {
      {"GREATEST of -1 operands", {EV_GREATEST, TID_I4, -1}},
      {"CASE with a null condition", {EV_CASE, TID_I4, 1, 0, 0, 0}},
      {"IN with no tested tree", {EV_IN, TID_BOOL, 0, 0}},
  };
  for (const Forged &f : forged) {
    auto raw = [&](RpcPipe *p) {
      // The words go out as bare i2 values without passing through rpc_send_eval, which lets the
      // test send a kind, a type and counts that no real tree would produce.
      for (int16_t w : f.words) rpc_send_i2(p, w);
    };
    CallErr err = CALL_ERR(round_trip(nullptr, raw));
    EXPECT_EQ(err.second, 570) << f.what;
  }
}

}  // namespace
