// The table grammar: storage clauses (with the mend that the last of two
// contradicting clauses wins), partitioning words, constraint attributes,
// CREATE TABLE ... AS SELECT, and the errors the table actions record.
#include <gtest/gtest.h>

#include <string>

#include "parse_util.h"

namespace {

// These tests parse CREATE, ALTER and DROP TABLE texts and check the property nodes that hang off
// the statement. Storage clauses go through store_of, which appends them to a minimal table and
// returns the StoreProp; the others build the text around a clause and walk the statement's
// elements. Many cases check the errors together with the stored value, because a refused value is
// recorded and still kept in the tree.
class ParseTableTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

// Expected errors are written as message numbers and turned into stored codes here, so the number
// must be a valid index of the table.
int table_code(int no) { return err_info_tab[no].code; }

// Returns null in two cases: when no statement came out, and when the clauses left no storage
// properties. codes is optional and is appended to, not cleared, so callers pass an empty vector.
StoreProp *store_of(const std::string &clauses, std::vector<int> *codes = nullptr) {
  ParseOutcome r = parse_sql(("CREATE TABLE t (a INT) " + clauses).c_str());
  // The errors are copied before the early return, so a caller gets them even when there is no
  // statement.
  if (codes)
    for (const RecordedErr &e : r.errors) codes->push_back(e.code);
  if (!r.stmts) return nullptr;
  return (StoreProp *)((CreateTabStmt *)r.stmts->data.ptr)->store_props;
}

}  // namespace

// A later clause replaces only what it contradicts: LOGGING NOLOGGING CACHE drops the 16 of
// LOGGING, keeps 32 for NOLOGGING and adds 2 for CACHE. PCTUSED is stored as free space, 100 minus
// its value, so PCTUSED 40 after PCTFREE 10 leaves pct_free at 60. ZONE BY LOCAL is stored as -1.
TEST_F(ParseTableTest, StoreProps_LastContradictingClauseWins) {
  struct Case {
    const char *clauses;
    int compress, flag, pct_free, zone, hotspot;
  } cases[] = {
      {"COMPRESS", 1, 0, 0, 0, 0},
      {"COMPRESS NOCOMPRESS", 0, 0, 0, 0, 0},
      {"NOCOMPRESS COMPRESS", 1, 0, 0, 0, 0},
      {"CACHE NOCACHE", 0, 4, 0, 0, 0},
      {"NOCACHE CACHE", 0, 2, 0, 0, 0},
      {"CACHE CACHE READS", 0, 8, 0, 0, 0},
      {"LOGGING NOLOGGING CACHE", 0, 32 | 2, 0, 0, 0},
      {"CACHE LOGGING", 0, 2 | 16, 0, 0, 0},
      {"PCTFREE 10 PCTFREE 0", 0, 0, 0, 0, 0},
      {"PCTFREE 10 PCTUSED 40", 0, 0, 60, 0, 0},
      {"INITRANS 2 PCTFREE 10", 0, 0, 10, 0, 0},
      {"ZONE BY 4 CACHE", 0, 2, 0, 4, 0},
      {"ZONE BY 4 ZONE BY LOCAL", 0, 0, 0, -1, 0},
      {"HOTSPOT 3 MAXTRANS 9 COMPUTE STATISTICS PCTVERSION 5", 0, 0, 0, 0, 3},
  };
  for (const Case &c : cases) {
    StoreProp *p = store_of(c.clauses);
    ASSERT_NE(p, nullptr) << c.clauses;
    EXPECT_EQ(p->compress, c.compress) << c.clauses;
    EXPECT_EQ(p->flag, c.flag) << c.clauses;
    EXPECT_EQ(p->pct_free, c.pct_free) << c.clauses;
    EXPECT_EQ(p->zone, c.zone) << c.clauses;
    EXPECT_EQ(p->hotspot, c.hotspot) << c.clauses;
  }
  // Only ignored clauses, or none: no StoreProp at all.
  EXPECT_EQ(store_of("INITRANS 2"), nullptr);
  EXPECT_EQ(store_of(""), nullptr);
}

// An out-of-range value is recorded as an error but stored all the same: PCTFREE 100 keeps 100,
// and PCTUSED 101 gives 100 - 101 = -1. Code that reads pct_free after a failed parse can
// therefore meet values outside 0 to 99.
TEST_F(ParseTableTest, StoreProps_RangeErrors) {
  struct Case {
    const char *clauses;
    std::vector<int> codes;
    int pct_free;
  } cases[] = {
      {"PCTFREE 95", {}, 95},  // the message says 0..90; 0..99 pass
      {"PCTFREE 99", {}, 99},
      {"PCTFREE 100", {table_code(60)}, 100},
      {"PCTUSED 0", {table_code(61)}, 100},
      {"PCTUSED 5", {}, 95},   // the message says 10..100; 1..100 pass
      {"PCTUSED 100", {}, 0},
      {"PCTUSED 101", {table_code(61)}, -1},
  };
  for (const Case &c : cases) {
    std::vector<int> codes;
    StoreProp *p = store_of(c.clauses, &codes);
    // The node must exist even for a refused value, as the stored percentage is checked next.
    ASSERT_NE(p, nullptr) << c.clauses;
    EXPECT_EQ(codes, c.codes) << c.clauses;
    EXPECT_EQ(p->pct_free, c.pct_free) << c.clauses;
  }
}

