// Procedural code run over the wire: anonymous blocks with their
// exceptions (number, text, position of the raising statement), handlers
// and re-raising, the frame limit of a recursing stored function, and
// stored functions called from SQL.
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

TEST(PlRunServer, BlocksExceptionsAndFunctions) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));

  struct Case {
    const char *what;
    const char *sql;
    int code;             // 0: must succeed
    const char *in_error;  // text the error reply holds
  } cases[] = {
      {"a declared exception: 50001, its text, the raising statement's line and column",
       "DECLARE e EXCEPTION; BEGIN\n  NULL;\n    RAISE e 'boom';\nEND", 50001, "[E50001 L3 C5] boom"},
      {"WHEN e takes it", "DECLARE e EXCEPTION; BEGIN RAISE e 'x'; EXCEPTION WHEN e THEN NULL; END", 0, nullptr},
      {"a handler's RAISE reaches the outer block",
       "DECLARE e EXCEPTION; f EXCEPTION; BEGIN BEGIN RAISE e 'inner'; EXCEPTION WHEN e THEN RAISE; END; "
       "EXCEPTION WHEN e THEN RAISE f 'outer'; END",
       50002, "outer"},
      {"bare RAISE outside a handler does nothing", "BEGIN RAISE; END", 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZmResult r = c.exec(k.sql);
    EXPECT_EQ(r.code, k.code) << r.error;
    if (k.in_error) {
      EXPECT_NE(r.error.find(k.in_error), std::string::npos) << r.error;
    }
  }

  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE FUNCTION twice(n INT) RETURN INT IS BEGIN RETURN n; END"));
  ZmResult sel = c.exec("SELECT twice(41) FROM DUAL");
  ASSERT_TRUE(sel.ok()) << sel.error;
  ASSERT_EQ(sel.rows.size(), 1u);
  EXPECT_EQ(sel.text(0, 0), "41");

  // 128 frames: 7 past every handler, also the block's own.
  ASSERT_NO_FATAL_FAILURE(sql_ok(
      c, "CREATE FUNCTION deep(n INT) RETURN INT IS BEGIN RETURN deep(n); EXCEPTION WHEN OTHERS THEN RETURN -1; END"));
  ZmResult deep = c.exec("DECLARE x INT; BEGIN x := deep(1); EXCEPTION WHEN OTHERS THEN NULL; END");
  EXPECT_EQ(deep.code, 19007) << deep.error;
  // The session goes on.
  ZmResult after = c.exec("SELECT twice(2) FROM DUAL");
  ASSERT_TRUE(after.ok()) << after.error;
  EXPECT_EQ(after.text(0, 0), "2");
  c.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace
