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

TEST_F(AnalyzeTest, Fuzz_MutatedSelectsGiveOnlyNumberedErrors) {
  std::mt19937 rng(20261217);
  int analysed = 0;
  for (int round = 0; round < 6000; ++round) {
    std::vector<std::string> tok = tokens_of(kSeeds[rng() % (sizeof kSeeds / sizeof *kSeeds)]);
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
      analyse(sql.c_str());
    } catch (ZMEx &e) {
      EXPECT_GT(e.no, 0);
    }
    clear_error();
  }
  EXPECT_GT(analysed, 400);
}

}  // namespace
