// SQL run from PL code over the wire: static statements with their cached
// plans, SELECT INTO and the implicit cursor's attributes, explicit
// cursors and cursor variables with their attributes and limit, and
// EXECUTE IMMEDIATE.
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

// A block's outcome: the error code (0 success) and the text it holds.
struct Case {
  // Label that SCOPED_TRACE adds to a failure message, which tells apart the entries of a table
  // that share one EXPECT_EQ.
  const char *what;
  std::string sql;
  int code;
};

// Runs the cases in order on one session, so a case sees the tables and rows that earlier ones
// left. A mismatch is an EXPECT and the list goes on, which means one broken case can bring down
// later ones that build on it. A block that handles its own error still returns 0; what it caught
// shows only in the rows it wrote to res, so callers compare res_rows afterwards.
void run_cases(ZmClient &c, const std::vector<Case> &cases) {
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZmResult r = c.exec(k.sql);
    EXPECT_EQ(r.code, k.code) << r.error;
  }
}

// The (k, v) rows of table res, as "k=v" in insertion order.
std::vector<std::string> res_rows(ZmClient &c) {
  // There is no ORDER BY: the expected lists rely on the scan giving rows back in the order they
  // were inserted. Joining k and v into one string lets a single vector comparison check number,
  // order and content of the rows.
  ZmResult r = c.exec("SELECT k, v FROM res");
  EXPECT_TRUE(r.ok()) << r.error;
  std::vector<std::string> out;
  for (size_t i = 0; i < r.rows.size(); ++i) out.push_back(r.text(i, 0) + "=" + r.text(i, 1));
  return out;
}

// Gives a test its own server, one logged-in session c_, a table t holding (1, 'one'), (2, 'two'),
// (5, 'five') and an empty table res. Blocks store what they observed in res, because a plain
// block's reply carries no values to compare. Expected numbers in the tests are worked out from
// these three rows, so a change to them shifts many results.
class PlSqlServer : public ::testing::Test {
 protected:
  // The helpers assert inside themselves, and a fatal failure there only returns from the helper.
  // ASSERT_NO_FATAL_FAILURE passes it on and ends SetUp, after which gtest skips the test body.
  void SetUp() override {
    ASSERT_TRUE(start_listening(srv_));
    ASSERT_NO_FATAL_FAILURE(sql_login(c_, dir_.path()));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "CREATE TABLE t (a INT, b VARCHAR(20))"));
    // v is text so that a count, an SQLCODE or a joined value such as 7/5/22 fits the same column.
    ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "CREATE TABLE res (k VARCHAR(20), v VARCHAR(40))"));
    ASSERT_NO_FATAL_FAILURE(
        sql_ok(c_, "BEGIN INSERT INTO t VALUES (1, 'one'); INSERT INTO t VALUES (2, 'two'); "
                   "INSERT INTO t VALUES (5, 'five'); COMMIT; END"));
  }

  // The order of these members matters: srv_ is built from dir_'s path, so dir_ has to come first.
  // Destruction runs backwards, so the client goes before the server and the server before its
  // directory.
  TempDir dir_{false};
  ServerProc srv_{dir_.path()};
  ZmClient c_;
};

