// Expressions: how operators group, the rewrites done while parsing, the
// folding of spatial predicates, and the errors the expression actions
// record.
#include <gtest/gtest.h>

#include <string>

#include "parse_util.h"

namespace {

// Each test runs a table of short SQL texts through parse_sql and compares the tree, or the
// recorded errors, with what the grammar must give. cond and value wrap an expression in a WHERE
// text or a SELECT and print the result as an S-expression, so a whole tree is checked by one
// string comparison, while recorded collects error codes instead. Properties the string cannot
// show, such as node sharing, star targets and window frames, are checked by casting and walking
// the nodes. The ThdScope is set up anew for each test, because gtest builds a fresh fixture every
// time.
class ParseExprTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

// The condition of a WHERE text as an S-expression; "!<no>" when the parse
// failed with that error and recorded nothing else useful.
std::string cond(const std::string &expr) {
  // A text beginning with WHERE parses on its own, so the first statement is the bare condition
  // with no SELECT around it. The joined string lives until the end of this statement, long enough
  // for the parse.
  ParseOutcome r = parse_sql(("WHERE " + expr).c_str());
  // Tested before stmts is touched, as a failed parse may leave no statement. The "!" form can't
  // be mistaken for a tree, and a mismatch then prints the error number.
  if (r.raised) return "!" + std::to_string(r.raised);
  return sexpr(r.stmts->data.ptr);
}

// The first select-list value of "SELECT <expr>".
std::string value(const std::string &expr) {
  ParseOutcome r = parse_sql(("SELECT " + expr).c_str());
  if (r.raised) return "!" + std::to_string(r.raised);
  auto *s = (SelectStmt *)r.stmts->data.ptr;
  return sexpr(((TargetItem *)s->targets->data.ptr)->val);
}

// The codes of the errors recorded while parsing a WHERE text.
std::vector<int> recorded(const std::string &expr) {
  // raised is not looked at: an empty result says only that no error was recorded, not what tree
  // came out.
  ParseOutcome r = parse_sql(("WHERE " + expr).c_str());
  std::vector<int> v;
  for (const RecordedErr &e : r.errors) v.push_back(e.code);
  return v;
}

// Turns a message number into the code that RecordedErr carries. The number indexes the table
// directly, so it must be one the table has.
int expr_code(int no) { return err_info_tab[no].code; }

}  // namespace

// From loosest to tightest the cases fix OR, AND, NOT, =, +, ||, *, |, ^ and unary minus. So in x
// + y * z ^ w the power is grouped first, then the product, then the sum, while -x ^ y negates x
// before raising it. Operators of one level group to the left, as x - y - z shows.
TEST_F(ParseExprTest, Precedence_GroupsAsSpecified) {
  struct Case {
    const char *expr;
    const char *tree;
  } cases[] = {
      {"x + y * z ^ w", "(+ X (* Y (^ Z W)))"},
      {"x || y + z", "(+ (|| X Y) Z)"},
      {"x + y || z", "(+ X (|| Y Z))"},
      {"x || y * z", "(|| X (* Y Z))"},
      {"x * y | z", "(* X (| Y Z))"},
      {"x ^ y | z", "(| (^ X Y) Z)"},
      {"x - y - z", "(- (- X Y) Z)"},
      {"x / y / z", "(/ (/ X Y) Z)"},
      {"x * y AT TIME ZONE z", "(* X TIMEZONE(Z, Y))"},
      {"x AT TIME ZONE y + z", "(+ TIMEZONE(Y, X) Z)"},
      {"-x ^ y", "(^ (- X) Y)"},
      {"x + y :: INT", "(+ X (CAST Y INT))"},
      {"x OR y AND NOT z", "(OR X (AND Y (NOT Z)))"},
      {"x AND y OR z", "(OR (AND X Y) Z)"},
      {"NOT x AND y", "(AND (NOT X) Y)"},
      {"NOT x = y", "(NOT (= X Y))"},
      {"x OR y OR z", "(OR (OR X Y) Z)"},
      {"(x OR y) AND z", "(AND (OR X Y) Z)"},
      {"x = y + 1 AND z", "(AND (= X (+ Y 1)) Z)"},
      {"x", "X"},
  };
  for (const Case &c : cases) EXPECT_EQ(cond(c.expr), c.tree) << c.expr;
  // Comparisons do not associate: a second one at the same level is refused with 90 instead of
  // being grouped to either side.
  EXPECT_EQ(cond("x = y = z"), "!90");
  EXPECT_EQ(cond("x < y > z"), "!90");
}

