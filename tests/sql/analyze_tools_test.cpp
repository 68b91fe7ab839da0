// Query analysis: the expression toolkit (copies, walkers, relevance),
// parse-tree edits, naming functions, node services of the analysed kinds
// and the entry points.
#include "analyze_env.h"

#include "base/setup.h"
#include "sql/nodes/copy.h"
#include "sql/nodes/equal.h"
#include "sql/nodes/print.h"
#include "runtime/err_reply.h"
#include "runtime/sys_state.h"

namespace {

int8_t is_attr(Expr *e, void *, void *) { return e->tag == T_ExprAttr ? 1 : -1; }

Expr *drop_a_eq_1(Expr *e, void *target, void *) { return e == target ? nullptr : e; }

int count_nodes(Expr *, void *n, void *) {
  ++*(int *)n;
  return 1;
}

TEST_F(AnalyzeTest, Walkers_CheckVisitModify) {
  Query *q = analyse("SELECT b + 1, 1 + 2 FROM t WHERE a = 1 AND b = 2");
  EXPECT_EQ(traver_check_expr(target(q, 0), is_attr, nullptr, nullptr), 1);
  EXPECT_EQ(traver_check_expr(target(q, 1), is_attr, nullptr, nullptr), -1);
  int n = 0;
  traver_expr(q->where, count_nodes, &n, nullptr);
  EXPECT_EQ(n, 7);  // AND, two "=", two columns, two constants
  auto *conj = (ExprBool *)q->where;
  Expr *rest = traver_modify_expr(q->where, drop_a_eq_1, conj->left, nullptr);
  EXPECT_EQ(rest, conj->right);
}

TEST_F(AnalyzeTest, CopyExpr_CopiesOperandsSharesLeaves) {
  Query *q = analyse("SELECT b FROM t WHERE NOT (a = 1 OR b IS NULL)");
  // NOT (x OR y) was pushed down to an AND.
  Expr *w = q->where;
  ASSERT_EQ(w->tag, T_ExprAnd);
  Expr *c = Copy_Expr(w);
  ASSERT_NE(c, w);
  auto *src = (ExprBool *)w, *cp = (ExprBool *)c;
  EXPECT_NE(cp->left, src->left);
  EXPECT_TRUE(expr_equal(c, w));
  EXPECT_TRUE(equal(c, w));
  // Column references stay shared.
  EXPECT_EQ(((ExprOp *)cp->left)->left, ((ExprOp *)src->left)->left);
  Expr *one = dup_expr(curr_mem(), w);
  EXPECT_EQ(((ExprBool *)one)->left, src->left);
  // clone_node of an analysed tree goes through the same copier.
  Node *cl = clone_node(curr_mem(), w);
  EXPECT_TRUE(equal(cl, w));
  EXPECT_STREQ(strof(w), "((\"T\".\"A\") <> (1)) AND (NOT ((\"T\".\"B\") IS NULL))");
}

TEST_F(AnalyzeTest, Relevancy_OwnAndOuterBlocks) {
  Query *outer = analyse("SELECT a FROM u");
  Query *inner = make_query(QK_SELECT, outer, 0);
  inner->level = inner;
  auto *s = (SelectStmt *)parse_one("SELECT 1 FROM t WHERE t.b + u.d > 0");
  parse_from_clause(inner, s->from, 0);
  inner->phase = PH_WHERE;
  Expr *w = parse_expr(inner, s->where);
  auto *gt = (ExprOp *)w;
  EXPECT_EQ(qry_expr_relevancy(inner, gt->left), 3);
  EXPECT_TRUE(member(outer, inner->outer_refs));
  EXPECT_EQ(qry_expr_relevancy(inner, gt->right), 0);
}

TEST_F(AnalyzeTest, ParseTreeEdits) {
  auto *s = (SelectStmt *)parse_one("SELECT 1 FROM t WHERE a > 0 AND a < 10");
  chg_ident_name(s->where, "A", "B");
  EXPECT_EQ(sexpr(s->where), "(AND (> B 0) (< B 10))");
  // Inside a call's arguments too, the qualifier of a column included.
  s = (SelectStmt *)parse_one("SELECT 1 FROM t WHERE MOD(n.a, 2) = 0");
  chg_ident_name(s->where, "N", "T");
  EXPECT_STREQ(strof(s->where), strof(((SelectStmt *)parse_one("SELECT 1 FROM t WHERE MOD(t.a, 2) = 0"))->where));
  s = (SelectStmt *)parse_one("SELECT 1 FROM t JOIN u ON t.a = u.a(+) AND t.b = u.d(+)");
  auto *j = (JoinNode *)s->from->data.ptr;
  chg_ora_join_attr(j->quals);
  auto *andn = (A_Expr *)j->quals;
  EXPECT_EQ(((A_Expr *)andn->lexpr)->outer_join, 0);
  EXPECT_EQ(((A_Expr *)andn->rexpr)->outer_join, 0);
}

TEST_F(AnalyzeTest, Naming_Functions) {
  char buf[64];
  EXPECT_STREQ(std_name("s.t", buf, sizeof buf), "\"s\".\"t\"");
  EXPECT_STREQ(std_name("a\"b", buf, sizeof buf), "\"a\"\"b\"");
  // A name of dots needs 3n + 2 bytes, more than twice its length.
  char small[12];
  EXPECT_EQ(raised([&] { std_name("....", small, sizeof small); }), 963);
  Ident *id = names2ident("x.y.z");
  EXPECT_STREQ(id->name, "x");
  EXPECT_STREQ(((Ident *)id->next)->name, "y");
  EXPECT_STREQ(ident2names(id), "x.y.z");
  Query *q = analyse("SELECT x.b FROM t x");
  EXPECT_STREQ(get_detail_expr_name(target(q, 0)), "X.B");
  EXPECT_EQ(get_orig_expr(target(q, 0)), target(q, 0));
}

// A policy's predicate: the call is written with both names quoted and
// whole (two 127-byte names once overflowed a fixed buffer), the text it
// returns is parsed as the filter, and a NULL result is a clear 309.
TEST_F(AnalyzeTest, Policy_PredicateOfTheFunction) {
  static std::string called;
  static const char *result;
  static Query *canned;
  canned = analyse("SELECT a FROM t");
  g_an_door.parse_select = [](Query *, Node *stmt, int8_t, List *) {
    called = strof(stmt);
    return canned;
  };
  g_an_door.compute_expr_once = [](MemCtx *, Expr *, ZMVar *out) {
    *out = ZMVar{};
    if (!result) return;
    out->len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(result);
    out->data.ptr = (void *)result;
  };
  std::string pack(127, 'P'), func(127, 'F');
  result = "a > 1";
  Node *w = parse_func_val(curr_mem(), "S", pack.c_str(), func.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(strof(w), "(\"A\") > (1)");
  // The function is named in its own schema, not the caller's.
  EXPECT_NE(called.find("\"S\".\"" + pack + "\"."), std::string::npos) << called;
  EXPECT_NE(called.find(func + "\"("), std::string::npos) << called;
  result = nullptr;
  EXPECT_EQ(raised([&] { parse_func_val(curr_mem(), nullptr, nullptr, "F"); }), 309);
}

TEST_F(AnalyzeTest, TypeNames_DefaultPrecisions) {
  struct {
    const char *name;
    int32_t word;
  } cases[] = {{"NUMERIC", 12 << 16}, {"CHAR", 1}, {"TIME", 3}, {"DATETIME", 6},
               {"INTERVAL DAY TO SECOND", 6 << 16 | 6}, {"INTEGER", -1}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto *t = make_node<Typenam>();
    t->name = (char *)c.name;
    t->typmod = -1;
    DType d = parse_typenam(1, t, nullptr);
    ASSERT_NE(d.type, nullptr);
    EXPECT_EQ(d.word, c.word);
  }
}

TEST_F(AnalyzeTest, TypeNames_ColumnTypeRecordAndTable) {
  auto *pct = make_node<Typenam>();
  pct->type_id = 1010;
  pct->name = (char *)"T.P";
  DType d = parse_typenam(1, pct, nullptr);
  EXPECT_EQ(d.type, SysTypeNum);
  EXPECT_EQ(d.word, 10 << 16 | 2);
  pct->name = (char *)"T.NOSUCH";
  EXPECT_EQ(parse_typenam(1, pct, nullptr).type, nullptr);
  pct->name = (char *)"P";
  EXPECT_EQ(raised([&] { parse_typenam(1, pct, nullptr); }), 675);
  // A nested table of a RECORD: the element keeps its members.
  auto *num = make_node<Typenam>();
  num->name = (char *)"NUMERIC";
  num->typmod = -1;
  auto *var = make_node<VarDef>();
  var->var_name = (char *)"Y";
  var->type = (Node *)num;
  auto *rec = make_node<Typenam>();
  rec->type_id = TID_RECORD;
  rec->fields = lappend(nullptr, var);
  auto *tab = make_node<Typenam>();
  tab->type_id = TID_NTABLE;
  tab->elem_type = (Node *)rec;
  DType t = parse_typenam(1, tab, nullptr);
  ASSERT_NE(t.type, nullptr);
  auto *elem = (TRecordType *)((TTableType *)t.type)->elem;
  ASSERT_EQ(elem->member_num, 1);
  EXPECT_EQ(elem->members[0].prec, 12 << 16);
}

TEST_F(AnalyzeTest, Entry_ParseErrorsAndDialect) {
  curr_thd->err_start_loc = 77;
  EXPECT_EQ(raised([&] { parse_request(nullptr, "SELEKT 1"); }), ERR_PARSE);
  EXPECT_EQ(curr_thd->err_start_loc, 0);
  List *l = parse_str("SELECT 1 FROM t; SELECT 2 FROM u", false, 0);
  EXPECT_EQ(length(l), 2);
  EXPECT_EQ(raised([&] { parse_str("SELECT 1", false, 1); }), ERR_NOT_SUPPORT_TSQL);
  auto saved = g_an_door.session_dialect;
  g_an_door.session_dialect = [](DBC *) { return 1; };
  EXPECT_EQ(raised([&] { parse_request((DBC *)&l, "SELECT 1"); }), ERR_NOT_SUPPORT_TSQL);
  g_an_door.session_dialect = saved;
}

TEST_F(AnalyzeTest, Entry_ParseAndPlan) {
  MemCtx *ctx = curr_mem();
  // A statement that is no DML gives no plan and no error.
  clear_error();
  EXPECT_EQ(parse_and_plan(ctx, (char *)"CREATE TABLE x (a INT)", true), nullptr);
  EXPECT_EQ(curr_thd->err_no, 0);
  // An analysis failure gives null and stays the thread's last error.
  EXPECT_EQ(parse_and_plan(ctx, (char *)"SELECT 1 FROM t", true), nullptr);
  EXPECT_EQ(curr_thd->err_no, ERR_NO_SUPPORT);
  EXPECT_EQ(curr_thd->curr_mem, ctx);
}

// Errors name the innermost node being analysed.
TEST_F(AnalyzeTest, Errors_CarryInnermostPosition) {
  const char *sql = "SELECT a FROM t WHERE b = 1 AND zz = 2";
  EXPECT_EQ(raised([&] { analyse(sql); }), ERR_FIELD_NO_EXIST);
  EXPECT_EQ(curr_thd->err_start_pos, (int32_t)(strstr(sql, "zz") - sql));
  // The client's reply names its line and column (both from 1).
  EXPECT_EQ(raised([&] { analyse("SELECT a\n  FROM t WHERE b = 1\n  AND zz = 2"); }), ERR_FIELD_NO_EXIST);
  std::string text = err_reply_text();
  std::string want = "[E" + std::to_string(err_info_tab[ERR_FIELD_NO_EXIST].code) + " L3 C7] ";
  EXPECT_EQ(text.compare(0, want.size(), want), 0) << text;
}

}  // namespace

namespace {

CataSeq g_seq = {1, 501, 1, 7};
bool g_seq_right = true;

TEST_F(AnalyzeTest, Names_SequenceNextvalAndRownum) {
  g_cata_door.open_sequence = [](int32_t, int32_t, const char *name, int) -> CataSeq * {
    return astricmp(name, "S1") ? nullptr : &g_seq;
  };
  g_cata_door.check_auth = [](int32_t, int32_t, int32_t, int32_t, int32_t, int, int) { return g_seq_right; };
  Query *q = analyse("SELECT s1.NEXTVAL, s1.nextval FROM t");
  auto *call = (ExprCall *)target(q, 0);
  ASSERT_EQ(call->tag, T_ExprCall);
  EXPECT_EQ(call->type, SysTypeI8);
  EXPECT_EQ(call->argc, 2);
  EXPECT_EQ(length(q->seq_calls), 2);
  EXPECT_EQ(raised([&] { analyse("SELECT s1.NEXTVAL.x FROM t"); }), 633);
  g_seq_right = false;
  EXPECT_EQ(raised([&] { analyse("SELECT s1.NEXTVAL FROM t"); }), ERR_NO_AUTH);
  g_seq_right = true;

  q = analyse("SELECT ROWNUM FROM t WHERE ROWNUM < 5");
  EXPECT_EQ(target(q, 0)->tag, T_ExprRownum);
  EXPECT_TRUE(q->rownum_used);
  q = analyse("SELECT a FROM t");
  q->phase = PH_ORDER;
  auto *s = (SelectStmt *)parse_one("SELECT 1 FROM t ORDER BY ROWNUM");
  EXPECT_EQ(raised([&] { parse_expr(q, ((SortItem *)s->sort->data.ptr)->expr); }), 1159);
}

TEST_F(AnalyzeTest, From_WithItemsAndSubSelects) {
  // A WITH item is found only when no table has the name.
  Query *q = make_query(QK_SELECT, nullptr, 0);
  q->level = q;
  q->read_only = 1;
  auto *w = (RSubQry *)newNode(sizeof(RSubQry), T_RSubQry);
  w->alias = (char *)"W";
  w->col_num = 1;
  w->cols = (RelCol **)mc_alloc0(curr_mem(), 2 * sizeof(RelCol *));
  w->cols[0] = (RelCol *)newNode(sizeof(RelCol), T_RelCol);
  w->cols[0]->name = (char *)"Z";
  w->cols[0]->type = SysTypeI4;
  q->with_list = lappend(nullptr, w);
  auto *s = (SelectStmt *)parse_one("SELECT 1 FROM w, t");
  parse_from_clause(q, s->from, 0);
  auto *ref = (RWithRef *)q->from->data.ptr;
  ASSERT_EQ(ref->tag, T_RWithRef);
  EXPECT_EQ(ref->with_item, (Relation *)w);
  EXPECT_EQ(w->with_refs, 1);
  EXPECT_TRUE(q->serial_only);
  EXPECT_EQ(((Relation *)nth(1, q->from))->tag, T_RTable);
  // A sub-select is analysed by the SELECT analyser into its own block.
  Query *outer = analyse("SELECT 1 FROM (SELECT a FROM t) x");
  auto *sub = (RSubQry *)outer->from->data.ptr;
  ASSERT_EQ(sub->tag, T_RSubQry);
  EXPECT_EQ(sub->query->outer, outer);
  EXPECT_EQ(sub->col_num, 1);
}

}  // namespace

namespace {

std::vector<int> g_audited;

// Client statements register their audit actions at once; statements
// compiled in programs keep them on the query for their plan.
TEST_F(AnalyzeTest, Audit_ClientAtOnceCompiledWithThePlan) {
  auto saved_state = sys_state.load();
  sys_state.store(1);
  enable_audit.store(1);
  g_cata_door.find_audit_def = [](int32_t, int32_t, int32_t obj, int) -> int32_t { return obj == 101; };
  g_cata_door.audit_reg = [](int action, int32_t, int32_t, int32_t, const char *, int, int, int32_t) {
    g_audited.push_back(action);
  };
  g_audited.clear();
  Query *q = analyse("SELECT 1 FROM t, u");
  EXPECT_EQ(g_audited, std::vector<int>{19});
  EXPECT_EQ(q->audit_acts, nullptr);
  g_an_door.compile_state = [] { return 1; };
  q = analyse("SELECT 1 FROM t");
  EXPECT_EQ(g_audited.size(), 1u);
  ASSERT_EQ(length(q->audit_acts), 1);
  EXPECT_EQ(((AuditAct *)q->audit_acts->data.ptr)->action, 19);
  g_an_door.compile_state = [] { return 0; };
  enable_audit.store(0);
  sys_state.store(saved_state);
}

}  // namespace

namespace {

// Golden dump of a (+) join: one LEFT join of t and u replaces both in
// FROM, u.d(+) = 5 joins its condition, nothing is left in WHERE, and the
// targets analysed before the marker now read the join's columns. Shared
// nodes print once and are referred to by id.
TEST_F(AnalyzeTest, Dump_GoldenOuterJoin) {
  Query *q = analyse("SELECT u.d, t.b FROM t, u WHERE t.a = u.a(+) AND u.d(+) = 5");
  const char *expected =
      "#1 Query kind=1\n"
      "  from[0]: #2 RSubJoin join=1\n"
      "    col[0] A\n"
      "      expr: #3 Attr T.A col=0 rel=#4 :INTEGER\n"
      "    col[1] B\n"
      "      expr: #5 Attr T.B col=1 rel=#4 :INTEGER\n"
      "    col[2] C\n"
      "      expr: #6 Attr T.C col=2 rel=#4 :CHAR/10\n"
      "    col[3] P\n"
      "      expr: #7 Attr T.P col=3 rel=#4 :NUMERIC/655362\n"
      "    col[4] A\n"
      "      expr: #8 Attr U.A col=0 rel=#9 :INTEGER\n"
      "    col[5] D\n"
      "      expr: #10 Attr U.D col=1 rel=#9 :INTEGER\n"
      "    col[6] E\n"
      "      expr: #11 Attr U.E col=2 rel=#9 :CHAR/20\n"
      "    col[7] Q\n"
      "      expr: #12 Attr U.Q col=3 rel=#9 :NUMERIC/786436\n"
      "    join_cond: #13 And :BOOLEAN name=\"AND\"\n"
      "      left: #14 Op = :BOOLEAN/0\n"
      "        left: => #3\n"
      "        right: => #8\n"
      "      right: #15 Op = :BOOLEAN/0\n"
      "        left: => #10\n"
      "        right: #16 Const 5 :INTEGER\n"
      "    left: #4 RTable name=T\n"
      "      col[0] A\n"
      "      col[1] B\n"
      "      col[2] C\n"
      "      col[3] P\n"
      "    right: #9 RTable name=U\n"
      "      col[0] A\n"
      "      col[1] D\n"
      "      col[2] E\n"
      "      col[3] Q\n"
      "  target[0]: #17 Attr .D col=5 rel=#2 :INTEGER\n"
      "  target[1]: #18 Attr .B col=1 rel=#2 :INTEGER\n";
  EXPECT_EQ(query_dump(q), expected);
}

}  // namespace