// The cases form a chain on t: the first adds row 7, the DELETE case removes it again, and the
// savepoint case leaves row 8. Reordering them changes the row counts and the contents of res
// checked at the end.
TEST_F(PlSqlServer, StaticStatementsAndTheirErrors) {
  // Committed inside the block: a second session sees the rows.
  ZmClient other;
  ASSERT_NO_FATAL_FAILURE(sql_login(other, dir_.path()));
  EXPECT_EQ(sql_one(other, "SELECT count(*) FROM t"), 3);

  run_cases(c_, {
      {"a variable bound by position", "DECLARE x INT := 7; y VARCHAR(20) := 'seven'; BEGIN INSERT INTO t VALUES (x, y); END", 0},
      {"SELECT INTO one row", "DECLARE x VARCHAR(20); BEGIN SELECT b INTO x FROM t WHERE a = 2; INSERT INTO res VALUES ('into', x); END", 0},
      {"no row reaches the client as NO_DATA_FOUND", "DECLARE x VARCHAR(20); BEGIN SELECT b INTO x FROM t WHERE a = 99; INSERT INTO res VALUES ('went on', x); END", 19009},
      {"two rows as TOO_MANY_ROWS", "DECLARE x VARCHAR(20); BEGIN SELECT b INTO x FROM t; INSERT INTO res VALUES ('went on', x); END", 19010},
      {"a handler of the block takes NO_DATA_FOUND",
       "DECLARE x VARCHAR(20); BEGIN SELECT b INTO x FROM t WHERE a = 99; EXCEPTION WHEN OTHERS THEN INSERT INTO res VALUES ('handled', SQLCODE); END", 0},
      {"an UPDATE touching nothing: SQL%ROWCOUNT 0, SQL%FOUND FALSE",
       "DECLARE n INT; f BOOLEAN; BEGIN UPDATE t SET b = 'z' WHERE a = 99; n := SQL%ROWCOUNT; f := SQL%FOUND; "
       "INSERT INTO res SELECT 'none', n || CASE WHEN f THEN 'T' ELSE 'F' END FROM DUAL; END", 0},
      {"a DELETE of one row", "DECLARE n INT; BEGIN DELETE FROM t WHERE a = 7; n := SQL%ROWCOUNT; INSERT INTO res VALUES ('deleted', n); END", 0},
      {"ROLLBACK TO a savepoint inside the block",
       "BEGIN INSERT INTO t VALUES (8, 'kept'); SAVEPOINT s1; INSERT INTO t VALUES (9, 'undone'); ROLLBACK TO s1; COMMIT; END", 0},
  });
  // Eight cases leave four rows. The two blocks that end in an error stop at their SELECT INTO and
  // never reach the insert of 'went on'; the first and the last case write only to t. "none=0F" is
  // SQL%ROWCOUNT 0 joined with F for a false SQL%FOUND.
  EXPECT_EQ(res_rows(c_), (std::vector<std::string>{"into=two", "handled=19009", "none=0F", "deleted=1"}));
  // Asked from the second session, so row 8 must have been committed. Row 9 was inserted after the
  // savepoint and undone by ROLLBACK TO s1, which leaves one of the two.
  EXPECT_EQ(sql_one(other, "SELECT count(*) FROM t WHERE a IN (8, 9)"), 1);
  // The count above does not tell which row survived; this does. Row 7 is already deleted, so only
  // 8 can match.
  EXPECT_EQ(sql_one(other, "SELECT a FROM t WHERE a >= 8"), 8);
}

// The steps before the ALTER TABLE need t in its two-column shape, since ins and au insert without
// a column list. insc names its columns (a, b), so its statement still fits once z has been added.
TEST_F(PlSqlServer, StoredProceduresShareTheirPlans) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "CREATE PROCEDURE ins(n INT) IS BEGIN INSERT INTO t VALUES (n, 'p'); END"));
  ASSERT_NO_FATAL_FAILURE(
      sql_ok(c_, "CREATE PROCEDURE au IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN INSERT INTO t VALUES (30, 'auto'); COMMIT; END"));
  ZmClient other;
  ASSERT_NO_FATAL_FAILURE(sql_login(other, dir_.path()));
  // The cached plan runs in both sessions, each with its own values.
  for (int i = 0; i < 3; ++i) {
    // The sessions take turns, with 10 to 12 from one and 20 to 22 from the other, so each run of
    // the shared plan follows one with different values.
    ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "EXECUTE ins(" + std::to_string(10 + i) + ")"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(other, "EXECUTE ins(" + std::to_string(20 + i) + ")"));
  }
  // The three rows of the other session count here too, although ins has no COMMIT of its own:
  // they are visible once its requests have finished.
  EXPECT_EQ(sql_one(c_, "SELECT count(*) FROM t WHERE b = 'p'"), 6);
  // The count would still be 6 if a run had used the other session's argument; the sum, 96, would
  // not.
  EXPECT_EQ(sql_one(c_, "SELECT sum(a) FROM t WHERE b = 'p'"), 10 + 11 + 12 + 20 + 21 + 22);
  // The autonomous insert survives its caller's rollback.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "BEGIN INSERT INTO t VALUES (31, 'caller'); au; ROLLBACK; END"));
  EXPECT_EQ(sql_one(other, "SELECT count(*) FROM t WHERE a = 30"), 1);
  // Row 31 was still pending when au committed. Had that COMMIT reached the caller's transaction,
  // the row would have outlived the ROLLBACK and be counted here.
  EXPECT_EQ(sql_one(other, "SELECT count(*) FROM t WHERE a = 31"), 0);
  // The table its cached plan was made on gains a column: the procedure is
  // no longer valid, and once recompiled its calls, in both sessions,
  // write rows of the new shape.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "CREATE PROCEDURE insc(n INT) IS BEGIN INSERT INTO t (a, b) VALUES (n, 'c'); END"));
  // Has to run before the ALTER, so that a plan made on the two-column table exists. It also
  // leaves row 40, written in the old shape.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "EXECUTE insc(40)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "ALTER TABLE t ADD z INT"));
  EXPECT_EQ(c_.exec("EXECUTE insc(41)").code, 10090);
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "ALTER PROCEDURE insc RECOMPILE"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "EXECUTE insc(41)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(other, "EXECUTE insc(42)"));
  // No insert gives z a value, so NVL shows its NULL as -1. Row 40 predates the column and must
  // read the same as 41 and 42, which were written after the recompile.
  EXPECT_EQ(sql_pairs(c_, "SELECT a, NVL(z, -1) FROM t WHERE b = 'c'"),
            (std::set<std::string>{"40 -1", "41 -1", "42 -1"}));
}