// The interval is packed into one int, the unit from bit 24 up and the count in the low 24 bits: 7
// DAY is 3 << 24 | 7. The largest count that fits is 16777215. With 16777216 the count spills into
// the unit bits, so 4 << 24 becomes 5 << 24; error 1208 is recorded, but the word is still stored.
// A count of 0 is refused too, and no INTERVAL clause leaves the whole word 0.
TEST_F(ParseTableTest, Partitioning_IntervalWordAndErrors) {
  struct Case {
    const char *interval;
    int word;
    bool error;
  } cases[] = {
      {"INTERVAL 1 MONTH", 2 << 24 | 1, false},
      {"INTERVAL 7 DAY", 3 << 24 | 7, false},
      {"INTERVAL 16777215 YEAR", 1 << 24 | 16777215, false},
      {"INTERVAL 0 DAY", 3 << 24, true},
      {"INTERVAL 16777216 HOUR", (int)(4u << 24 | 16777216u), true},
      {"", 0, false},
  };
  for (const Case &c : cases) {
    std::string text =
        std::string("CREATE TABLE t (d DATE) PARTITION BY RANGE (d) ") + c.interval +
        " PARTITIONS ((MAXVALUES))";
    ParseOutcome r = parse_sql(text.c_str());
    ASSERT_NE(r.stmts, nullptr) << c.interval;
    auto *p = (PartiProp *)((CreateTabStmt *)r.stmts->data.ptr)->partitioning;
    // Checked for the failing cases as well, since the error does not reset the word.
    EXPECT_EQ(p->interval, c.word) << c.interval;
    EXPECT_EQ(p->count, 1);
    EXPECT_EQ(r.errors.size(), c.error ? 1u : 0u) << c.interval;
    if (c.error) {
      EXPECT_EQ(r.errors[0].code, table_code(1208)) << c.interval;
    }
  }
}

// INITIALLY DEFERRED alone also makes the constraint deferrable. Together with NOT DEFERRABLE it
// records 146 and both words keep what was written, 0 and 1. The order of the two attributes never
// changes the outcome in these cases.
TEST_F(ParseTableTest, Constraints_AttributesAndErrors) {
  struct Case {
    const char *spec;
    int deferrable, initdeferred;
    std::vector<int> codes;
  } cases[] = {
      {"", 0, 0, {}},
      {"DEFERRABLE", 1, 0, {}},
      {"NOT DEFERRABLE", 0, 0, {}},
      {"INITIALLY DEFERRED", 1, 1, {}},
      {"INITIALLY IMMEDIATE", 0, 0, {}},
      {"DEFERRABLE INITIALLY DEFERRED", 1, 1, {}},
      {"INITIALLY DEFERRED DEFERRABLE", 1, 1, {}},
      {"NOT DEFERRABLE INITIALLY DEFERRED", 0, 1, {table_code(146)}},
      {"INITIALLY DEFERRED NOT DEFERRABLE", 0, 1, {table_code(146)}},
  };
  for (const Case &c : cases) {
    std::string text = std::string("CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES p (b) ") +
                       c.spec + ")";
    ParseOutcome r = parse_sql(text.c_str());
    ASSERT_NE(r.stmts, nullptr) << c.spec;
    // Element 0 is column a, so the foreign key is element 1. Columns and constraints share one
    // list in the order written.
    auto *fk = (FkConstraint *)nth(1, ((CreateTabStmt *)r.stmts->data.ptr)->elements);
    ASSERT_EQ(fk->tag, T_FkConstraint);
    EXPECT_EQ(fk->deferrable, c.deferrable) << c.spec;
    EXPECT_EQ(fk->initdeferred, c.initdeferred) << c.spec;
    std::vector<int> codes;
    for (const RecordedErr &e : r.errors) codes.push_back(e.code);
    EXPECT_EQ(codes, c.codes) << c.spec;
  }
  // The CONSTRAINT name replaces the FOREIGN KEY's own name; actions pack
  // delete in bits 0..3 and update in 4..7.
  ParseOutcome r = parse_sql(
      "CREATE TABLE t (a INT, CONSTRAINT c1 FOREIGN KEY c2 (a) REFERENCES p (b) ON UPDATE "
      "CASCADE ON DELETE SET NULL)");
  auto *fk = (FkConstraint *)nth(1, ((CreateTabStmt *)r.stmts->data.ptr)->elements);
  EXPECT_STREQ(fk->constr_name, "C1");
  // CASCADE is 2 and SET NULL is 4, so update CASCADE with delete SET NULL gives 2 << 4 | 4. The
  // text names UPDATE first, which shows that the clause order does not decide the place.
  EXPECT_EQ(fk->actions, 0x24);
  // COLLATE on a column records 214 naming the collation; the column stays.
  r = parse_sql("CREATE TABLE t (a INT, b VARCHAR(4) COLLATE x)");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].code, table_code(214));
  // The whole message is compared byte for byte, with the collation's name in upper case, so the
  // encoding of this source file matters.
  EXPECT_EQ(r.errors[0].text, "CREATE TABLE/COLLATE X暂不支持");
  EXPECT_EQ(length(((CreateTabStmt *)r.stmts->data.ptr)->elements), 2);
}