// A one-element IN list becomes a plain = or <>, and only longer lists keep IN. A comparison with
// a literal NULL collapses to BNULL whichever side it is on, but CAST(NULL AS INT) is an
// expression and stays. Ordered row comparisons go column by column: for (a1, a2) >= (b1, b2) the
// first pair uses the strict > or falls through on equality, and only the last pair uses the >=
// that was written.
TEST_F(ParseExprTest, Rewrites_WhileParsing) {
  struct Case {
    const char *expr;
    const char *tree;
  } cases[] = {
      {"x IN (1)", "(= X 1)"},
      {"x NOT IN (1)", "(<> X 1)"},
      {"x IN (1, 2)", "(IN X [1 2])"},
      {"x NOT IN (1 USING 2)", "(NOTIN X [1 2])"},
      {"x IN y", "(= X Y)"},
      {"x NOT IN f(1)", "(<> X F(1))"},
      {"x IN (SELECT 1)", "(SUBLINK 4 = [X])"},
      {"x NOT IN (SELECT 1)", "(SUBLINK 3 <> [X])"},
      {"x IS TRUE", "(= X TRUE)"},
      {"x IS NOT FALSE", "(<> X FALSE)"},
      {"x IS NULL", "(ISNULL X)"},
      {"x = NULL", "BNULL"},
      {"NULL <> x", "BNULL"},
      {"NULL > NULL", "BNULL"},
      {"x = CAST(NULL AS INT)", "(= X (CAST NULL INT))"},
      {"(a, b) IS NULL", "(AND (ISNULL A) (ISNULL B))"},
      // The mend: a row is NOT NULL when every element is.
      {"(a, b) IS NOT NULL", "(AND (NOTNULL A) (NOTNULL B))"},
      {"(a, b, c) NOTNULL", "(AND (AND (NOTNULL A) (NOTNULL B)) (NOTNULL C))"},
      {"(a1, a2) < (b1, b2)", "(OR (< A1 B1) (AND (= A1 B1) (< A2 B2)))"},
      {"(a1, a2) >= (b1, b2)", "(OR (> A1 B1) (AND (= A1 B1) (>= A2 B2)))"},
      {"(a1, a2, a3) = (b1, b2, b3)", "(AND (AND (= A3 B3) (= A2 B2)) (= A1 B1))"},
      {"(a1, a2) <> (b1, b2)", "(OR (<> A2 B2) (<> A1 B1))"},
      {"(a1, a2, a3) <= (b1, b2, b3)",
       "(OR (< A1 B1) (AND (= A1 B1) (OR (< A2 B2) (AND (= A2 B2) (<= A3 B3)))))"},
      {"(x, y) OVERLAPS (z, w)", "OVERLAPS(X, Y, Z, W)"},
  };
  // The strings fix operand order as well as meaning: row equality is chained from the last pair
  // back to the first, so A3 = B3 stands innermost.
  for (const Case &c : cases) EXPECT_EQ(cond(c.expr), c.tree) << c.expr;
}