TEST_F(PlSqlServer, StatementsInLoops) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(
      c_, "CREATE PROCEDURE fill(n INT) IS BEGIN FOR i IN 1..n LOOP INSERT INTO t VALUES (100 + i, 'loop'); END LOOP; COMMIT; END"));
  // Writes the keys 101 to 1100, the numbers the fetch loop below adds up.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "EXECUTE fill(1000)"));
  ZmClient other;
  ASSERT_NO_FATAL_FAILURE(sql_login(other, dir_.path()));
  EXPECT_EQ(sql_one(other, "SELECT count(*) FROM t WHERE b = 'loop'"), 1000);
  run_cases(c_, {
      {"a fetch loop to %NOTFOUND",
       "DECLARE CURSOR cu IS SELECT a FROM t WHERE b = 'loop'; s INT := 0; x INT; n INT; BEGIN OPEN cu; "
       "LOOP FETCH cu INTO x; EXIT WHEN cu%NOTFOUND; s := s + x; END LOOP; n := cu%ROWCOUNT; CLOSE cu; "
       "INSERT INTO res VALUES ('fetched', s || '/' || n); END", 0},
      {"EXECUTE IMMEDIATE with USING and INTO 10,000 times: the value stack keeps its height",
       "DECLARE x INT; s INT := 0; BEGIN FOR i IN 1..10000 LOOP EXECUTE IMMEDIATE 'SELECT a FROM t WHERE a = ?' USING 5 INTO x; "
       "s := s + x; END LOOP; INSERT INTO res VALUES ('dyn', s); END", 0},
      {"a cursor variable opened 200 times: each OPEN closes the one before",
       "DECLARE TYPE rc IS REF CURSOR; v rc; BEGIN FOR i IN 1..200 LOOP OPEN v FOR SELECT a FROM t; END LOOP; END", 0},
      {"FORALL ... EXECUTE IMMEDIATE: a text that does not parse fails at the first run, so no run is no error",
       "BEGIN FORALL i IN 1..0 EXECUTE IMMEDIATE 'INSRT INTO t VALUES (?)' USING i; END", 0},
      {"... and one run is", "BEGIN FORALL i IN 1..3 EXECUTE IMMEDIATE 'INSRT INTO t VALUES (?)' USING i; END", 19018},
      {"an UPDATE in a loop: each run sees the one before; SELECT INTO and a cursor read the result",
       "DECLARE x INT; y INT; CURSOR cu IS SELECT a FROM t WHERE b = 'two'; BEGIN FOR i IN 1..3 LOOP "
       "UPDATE t SET a = a + 10 WHERE b = 'two'; END LOOP; SELECT a INTO x FROM t WHERE b = 'two'; OPEN cu; "
       "FETCH cu INTO y; CLOSE cu; INSERT INTO res VALUES ('upd', x || '/' || y); END", 0},
      {"FORALL ... EXECUTE IMMEDIATE planned once, run three times",
       "BEGIN FORALL i IN 1..3 EXECUTE IMMEDIATE 'INSERT INTO t VALUES (?, ''fa'')' USING i; END", 0},
  });
  // Three of the seven cases write to res. The fetch loop adds 100 + i for i from 1 to 1000, which
  // is 100000 + 500500 = 600500, and the last FETCH, which finds nothing, does not raise %ROWCOUNT
  // above 1000. The dynamic query returns 5 in 10,000 passes, hence 50000. Row 'two' starts at a =
  // 2 and gains 10 three times, hence 32 from both the SELECT INTO and the cursor.
  EXPECT_EQ(res_rows(c_), (std::vector<std::string>{"fetched=" + std::to_string(1000 * 100 + 1000 * 1001 / 2) + "/1000",
                                                     "dyn=50000", "upd=32/32"}));
  // 1 + 2 + 3: each run of the FORALL bound its own i.
  EXPECT_EQ(sql_one(c_, "SELECT sum(a) FROM t WHERE b = 'fa'"), 6);
}

