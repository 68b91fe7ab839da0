// The .test runner's own checks: a runner that lets a wrong answer through
// would make every logic test pass.
#include "server/slt.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// err_no keeps its default 0, so the answer counts as a success.
SltResult rows_of(std::vector<std::vector<std::optional<std::string>>> rows) {
  SltResult r;
  r.rows = std::move(rows);
  return r;
}

// The message text is arbitrary, since slt_check compares the number and only quotes the text.
SltResult failed(int no) {
  SltResult r;
  r.err_no = no;
  r.err_msg = "boom";
  return r;
}

}  // namespace

TEST(SltParse, RecordsConditionsAndHalt) {
  auto recs = slt_parse(
      "# comment\n"
      "statement ok\n"
      "CREATE TABLE t(a INT,\n"
      "  b VARCHAR(10))\n"
      "\n"
      "statement error 225\n"
      "CREATE TABLE t(a INT)\n"
      "\n"
      "skipif zamo\n"
      "statement ok\n"
      "SELECT 'not here'\n"
      "\n"
      "onlyif zamo\n"
      "query IT rowsort\n"
      "SELECT a, b FROM t\n"
      "----\n"
      "1   x\n"
      "2\ty\n"
      "\n"
      "hash-threshold 8\n"
      "\n"
      "halt\n"
      "\n"
      "statement ok\n"
      "SELECT 'after halt'\n");
  // Left are the two statements, the query and the threshold. The skipif record is dropped, the
  // onlyif one stays because it names zamo, and halt ends parsing without adding a record of its
  // own.
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].kind, SltRecord::STATEMENT_OK);
  // The line break and the indentation of the second line survive, as SQL is not squeezed.
  EXPECT_EQ(recs[0].sql, "CREATE TABLE t(a INT,\n  b VARCHAR(10))");
  EXPECT_EQ(recs[0].line, 2);
  EXPECT_EQ(recs[1].kind, SltRecord::STATEMENT_ERROR);
  EXPECT_EQ(recs[1].err_no, 225);
  EXPECT_EQ(recs[2].kind, SltRecord::QUERY);
  EXPECT_EQ(recs[2].types, "IT");
  EXPECT_EQ(recs[2].sort, SltRecord::ROWSORT);
  // The three blanks and the tab of the input have each become one blank.
  EXPECT_EQ(recs[2].expected, (std::vector<std::string>{"1 x", "2 y"}));
  EXPECT_EQ(recs[3].kind, SltRecord::HASH_THRESHOLD);
  EXPECT_EQ(recs[3].threshold, 8);
}

TEST(SltParse, MalformedRecordsNameTheirLine) {
  for (const char *text : {"statement maybe\nSELECT 1\n", "query IX\nSELECT 1\n", "query I sideways\nSELECT 1\n",
                           "statement ok\n", "select 1\n", "statement error -3\nSELECT 1\n"}) {
    try {
      slt_parse(text);
      // Reached only if nothing was thrown. ADD_FAILURE does not leave the test, so the remaining
      // texts are still tried.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
    }
  }
}

TEST(SltCheck, StatementsMatchOnSuccessAndErrorNumber) {
  SltRecord ok;
  ok.kind = SltRecord::STATEMENT_OK;
  SltRecord err;
  err.kind = SltRecord::STATEMENT_ERROR;
  // err keeps err_no 0 and takes any failure, such as 7 below; the copy takes 225 alone.
  SltRecord err225 = err;
  err225.err_no = 225;
  EXPECT_EQ(slt_check(ok, SltResult{}, 0), "");
  EXPECT_NE(slt_check(ok, failed(225), 0), "");
  EXPECT_NE(slt_check(err, SltResult{}, 0), "");
  EXPECT_EQ(slt_check(err, failed(7), 0), "");
  EXPECT_EQ(slt_check(err225, failed(225), 0), "");
  EXPECT_NE(slt_check(err225, failed(226), 0), "");
}

TEST(SltCheck, QueryResultsCompareByRowOrValueAfterSorting) {
  auto q = [](const char *types, SltRecord::Sort sort, std::vector<std::string> exp) {
    SltRecord r;
    r.kind = SltRecord::QUERY;
    r.types = types;
    r.sort = sort;
    r.expected = std::move(exp);
    return r;
  };
  // The rows are in no sorted order, so the sort modes give different results, and they hold both
  // a NULL and an empty string. Sorted by value, "(empty)" comes first and "b" last, because '('
  // sorts before digits, digits before capitals and capitals before small letters.
  auto got = rows_of({{"2", "b"}, {"1", std::nullopt}, {"3", ""}});
  struct Case {
    SltRecord rec;
    bool match;
  } cases[] = {
      {q("IT", SltRecord::NOSORT, {"2 b", "1 NULL", "3 (empty)"}), true},
      {q("IT", SltRecord::NOSORT, {"2", "b", "1", "NULL", "3", "(empty)"}), true},
      {q("IT", SltRecord::NOSORT, {"1 NULL", "2 b", "3 (empty)"}), false},  // order matters
      {q("IT", SltRecord::ROWSORT, {"1 NULL", "2 b", "3 (empty)"}), true},
      {q("IT", SltRecord::VALUESORT, {"(empty)", "1", "2", "3", "NULL", "b"}), true},
      {q("IT", SltRecord::NOSORT, {"2 b", "1 NULL"}), false},                // a row missing
      {q("IT", SltRecord::NOSORT, {"2 b", "1 NULL", "3 (empty)", "4 d"}), false},
      {q("I", SltRecord::NOSORT, {"2", "1", "3"}), false},                   // column count
      {q("RT", SltRecord::NOSORT, {"2.000 b", "1.000 NULL", "3.000 (empty)"}), true},
  };
  // All cases share one answer; slt_check sorts its own rendered copies and leaves it as it was.
  for (const auto &c : cases) {
    std::string d = slt_check(c.rec, got, 0);
    EXPECT_EQ(d.empty(), c.match) << "expected " << (c.rec.expected.empty() ? "" : c.rec.expected[0]) << "\n" << d;
  }
  // With nothing expected and no rows returned the two lists would be equal, so this proves that
  // the error alone makes the query fail.
  EXPECT_NE(slt_check(q("I", SltRecord::NOSORT, {}), failed(5), 0), "");
}

TEST(SltCheck, LargeResultsCompareByDigest) {
  SltRecord r;
  r.kind = SltRecord::QUERY;
  r.types = "I";
  auto got = rows_of({{"1"}, {"2"}, {"3"}});
  // md5("1\n2\n3\n")
  r.expected = {"3 values hashing to c0710d6b4f15dfa88f600b0e6b624077"};
  // Three values exceed the threshold of 2, so the digest line is compared.
  EXPECT_EQ(slt_check(r, got, 2), "") << slt_check(r, got, 2);
  r.expected = {"3 values hashing to 00000000000000000000000000000000"};
  // The count is right here and only the digest differs, which must be enough for a mismatch.
  EXPECT_NE(slt_check(r, got, 2), "");
  r.expected = {"1", "2", "3"};
  EXPECT_EQ(slt_check(r, got, 3), "");  // at the threshold: values
}
