// Transaction control in PL code over the wire, seen on rows from a second
// session: COMMIT keeps what came before it when the block then fails,
// ROLLBACK and ROLLBACK TO undo exactly their part, a handler rolls back to
// a savepoint and goes on, and with auto-commit off a COMMIT in a block
// publishes only what preceded it.
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

int tr_code_of(int no) { return err_info_tab[no].code; }

// The values of column n in `tab` with `lo` <= n <= `hi`, "," between.
std::string keys(ZmClient &c, int lo, int hi) {
  ZmResult r = c.exec("SELECT n FROM tr WHERE n BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi) +
                      " ORDER BY n");
  EXPECT_TRUE(r.ok()) << r.error;
  std::string out;
  for (size_t i = 0; i < r.rows.size(); ++i) out += (i ? "," : "") + r.text(i, 0);
  return out;
}

TEST(PlTransServer, TransactionInstructionsOnRows) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE tr (n INT)");
  ZmClient other;
  ASSERT_NO_FATAL_FAILURE(sql_login(other, dir.path()));
  struct Case {
    const char *what;
    const char *block;
    int err;            // error number of the request, 0 none
    int lo, hi;
    const char *rows;   // what the other session sees afterwards
  } cases[] = {
      {"COMMIT survives a later failure", "DECLARE x INT; BEGIN INSERT INTO tr VALUES (1); COMMIT; "
       "INSERT INTO tr VALUES (2); x := 1 / 0; END", 5, 1, 2, "1"},
      {"ROLLBACK undoes what came before it", "BEGIN INSERT INTO tr VALUES (3); ROLLBACK; INSERT INTO tr VALUES (4); END",
       0, 3, 4, "4"},
      {"ROLLBACK TO nested savepoints", "BEGIN INSERT INTO tr VALUES (5); SAVEPOINT a; INSERT INTO tr VALUES (6); "
       "SAVEPOINT b; INSERT INTO tr VALUES (7); ROLLBACK TO b; INSERT INTO tr VALUES (8); ROLLBACK TO a; "
       "INSERT INTO tr VALUES (9); END", 0, 5, 9, "5,9"},
      {"a handler rolls back to a savepoint and goes on", "DECLARE x INT; BEGIN INSERT INTO tr VALUES (10); "
       "SAVEPOINT s; INSERT INTO tr VALUES (11); x := 1 / 0; EXCEPTION WHEN OTHERS THEN ROLLBACK TO s; "
       "INSERT INTO tr VALUES (12); END", 0, 10, 12, "10,12"},
      {"a procedure's COMMIT, then its caller fails", "DECLARE x INT; BEGIN tr_keep(20); INSERT INTO tr VALUES (21); "
       "x := 1 / 0; END", 5, 20, 21, "20"},
  };
  s.ok("CREATE PROCEDURE tr_keep(k INT) IS BEGIN INSERT INTO tr VALUES (k); COMMIT; END");
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZmResult r = s.c.exec(k.block);
    if (k.err)
      EXPECT_EQ(r.code, tr_code_of(k.err)) << r.error;
    else
      EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(keys(other, k.lo, k.hi), k.rows);
  }

  // Auto-commit off: the block's COMMIT publishes the row before it, the
  // client's ROLLBACK takes the one after it.
  ZmClient m;
  ASSERT_TRUE(m.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(m, dir.path(), "SYSTEM", "AUTO_COMMIT=OFF")) << m.refusal();
  ASSERT_NO_FATAL_FAILURE(sql_ok(m, "BEGIN INSERT INTO tr VALUES (30); COMMIT; INSERT INTO tr VALUES (31); END"));
  EXPECT_EQ(keys(other, 30, 31), "30");
  EXPECT_EQ(keys(m, 30, 31), "30,31");
  ASSERT_NO_FATAL_FAILURE(sql_ok(m, "ROLLBACK"));
  EXPECT_EQ(keys(m, 30, 31), "30");
}

}  // namespace