// Collections are filled from b25, which holds 1 to 25, and from the three rows of t for the
// record case. A block copies counts and elements into res, since the collections themselves end
// with it.
TEST_F(PlSqlServer, BulkCollectIntoIndexByTables) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "CREATE TABLE b25 (a INT)"));
  // 25 is no multiple of the LIMIT of 10, so the third fetch comes up short with 5 rows and
  // v.COUNT < 10 ends the loop.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "BEGIN FOR i IN 1..25 LOOP INSERT INTO b25 VALUES (i); END LOOP; END"));
  // Type declarations spliced into the DECLARE part of the blocks that need them; a block knows
  // only the types it declares itself, so the text is repeated per case.
  const std::string it = "TYPE it IS TABLE OF INT INDEX BY INT; ";
  const std::string rt = "TYPE rt IS RECORD (a INT, b VARCHAR(20)); TYPE rit IS TABLE OF rt INDEX BY INT; ";
  run_cases(c_, {
      {"LIMIT 10 over 25 rows: three fetches, the cursor open between them",
       "DECLARE " + it + "v it; CURSOR cu IS SELECT a FROM b25 ORDER BY a; n INT := 0; s VARCHAR(200) := ''; BEGIN OPEN cu; "
       "LOOP FETCH cu BULK COLLECT INTO v LIMIT 10; n := n + 1; s := s || v.COUNT || ','; EXIT WHEN v.COUNT < 10; END LOOP; "
       "INSERT INTO res VALUES ('limit', s || n); END", 0},
      {"without LIMIT every row",
       "DECLARE " + it + "v it; CURSOR cu IS SELECT a FROM b25; n INT; BEGIN OPEN cu; FETCH cu BULK COLLECT INTO v; n := v.COUNT; "
       "INSERT INTO res VALUES ('all', n); END", 0},
      {"SELECT BULK COLLECT into two collections",
       "DECLARE " + it + "v it; w it; n INT; BEGIN SELECT a, a * 2 BULK COLLECT INTO v, w FROM b25 WHERE a <= 3; n := w(3); "
       "INSERT INTO res VALUES ('two', v.COUNT || '/' || n); END", 0},
      {"no row: the collection emptied, then NO_DATA_FOUND",
       "DECLARE " + it + "v it; n INT; BEGIN v(1) := 7; SELECT a BULK COLLECT INTO v FROM b25 WHERE a > 99; "
       "EXCEPTION WHEN OTHERS THEN n := v.COUNT; INSERT INTO res VALUES ('empty', SQLCODE || '/' || n); END", 0},
      {"a dynamic query's BULK COLLECT honours its LIMIT",
       "DECLARE " + it + "v it; n INT; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM b25' BULK COLLECT INTO v LIMIT 5; n := v.COUNT; "
       "INSERT INTO res VALUES ('dyn', n); END", 0},
      {"rows as records, from a cursor and from a SELECT",
       "DECLARE " + rt + "v rit; w rit; CURSOR cu IS SELECT a, b FROM t; BEGIN OPEN cu; FETCH cu BULK COLLECT INTO v; "
       "SELECT a, b BULK COLLECT INTO w FROM t WHERE a > 1; INSERT INTO res VALUES ('recs', v.COUNT || '/' || w.COUNT); END", 0},
      {"into a nested table and a varray",
       "DECLARE TYPE nt IS TABLE OF INT; TYPE va IS VARRAY(30) OF INT; v nt := nt(); w va := va(); CURSOR cu IS SELECT a FROM b25; "
       "BEGIN OPEN cu; FETCH cu BULK COLLECT INTO v LIMIT 7; SELECT a BULK COLLECT INTO w FROM b25 WHERE a > 20 ORDER BY a; "
       "INSERT INTO res VALUES ('nested', v.COUNT || '/' || w.COUNT || '/' || w(2)); END", 0},
      {"a cursor of two columns into one collection",
       "DECLARE " + it + "v it; CURSOR cu IS SELECT a, a FROM b25; BEGIN OPEN cu; FETCH cu BULK COLLECT INTO v; END", 12157},
  });
  // "limit" lists the sizes 10, 10 and 5 and then the 3 fetches. In "two", w(3) is 3 * 2 = 6. In
  // "empty" the element set beforehand is gone, so the count is 0 next to the SQLCODE. "recs" has
  // the 3 rows of t and the 2 with a > 1. "nested" has the LIMIT of 7, the 5 rows from 21 to 25,
  // and 22 as the second of them. The last case fails and writes nothing.
  EXPECT_EQ(res_rows(c_), (std::vector<std::string>{"limit=10,10,5,3", "all=25", "two=3/6", "empty=19009/0", "dyn=5",
                                                     "recs=3/2", "nested=7/5/22"}));
}

// Several threads, each with a session of its own, call one stored procedure at the same time. Its
// insert, SELECT INTO and cursor therefore run from shared plans while other sessions are using
// them.
TEST_F(PlSqlServer, SessionsRunOnePlanAtOnce) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(
      c_, "CREATE PROCEDURE pc(n INT) IS x INT; CURSOR cu IS SELECT a FROM t WHERE a = 1; BEGIN "
          "INSERT INTO t VALUES (n, 'c'); SELECT count(*) INTO x FROM t WHERE a = n; OPEN cu; FETCH cu INTO x; CLOSE cu; END"));
  constexpr int kSessions = 4, kCalls = 25;
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates and a thread writes only its
  // own element. That needs no lock, and the values are read only after the joins.
  std::vector<int> failures(kSessions, 0);
  for (int s = 0; s < kSessions; ++s)
    threads.emplace_back([&, s] {
      // s is captured by value because the loop changes it while the threads run; the other
      // captures outlive them thanks to the joins below.
      ZmClient c;
      if (!sql_connect(c, dir_.path())) {
        // -1 sets a session that never logged in apart from a count of failed calls.
        failures[(size_t)s] = -1;
        return;
      }
      // The keys do not overlap: session 0 inserts 1000 to 1024 and session 3 inserts 1075 to
      // 1099.
      for (int i = 0; i < kCalls; ++i)
        if (!c.exec("EXECUTE pc(" + std::to_string(1000 + s * kCalls + i) + ")").ok()) ++failures[(size_t)s];
    });
  // Must come before failures is read, and before the locals the threads refer to go out of scope.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kSessions, 0));
  // A call could report success and still lose its row, so the 4 * 25 = 100 rows are counted as
  // well.
  EXPECT_EQ(sql_one(c_, "SELECT count(*) FROM t WHERE b = 'c'"), kSessions * kCalls);
}

// Two parts: single blocks that record cursor attributes in res, then the session's limit on open
// cursors. The second part relies on the blocks of the first having given their cursors back.
TEST_F(PlSqlServer, CursorsAndTheirAttributes) {
  run_cases(c_, {
      {"an explicit cursor: OPEN, two FETCHes, CLOSE",
       "DECLARE CURSOR cu IS SELECT a, b FROM t ORDER BY a; x INT; y VARCHAR(20); n INT; BEGIN OPEN cu; n := cu%ROWCOUNT; "
       "FETCH cu INTO x, y; INSERT INTO res VALUES ('first', y || '/' || n); FETCH cu INTO x, y; n := cu%ROWCOUNT; "
       "INSERT INTO res VALUES ('second', y || '/' || n); CLOSE cu; END", 0},
      {"past the last row: NULLs, %NOTFOUND, the count of rows fetched",
       "DECLARE CURSOR cu IS SELECT a FROM t WHERE a = 5; x INT := 1; n INT; f BOOLEAN; BEGIN OPEN cu; FETCH cu INTO x; "
       "FETCH cu INTO x; n := cu%ROWCOUNT; f := cu%NOTFOUND; "
       "INSERT INTO res SELECT 'end', NVL(TO_CHAR(x), 'null') || '/' || n || CASE WHEN f THEN 'T' ELSE 'F' END FROM DUAL; END", 0},
      {"right after OPEN %FOUND is NULL and %ISOPEN TRUE",
       "DECLARE CURSOR cu IS SELECT a FROM t; f BOOLEAN := TRUE; o BOOLEAN; BEGIN OPEN cu; f := cu%FOUND; o := cu%ISOPEN; "
       "INSERT INTO res SELECT 'open', CASE WHEN f IS NULL THEN 'null' ELSE 'set' END || CASE WHEN o THEN 'T' ELSE 'F' END FROM DUAL; END", 0},
      {"a cursor variable reopened for a text, closed twice",
       "DECLARE TYPE rc IS REF CURSOR; v rc; x INT; o BOOLEAN; BEGIN OPEN v FOR SELECT a FROM t ORDER BY a; FETCH v INTO x; "
       "OPEN v FOR 'SELECT a FROM t WHERE a > 1 ORDER BY a'; FETCH v INTO x; CLOSE v; CLOSE v; o := v%ISOPEN; "
       "INSERT INTO res SELECT 'ref', x || CASE WHEN o THEN 'T' ELSE 'F' END FROM DUAL; END", 0},
      {"%ROWCOUNT of a closed variable: cursor not open", "DECLARE TYPE rc IS REF CURSOR; v rc; n INT; BEGIN n := v%ROWCOUNT; END", 10001},
      {"FETCH of a closed cursor", "DECLARE CURSOR cu IS SELECT a FROM t; x INT; BEGIN OPEN cu; CLOSE cu; FETCH cu INTO x; END", 10001},
      {"FETCH INTO a record",
       "DECLARE CURSOR cu IS SELECT a, b FROM t ORDER BY a; r t%ROWTYPE; n INT; BEGIN OPEN cu; FETCH cu INTO r; FETCH cu INTO r; "
       "n := cu%ROWCOUNT; INSERT INTO res VALUES ('rec', r.b || '/' || r.a || '/' || n); END", 0},
      {"SELECT INTO a record",
       "DECLARE TYPE rt IS RECORD (a INT, b VARCHAR(20)); r rt; BEGIN SELECT a, b INTO r FROM t WHERE a = 5; "
       "INSERT INTO res VALUES ('selrec', r.b || r.a); END", 0},
      {"a bad dynamic cursor text is a syntax error a handler takes",
       "DECLARE TYPE rc IS REF CURSOR; v rc; BEGIN OPEN v FOR 'SELEC a FROM t'; EXCEPTION WHEN OTHERS THEN INSERT INTO res VALUES ('bad', SQLCODE); END", 0},
  });
  // "first" holds the %ROWCOUNT taken before any FETCH, hence 0, and "second" the one after two.
  // In "end" the FETCH past the last row sets x to NULL and leaves the count at 1. "ref" is the
  // first row of the reopened query, a = 2, with F because the variable is closed by then.
  EXPECT_EQ(res_rows(c_), (std::vector<std::string>{"first=one/0", "second=two/2", "end=null/1T", "open=nullT", "ref=2F", "rec=two/2/2", "selrec=five5",
                                                     "bad=19018"}));
  // Cursors the blocks left open were closed at their end: the session can
  // open its full number again.
  std::string many = "DECLARE TYPE rc IS REF CURSOR;";
  // Variables v0 to v100 are 101 cursors, one more than the session may hold open.
  for (int i = 0; i < 101; ++i) many += " v" + std::to_string(i) + " rc;";
  many += " BEGIN";
  for (int i = 0; i < 101; ++i) many += " OPEN v" + std::to_string(i) + " FOR SELECT a FROM t;";
  many += " END";
  ZmResult r = c_.exec(many);
  EXPECT_EQ(r.code, 19243) << r.error;
  EXPECT_NE(r.error.find("100"), std::string::npos) << r.error;
  // One fewer fits, twice: the first run's cursors went with it.
  std::string fits = many;
  // Removes just the last OPEN and leaves v100 declared but unopened. The search text matches only
  // there, as no other variable's name begins with v100.
  fits.erase(fits.find(" OPEN v100"), std::string(" OPEN v100 FOR SELECT a FROM t;").size());
  // Comes right after the block that failed with 100 cursors open, so it also needs those to have
  // been released when the error ended that block.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, fits));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, fits));
}