// Special call syntax ends as an ordinary call with its arguments reordered: POSITION('b' IN s)
// puts the searched string first, and AT TIME ZONE puts the zone first. A missing FROM in SUBSTR
// gives start 1. DECODE's unpaired last argument becomes the ELSE, whereas COALESCE gets no ELSE,
// so the CASE yields null when every argument is null.
TEST_F(ParseExprTest, Rewrites_CallsAndCase) {
  struct Case {
    const char *expr;
    const char *tree;
  } cases[] = {
      {"NULLIF(x, y)", "(CASE (WHEN (= X Y) NULL) (ELSE X))"},
      {"COALESCE(x, y)", "(CASE (WHEN (NOTNULL X) X) (WHEN (NOTNULL Y) Y))"},
      {"DECODE(a, 1, 'x', 'y')", "(CASE A (WHEN 1 'x') (ELSE 'y'))"},
      {"EXTRACT(MONTH FROM d)", "EXTRACT_MONTH(D)"},
      {"EXTRACT(MINUTE FROM d)", "EXTRACT_MINUTE(D)"},
      {"d AT TIME ZONE z", "TIMEZONE(Z, D)"},
      {"POSITION('b' IN s)", "POSITION(S, 'b')"},
      {"SUBSTRING(s FROM 2 FOR 3)", "SUBSTR(S, 2, 3)"},
      {"substr(s FOR 3)", "SUBSTR(S, 1, 3)"},
      {"TRIM(FROM s)", "TRIM(S)"},
      {"TRIM(BOTH 'x' FROM s)", "TRIM(S, 'x')"},
      {"TRIM(LEADING 'x' FROM s)", "LTRIM(S, 'x')"},
      {"TRIM(TRAILING 'x' FROM s)", "RTRIM(S, 'x')"},
      {"COUNT(*)", "COUNT(*)"},
      {"COUNT(DISTINCT x)", "COUNT(DISTINCT X)"},
      {"s.f(x).g", "S.F(X).G"},
      {":v + :1", "(+ :V :1)"},
  };
  for (const Case &c : cases) EXPECT_EQ(value(c.expr), c.tree) << c.expr;
  // COUNT(*) carries one constant argument.
  auto *s = (SelectStmt *)parse_one("SELECT COUNT(*)");
  // A call is a chain of Ident nodes: the head holds the name and its next link holds the
  // arguments, so the star and the argument list are found one step along.
  auto *call = (Ident *)((Ident *)((TargetItem *)s->targets->data.ptr)->val)->next;
  EXPECT_EQ(call->kind, 5);
  EXPECT_TRUE(call->star);
  EXPECT_EQ(length(call->args), 1);
  // NULLIF keeps one node for both uses of its first argument.
  auto *n = (CaseNode *)((TargetItem *)((SelectStmt *)parse_one("SELECT NULLIF(x, y)"))
                             ->targets->data.ptr)
                ->val;
  auto *w = (WhenClause *)n->whens->data.ptr;
  // Pointers are compared, not trees. The condition's left side and the ELSE value are one node,
  // so code that changes either in place changes both.
  EXPECT_EQ(((A_Expr *)w->cond)->lexpr, n->default_result);
}

// With = or > against a constant the comparison disappears, leaving the predicate or its NOT: = 1
// keeps CONTAINS, = 0 negates it. A >= or a column on the other side leaves the comparison as
// written. The last case shows that the (+) mark leaves no trace in the printed tree.
TEST_F(ParseExprTest, SpatialFolding_AgainstConstants) {
  struct Case {
    const char *expr;
    const char *tree;
  } cases[] = {
      {"CONTAINS(g, h) = 1", "(CONTAINS G H)"},
      {"CONTAINS(g, h) = 0", "(NOT (CONTAINS G H))"},
      {"CONTAINS(g, h) = 'a'", "(NOT (CONTAINS G H))"},
      {"CONTAINS(g, h) > 0", "(CONTAINS G H)"},
      {"CONTAINS(g, h) > 1", "(NOT (CONTAINS G H))"},
      {"1 = CONTAINS(g, h)", "(CONTAINS G H)"},
      {"0 = CONTAINS(g, h)", "(NOT (CONTAINS G H))"},
      {"2 > CONTAINS(g, h)", "(CONTAINS G H)"},
      {"CONTAINS(g, h) >= 1", "(>= (CONTAINS G H) 1)"},
      {"CONTAINS(g, h) = x", "(= (CONTAINS G H) X)"},
      {"TOUCHES(g, h) = 1", "(TOUCHES G H)"},
      {"g DISJOINT h", "(DISJOINT G H)"},
      {"g TOPOVERLAPS h", "(AOVERLAPS G H)"},
      {"LEFTOF(g, h) = 0", "(NOT (LEFTOF G H))"},
      {"g = h (+)", "(= G H)"},
  };
  for (const Case &c : cases) EXPECT_EQ(cond(c.expr), c.tree) << c.expr;
}

