// compute_expr over the scalar families, three-valued logic, short cuts,
// IN lists, CASE/NVL, GREATEST/LEAST, parameters and column references.
#include "exec_env.h"

#include <functional>

#include "base/setup.h"

namespace {

// Tests build expression trees in plan_, evaluate them into a ZMVar, and compare its text, bytes,
// truth value (1, 0 or -1) or the error code raised. Column and parameter nodes read the current
// row from ex_ and the parameters from thd_ when evaluated, so tests set these first and clear
// pointers to their locals before returning. ComputeExprTest supplies the builders, and
// eval_text() turns a result into text by the node's type. An ExprCase defers building its tree
// until the fixture exists, which lets the scalar cases form one table.
struct ExprCase {
  int id;
  const char *what;
  std::function<Eval *(ExecTest &)> build;
  const char *want;  // result cast to CHAR, "<null>" for NULL
};

class ComputeExprTest : public ExecTest {
 public:
  using ExecTest::c_bool;
  using ExecTest::c_i4;
  using ExecTest::c_null;
  using ExecTest::c_text;
  using ExecTest::oper;
  // The compiler gives a cast its target type; so does this helper.
  Eval *cast(Eval *e, int32_t from, int32_t to) {
    Eval *c = make_cast_node(plan_, e, from, to, -1);
    // eval_text() formats the result by e->type, so the node must carry the target type for the
    // text to be right.
    c->type = to;
    return c;
  }
  // A constant of type `to` made from text, through a cast node.
  Eval *lit(const char *text, int32_t to) { return cast(c_text(text), TID_CHAR, to); }
  Eval *bin(const char *op, Eval *l, int32_t lt, Eval *r, int32_t rt) {
    return oper(op, l, r, get_type_by_id(lt), get_type_by_id(rt));
  }
  std::string eval_text(Eval *e) {
    ZMVar r{};
    compute_expr(e, &r, nullptr);
    // The text is made before the release, since r may own the bytes it is read from.
    std::string out = value_text(r, e->type);
    var_release(&r);
    return out;
  }
  LinkMem *plan() { return plan_; }
};

TEST_F(ComputeExprTest, ScalarFamilies_Table) {
  using T = ComputeExprTest;
  // The downcast in each builder holds because the loop passes *this, which is a ComputeExprTest.
  // Case 4 needs 64 bits for its operand as well as its result, since 3000000000 is already above
  // the largest signed 32-bit value. Case 7 shows that NUMERIC compares by value: 10.0 and 10
  // differ in text but are equal.
  const ExprCase cases[] = {
      {1, "I4 +", [](ExecTest &x) { auto &t = (T &)x; return t.bin("+", t.c_i4(2), TID_I4, t.c_i4(40), TID_I4); }, "42"},
      {2, "I4 <", [](ExecTest &x) { auto &t = (T &)x; return t.bin("<", t.c_i4(2), TID_I4, t.c_i4(1), TID_I4); }, "FALSE"},
      {3, "I4 = NULL", [](ExecTest &x) { auto &t = (T &)x; return t.bin("=", t.c_i4(2), TID_I4, t.c_null(TID_I4), TID_I4); }, "<null>"},
      {4, "I8 *", [](ExecTest &x) { auto &t = (T &)x; return t.bin("*", t.lit("3000000000", TID_I8), TID_I8, t.lit("3", TID_I8), TID_I8); }, "9000000000"},
      {5, "I2 -", [](ExecTest &x) { auto &t = (T &)x; return t.bin("-", t.lit("7", TID_I2), TID_I2, t.lit("9", TID_I2), TID_I2); }, "-2"},
      {6, "NUMERIC +", [](ExecTest &x) { auto &t = (T &)x; return t.bin("+", t.lit("1.25", TID_NUM), TID_NUM, t.lit("2.5", TID_NUM), TID_NUM); }, "3.75"},
      {7, "NUMERIC >=", [](ExecTest &x) { auto &t = (T &)x; return t.bin(">=", t.lit("10.0", TID_NUM), TID_NUM, t.lit("10", TID_NUM), TID_NUM); }, "TRUE"},
      {8, "DOUBLE /", [](ExecTest &x) { auto &t = (T &)x; return t.bin("/", t.lit("1", TID_R8), TID_R8, t.lit("4", TID_R8), TID_R8); }, "0.25"},
      {9, "CHAR ||", [](ExecTest &x) { auto &t = (T &)x; return t.bin("||", t.c_text("ab"), TID_CHAR, t.c_text("cdefghij"), TID_CHAR); }, "abcdefghij"},
      {10, "CHAR =", [](ExecTest &x) { auto &t = (T &)x; return t.bin("=", t.c_text("abc"), TID_CHAR, t.c_text("abd"), TID_CHAR); }, "FALSE"},
      {11, "DATE <", [](ExecTest &x) { auto &t = (T &)x; return t.bin("<", t.lit("2020-01-02", TID_DATE), TID_DATE, t.lit("2021-01-01", TID_DATE), TID_DATE); }, "TRUE"},
      {12, "cast CHAR->I4", [](ExecTest &x) { auto &t = (T &)x; return t.lit("123", TID_I4); }, "123"},
      {13, "cast I4->NUMERIC", [](ExecTest &x) { auto &t = (T &)x; return t.cast(t.c_i4(5), TID_I4, TID_NUM); }, "5"},
      {14, "cast NULL", [](ExecTest &x) { auto &t = (T &)x; return t.cast(t.c_null(TID_CHAR), TID_CHAR, TID_I4); }, "<null>"},
  };
  for (const ExprCase &c : cases) {
    Eval *e = c.build(*this);
    EXPECT_EQ(eval_text(e), c.want) << "case " << c.id << " " << c.what;
  }
}

TEST_F(ComputeExprTest, Cast_Unconvertible_Raises) {
  // raised() gives 0 when nothing is thrown, so this accepts any error code but not a silent
  // result.
  EXPECT_NE(raised([&] { eval_text(lit("abc", TID_I4)); }), 0);
}

// Truth tables: -1 stands for UNKNOWN on input and NULL on output.
TEST_F(ComputeExprTest, AndOrNot_TruthTables) {
  // The nine rows are all pairs of TRUE, FALSE and UNKNOWN. With UNKNOWN ranked between FALSE and
  // TRUE, AND gives the lower operand and OR the higher: for 0 and -1, AND is 0 and OR is -1.
  struct {
    int l, r, and_, or_;
  } rows[] = {
      {1, 1, 1, 1},   {1, 0, 0, 1},   {1, -1, -1, 1}, {0, 1, 0, 1},   {0, 0, 0, 0},
      {0, -1, 0, -1}, {-1, 1, -1, 1}, {-1, 0, 0, -1}, {-1, -1, -1, -1},
  };
  for (auto &r : rows) {
    ZMVar v{};
    compute_expr(make_bool_and(plan_, c_bool(r.l), c_bool(r.r)), &v, nullptr);
    EXPECT_EQ(truth_of(v), r.and_) << r.l << " AND " << r.r;
    compute_expr(make_bool_or(plan_, c_bool(r.l), c_bool(r.r)), &v, nullptr);
    EXPECT_EQ(truth_of(v), r.or_) << r.l << " OR " << r.r;
  }
  for (int t : {1, 0, -1}) {
    ZMVar v{};
    compute_expr(make_bool_not(plan_, c_bool(t)), &v, nullptr);
    // UNKNOWN is handled apart because !t would turn -1 into 0, that is FALSE.
    EXPECT_EQ(truth_of(v), t < 0 ? -1 : !t) << "NOT " << t;
  }
}

// A NULL truth operand is UNKNOWN: NOT NULL must not pass a row.
TEST_F(ComputeExprTest, NullBoolean_IsUnknown) {
  ZMVar v{};
  compute_expr(make_bool_not(plan_, c_null(TID_BOOL)), &v, nullptr);
  EXPECT_EQ(truth_of(v), -1);
  // FALSE does not decide an OR, so the NULL operand carries through to the result.
  compute_expr(make_bool_or(plan_, c_null(TID_BOOL), c_bool(0)), &v, nullptr);
  EXPECT_EQ(truth_of(v), -1);
}

// The right operand raises (parameter never passed); the short cut must
// keep it unreached.
TEST_F(ComputeExprTest, AndOr_ShortCut) {
  // With neither a name nor a position, this node raises 534 as soon as it is evaluated.
  Eval *boom = make_param_node(plan_, TID_BOOL, nullptr, -1);
  ZMVar v{};
  EXPECT_EQ(raised([&] { compute_expr(make_bool_and(plan_, c_bool(0), boom), &v, nullptr); }), 0);
  EXPECT_EQ(truth_of(v), 0);
  EXPECT_EQ(raised([&] { compute_expr(make_bool_or(plan_, c_bool(1), boom), &v, nullptr); }), 0);
  EXPECT_EQ(truth_of(v), 1);
  // This is the control for the two checks above: TRUE does not decide an AND, so the right side
  // is reached and raises. Without it, an operand that never raised would pass as a short cut.
  EXPECT_EQ(raised([&] { compute_expr(make_bool_and(plan_, c_bool(1), boom), &v, nullptr); }), 534);
}

TEST_F(ComputeExprTest, InList_NullRules) {
  CmpFunc cmp = SysTypeI4->cmp_func;
  // Builds and evaluates one IN node and returns its truth value. The evaluation happens inside
  // the lambda because cells, which the node is built from, ends with it.
  auto in = [&](Eval *arg, std::vector<int> vals, bool has_null, bool not_in) {
    std::vector<ZMVar> cells;
    for (int v : vals) {
      ZMVar c{};
      var_set_scalar<int32_t>(&c, v);
      cells.push_back(c);
    }
    // A zeroed ZMVar is a NULL cell.
    if (has_null) cells.push_back(ZMVar{});
    ZMVar r{};
    compute_expr(make_in(plan_, arg, TID_I4, cmp, cells.data(), (int)cells.size(), not_in), &r,
                 nullptr);
    return truth_of(r);
  };
  // A match settles IN as TRUE. Without one, a NULL in the list or as the argument leaves the
  // answer UNKNOWN, and only a list free of NULL gives FALSE. NOT IN swaps TRUE and FALSE and
  // keeps UNKNOWN.
  EXPECT_EQ(in(c_i4(2), {1, 2, 3}, false, false), 1);
  EXPECT_EQ(in(c_i4(5), {1, 2, 3}, false, false), 0);
  EXPECT_EQ(in(c_i4(5), {1, 2, 3}, false, true), 1);
  EXPECT_EQ(in(c_i4(2), {1, 2, 3}, false, true), 0);
  EXPECT_EQ(in(c_null(TID_I4), {1, 2}, false, false), -1);
  EXPECT_EQ(in(c_null(TID_I4), {1}, true, false), -1);  // NULL IN (1, NULL)
  EXPECT_EQ(in(c_i4(3), {1}, true, false), -1);         // 3 IN (1, NULL)
  EXPECT_EQ(in(c_i4(3), {1}, true, true), -1);          // 3 NOT IN (1, NULL)
  EXPECT_EQ(in(c_i4(1), {1}, true, true), 0);           // 1 NOT IN (1, NULL)
  EXPECT_EQ(in(c_i4(1), {1}, true, false), 1);
  // NOT (3 IN (1, NULL)) must not be TRUE.
  std::vector<ZMVar> cells(2);
  var_set_scalar<int32_t>(&cells[0], 1);
  ZMVar r{};
  // cells[1] was left zeroed and so is the NULL. If IN answered FALSE for the missing match, NOT
  // would turn it into TRUE and let the row pass.
  compute_expr(make_bool_not(plan_, make_in(plan_, c_i4(3), TID_I4, cmp, cells.data(), 2, false)), &r,
               nullptr);
  EXPECT_EQ(truth_of(r), -1);
}

TEST_F(ComputeExprTest, InList_ManyValuesHashed) {
  std::vector<ZMVar> cells(10000);
  for (int i = 0; i < 10000; ++i) var_set_scalar<int32_t>(&cells[i], i * 7);
  Eval *e = make_in(plan_, c_i4(0), TID_I4, SysTypeI4->cmp_func, cells.data(), 10000, false);
  auto *in = (EvIn *)e;
  // The list holds the multiples of 7 from 0 to 69993. The probes take both ends, a neighbour, a
  // value between two entries (5), and 70000, the first multiple past the end.
  for (int probe : {0, 7, 69993, 5, 70000}) {
    // Only the argument is swapped, so all probes use the same node and list, and anything the
    // node keeps from one evaluation must still be right for the next.
    in->arg = c_i4(probe);
    ZMVar r{};
    compute_expr(e, &r, nullptr);
    EXPECT_EQ(truth_of(r), probe % 7 == 0 && probe < 70000 ? 1 : 0) << probe;
  }
}

TEST_F(ComputeExprTest, RowInList) {
  CmpFunc cmps[2] = {SysTypeI4->cmp_func, SysTypeI4->cmp_func};
  Eval *tested[2] = {c_i4(3), c_i4(4)};
  Eval *r1[2] = {c_i4(1), c_i4(2)};
  Eval *r2[2] = {c_i4(3), c_i4(4)};
  Eval **rows[2] = {r1, r2};
  ZMVar r{};
  // A row matches only if each of its columns does: (3,4) misses (1,2) and meets (3,4).
  compute_expr(make_vin(plan_, 2, tested, 2, rows, cmps, false), &r, nullptr);
  EXPECT_EQ(truth_of(r), 1);
  // The row count drops to 1, so the list is just (1,2). The tested row is not in it, and NOT IN
  // gives TRUE.
  compute_expr(make_vin(plan_, 2, tested, 1, rows, cmps, true), &r, nullptr);
  EXPECT_EQ(truth_of(r), 1);
}

// Compares first bytes only, so "a1" and "a2" are equal but tell apart.
int first_byte_cmp(const void *a, int la, const void *b, int lb) {
  // An empty value counts as -1 and so sorts below any first byte, including 0.
  int x = la ? *(const uint8_t *)a : -1, y = lb ? *(const uint8_t *)b : -1;
  return x - y;
}

TEST_F(ComputeExprTest, GreatestLeast_TiesAndMax2) {
  Eval *args[3] = {c_text("a1"), c_text("a2"), c_text("0")};
  ZMVar r{};
  compute_expr(make_greatest(plan_, first_byte_cmp, args, 3), &r, nullptr);
  EXPECT_EQ(bytes_of(r), "a1");  // the first of equals
  compute_expr(make_least(plan_, first_byte_cmp, args, 3), &r, nullptr);
  EXPECT_EQ(bytes_of(r), "0");
  // On ties the two-operand nodes go the other way from GREATEST, which kept "a1" for the same
  // values. Replacing one form by the other would therefore change results under a comparison that
  // treats different bytes as equal.
  compute_expr(make_max(plan_, first_byte_cmp, c_text("a1"), c_text("a2")), &r, nullptr);
  EXPECT_EQ(bytes_of(r), "a2");  // ties give the second
  compute_expr(make_min(plan_, first_byte_cmp, c_text("a1"), c_text("a2")), &r, nullptr);
  EXPECT_EQ(bytes_of(r), "a2");
  // With no tie the smaller operand wins although it comes first, so the node does not simply
  // return its second one.
  compute_expr(make_min(plan_, first_byte_cmp, c_text("0"), c_text("a2")), &r, nullptr);
  EXPECT_EQ(bytes_of(r), "0");
  var_release(&r);
}

TEST_F(ComputeExprTest, CaseAndNvl) {
  // CASE WHEN UNKNOWN THEN 1 WHEN FALSE THEN 2 ELSE 3: the ELSE branch.
  EvWhen *w2 = make_when_node(plan_, nullptr, c_bool(0), c_i4(2));
  // Each WHEN node takes its successor, so the chain is built from the end: w1 (UNKNOWN) is tested
  // first, then w2 (FALSE).
  EvWhen *w1 = make_when_node(plan_, w2, c_bool(-1), c_i4(1));
  ZMVar r{};
  compute_expr(make_case_node(plan_, w1, c_i4(3)), &r, nullptr);
  EXPECT_EQ(var_get<int32_t>(&r), 3);
  // With no branch taken and no ELSE, CASE gives NULL.
  compute_expr(make_case_node(plan_, w1, nullptr), &r, nullptr);
  EXPECT_TRUE(var_is_null(&r));
  // w3 is put in front of the same chain. Its condition is TRUE, so 7 comes back before w1 and w2
  // matter.
  EvWhen *w3 = make_when_node(plan_, w1, c_bool(1), c_i4(7));
  compute_expr(make_case_node(plan_, w3, c_i4(3)), &r, nullptr);
  EXPECT_EQ(var_get<int32_t>(&r), 7);

  // The arguments are the tested value, the result when it is NULL, and an optional result when it
  // is not. Without the third, a tested value that is not NULL is returned itself: 5 gives 5, but
  // with 1 as third argument it gives 1.
  compute_expr(make_nvl_node(plan_, c_null(TID_I4), c_i4(9), nullptr), &r, nullptr);
  EXPECT_EQ(var_get<int32_t>(&r), 9);
  compute_expr(make_nvl_node(plan_, c_i4(5), c_i4(9), nullptr), &r, nullptr);
  EXPECT_EQ(var_get<int32_t>(&r), 5);
  compute_expr(make_nvl_node(plan_, c_i4(5), c_i4(9), c_i4(1)), &r, nullptr);  // NVL2
  EXPECT_EQ(var_get<int32_t>(&r), 1);
  compute_expr(make_nvl_node(plan_, c_null(TID_I4), c_i4(9), c_i4(1)), &r, nullptr);
  EXPECT_EQ(var_get<int32_t>(&r), 9);
}

TEST_F(ComputeExprTest, IsNull_EmptyStringSetting) {
  struct {
    uint8_t setting;
    int is_null, not_null;
  } rows[] = {{0, 0, 1}, {1, 1, 0}};
  // The setting is shared by the whole process, so it is saved here and put back after the loop;
  // otherwise later tests would run with the last row's value.
  uint8_t saved = empty_str_as_null.load();
  for (auto &row : rows) {
    empty_str_as_null = row.setting;
    ZMVar r{};
    compute_expr(make_isnul(plan_, c_text("")), &r, nullptr);
    EXPECT_EQ(truth_of(r), row.is_null) << (int)row.setting;
    compute_expr(make_notnul(plan_, c_text("")), &r, nullptr);
    EXPECT_EQ(truth_of(r), row.not_null) << (int)row.setting;
  }
  empty_str_as_null = saved;
  ZMVar r{};
  // A real NULL is NULL under whichever setting was restored.
  compute_expr(make_isnul(plan_, c_null(TID_I4)), &r, nullptr);
  EXPECT_EQ(truth_of(r), 1);
}

TEST_F(ComputeExprTest, Parameters) {
  ParamEntry ps[2]{};
  char n1[] = "P1", n2[] = "Name";
  ps[0].type_id = TID_I4;
  ps[0].name = n1;
  var_set_scalar<int32_t>(&ps[0].val, 11);
  ps[1].type_id = TID_CHAR;
  ps[1].name = n2;
  SetData(&ps[1].val, "42", 2);
  // thd_ now points at a local array, so the pointer has to be cleared before this test returns.
  thd_->params = ps;
  thd_->param_num = 2;
  ZMVar r{};
  // Position 1 holds "42", so getting 11 shows that a matching name wins over the position.
  compute_expr(make_param_node(plan_, TID_I4, "P1", 1), &r, nullptr);  // by name
  EXPECT_EQ(var_get<int32_t>(&r), 11);
  // "NAME" finds the parameter called "Name", and its CHAR value is converted to the I4 the node
  // asks for. Position 0 would have given 11.
  compute_expr(make_param_node(plan_, TID_I4, "NAME", 0), &r, nullptr);  // case rule, converted
  EXPECT_EQ(var_get<int32_t>(&r), 42);
  compute_expr(make_param_node(plan_, TID_I4, "missing", 0), &r, nullptr);  // by position
  EXPECT_EQ(var_get<int32_t>(&r), 11);
  // A position past the last parameter gives NULL and raises nothing, as long as some parameters
  // were passed.
  compute_expr(make_param_node(plan_, TID_I4, nullptr, 5), &r, nullptr);  // past the end
  EXPECT_TRUE(var_is_null(&r));
  // An unknown name with no position to fall back on raises 533; the next line has neither name
  // nor position and raises 534.
  EXPECT_EQ(raised([&] { compute_expr(make_param_node(plan_, TID_I4, "x", -1), &r, nullptr); }), 533);
  EXPECT_EQ(raised([&] { compute_expr(make_param_node(plan_, TID_I4, nullptr, -1), &r, nullptr); }), 534);
  EXPECT_EQ(raised([&] { compute_expr(make_param_node(plan_, TID_OBJECT, nullptr, 0), &r, nullptr); }), 75);
  // A conversion that fails raises (the converter's own error or 75).
  SetData(&ps[1].val, "x9", 2);
  EXPECT_NE(raised([&] { compute_expr(make_param_node(plan_, TID_I4, nullptr, 1), &r, nullptr); }), 0);
  thd_->params = nullptr;
  thd_->param_num = 0;
  // With no parameters at all even position 0 raises 534, unlike position 5 of two above, which
  // gave NULL.
  EXPECT_EQ(raised([&] { compute_expr(make_param_node(plan_, TID_I4, nullptr, 0), &r, nullptr); }), 534);
  var_release(&ps[1].val);
  var_release(&r);
}

// Column references read the published row image: trimming, NULLs, wide
// offsets, defaults of rows stored before a column was added.
TEST_F(ComputeExprTest, FieldVal_RowImage) {
  EvColDesc cols[5] = {{TID_CHAR, 10, nullptr}, {TID_NUM, 0, nullptr}, {TID_I4, 0, nullptr},
                       {TID_CHAR, 300, nullptr}, {TID_I4, 0, c_i4(77)}};
  // The length is given because the bytes contain zeros, and a string built from the bare literal
  // would stop at the first one.
  std::string numeric("\x81\x05\x00\x00", 4);
  // The image has three columns, so columns 3 and 4 of cols lie beyond it. srow_of() takes
  // "\x01NULL" as the mark for a NULL column.
  auto row = srow_of({std::string("ab  \0", 5), numeric, "\x01NULL"});
  ex_.cur_row = row.data();
  ZMVar r{};
  // Trailing blanks and zero bytes are cut from a CHAR column, so the five stored bytes come back
  // as two.
  compute_expr(make_field_val(plan_, cols, 0, 0, 0), &r, nullptr);
  EXPECT_EQ(bytes_of(r), "ab");
  compute_expr(make_field_val(plan_, cols, 1, 0, 0), &r, nullptr);
  EXPECT_EQ(var_len(&r), 2u);  // trailing zero bytes, never below 2
  compute_expr(make_field_val(plan_, cols, 2, 0, 0), &r, nullptr);
  EXPECT_TRUE(var_is_null(&r));
  compute_expr(make_field_val(plan_, cols, 4, 0, 0), &r, nullptr);
  EXPECT_EQ(var_get<int32_t>(&r), 77);  // default of an older row
  compute_expr(make_field_val(plan_, cols, 3, 0, 0), &r, nullptr);
  EXPECT_TRUE(var_is_null(&r));  // beyond the image, no default

  // Two-byte offsets: a 300-byte first column pushes the data past 255.
  std::string big(300, 'x');
  auto wide = srow_of({big, "tail-longer-than-8", "\x01NULL", "z"});
  ASSERT_TRUE(wide[0] & SR_WIDE);
  ex_.cur_row = wide.data();
  compute_expr(make_field_val(plan_, cols, 0, 0, 0), &r, nullptr);
  EXPECT_EQ(bytes_of(r), big);
  EXPECT_TRUE(r.len & VF_OUT_OF_LINE);  // referenced in the image, not copied
  // r points straight into wide, so the image must outlive any use of r.
  EXPECT_EQ((const uint8_t *)r.data.ptr, get_nth_field(wide.data(), 0));
  compute_expr(make_field_val(plan_, cols, 3, 0, 0), &r, nullptr);
  EXPECT_EQ(bytes_of(r), "z");
  EXPECT_EQ(nth_field_len(wide.data(), 1), 18);
  // Asking for the length of a column beyond the image gives 0 and is not an error.
  EXPECT_EQ(nth_field_len(wide.data(), 9), 0);

  // Without an image: the current record.
  ex_.cur_row = nullptr;
  ZMVar vals[1]{};
  var_set_scalar<int32_t>(&vals[0], 5);
  Record rec{1, vals};
  ex_.cur_rec = &rec;
  // The cell comes back as the record holds it: cols[0] says CHAR, yet the I4 value 5 is returned.
  compute_expr(make_field_val(plan_, cols, 0, 0, 0), &r, nullptr);
  EXPECT_EQ(var_get<int32_t>(&r), 5);
  ex_.cur_rec = nullptr;
  // With neither an image nor a record a column reads as NULL.
  compute_expr(make_field_val(plan_, cols, 0, 0, 0), &r, nullptr);
  EXPECT_TRUE(var_is_null(&r));
}

// A target list gives what compute_expr gives target by target: narrow and
// wide offsets, one-column rows, NULLs, defaults and columns beyond the
// image, pseudo-columns, other kinds between the columns, and the record
// path when no image is published.
TEST_F(ComputeExprTest, ComputeTargets_SameAsOneByOne) {
  EvColDesc cols[5] = {{TID_CHAR, 10, nullptr}, {TID_NUM, 0, nullptr}, {TID_I4, 0, nullptr},
                       {TID_CHAR, 300, nullptr}, {TID_I4, 0, c_i4(77)}};
  std::string numeric("\x81\x05\x00\x00", 4);
  const std::vector<std::vector<std::string>> images = {
      {std::string("ab  \0", 5), numeric, "\x01NULL"},
      {std::string(300, 'x'), "tail-longer-than-8", "\x01NULL", "z"},
      {"only"},
      {"", numeric, std::string("\x00\x00\x00\x07", 4), "last column"},
  };
  // The order is meant to be awkward: a later column comes first, column 0 appears twice, and a
  // constant and a pseudo-column break up the runs. Code that walks the image only forwards, or
  // keeps its place wrongly across other targets, would differ from single evaluation.
  Eval *tg[] = {make_field_val(plan_, cols, 3, 0, 0), make_field_val(plan_, cols, 0, 0, 0),
                c_i4(9),
                make_field_val(plan_, cols, 1, 0, 0), make_field_val(plan_, nullptr, COL_ROWPOS, 0, 0),
                make_field_val(plan_, cols, 2, 0, 0), make_field_val(plan_, cols, 4, 0, 0),
                make_field_val(plan_, cols, 0, 0, 0)};
  constexpr int n = sizeof tg / sizeof tg[0];
  auto same = [&](const char *what) {
    ZMVar one[n]{}, all[n]{};
    for (int i = 0; i < n; ++i) compute_expr(tg[i], &one[i], nullptr);
    compute_targets(tg, n, all, nullptr);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(std::string(what) + ", target " + std::to_string(i));
      ASSERT_EQ(var_is_null(&one[i]), var_is_null(&all[i]));
      // len also carries flags such as VF_OUT_OF_LINE, so this compares how the value is held as
      // well as its length.
      EXPECT_EQ(one[i].len, all[i].len);
      if (!var_is_null(&one[i])) {
        EXPECT_EQ(bytes_of(one[i]), bytes_of(all[i]));
      }
      if (one[i].len & VF_OUT_OF_LINE) {
        EXPECT_EQ(one[i].data.ptr, all[i].data.ptr);  // both in the image
      }
      // The two results were computed separately, so each is released on its own.
      var_release(&one[i]);
      var_release(&all[i]);
    }
  };
  ex_.row_pos = 0x0102030405060708ull;
  for (size_t k = 0; k < images.size(); ++k) {
    auto row = srow_of(images[k]);
    // The NULL bits are set in a copy, which leaves the plain image unchanged for the first
    // comparison. Bits 0 and 2 make 1 + 4 = 5.
    auto nulled = row;
    nulled[2] |= 0x05;  // columns 0 and 2 NULL
    ex_.cur_row = row.data();
    same(("image " + std::to_string(k)).c_str());
    ex_.cur_row = nulled.data();
    same(("image " + std::to_string(k) + " with NULLs").c_str());
  }
  ex_.cur_row = nullptr;
  ZMVar vals[1]{};
  var_set_scalar<int32_t>(&vals[0], 5);
  // The record has one cell while the targets ask for columns up to 4, so both ways must also
  // agree on columns the record lacks.
  Record rec{1, vals};
  ex_.cur_rec = &rec;
  same("record");
  ex_.cur_rec = nullptr;
  same("no row");
}