// The last cases build on each other: t2 is created, creating it again is the DDL that fails, and
// the final INSERT puts 42 into it.
TEST_F(PlSqlServer, DynamicSql) {
  run_cases(c_, {
      {"USING and INTO", "DECLARE x INT; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM t WHERE a = ?' USING 5 INTO x; INSERT INTO res VALUES ('dyn', x); END", 0},
      {"no row raises NO_DATA_FOUND as static SQL does", "DECLARE x INT; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM t WHERE a > 100' INTO x; END", 19009},
      {"several rows TOO_MANY_ROWS", "DECLARE x INT; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM t' INTO x; END", 19010},
      {"DDL from a text", "BEGIN EXECUTE IMMEDIATE 'CREATE TABLE t2 (z INT)'; END", 0},
      {"a failing DDL taken by WHEN OTHERS with its own code",
       "BEGIN EXECUTE IMMEDIATE 'CREATE TABLE t2 (z INT)'; EXCEPTION WHEN OTHERS THEN INSERT INTO res VALUES ('ddl', SQLCODE); END", 0},
      {"an empty text is a syntax error", "BEGIN EXECUTE IMMEDIATE ''; EXCEPTION WHEN OTHERS THEN INSERT INTO res VALUES ('empty', SQLCODE); END", 0},
      {"DML with bound values", "BEGIN EXECUTE IMMEDIATE 'INSERT INTO t2 VALUES (?)' USING 42; END", 0},
  });
  std::vector<std::string> rows = res_rows(c_);
  // Fatal, because the lines below index rows[0] to rows[2].
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "dyn=5");
  // Only a code other than 0 is required of the failed DDL. The prefix test on the next line makes
  // sure the row compared is the "ddl" one, since any other text would also differ from "ddl=0".
  EXPECT_NE(rows[1], "ddl=0");
  EXPECT_EQ(rows[1].rfind("ddl=", 0), 0u);
  EXPECT_EQ(rows[2], "empty=19018");
  EXPECT_EQ(sql_one(c_, "SELECT z FROM t2"), 42);
}