// OVERLAPS(a, b) is the spatial operator only as a finished value; a name
// chain going on past the call, or read as a cursor or target, stays a
// chain (these once wrote past a node: the operator was taken for a name).
TEST_F(ParseExprTest, SpatialOverlapsCall_OperatorOnlyAsAFinishedValue) {
  EXPECT_EQ(value("OVERLAPS(g, h)"), "(OVERLAPS G H)");
  EXPECT_EQ(cond("OVERLAPS(g, h) = 1"), "(OVERLAPS G H)");
  // Four arguments make it the ordinary time-range function, so the two-operand spatial form must
  // not appear anywhere in the result.
  EXPECT_EQ(value("OVERLAPS(g, h, i, j)").find("(OVERLAPS G H)"), std::string::npos);
  // Each of these parses to the chain whose head is the name.
  for (const char *sql : {"SELECT OVERLAPS(g, h)(1) FROM t", "SELECT OVERLAPS(g, h).x FROM t",
                          "SELECT OVERLAPS(g, h) OVER () FROM t", "SELECT OVERLAPS(g, h)%ROWCOUNT FROM t",
                          "UPDATE t SET OVERLAPS(g, h) = 1"}) {
    ParseOutcome r = parse_sql(sql);
    // The dump line that names OVERLAPS is the chain's head, no operator.
    size_t at = r.dump.find("name=\"OVERLAPS\"");
    ASSERT_NE(at, std::string::npos) << sql << "\n" << r.dump;
    // Finds the start of the dump line holding the name. On the first line rfind returns npos, and
    // adding 1 wraps it to 0, which is again the line's start.
    size_t line = r.dump.rfind('\n', at) + 1;
    EXPECT_NE(r.dump.substr(line, at - line).find("Ident @"), std::string::npos)
        << sql << "\n" << r.dump;
  }
  ParseOutcome r = parse_sql("SELECT OVERLAPS(g, h).x FROM t");
  EXPECT_NE(r.dump.find("next: Ident name=\"X\""), std::string::npos) << r.dump;
  // A statement the parser's fuzzing found: it recovers and records errors.
  r = parse_sql("SELECT a FROM t WHERE OVERLAPS(g, h) (= a = 1 WHERE CURRENT OF c1 AND 1 = OVERLAPS(g, h)");
  EXPECT_NE(r.raised, 0);
}

// Whole code lists are compared, so an extra error fails a case just as a missing one does. ESCAPE
// needs exactly one character: both 'ab' and '' record 962, '!' records nothing. A window frame
// may not start after it ends, so 1 FOLLOWING to CURRENT ROW records 1232 while 1 FOLLOWING to 2
// FOLLOWING passes.
TEST_F(ParseExprTest, Errors_RecordedByActions) {
  struct Case {
    const char *expr;
    std::vector<int> codes;
  } cases[] = {
      {"a LIKE 'x' ESCAPE 'ab'", {expr_code(962)}},
      {"a LIKE 'x' ESCAPE ''", {expr_code(962)}},
      {"a NOT ILIKE 'x' ESCAPE '!'", {}},
      {"(x, y, z) OVERLAPS (v, w)", {expr_code(151)}},
      {"(x, y) OVERLAPS (u, v, w)", {expr_code(152)}},
      {"(a, b) = (1, 2, 3)", {expr_code(153)}},
      {"FOO(x IN y) = 1", {expr_code(ERR_PARSE)}},
      {"s.position(x IN y) = 1", {expr_code(ERR_PARSE)}},
      {"SUBSTR(x FROM 1) = 1", {expr_code(ERR_PARSE)}},
      {"sum(x) OVER (ROWS 2 FOLLOWING) > 1", {expr_code(1232)}},
      {"sum(x) OVER (ROWS BETWEEN CURRENT ROW AND 1 PRECEDING) > 1", {expr_code(1232)}},
      {"sum(x) OVER (ROWS BETWEEN UNBOUNDED FOLLOWING AND CURRENT ROW) > 1", {expr_code(1232)}},
      {"sum(x) OVER (ROWS BETWEEN 1 FOLLOWING AND CURRENT ROW) > 1", {expr_code(1232)}},
      {"sum(x) OVER (ROWS BETWEEN 1 FOLLOWING AND 2 FOLLOWING) > 1", {}},
      {"f(, 1) = 1", {expr_code(578)}},
  };
  for (const Case &c : cases) EXPECT_EQ(recorded(c.expr), c.codes) << c.expr;
  // FOO(x IN y) still becomes POSITION(y, x).
  ParseOutcome r = parse_sql("SELECT FOO(x IN y)");
  EXPECT_EQ(value("POSITION(x IN y)"), "POSITION(Y, X)");
  // The dump is searched here because value() would return only "!" and a number if the parse
  // raised.
  EXPECT_NE(r.dump.find("name=\"POSITION\""), std::string::npos);
}

