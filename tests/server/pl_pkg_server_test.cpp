// Package state over the wire: one value per session that lasts across
// requests, an initialiser that runs once per session (a sequence drawn
// once), a re-created body that starts every session again, package
// members run by EXECUTE and CALL, and a system package's state in another
// database.
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

bool has_code(const ZmResult &r, int internal) {
  return r.error.find("[E" + std::to_string(err_info_tab[internal].code)) != std::string::npos;
}

constexpr const char *kStateSpec =
    "CREATE PACKAGE pk IS v INT := 1; w INT := sq.NEXTVAL; FUNCTION get_v RETURN INT; FUNCTION get_w RETURN INT; "
    "PROCEDURE put(a INT); FUNCTION setv(a INT) RETURN INT; FUNCTION pick(a INT) RETURN INT; "
    "FUNCTION pick(a VARCHAR) RETURN INT; END pk";
constexpr const char *kStateBody =
    "CREATE OR REPLACE PACKAGE BODY pk IS PROCEDURE hidden IS BEGIN NULL; END; "
    "FUNCTION get_v RETURN INT IS BEGIN RETURN v; END; FUNCTION get_w RETURN INT IS BEGIN RETURN w; END; "
    "PROCEDURE put(a INT) IS BEGIN v := a; END; FUNCTION setv(a INT) RETURN INT IS BEGIN v := a; RETURN a; END; "
    "FUNCTION pick(a INT) RETURN INT IS BEGIN RETURN 1; END; "
    "FUNCTION pick(a VARCHAR) RETURN INT IS BEGIN RETURN 2; END; END pk";

TEST(PlPkgServer, PerSessionState_InitialiserOnce_ReplacedBodyStartsAgain) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient a, b;
  ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_login(b, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE SEQUENCE sq"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, kStateSpec));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, kStateBody));

  // A sets the variable; B sees the default; A's value outlives its request.
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN pk.v := 42; END"));
  EXPECT_EQ(sql_text(b, "SELECT pk.get_v() FROM DUAL"), "1");
  EXPECT_EQ(sql_text(a, "SELECT pk.get_v() FROM DUAL"), "42");
  // From SQL the arguments' types choose the overload.
  EXPECT_EQ(sql_text(a, "SELECT pk.pick(2) FROM DUAL"), "1");
  EXPECT_EQ(sql_text(a, "SELECT pk.pick('x') FROM DUAL"), "2");
  // Members through EXECUTE and CALL change the same state.
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "EXECUTE pk.put(7)"));
  EXPECT_EQ(sql_text(b, "SELECT pk.get_v() FROM DUAL"), "7");
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "CALL pk.put(8)"));
  EXPECT_EQ(sql_text(b, "SELECT pk.get_v() FROM DUAL"), "8");
  // A block's call of a member (PACK_CALL).
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "DECLARE x INT; BEGIN x := pk.setv(9); END"));
  EXPECT_EQ(sql_text(b, "SELECT pk.get_v() FROM DUAL"), "9");
  EXPECT_EQ(sql_text(a, "SELECT pk.get_v() FROM DUAL"), "42");

  // The initialiser ran once per session: each keeps the one NEXTVAL it drew.
  const std::string wa = sql_text(a, "SELECT pk.get_w() FROM DUAL");
  const std::string wb = sql_text(b, "SELECT pk.get_w() FROM DUAL");
  EXPECT_NE(wa, wb);
  EXPECT_EQ(sql_text(a, "SELECT pk.get_w() FROM DUAL"), wa);
  EXPECT_EQ(sql_text(b, "SELECT pk.get_w() FROM DUAL"), wb);

  // A body re-created by B: A starts from the default, with a new NEXTVAL.
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, kStateBody));
  EXPECT_EQ(sql_text(a, "SELECT pk.get_v() FROM DUAL"), "1");
  EXPECT_NE(sql_text(a, "SELECT pk.get_w() FROM DUAL"), wa);
  // A replaced declaration does the same.
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN pk.v := 5; END"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, std::string("CREATE OR REPLACE ") + (kStateSpec + 7)));
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, kStateBody));
  EXPECT_EQ(sql_text(a, "SELECT pk.get_v() FROM DUAL"), "1");

  struct Case {
    const char *what;
    const char *sql;
    int code;
  } refused[] = {
      {"a member private to the body", "EXECUTE pk.hidden", 925},
      {"a member the package lacks", "EXECUTE pk.nothing", 330},
      {"arguments no member takes", "CALL pk.put(1, 2)", 330},
      {"a package that does not exist", "EXECUTE nopk.put(1)", 330},
  };
  for (const Case &k : refused) {
    SCOPED_TRACE(k.what);
    ZmResult r = a.exec(k.sql);
    EXPECT_TRUE(has_code(r, k.code)) << r.error;
  }
  a.close();
  b.close();
  EXPECT_TRUE(stop_clean(srv));
}

// A system package of database 1 used from another database keeps one
// state per session there too, apart from the system database's sessions.
TEST(PlPkgServer, SystemPackageStateFromAnotherDatabase) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  write_file(dir.path() + "/bin/zamo_init.sql",
             "CREATE PACKAGE spk IS n INT := 7; FUNCTION get RETURN INT; PROCEDURE put(a INT); END\r\n/\r\n"
             "CREATE PACKAGE BODY spk IS FUNCTION get RETURN INT IS BEGIN RETURN n; END; "
             "PROCEDURE put(a INT) IS BEGIN n := a; END; END\r\n/\r\n");
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  ZmClient sys;
  ASSERT_NO_FATAL_FAILURE(sql_login(sys, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE DATABASE d1"));
  ZmClient d1, d1b;
  for (ZmClient *c : {&d1, &d1b}) {
    c->set_timeout(60);
    ASSERT_TRUE(c->connect(listen_port_of(dir.path())));
    ASSERT_TRUE(sysdba_login(*c, dir.path(), "D1", "RESULT=CHAR")) << c->refusal();
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(d1, "EXECUTE spk.put(5)"));
  EXPECT_EQ(sql_text(d1, "SELECT spk.get() FROM DUAL"), "5");
  ASSERT_NO_FATAL_FAILURE(sql_ok(d1, "BEGIN spk.n := 6; END"));
  EXPECT_EQ(sql_text(d1, "SELECT spk.get() FROM DUAL"), "6");
  EXPECT_EQ(sql_text(d1b, "SELECT spk.get() FROM DUAL"), "7");
  EXPECT_EQ(sql_text(sys, "SELECT spk.get() FROM DUAL"), "7");
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "EXECUTE spk.put(9)"));
  EXPECT_EQ(sql_text(sys, "SELECT spk.get() FROM DUAL"), "9");
  EXPECT_EQ(sql_text(d1, "SELECT spk.get() FROM DUAL"), "6");
  d1.close();
  d1b.close();
  sys.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace
