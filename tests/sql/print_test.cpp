// The SQL printer: exact text of the stored layout, read-back of printed
// text to the same tree (dumps compared without positions) over the golden
// corpus and a corpus of its own, name quoting, errors, and the EXPLAIN
// VERBOSE labels with their vector.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>

#include "common/types_init.h"
#include "parse_util.h"
#include "sql/nodes/equal.h"
#include "sql/nodes/print.h"
#include "types/ttype.h"

namespace {

class PrintTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

// Positions differ by construction.
std::string no_positions(const std::string &dump) {
  static const std::regex pos(" @[0-9]+\\.\\.[0-9]+");
  return std::regex_replace(dump, pos, "");
}

// Expression statements ("WHERE cond") come back as a bare expression.
bool is_statement(const Node *n) { return node_tag(n) >= 400 || node_tag(n) == T_PartiClip; }

// The printed text of the first statement of sql.
std::string printed(const char *sql) {
  Node *n = parse_one(sql);
  EXPECT_NE(n, nullptr) << sql;
  if (!n) return "";
  return strof(n);
}

// The error number strof raises for the first statement of sql, 0 none.
int print_error(const char *sql) {
  Node *n = parse_one(sql);
  EXPECT_NE(n, nullptr) << sql;
  try {
    strof(n);
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

char *dup(const char *s) { return mc_strdup(curr_mem(), s); }

std::string quoted(const char *name) {
  XString x;
  std_name(name, x);
  return x.copy_out();
}

// The printed text of every statement of a list, as one request; empty
// with *why set when the printer raised, *skipped when it has no text for
// a kind.
std::string print_stmts(List *stmts, const char *src, bool *skipped, std::string *why) {
  std::string text;
  for (List *l = stmts; l; l = l->next) {
    auto *n = (Node *)l->data.ptr;
    // A bit-string literal has no SQL text (error 850).
    char *s = nullptr;
    try {
      s = strof(n, src, nullptr);
    } catch (ZMEx &e) {
      if (e.no != 850) *why = "printer raised " + std::to_string(e.no);
      *skipped = e.no == 850;
      return "";
    }
    if (!*s) {
      *skipped = true;
      return "";
    }
    if (is_a(n, T_TextPattern))
      text += "LEXER ";
    else if (!is_statement(n))
      text += "WHERE ";
    text += s;
    text += ";\n";
  }
  return text;
}

// Prints every statement of sql, parses the text again and compares the
// trees, then prints the new trees: the text must come out the same (a
// fixed point). Returns an empty string when all agree, else what
// differs. Kinds the printer has no text for are reported in *skipped.
std::string round_trip(const std::string &sql, bool *skipped) {
  *skipped = false;
  ParseOutcome first = parse_sql(sql.c_str());
  if (first.raised || !first.stmts) return "";  // an error case of the corpus
  std::string why;
  std::string text = print_stmts(first.stmts, sql.c_str(), skipped, &why);
  if (text.empty()) return why;
  ParseOutcome again = parse_sql(text.c_str());
  if (again.raised) {
    std::string errs;
    for (auto &e : again.errors) errs += " " + std::to_string(e.code) + ":" + e.text;
    return "printed text fails (" + std::to_string(again.raised) + errs + "): " + text;
  }
  // A user statement prints its secrets masked: it reads back with the
  // mask where the secret was, the rest as parsed.
  for (List *x = first.stmts; x; x = x->next) {
    auto *n = (Node *)x->data.ptr;
    if (is_a(n, T_CreateUserStmt)) {
      auto *u = (CreateUserStmt *)n;
      if (u->password) u->password = mc_strdup(curr_mem(), "******");
      if (u->encrypt) u->encrypt = mc_strdup(curr_mem(), "******");
    } else if (is_a(n, T_AlterUserStmt) && ((AlterUserStmt *)n)->password) {
      ((AlterUserStmt *)n)->password = mc_strdup(curr_mem(), "******");
    }
  }
  first.dump = stmt_list_dump(first.stmts);
  std::string a = no_positions(first.dump), b = no_positions(again.dump);
  for (List *x = first.stmts, *y = again.stmts; x || y; x = x->next, y = y->next) {
    if (!x || !y) return "statement count differs: " + text;
    if (!equal(x->data.ptr, y->data.ptr)) return "equal() says the trees differ: " + text;
  }
  if (a != b) return "tree differs\n  printed: " + text + "\n  before:\n" + a + "  after:\n" + b;
  bool skipped_again = false;
  std::string text2 = print_stmts(again.stmts, text.c_str(), &skipped_again, &why);
  if (text2 != text) return "printing again gives another text\n  first:  " + text + "\n  second: " + text2;
  return "";
}

// Statements the golden corpus lacks: names that need quoting, literals,
// types, and the forms the printer writes differently from their source.
const char *const kOwnCorpus[] = {
    "CREATE TABLE t2 AS SELECT a, b FROM t WHERE a > 1",
    "WITH FUNCTION f RETURN INT IS BEGIN RETURN 1; END; SELECT f() FROM t",
    "SELECT a FROM t WHERE NULL IN (1) OR NULL NOT IN (1, 2)",
    "SELECT OVERLAPS(a, b) FROM t WHERE a OVERLAPS b AND OVERLAPS(a, b) = 1",
    "CREATE GLOBAL TEMPORARY TABLE \"s 1\".t2 (x, \"y z\") AS SELECT a, b FROM t",
    "CREATE TEMPORARY TABLE t2 AS SELECT a FROM t UNION ALL SELECT b FROM u",
    "CREATE TEMPORARY TABLE IF NOT EXISTS t2 (x) AS SELECT a FROM t UNION SELECT b FROM u",
    "CREATE TABLE t2 AS WITH q AS (SELECT a FROM t) SELECT a FROM q",
    "WITH FUNCTION f RETURN INT IS BEGIN CREATE TABLE t2 AS SELECT a FROM t; RETURN 1; END; SELECT f() FROM t",
    "SELECT \"a b\", \"it\"\"s\", \"x.y\", \"日本\", \"lower\" FROM \"s p\".\"t\"\"q\" \"Al\"",
    "SELECT * FROM t WHERE x = 'it''s' AND y = '' AND z = '日本語'",
    "UPDATE t SET a = 1 FROM u, v WHERE t.id = u.id",
    "UPDATE t SET a = b, c = DEFAULT FROM u WHERE CURRENT OF \"c 1\"",
    "SELECT id FROM emp CONNECT BY NOCYCLE PRIOR id = pid",
    "SELECT id FROM emp START WITH id = 1 CONNECT BY NOCYCLE PRIOR id = pid KEEP id > 2",
    "SELECT a FROM t WHERE a NOT LIKE 'x%' ESCAPE '!' OR b NOT ILIKE 'y' ESCAPE '#' OR c ILIKE 'z' ESCAPE '$'",
    "SELECT CAST(a AS NUMERIC(10, 2)), CAST(b AS CHAR(3)), CAST(c AS VARCHAR(20)), CAST(d AS DATE), "
    "CAST(e AS FLOAT), CAST(f AS DOUBLE), CAST(g AS NUMERIC), CAST(h AS BINARY), CAST(i AS BIT VARYING(8))",
    "SELECT CAST(a AS TIMESTAMP(3)), CAST(b AS TIME), CAST(c AS DATETIME(2) WITH TIME ZONE), "
    "CAST(d AS INT), CAST(e AS s.my_type), CAST(f AS INTERVAL DAY(3) TO SECOND(2)), "
    "CAST(g AS INTERVAL SECOND), CAST(h AS INTERVAL YEAR TO MONTH), a :: VARCHAR(5)",
    "SELECT f(a => 1, b => x + 1), g(1, c => 'z')",
    "SELECT a FROM t WHERE a OR (b OR c) OR d",
    "SELECT a FROM t WHERE (a OR b) AND NOT (c OR d)",
    "SELECT CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END, CASE WHEN b THEN 1 END FROM t",
    "SELECT a FROM t ORDER BY a USING <=, b USING >, c DESC NULLS FIRST",
    "SELECT INTERVAL '3' DAY(3), INTERVAL '1:2' HOUR TO MINUTE, INTERVAL '1.5' SECOND(2, 3), -5, 1.25e3",
    "SELECT a FROM t WHERE (a, b) MATCH UNIQUE FULL (SELECT 1, 2) AND (c, d) MATCH PARTIAL (SELECT 3, 4) "
    "AND (e, f) MATCH (SELECT 5, 6)",
    "SELECT * FROM (a JOIN b USING (\"x y\")) AS \"j k\"(\"c1\")",
    "CREATE VIEW \"v w\" (a, b) AS SELECT a, b FROM t WITH CHECK OPTION",
    "CREATE OR REPLACE FORCE VIEW v AS SELECT a FROM t WITH READ ONLY",
    "SELECT a FROM t FOR UPDATE",
    "SELECT a FROM t FOR UPDATE OF s.t.a, b",
    "SELECT :1, :\"Host\", :h.f, ? FROM t",
    "DELETE FROM t WHERE a = 1 RETURNING a, b WITH NO UNDO",
    "MERGE INTO t USING s ON (t.id = s.id) WHEN MATCHED THEN UPDATE SET v = 1 WITH NO UNDO",
    "SELECT -1, - a, 2 - -3, a * (b + c), a || 'x', 1.5e-3, NULL, :h, :h.f FROM t@\"Lnk\" x",
    "SELECT * FROM \"T\" PARTITION (\"p 1\", p2) a, TABLE(f(1, 2)) b (c1, c2), (SELECT 1) s (\"Q\")",
    "SELECT * FROM a NATURAL LEFT JOIN b, c FULL JOIN d ON c.x = d.x, e CROSS JOIN f",
    "WITH \"w 1\" (a) AS (SELECT 1), v AS (SELECT a FROM \"w 1\") SELECT * FROM v",
    "SELECT NVL(a, 1), NVL2(a, 1, 2), NULLIF(a, b), COALESCE(a, b, 3), LEAST(1, a), GREATEST(b, 2)",
    "SELECT DECODE(a, 1, 'x', NULL, 'n', 'z'), CASE a WHEN NULL THEN 1 END FROM t",
    "SELECT a FROM t WHERE a IN (1, b + 1) AND (a, b) NOT IN ((1, 2), (3, 4)) AND c NOT BETWEEN 1 AND d",
    "SELECT a FROM t WHERE (a, b) = (SELECT 1, 2) AND (c, d) <> ALL (SELECT 3, 4) AND NOT EXISTS (SELECT 1)",
    "SELECT a FROM t GROUP BY ROLLUP (a, b), CUBE (c), GROUPING SETS ((d, e), ()) HAVING count(*) > 1",
    "SELECT count(*), count(DISTINCT a), f() OVER (ORDER BY b RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING)",
    "SELECT sum(a) OVER (ROWS BETWEEN UNBOUNDED PRECEDING AND 3 FOLLOWING), sum(b) OVER (ROWS UNBOUNDED PRECEDING)",
    "SELECT a FROM t WHERE a (+) = b AND c = d (+) AND x ISNULL AND y NOTNULL AND z IS NOT TRUE",
    "SELECT g FROM t WHERE g WITHIN h AND CONTAINS(g, h, 'o') AND BWITHIN(g, h) = 0",
    "INSERT ALL INTO a (x) VALUES (1) INTO b VALUES (2, 3) SELECT 1 FROM dual",
    "INSERT FIRST WHEN x > 1 THEN INTO a VALUES (x) ELSE INTO b (c) VALUES (0) SELECT x FROM s",
    "SELECT a FROM t ORDER SIBLINGS BY a",
    "SELECT * FROM t FOR SNAPSHOT OF 1 AFTER 2 START AT 3 LIMIT 5",
    "SELECT a FROM t LIMIT ALL OFFSET 2",
    "SELECT a FROM t LIMIT 2, ALL",
    "SELECT a FROM t FOR UPDATE OF a NOWAIT",
    "SELECT a FROM t PARALLEL WAIT",
    "CALL p(1, x => 2)",
    "EXECUTE IMMEDIATE 'DELETE FROM t WHERE a = ?' USING 1",
    "SELECT EXTRACT(YEAR FROM d), SUBSTRING(s FROM 2 FOR 3), TRIM(LEADING 'x' FROM s), d AT TIME ZONE 'GMT'",
    "SELECT CAST(a AS TIMESTAMP), CAST(b AS DATETIME), CAST(c AS INTERVAL MONTH(2)), CAST(d AS CHAR CHARACTER SET gbk(2))",
    "EXECUTE IMMEDIATE 'SELECT a FROM t' BULK COLLECT INTO :x LIMIT 10",
    "p(1, 2)",
    "ROLLBACK TO SAVEPOINT \"s p\"",
    "LOCK TABLE \"s\".t, u IN ROW EXCLUSIVE MODE WAIT",
    "FETCH \"c 1\" INTO a, :b",
    "DROP TABLE IF EXISTS \"s\".\"t q\" CASCADE",
    "DROP TABLESPACE ts",
    "DROP DATABASE \"Db\"",
    "DROP FUNCTION s.f CASCADE",
    "DROP TYPE s.ty",
    "DROP PACKAGE pk",
    "DROP ROLE r",
    "DROP USER \"u x\" CASCADE",
    "DROP SCHEMA sc CASCADE",
    "DROP SNAPSHOT m KEEP TABLE",
    "DROP POLICY p",
    "TRUNCATE TABLE s.t",
    "SELECT a FROM t UNION SELECT b FROM u INTERSECT SELECT c FROM v EXCEPT SELECT d FROM w",
    "SELECT a FROM t INTERSECT (SELECT b FROM u UNION SELECT c FROM v) UNION ALL (SELECT d FROM w EXCEPT SELECT e FROM x)",
    "INSERT INTO t SELECT a FROM u UNION SELECT b FROM v",
    "INSERT INTO t (SELECT a FROM u PARALLEL 2) WAIT 3",
};

}  // namespace

TEST_F(PrintTest, RoundTrip_GoldenAndOwnCorpus) {
  namespace fs = std::filesystem;
  std::vector<std::string> corpus(std::begin(kOwnCorpus), std::end(kOwnCorpus));
  for (const auto &entry : fs::directory_iterator(fs::path(ZAMO_SQL_TEST_DIR) / "golden")) {
    if (entry.path().extension() != ".sql") continue;
    for (std::string &s : split_statements(read_file(entry.path().string()))) corpus.push_back(s);
  }
  // The own corpus must parse: a statement that fails there tests nothing.
  for (const char *sql : kOwnCorpus) EXPECT_EQ(parse_sql(sql).raised, 0) << sql;
  int printed_n = 0;
  for (const std::string &sql : corpus) {
    bool skipped = false;
    std::string diff = round_trip(sql, &skipped);
    EXPECT_EQ(diff, "") << "statement: " << sql;
    if (!skipped) ++printed_n;
    if (skipped && getenv("ZAMO_PRINT_SKIPPED")) printf("skipped: %s\n", sql.c_str());
  }
  EXPECT_GT(printed_n, 100);
}

TEST_F(PrintTest, Layout_StoredTextOfStatements) {
  struct Case {
    const char *sql;
    const char *text;
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE x = 'it''s'",
       " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWHERE (\"X\") = ('it''s')"},
      {"UPDATE t SET a = 1 FROM u, v", " UPDATE \"T\" SET \"A\"=1 FROM \"U\",\"V\""},
      {"UPDATE t SET (a, b) = (SELECT 1, 2) WHERE c = 1",
       " UPDATE \"T\" SET  ( \"A\",\"B\" ) = ( SELECT\r\n1,\r\n2) WHERE (\"C\") = (1)"},
      {"DELETE FROM t WHERE CURRENT OF c WITH NO UNDO",
       " DELETE \"T\" WHERE CURRENT OF \"C\" WITH NO UNDO"},
      {"INSERT INTO t (a, b) VALUES (1, 'x'), (2, DEFAULT) RETURNING a",
       " INSERT INTO \"T\"(\"A\",\"B\") VALUES (1,'x'),(2,Default) RETURNING \"A\""},
      {"INSERT INTO t DEFAULT VALUES", " INSERT INTO \"T\" DEFAULT VALUES "},
      {"SELECT a FROM t FOR UPDATE OF s.t.a", " SELECT\r\n\"A\"\r\nFROM\r\n\"T\" FOR UPDATE OF \"S\".\"T\".\"A\""},
      {"SELECT * FROM t LIMIT 10 OFFSET ?", " SELECT\r\n*\r\nFROM\r\n\"T\"\r\nLIMIT 10\r\nOFFSET ?"},
      {"SELECT sum(x) OVER (PARTITION BY a ORDER BY b ROWS BETWEEN 2 PRECEDING AND CURRENT ROW)",
       " SELECT\r\n\"SUM\"(\"X\") OVER( PARTITION BY \"A\"  ORDER BY \"B\"  ROWS BETWEEN 2 PRECEDING AND  "
       "CURRENT ROW)"},
      {"SELECT CASE WHEN a > 1 THEN 2 END", " SELECT\r\n CASE  WHEN (\"A\") > (1) THEN 2 END "},
      {"SELECT INTERVAL '1' DAY(3), CAST(a AS NUMERIC(10, 2)), CAST(b AS TIME(2) WITH TIME ZONE)",
       " SELECT\r\nINTERVAL '1' DAY(3),\r\nCAST(\"A\" AS NUMERIC(10,2)),\r\nCAST(\"B\" AS TIME(2) WITH TIME ZONE)"},
      {"SELECT a FROM t WHERE a NOT LIKE 'x!%' ESCAPE '!'",
       " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWHERE (\"A\") NOT LIKE ('x!%') ESCAPE '!' "},
      {"SELECT f(a, b => 1)", " SELECT\r\n\"F\"(\"A\",\"B\" => 1)"},
      {"SELECT id FROM e CONNECT BY NOCYCLE PRIOR id = pid START WITH id = 1",
       " SELECT\r\n\"ID\"\r\nFROM\r\n\"E\"\r\nCONNECT BY NOCYCLE (PRIOR \"ID\") = (\"PID\")\r\nSTART WITH (\"ID\") = (1)"},
      {"CREATE OR REPLACE FORCE VIEW s.v (a) AS SELECT a FROM t WITH READ ONLY",
       "CREATE OR REPLACE FORCE VIEW \"S\".\"V\"(\"A\")\r\nAS\r\n SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWITH READ ONLY"},
      // Operands written bare stay bare: in parentheses a query would read
      // back with statement options it never had.
      {"SELECT a FROM t UNION ALL SELECT b FROM u ORDER BY 1",
       " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nUNION  ALL \r\n SELECT\r\n\"B\"\r\nFROM\r\n\"U\"\r\nORDER BY 1"},
      {"(SELECT a FROM t ORDER BY a) UNION SELECT b FROM u",
       "( SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nORDER BY \"A\")\r\nUNION \r\n SELECT\r\n\"B\"\r\nFROM\r\n\"U\""},
      {"SELECT a FROM t UNION (SELECT b FROM u INTERSECT SELECT c FROM v) EXCEPT (SELECT d FROM w UNION SELECT e FROM x)",
       " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nUNION \r\n( SELECT\r\n\"B\"\r\nFROM\r\n\"U\"\r\nINTERSECT \r\n SELECT\r\n\"C\"\r\nFROM\r\n\"V\")"
       "\r\nEXCEPT \r\n( SELECT\r\n\"D\"\r\nFROM\r\n\"W\"\r\nUNION \r\n SELECT\r\n\"E\"\r\nFROM\r\n\"X\")"},
  };
  for (const Case &c : cases) EXPECT_EQ(printed(c.sql), c.text) << c.sql;
}

TEST_F(PrintTest, Layout_HandBuiltTrees) {
  // A cast to INTERVAL SECOND without leading precision prints the default
  // one, which reads back as the same type.
  auto *t = (Typenam *)newNode(sizeof(Typenam), T_Typenam);
  t->name = dup("INTERVAL SECOND");
  t->typmod = 6;
  auto *c = make_node<CastExpr>();
  c->arg = parse_one("WHERE x");
  c->type = (Node *)t;
  EXPECT_STREQ(strof(c), "CAST(\"X\" AS INTERVAL SECOND(9,6))");

  // A simple CASE after analysis: its WHEN values are conditions on the
  // operand itself, which is then not printed again.
  Node *col = parse_one("WHERE c");
  auto *eq = make_node<A_Expr>();
  eq->op_name = dup("=");
  eq->lexpr = col;
  eq->rexpr = parse_one("WHERE 1");
  auto *isnull = make_node<A_Expr>();
  isnull->kind = 4;
  isnull->lexpr = col;
  auto *w1 = make_node<WhenClause>();
  w1->cond = (Node *)eq;
  w1->result = parse_one("WHERE 'a'");
  auto *w2 = make_node<WhenClause>();
  w2->cond = (Node *)isnull;
  w2->result = parse_one("WHERE 'b'");
  auto *cs = make_node<CaseNode>();
  cs->arg = col;
  cs->whens = lappend(lappend(nullptr, w1), w2);
  EXPECT_STREQ(strof(cs), " CASE  WHEN (\"C\") = (1) THEN 'a' WHEN \"C\" ISNULL  THEN 'b' END ");

  // A null node prints nothing; so does a kind with no SQL text.
  EXPECT_STREQ(strof(nullptr), "");
  EXPECT_STREQ(strof(parse_one("ALTER INDEX i SLOW MODIFY ON")), "");
}

TEST_F(PrintTest, Errors_NoSqlFormAndLongNames) {
  EXPECT_EQ(print_error("SELECT X'0F'"), 850);
  EXPECT_EQ(print_error("SELECT a FROM t FOR UPDATE OF a.b.c.d"), OBJ_NAME_ERR);
  EXPECT_EQ(print_error("SELECT a FROM t FOR UPDATE OF a.b.c"), 0);
  // A WITH FUNCTION item is printed from the statement's own text; without
  // that text there is nothing to print it from.
  const char *wf = "WITH FUNCTION f RETURN INT IS BEGIN RETURN 1; END; SELECT f() FROM t";
  EXPECT_EQ(print_error(wf), 850);
  // A left-deep chain deeper than the printer's limit is refused, not a
  // stack overrun; one within it prints.
  for (int terms : {3000, 40000}) {
    std::string deep = "WHERE a";
    for (int i = 0; i < terms; ++i) deep += "+a";
    EXPECT_EQ(print_error(deep.c_str()), terms > 10000 ? TANTO_NEST_LEVEL : 0) << terms;
  }
  EXPECT_STREQ(strof(parse_one(wf), wf, nullptr),
               "WITH FUNCTION f RETURN INT IS BEGIN RETURN 1; END; SELECT\r\n\"F\"()\r\nFROM\r\n\"T\"");
}

TEST_F(PrintTest, Names_QuotedWhateverTheyHold) {
  struct Case {
    const char *name;
    const char *text;
  };
  const Case cases[] = {
      {"A", "\"A\""},
      {"a b", "\"a b\""},
      {"it\"s", "\"it\"\"s\""},
      {"S.T", "\"S\".\"T\""},
      {"x\x01y", "\"x.y\""},  // a dot written inside one quoted name
      {"日本", "\"日本\""},
      {"", "\"\""},
  };
  for (const Case &c : cases) EXPECT_EQ(quoted(c.name), c.text) << c.name;

  // Read back: a name holding quotes, dots, blanks and non-ASCII text.
  const char *sql = "SELECT \"a\"\"b.c d日本\" FROM \"x.y\".\"Z\"";
  Node *n = parse_one(sql);
  ASSERT_NE(n, nullptr);
  std::string text = strof(n);
  EXPECT_EQ(text, " SELECT\r\n\"a\"\"b.c d日本\"\r\nFROM\r\n\"x.y\".\"Z\"");
  ParseOutcome again = parse_sql(text.c_str());
  EXPECT_EQ(again.raised, 0);
  EXPECT_EQ(no_positions(again.dump), no_positions(parse_sql(sql).dump));
}

// Statements that carry a password or a key have no stored SQL text: the
// printer never writes their secret.
TEST_F(PrintTest, Secrets_NeverPrinted) {
  auto *u = make_node<CreateUserStmt>();
  u->password = dup("s3cret-pw");
  u->encrypt = dup("k3y");
  auto *a = make_node<AlterUserStmt>();
  a->password = dup("s3cret-pw");
  auto *l = make_node<CreateLinkStmt>();
  l->password = dup("s3cret-pw");
  auto *b = make_node<BackupStmt>();
  b->encryptor = dup("k3y");
  for (const Node *n : {(Node *)u, (Node *)a, (Node *)l, (Node *)b}) {
    std::string text = strof(n);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("k3y"), std::string::npos);
  }
}

TEST_F(PrintTest, XString_SpansPieces) {
  // A name longer than one 2,048-byte piece comes out whole.
  std::string big(5000, 'n');
  auto *id = make_node<Ident>();
  id->name = dup(big.c_str());
  char *text = strof(id);
  EXPECT_EQ(std::string(text), "\"" + big + "\"");
  EXPECT_EQ(text[big.size() + 2], 0);
  EXPECT_EQ(text[big.size() + 3], 0);
}

TEST_F(PrintTest, Verbose_SubQueriesBecomeLabels) {
  XVector<VerbScan> scans;
  int32_t counter = 0;
  Node *e = parse_one("WHERE (a, b) > (SELECT 1, 2) AND EXISTS (SELECT 3) OR c = (SELECT 4)");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(verb_strof(e, scans, counter),
               "((\"A\",\"B\") > (SublkExpr_0)) AND ( EXISTS (SublkExpr_1)) OR (\"C\") = ((SublkExpr_2))");
  EXPECT_EQ(counter, 3);
  ASSERT_EQ(scans.count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(scans[i].label), "SublkExpr_" + std::to_string(i));
    EXPECT_EQ(scans[i].kind, 1);
    EXPECT_TRUE(is_a(scans[i].sub_plan, T_SelectStmt));
  }
  // The counter runs on across calls of one EXPLAIN; plain printing keeps
  // the sub-query.
  Node *e2 = parse_one("WHERE x IN (SELECT 5)");
  EXPECT_STREQ(verb_strof(e2, scans, counter), "(\"X\") = ANY (SublkExpr_3)");
  EXPECT_STREQ(strof(e2), "(\"X\") = ANY ( SELECT\r\n5)");
  EXPECT_EQ(scans.count(), 4u);
}