// Without options the fields hold explicit defaults: on_commit is -1 when nothing was said and 1
// for DELETE ROWS, and parallel is 1. Partitioning and storage properties are null when absent,
// unlike phys_props.
TEST_F(ParseTableTest, CreateTable_Defaults) {
  auto *t = (CreateTabStmt *)parse_one("CREATE TABLE t (a INT)");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->on_commit, -1);
  ASSERT_NE(t->phys_props, nullptr);  // empty, never null
  EXPECT_FALSE(((PhysProp *)t->phys_props)->is_external);
  EXPECT_EQ(t->partitioning, nullptr);
  EXPECT_EQ(t->store_props, nullptr);
  EXPECT_EQ(t->flags, 0);
  EXPECT_EQ(t->parallel, 1);
  // ENABLE / DISABLE TRANSACTION change nothing.
  for (const char *text : {"CREATE TABLE t (a INT) ENABLE TRANSACTION",
                           "CREATE TABLE t (a INT) DISABLE TRANSACTION"}) {
    auto *u = (CreateTabStmt *)parse_one(text);
    ASSERT_NE(u, nullptr) << text;
    EXPECT_EQ(u->on_commit, -1) << text;
  }
  EXPECT_EQ(((CreateTabStmt *)parse_one("CREATE LOCAL TEMP TABLE t (a INT)"))->flags, 1);
  EXPECT_EQ(((CreateTabStmt *)parse_one("CREATE GLOBAL TEMP TABLE t (a INT) ON COMMIT DELETE ROWS"))
                ->on_commit,
            1);
}

// CREATE TABLE ... AS SELECT yields a SelectStmt, not a CreateTabStmt; the new table's name,
// columns and kind are stored on a SELECT as into_ fields.
TEST_F(ParseTableTest, CreateAsSelect_NewTableOnFirstSelect) {
  auto *s = (SelectStmt *)parse_one(
      "CREATE GLOBAL TEMP TABLE t (a) AS SELECT 1 UNION SELECT 2 UNION SELECT 3");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->set_op, 1);
  EXPECT_EQ(s->into_table, nullptr);
  // UNION groups to the left, so three arms parse as (1 UNION 2) UNION 3 and the first SELECT is
  // two larg steps down. The top node carries no table name, so a reader has to descend to find
  // it.
  auto *first = (SelectStmt *)((SelectStmt *)s->larg)->larg;
  EXPECT_STREQ(first->into_table, "T");
  EXPECT_EQ(first->into_temp, 2);
  ASSERT_EQ(length(first->into_cols), 1);
  EXPECT_STREQ(((ColumnSpec *)first->into_cols->data.ptr)->col_name, "A");
  EXPECT_FALSE(first->into_if_not_exists);
  // IF NOT EXISTS reaches the new table's SELECT, beside its kind.
  s = (SelectStmt *)parse_one("CREATE TEMP TABLE IF NOT EXISTS t AS SELECT 1 UNION SELECT 2");
  ASSERT_NE(s, nullptr);
  // Two arms make a single UNION node, so one larg step is enough here.
  first = (SelectStmt *)s->larg;
  EXPECT_TRUE(first->into_if_not_exists);
  EXPECT_EQ(first->into_temp, 1);
  EXPECT_FALSE(((SelectStmt *)s->rarg)->into_if_not_exists);
}

// Dropping a constraint leaves keep_index at 0 while disabling it sets 1, with no index option
// written in either text.
TEST_F(ParseTableTest, AlterTable_DefaultsOfOptions) {
  auto *a = (AlterTableStmt *)parse_one("ALTER TABLE t DROP CONSTRAINT c1");
  EXPECT_EQ(a->keep_index, 0);
  a = (AlterTableStmt *)parse_one("ALTER TABLE t DISABLE CONSTRAINT c1");
  EXPECT_EQ(a->keep_index, 1);
  a = (AlterTableStmt *)parse_one("ALTER TABLE t ALTER a SET DEFAULT NULL");
  // A literal NULL default is stored as no expression at all, whereas the CAST below stays an
  // expression, the same distinction the comparison rewrites make.
  EXPECT_EQ(((AlterColumnItem *)a->alter_cols->data.ptr)->expr, nullptr);
  a = (AlterTableStmt *)parse_one("ALTER TABLE t ALTER a SET DEFAULT CAST(NULL AS INT)");
  EXPECT_NE(((AlterColumnItem *)a->alter_cols->data.ptr)->expr, nullptr);
  auto *d = (DropStmt *)parse_one("DROP TABLE t");
  EXPECT_EQ(d->behavior, 0);
  d = (DropStmt *)parse_one("DROP TABLE IF EXISTS t CASCADE");
  EXPECT_EQ(d->if_exists, 1);
  EXPECT_EQ(d->behavior, 1);
}