TEST_F(ComputeExprTest, PseudoColumns) {
  // The three values differ, so a pseudo-column that reads the wrong field is noticed.
  ex_.row_pos = 0x1122334455667788ull;
  ex_.rec_id = 9;
  ex_.row_ver = 3;
  ZMVar r{};
  // Pseudo-columns need no column descriptions, hence the null cols.
  compute_expr(make_field_val(plan_, nullptr, COL_ROWID, 0, 0), &r, nullptr);
  ASSERT_EQ(var_len(&r), 16u);
  uint64_t w[2];
  // ROWID is two 64-bit words, the row position followed by the record id. They are copied out
  // because the bytes need not be aligned for a direct read.
  memcpy(w, var_ptr(&r), 16);
  EXPECT_EQ(w[0], ex_.row_pos);
  EXPECT_EQ(w[1], 9u);
  compute_expr(make_field_val(plan_, nullptr, COL_ROWVER, 0, 0), &r, nullptr);
  EXPECT_EQ(var_get<uint64_t>(&r), 3u);
  compute_expr(make_field_val(plan_, nullptr, COL_ROWPOS, 0, 0), &r, nullptr);
  EXPECT_EQ(var_get<uint64_t>(&r), ex_.row_pos);
  var_release(&r);
}

// Work of subsystems not yet present raises "not supported", never a value.
TEST_F(ComputeExprTest, ClosedDoors_Raise245) {
  ZMVar r{};
  Eval *args[1] = {c_i4(1)};
  int dummy = 0;
  // Building these nodes is allowed and only evaluating them raises. Their operands are plain
  // constants, so the 245 comes from the node itself.
  Eval *nodes[] = {
      make_funcall_node(plan_, &dummy, args, 1, 1),
      make_constructor(plan_, SysTypeI4, nullptr, 1, args, 0),
      make_tab_member(plan_, c_i4(1), c_i4(1)),
  };
  for (Eval *n : nodes) EXPECT_EQ(raised([&] { compute_expr(n, &r, nullptr); }), 245) << n->kind;
}

}  // namespace