TEST_F(PrintTest, Verbose_VectorPagesOf256) {
  XVector<VerbScan> v;
  for (uint32_t i = 0; i < 600; ++i) {
    VerbScan e{};
    snprintf(e.label, sizeof e.label, "SublkExpr_%u", i);
    e.kind = 1;
    v.add(e);
  }
  ASSERT_EQ(v.count(), 600u);
  // Entry 256 is the first slot of the second page; entries never move.
  EXPECT_EQ(&v[256], &v.page(1)[0]);
  EXPECT_STREQ(v.page(1)[0].label, "SublkExpr_256");
  EXPECT_STREQ(v[599].label, "SublkExpr_599");
  EXPECT_STREQ(v[0].label, "SublkExpr_0");
}

TEST_F(PrintTest, Params_TypeOfAnalysedParameter) {
  // The process's one type table: making it again would leave the
  // registries and other tests' tables on the old types.
  ensure_types();
  auto *p = make_node<Ident>();
  p->is_param = 1;
  p->param_no = 2;
  EXPECT_STREQ(strof(p), ":3");
  p->param_type = TID_I4;
  EXPECT_STREQ(strof(p), ":3 :: INTEGER");
  p->param_type = TID_TIMEZ;  // its name has blanks: quoted
  EXPECT_STREQ(strof(p), ":3 :: \"TIME WITH TIME ZONE\"");
  p->param_type = 2000;  // a user-defined type: no type text here
  EXPECT_STREQ(strof(p), ":3");
}

// String literals are held in the session's character set; stored text is
// UTF-8 whatever the session's set.
TEST_F(PrintTest, Literals_ConvertedToUtf8) {
  auto *c = make_node<ConstExpr>();
  c->val.tag = T_String;
  c->val.val.str = dup("\xD6\xD0'x");  // GBK for 中, a quote, x
  thd_->client_cs = &zm_charset_gbk_chinese_ci;
  EXPECT_STREQ(strof(c), "'中''x'");
  thd_->client_cs = nullptr;
  c->val.val.str = dup("中");
  EXPECT_STREQ(strof(c), "'中'");
}

namespace {

// Random expressions and conditions over the operators, literals, names
// and calls of the grammar, for the read-back property below.
class ExprGen {
 public:
  explicit ExprGen(uint32_t seed) : rng_(seed) {}

  std::string expr(int depth) {
    int pick = depth <= 0 ? (int)(rng_() % 4) : (int)(rng_() % 16);
    switch (pick) {
      case 0: return name();
      case 1: return std::to_string((int)(rng_() % 2000) - 1000);
      case 2: return literal();
      case 3: return rng_() % 2 ? "1.25" : "NULL";
      case 4: case 5: case 6: {
        static const char *const ops[] = {"+", "-", "*", "/", "||", "^", "|"};
        return expr(depth - 1) + " " + ops[rng_() % 7] + " " + expr(depth - 1);
      }
      case 7: return "- " + expr(depth - 1);
      case 8: return "f(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      case 9: return "CASE WHEN " + cond(depth - 1) + " THEN " + expr(depth - 1) + " ELSE " +
                     expr(depth - 1) + " END";
      case 10: return "CASE " + expr(depth - 1) + " WHEN 1 THEN " + expr(depth - 1) + " END";
      case 11: return "CAST(" + expr(depth - 1) + " AS VARCHAR(10))";
      case 12: return "(SELECT " + expr(depth - 1) + " FROM u WHERE " + cond(depth - 1) + ")";
      case 13: return "NVL(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      case 14: return "COALESCE(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      default: return "(" + expr(depth - 1) + ")";
    }
  }

  std::string cond(int depth) {
    int pick = depth <= 0 ? (int)(rng_() % 3) : (int)(rng_() % 12);
    static const char *const cmp[] = {"=", "<>", "<", ">", "<=", ">="};
    switch (pick) {
      case 0: return expr(0) + " " + cmp[rng_() % 6] + " " + expr(0);
      case 1: return expr(0) + " IS NULL";
      case 2: return expr(0) + " LIKE 'a%' ESCAPE '!'";
      case 3: return expr(depth - 1) + " NOT BETWEEN " + expr(depth - 1) + " AND " + expr(depth - 1);
      case 4: return expr(depth - 1) + " IN (" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      case 5: return "NOT " + cond(depth - 1);
      case 6: return cond(depth - 1) + " AND " + cond(depth - 1);
      case 7: return cond(depth - 1) + " OR " + cond(depth - 1);
      case 8: return "(" + cond(depth - 1) + " OR " + cond(depth - 1) + ")";
      case 9: return "EXISTS (SELECT 1 FROM u WHERE " + cond(depth - 1) + ")";
      case 10: return expr(depth - 1) + " " + cmp[rng_() % 6] + " ANY (SELECT a FROM u)";
      default: return expr(depth - 1) + " NOT LIKE " + expr(0);
    }
  }

 private:
  std::string name() {
    static const char *const names[] = {"a", "t.b", "\"x y\"", "\"q\"\"r\"", "s.t.c", "\"日本\"", "\"d.e\""};
    return names[rng_() % 7];
  }
  std::string literal() {
    static const char *const lits[] = {"'it''s'", "''", "'x'", "'中文'", "INTERVAL '2' DAY"};
    return lits[rng_() % 5];
  }
  std::mt19937 rng_;
};

}  // namespace

TEST_F(PrintTest, RoundTrip_GeneratedExpressions) {
  ExprGen gen(20261217);
  for (int i = 0; i < 400; ++i) {
    std::string sql = "SELECT " + gen.expr(3) + " AS c, " + gen.expr(2) + " FROM t WHERE " + gen.cond(3) +
                      " ORDER BY " + gen.expr(1);
    if (parse_sql(sql.c_str()).raised) {  // a generated form the grammar refuses
      if (getenv("ZAMO_PRINT_SKIPPED")) printf("refused: %s\n", sql.c_str());
      continue;
    }
    bool skipped = false;
    EXPECT_EQ(round_trip(sql, &skipped), "") << sql;
  }
}

// PREPARE prints its statement after AS; a statement without a text of its
// own leaves the whole PREPARE without one rather than a dangling "AS".
// User statements print their secrets masked, inside a PREPARE too.
TEST_F(PrintTest, Prepare_TextOnlyWithItsStatement) {
  EXPECT_STREQ(strof(parse_one("PREPARE p AS SELECT a FROM t")),
               "PREPARE \"P\" AS  SELECT\r\n\"A\"\r\nFROM\r\n\"T\"");
  EXPECT_STREQ(strof(parse_one("PREPARE p AS CREATE USER u IDENTIFIED BY \"secret_pw1\"")),
               "PREPARE \"P\" AS CREATE USER \"U\" IDENTIFIED BY '******'");
  EXPECT_STREQ(strof(parse_one("PREPARE p AS CREATE ROLE r")), "");
}

TEST_F(PrintTest, UserStatements_SecretsMaskedRestReadsBack) {
  static const struct {
    const char *sql, *want;
  } kCases[] = {
      {"CREATE USER u IDENTIFIED BY 'Secret_pw1' ACCOUNT UNLOCK",
       "CREATE USER \"U\" IDENTIFIED BY '******' ACCOUNT UNLOCK"},
      {"CREATE USER u LOGIN lu PRIORITY 3 IDENTIFIED BY Secret_pw1 DEFAULT ROLE r1, r2 VALID UNTIL "
       "'2030-01-01' ACCOUNT LOCK PASSWORD EXPIRE '10.0.0.1' QUOTA 2 M ON MEMORY QUOTA UNLIMITED ON SESSION "
       "QUOTA 10 G ON UNDO TABLESPACE QUOTA 5 ON CURSOR QUOTA 1 ON PROCEDURE ENCRYPT BY 'Secret_pw1'",
       "CREATE USER \"U\" LOGIN \"LU\" PRIORITY 3 IDENTIFIED BY '******' DEFAULT ROLE \"R1\",\"R2\" VALID "
       "UNTIL '2030-01-01' ACCOUNT LOCK PASSWORD EXPIRE '10.0.0.1' QUOTA 2048 K ON MEMORY QUOTA UNLIMITED ON "
       "SESSION QUOTA 10485760 K ON UNDO TABLESPACE QUOTA 5 ON CURSOR QUOTA 1 ON PROCEDURE ENCRYPT BY "
       "'******'"},
      {"CREATE USER \"u x\"", "CREATE USER \"u x\""},
      {"ALTER USER u IDENTIFIED BY 'Secret_pw1' ACCOUNT LOCK QUOTA 3 M ON TABLESPACE",
       "ALTER USER \"U\" IDENTIFIED BY '******' ACCOUNT LOCK QUOTA 3072 K ON TABLESPACE"},
      {"ALTER USER u RENAME TO v", "ALTER USER \"U\" RENAME TO \"V\""},
      {"ALTER USER u SET LOGIN w", "ALTER USER \"U\" LOGIN \"W\""},
      {"ALTER USER u PASSWORD EXPIRE QUOTA UNLIMITED ON TEMP TABLESPACE",
       "ALTER USER \"U\" PASSWORD EXPIRE QUOTA UNLIMITED ON TEMP TABLESPACE"},
  };
  for (const auto &c : kCases) {
    std::string text = printed(c.sql);
    EXPECT_EQ(text, c.want) << c.sql;
    EXPECT_EQ(text.find("ecret_pw1"), std::string::npos) << c.sql;
    EXPECT_EQ(text.find("ECRET_PW1"), std::string::npos) << c.sql;
    bool skipped = false;
    EXPECT_EQ(round_trip(c.sql, &skipped), "") << c.sql;
    EXPECT_FALSE(skipped) << c.sql;
  }
}