// Checks three ways for a cursor opened in stored code to reach the client: a function's result
// sent as rows, an OUT parameter's cursor sent as rows, and a cursor name that the client fetches
// by.
TEST_F(PlSqlServer, ReturnedCursors) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(
      c_, "CREATE FUNCTION rf RETURN REF CURSOR IS v REF CURSOR; BEGIN OPEN v FOR SELECT a, b FROM t ORDER BY a; RETURN v; END"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(
      c_, "CREATE PROCEDURE rp(o OUT SYS_REFCURSOR) IS BEGIN OPEN o FOR 'SELECT b FROM t WHERE a > 1 ORDER BY a'; END"));
  // As a result set.
  ZmResult r = c_.exec("EXECUTE rf()");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.text(0, 1), "one");
  EXPECT_EQ(r.text(2, 0), "5");
  // An OUT parameter's cursor, opened for a text.
  ZmResult out = c_.exec("EXECUTE rp(?)", param_block({{"", kOut, 1008, ""}}));
  ASSERT_TRUE(out.ok()) << out.error;
  // rp's text selects a > 1, so row 'one' is left out and two rows remain.
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.text(0, 0), "two");
  EXPECT_EQ(out.text(1, 0), "five");

  // As a name the client then fetches by.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "SET RETURN_REFCUR_ID TO TRUE"));
  // The same call as the first one, now answered with a name and no rows. The session setting has
  // to be switched on after the checks above, which expect rows in the reply.
  ZmResult named = c_.exec("EXECUTE rf()");
  ASSERT_TRUE(named.ok()) << named.error;
  EXPECT_TRUE(named.rows.empty());
  ASSERT_EQ(named.outs.size(), 1u);
  const std::string &o = named.outs[0];
  // Five bytes of record head, at least one character of the name and its closing zero byte make 7
  // or more.
  ASSERT_GT(o.size(), 6u);
  // 'O' followed by 1008 as four big-endian bytes (3 * 256 + 240), the number the OUT parameter
  // above was bound with. The explicit length 5 is needed because the literal contains zero bytes,
  // at which the string constructor would otherwise stop.
  EXPECT_EQ(o.substr(0, 5), std::string("O\0\0\x03\xf0", 5));
  std::string name = o.substr(5);
  ASSERT_FALSE(name.empty());
  // The zero byte belongs to the record and not to the name, so it is checked and cut off before
  // the name goes into the FETCH text.
  ASSERT_EQ(name.back(), '\0');
  name.pop_back();
  ZmResult f = c_.exec("FETCH " + name);
  ASSERT_TRUE(f.ok()) << f.error;
  // One FETCH by name brings the whole result, and that is what exhausts the cursor for the last
  // check.
  ASSERT_EQ(f.rows.size(), 3u);
  EXPECT_EQ(f.text(1, 1), "two");
  // Exhausted, it was closed.
  EXPECT_EQ(c_.exec("FETCH " + name).code, 10006);
}

}  // namespace