// A star target's value is an AliasClause, not an expression. Its qualifier is joined with dots
// into alias_name, giving "S.T" for s.t.*, and col_names holds the "*"; a bare * goes into
// alias_name itself and leaves col_names null.
TEST_F(ParseExprTest, StarTargets_AndHostVariableError) {
  auto *s = (SelectStmt *)parse_one("SELECT t.*, s.t.*, *");
  ASSERT_NE(s, nullptr);
  auto target = [&](int i) { return (AliasClause *)((TargetItem *)nth(i, s->targets))->val; };
  EXPECT_STREQ(target(0)->alias_name, "T");
  EXPECT_STREQ((char *)target(0)->col_names->data.ptr, "*");
  EXPECT_STREQ(target(1)->alias_name, "S.T");
  EXPECT_STREQ(target(2)->alias_name, "*");
  EXPECT_EQ(target(2)->col_names, nullptr);
  // A numbered host variable has no name to join: 581.
  ParseOutcome r = parse_sql("SELECT :1 .*");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].code, expr_code(581));
  // Positions are byte offsets from 0: "SELECT " takes 0 to 6, so the host variable starts at 7.
  EXPECT_EQ(r.errors[0].pos, 7);
}

// An unbounded start or end is stored as -2147483647 or 2147483647 in its offset field. A counted
// bound such as 2 PRECEDING leaves the field at 0, so the offset alone can't tell it from CURRENT
// ROW; the flags must be read with it.
TEST_F(ParseExprTest, Windows_FrameFlagsAndOffsets) {
  struct Case {
    const char *frame;
    int flags;
    int start_offset, end_offset;
  } cases[] = {
      {"ROWS 2 PRECEDING", 0x800 | 0x400 | 0x4, 0, 0},
      {"ROWS UNBOUNDED PRECEDING", 0x20 | 0x400 | 0x4, -2147483647, 0},
      {"RANGE BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING", 0x20 | 0x100 | 0x10 | 0x2,
       -2147483647, 2147483647},
      {"ROWS BETWEEN CURRENT ROW AND 2 FOLLOWING", 0x200 | 0x4000 | 0x10 | 0x4, 0, 0},
  };
  for (const Case &c : cases) {
    std::string text = std::string("SELECT f(x) OVER (ORDER BY y ") + c.frame + ")";
    auto *s = (SelectStmt *)parse_one(text.c_str());
    ASSERT_NE(s, nullptr) << c.frame;
    auto *w = (WindowCall *)((TargetItem *)s->targets->data.ptr)->val;
    // The cast above checks nothing, so the tag has to be confirmed before any window field is
    // read.
    ASSERT_EQ(w->tag, T_WindowCall);
    EXPECT_EQ(w->frame_flags, c.flags) << c.frame;
    EXPECT_EQ(w->start_offset, c.start_offset) << c.frame;
    EXPECT_EQ(w->end_offset, c.end_offset) << c.frame;
    EXPECT_EQ(length(w->order_by), 1);
  }
}

// Whether a keyword may serve as a name depends on where it stands. After AS or after a dot even
// select and from are accepted, but a bare alias or a column definition is stricter, and table
// names have their own set of allowed words.
TEST_F(ParseExprTest, Names_KeywordCategories) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"SELECT language, subtype, type, open, reverse FROM t", true},
      {"SELECT a AS select, b AS cast, c.from FROM t", true},
      {"SELECT cast FROM t", false},      // a label keyword, not a name
      {"SELECT a select FROM t", false},  // an alias without AS must be a name
      {"SELECT * FROM case.where", true},  // twenty reserved words name objects
      {"SELECT * FROM select", false},
      {"CREATE TABLE t (cast INT)", false},
      {"CREATE TABLE t (type INT, language INT)", true},
  };
  for (const Case &c : cases) EXPECT_EQ(parse_sql(c.text).raised == 0, c.ok) << c.text;
}
