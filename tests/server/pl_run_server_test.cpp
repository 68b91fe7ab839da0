// Procedural code run over the wire: anonymous blocks with their
// exceptions (number, text, position of the raising statement), handlers
// and re-raising, the frame limit of a recursing stored function, and
// stored functions called from SQL.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

std::string be32(uint32_t v) { return ZmClient::be32(v); }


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
      {"a request of blocks without declarations runs as one block",
       "BEGIN NULL; END; BEGIN RAISE; END; BEGIN NULL; END", 0, nullptr},
      {"blocks with declarations of their own run one after the other",
       "BEGIN NULL; END; DECLARE e EXCEPTION; BEGIN RAISE e 'second block'; END", 50001, "second block"},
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

// CALL of a procedure with an OUT parameter bound to "?": the "P" record
// byte for byte, positional and named; the argument errors; a function's
// result through EXECUTE as an "O" record; an anonymous block's OUT
// parameter in the same form.
TEST(PlRunServer, ExecuteWithOutParameters) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PROCEDURE p(a IN INT, b OUT INT) IS BEGIN b := a; END"));
  const std::string out_int = param_block({{"", kOut, 5, ""}});
  const std::string p5 = std::string("P") + be32(0) + be32(5) + be32(5);

  struct Case {
    const char *what;
    const char *sql;
    std::string params;
    int code;  // the client's error code; 0: succeeds with the "P" record
  } cases[] = {
      {"positional", "CALL p(5, ?)", out_int, 0},
      {"named, in another order", "CALL p(b => ?, a => 5)", out_int, 0},
      {"EXECUTE is CALL", "EXECUTE p(5, ?)", out_int, 0},
      {"532: one argument too many", "CALL p(1, ?, 3)", out_int, 10038},
      {"1077: a parameter without argument or default", "CALL p(b => ?)", out_int, 12161},
      {"753: a name that names no parameter", "CALL p(a => 5, b => ?, c => 1)", out_int, 10082},
      {"459: an IN argument that does not convert", "CALL p(SYSDATE, ?)", out_int, 10020},
      // An unbound "?" is refused by the argument analysis (604) before the
      // call's own test (534) is reached.
      {"604: the OUT argument's parameter was not bound", "CALL p(5, ?)", be32(0), 10063},
      {"330: no such procedure", "CALL nothere(1)", be32(0), 10019},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZmResult r = c.exec(k.sql, k.params);
    EXPECT_EQ(r.code, k.code) << r.error;
    if (k.code == 0) {
      EXPECT_EQ(r.outs, std::vector<std::string>{p5});
    }
  }

  std::string hundred(100, 'v');
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE FUNCTION f100 RETURN VARCHAR IS BEGIN RETURN '" + hundred + "'; END"));
  ZmResult fr = c.exec("EXECUTE f100");
  ASSERT_TRUE(fr.ok()) << fr.error;
  ASSERT_EQ(fr.outs.size(), 1u);
  EXPECT_EQ(fr.outs[0], std::string("O") + be32(30) + hundred);
  ZmResult sel = c.exec("SELECT f100() FROM DUAL");
  ASSERT_TRUE(sel.ok()) << sel.error;
  EXPECT_EQ(sel.text(0, 0), hundred);

  // An anonymous block writes its OUT parameters in the same records;
  // texts and NULLs too.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PROCEDURE ps(a IN VARCHAR, b OUT VARCHAR) IS BEGIN b := a; END"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PROCEDURE pn(b OUT INT) IS BEGIN NULL; END"));
  const std::string out_text = param_block({{"", kOut, 30, ""}});
  const std::string p_hi = std::string("P") + be32(0) + be32(30) + "hi";
  const std::string p_null = std::string("P") + be32(0) + be32(5);
  struct Both {
    const char *call;
    const char *block;
    std::string params;
    std::string record;
  } both[] = {
      {"CALL p(5, ?)", "BEGIN :1 := 5; END", out_int, p5},
      {"CALL ps('hi', ?)", "BEGIN :1 := 'hi'; END", out_text, p_hi},
      {"CALL pn(?)", "BEGIN :1 := NULL; END", out_int, p_null},
  };
  for (const Both &k : both) {
    SCOPED_TRACE(k.call);
    ZmResult call = c.exec(k.call, k.params);
    ASSERT_TRUE(call.ok()) << call.error;
    EXPECT_EQ(call.outs, std::vector<std::string>{k.record});
    ZmResult blk = c.exec(k.block, k.params);
    ASSERT_TRUE(blk.ok()) << blk.error;
    EXPECT_EQ(blk.outs, std::vector<std::string>{k.record});
  }
  c.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace
