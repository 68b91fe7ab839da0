// Randomised robustness of query analysis: SELECTs over the catalog test
// double, mutated token by token with a fixed seed (tokens dropped,
// duplicated, swapped and replaced by operators, literals and names),
// analysed when they still parse. Nothing may crash; analysis either
// succeeds or fails with a numbered error. (The libFuzzer target
// sql/fuzz/analyze_fuzz.cpp does the same unguided when clang is there.)
#include "analyze_env.h"

#include <random>
#include <sstream>

namespace {

const char *const kSeeds[] = {
    "SELECT a, b + 1, c || 'x' FROM t WHERE a = 1 AND b BETWEEN 2 AND 5",
    "SELECT x.a, y.d FROM t x, u y WHERE x.a = y.a(+) AND y.d(+) = 3",
    "SELECT a FROM t LEFT JOIN u USING (a) WHERE NOT (b > 2 OR d < 1)",
    "SELECT CASE WHEN a = 1 THEN 'one' WHEN a = 2 THEN 'two' ELSE 'many' END FROM t",
    "SELECT NVL(b, 0), ROWID, LEVEL FROM t WHERE p = 1.5 OR c LIKE 'a%'",
    "SELECT s * 2, - k, CAST(k AS CHAR(10)) FROM v NATURAL JOIN t",
    "SELECT a FROM t FULL JOIN u ON t.a = u.a WHERE q = p",
};

const char *const kTokens[] = {"a", "b", "t.a", "u.d", "x", "1", "-128", "'s'", "NULL", "TRUE",
                               "+", "-", "*", "||", "=", "<>", "(+)", "AND", "OR", "NOT",
                               "(", ")", ",", "BETWEEN", "CASE", "END", "ROWNUM", "X'0A'", "3.25"};

std::vector<std::string> tokens_of(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Sub-query links of every form, correlated and not.
const char *const kLinkSeeds[] = {
    "SELECT a FROM t WHERE b IN ( SELECT d FROM u WHERE u.a = t.a ) OR EXISTS ( SELECT 1 FROM v )",
    "SELECT ( SELECT MAX ( d ) FROM u WHERE u.a = t.b ) , a FROM t WHERE ( a , b ) NOT IN ( SELECT a , d FROM u )",
    "SELECT a FROM t WHERE p > ANY ( SELECT q FROM u WHERE u.d IN ( SELECT k FROM v WHERE v.s = t.a ) )",
    "SELECT a FROM t WHERE ( a , c ) = ( SELECT d , e FROM u ) AND a <= ALL ( SELECT s FROM v UNION SELECT k FROM v )",
};

// Analyses `rounds` mutations of the seeds; returns how many still parsed.
template <size_t N>
int fuzz_round(AnalyzeTest *fx, const char *const (&seeds)[N], uint32_t seed, int rounds,
               Query *(*run)(AnalyzeTest *, const char *)) {
  std::mt19937 rng(seed);
  int analysed = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> tok = tokens_of(seeds[rng() % N]);
    int edits = 1 + (int)(rng() % 3);
    for (int e = 0; e < edits && tok.size() > 4; ++e) {
      size_t i = 3 + rng() % (tok.size() - 3);  // keep "SELECT x FROM" mostly whole
      switch (rng() % 4) {
        case 0: tok.erase(tok.begin() + (long)i); break;
        case 1: tok.insert(tok.begin() + (long)i, tok[i]); break;
        case 2: std::swap(tok[i], tok[3 + rng() % (tok.size() - 3)]); break;
        default: tok[i] = kTokens[rng() % (sizeof kTokens / sizeof *kTokens)]; break;
      }
    }
    std::string sql;
    for (auto &t : tok) sql += t + " ";
    SCOPED_TRACE(sql);
    ParseOutcome p = parse_sql(sql.c_str());
    if (p.raised || !p.stmts || !is_a(p.stmts->data.ptr, T_SelectStmt)) continue;
    ++analysed;
    try {
      run(fx, sql.c_str());
    } catch (ZMEx &e) {
      EXPECT_GT(e.no, 0);
    }
    clear_error();
  }
  return analysed;
}

class FuzzTest : public AnalyzeTest {
 public:
  Query *run_analyse(const char *sql) { return analyse(sql); }
};

TEST_F(FuzzTest, Fuzz_MutatedSelectsGiveOnlyNumberedErrors) {
  int analysed = fuzz_round(this, kSeeds, 20261217, 6000,
                            [](AnalyzeTest *f, const char *sql) { return ((FuzzTest *)f)->run_analyse(sql); });
  EXPECT_GT(analysed, 400);
}

TEST_F(FuzzTest, Fuzz_MutatedSubLinksGiveOnlyNumberedErrors) {
  int analysed = fuzz_round(this, kLinkSeeds, 20261218, 4000,
                            [](AnalyzeTest *, const char *sql) -> Query * {
                              Node *s = parse_one(sql);
                              return s ? parse_select(nullptr, s, 0, nullptr) : nullptr;
                            });
  EXPECT_GT(analysed, 200);
}

}  // namespace
