// Packages over the wire: a caller's listing names the overload the
// arguments fit, the package's listing every member, and after a restart
// the first open compiles the stored texts again, once for sessions that
// open it together; a body with a failing
// member opens and the background task corrects a stale ALL_OK either way;
// a system package is seen from every database unless hidden; the
// variable limit counts the declaration and the body together; a
// refused replacement leaves the dependants valid.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

std::string listing(ZmClient &c, const std::string &name) {
  ZmResult r = c.exec("DISASSEMBLE " + name);
  EXPECT_TRUE(r.ok()) << r.error;
  if (!r.ok() || r.rows.size() != 1) return "";
  return r.text(0, 0);
}

// The instruction texts of a listing, "; " between.
std::string instructions(const std::string &l) {
  std::string out;
  size_t at = l.find("Codes:\r\n");
  if (at == std::string::npos) return out;
  for (size_t p = at + 8; p < l.size();) {
    size_t e = l.find("\r\n", p);
    if (e == std::string::npos) break;
    std::string line = l.substr(p, e - p);
    p = e + 2;
    size_t tab = line.find('\t', 1);
    if (line.empty() || tab == std::string::npos) continue;
    if (!out.empty()) out += "; ";
    out += line.substr(tab + 1);
  }
  return out;
}

constexpr const char *kSpec =
    "CREATE PACKAGE pk IS n INTEGER := 1; PROCEDURE f(a INTEGER); PROCEDURE f(a VARCHAR); "
    "PROCEDURE g(a INTEGER, b INTEGER DEFAULT 0); END pk";
constexpr const char *kBody =
    "CREATE PACKAGE BODY pk IS PROCEDURE f(a INTEGER) IS BEGIN n := a; END; PROCEDURE f(a VARCHAR) IS BEGIN NULL; "
    "END; PROCEDURE g(a INTEGER, b INTEGER DEFAULT 0) IS BEGIN n := a + b; END; END pk";
constexpr const char *kCaller =
    "CREATE PROCEDURE q IS BEGIN pk.f(1); pk.f('x'); pk.f(NULL); pk.g(b => 2, a => 1); pk.g(5); pk.n := 3; END";

TEST(PackServer, Overloads_ListingsAndTheFirstOpenAfterRestart) {
  TempDir dir(false);
  // f(1) and f('x') take their exact overloads without a conversion; NULL
  // fits both at 50 and takes the first; named arguments go in formal
  // order; a missing trailing one takes its default.
  const std::string want =
      "ADJ_SP LVAR_NUM(0) ARG_NUM(0); CONST_I 1; PACK_CALL  F; POP; CONST_STR 'x'; PACK_CALL  F; POP; "
      "CONST_NULL; PACK_CALL  F; POP; CONST_I 1; CONST_I 2; PACK_CALL  G; POP; CONST_I 5; CONST_I 0; PACK_CALL  G; "
      "POP; CONST_I 3; STO ";
  std::string first;
  {
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_listening(srv));
    ZmClient c;
    ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, kSpec));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, kBody));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, kCaller));
    EXPECT_EQ(sql_text(c, "SELECT VALID FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'"), "T");
    EXPECT_EQ(sql_text(c, "SELECT ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'"), "T");
    first = instructions(listing(c, "q"));
    EXPECT_EQ(first.substr(0, want.size()), want) << first;
    // n is the package's variable 0.
    const int64_t id = sql_one(c, "SELECT PACK_ID FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'");
    EXPECT_NE(first.find("STO " + std::to_string(id << 12) + ";"), std::string::npos) << first;
    std::string pk = listing(c, "pk");
    EXPECT_EQ(count_of(pk, "\r\nProcedure F \r\n"), 2u) << pk;
    EXPECT_EQ(count_of(pk, "\r\nProcedure G \r\n"), 1u) << pk;
    ZmResult r = c.exec("DROP PACKAGE pk");
    EXPECT_NE(r.error.find("E" + std::to_string(err_info_tab[294].code)), std::string::npos) << r.error;
    c.close();
    ASSERT_TRUE(stop_clean(srv));
  }
  ServerProc again(dir.path());
  ASSERT_TRUE(start_listening(again));
  const std::string trace = dir.path() + "/ZMLOG/TRACE.LOG";
  const size_t before = count_of(read_file(trace), "Package PK (");
  // Sessions that open the uncached package together compile it once.
  constexpr int kSessions = 4;
  std::vector<ZmClient> cs(kSessions);
  for (ZmClient &s : cs) ASSERT_NO_FATAL_FAILURE(sql_login(s, dir.path()));
  std::vector<std::string> pks(kSessions);
  std::vector<std::thread> ts;
  for (int i = 0; i < kSessions; ++i)
    ts.emplace_back([&, i] {
      ZmResult r = cs[i].exec("DISASSEMBLE pk");
      pks[i] = r.ok() && r.rows.size() == 1 ? r.text(0, 0) : r.error;
    });
  for (std::thread &t : ts) t.join();
  for (int i = 0; i < kSessions; ++i) EXPECT_EQ(count_of(pks[i], "\r\nProcedure F \r\n"), 2u) << pks[i];
  EXPECT_EQ(count_of(read_file(trace), "Package PK (") - before, 1u) << "one compilation for all sessions";
  for (ZmClient &s : cs) s.close();
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  EXPECT_EQ(instructions(listing(c, "q")), first) << "compiled again from the stored texts";
  c.close();
  EXPECT_TRUE(stop_clean(again));
}

// The member that fails calls a procedure that does not exist yet: the
// package records no dependency on it, so creating it later invalidates
// nothing, and the next open after a restart compiles every member.
TEST(PackServer, FailingMember_PackageOpensAndAllOkIsCorrected) {
  TempDir dir(false);
  {
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_listening(srv));
    ZmClient c;
    ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PACKAGE pk IS PROCEDURE good; PROCEDURE bad; END"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE FORCE PACKAGE BODY pk IS PROCEDURE good IS BEGIN NULL; END; "
                                      "PROCEDURE bad IS BEGIN later; END; END"));
    EXPECT_EQ(sql_text(c, "SELECT ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'"), "F");
    std::string pk = listing(c, "pk");
    EXPECT_NE(pk.find("Procedure GOOD"), std::string::npos) << pk;
    EXPECT_NE(pk.find("Invalid"), std::string::npos) << "BAD stays unusable: " << pk;
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PROCEDURE later IS BEGIN NULL; END"));
    c.close();
    ASSERT_TRUE(stop_clean(srv));
  }
  ServerProc again(dir.path());
  ASSERT_TRUE(start_listening(again));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  std::string pk = listing(c, "pk");
  EXPECT_EQ(pk.find("Invalid"), std::string::npos) << pk;
  EXPECT_EQ(count_of(pk, "CALL  LATER"), 1u) << pk;
  std::string all_ok = "F";
  for (int i = 0; i < 100 && all_ok == "F"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    all_ok = sql_text(c, "SELECT ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'");
  }
  EXPECT_EQ(all_ok, "T") << "written by the background task, not by the opening statement";
  c.close();
  EXPECT_TRUE(stop_clean(again));
}

std::string vars(int from, int n) {
  std::string s;
  // Short: both texts live in the package's row.
  for (int i = from; i < from + n; ++i) s += "v" + std::to_string(i) + " INT;";
  return s;
}

TEST(PackServer, VariableLimit_DeclarationAndBodyTogether) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  const std::string limit = "E" + std::to_string(err_info_tab[1074].code);
  ZmResult r = c.exec("CREATE PACKAGE big IS " + vars(0, 4096) + "END");
  EXPECT_NE(r.error.find(limit), std::string::npos) << r.error.substr(0, 200);
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PACKAGE pk IS " + vars(0, 4000) + "PROCEDURE p; END"));
  r = c.exec("CREATE PACKAGE BODY pk IS " + vars(4000, 96) + "PROCEDURE p IS BEGIN NULL; END; END");
  EXPECT_NE(r.error.find(limit), std::string::npos) << "the 4096th: " << r.error.substr(0, 200);
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PACKAGE BODY pk IS " + vars(4000, 95) + "PROCEDURE p IS BEGIN v4094 := 1; END; END"));
  c.close();
  EXPECT_TRUE(stop_clean(srv));
}

TEST(PackServer, RefusedReplace_LeavesDependantsValid) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient sys;
  ASSERT_NO_FATAL_FAILURE(sql_login(sys, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE USER u1 IDENTIFIED BY \"Abc_12345\""));
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE PACKAGE pk IS PROCEDURE p; END"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE PACKAGE BODY pk IS PROCEDURE p IS BEGIN NULL; END; END"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE PROCEDURE q IS BEGIN pk.p; END"));
  ZmClient u;
  u.set_timeout(60);
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U1", "Abc_12345")) << u.refusal();
  ZmResult r = u.exec("CREATE OR REPLACE PACKAGE SYSDBA.pk IS PROCEDURE p(a INTEGER); END");
  EXPECT_NE(r.error.find("18012"), std::string::npos) << r.error;  // 168
  EXPECT_EQ(sql_text(sys, "SELECT VALID FROM SYS_PROCEDURES WHERE PROC_NAME = 'Q'"), "T");
  u.close();
  sys.close();
  EXPECT_TRUE(stop_clean(srv));
}

// A routine naming what a package or a type does not offer: the compile
// error listed under the routine's 597.
TEST(PackServer, QualifiedNames_PackageAndTypeMembers) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  for (const char *sql : {
           "CREATE PACKAGE pm IS v INT := 1; PROCEDURE p(a INT); END",
           "CREATE PACKAGE BODY pm IS PROCEDURE hidden IS BEGIN NULL; END; PROCEDURE p(a INT) IS BEGIN hidden; v := a; "
           "END; END",
           "CREATE TYPE pos AS OBJECT (x INT, MEMBER PROCEDURE mv(d INT), STATIC PROCEDURE st(a INT))",
           "CREATE TYPE BODY pos IS MEMBER PROCEDURE mv(d INT) IS BEGIN NULL; END; STATIC PROCEDURE st(a INT) IS BEGIN "
           "NULL; END; END",
           "CREATE PROCEDURE ok_names IS x INT; BEGIN pm.p(1); x := pm.v; pm.v := 2; pos.st(3); END",
       })
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, sql));
  struct Case {
    const char *body;
    int listed;
  } cases[] = {
      {"pm.nosuch(1);", 635},
      {"pm.hidden;", 925},
      {"pos.mv(1);", 1081},
      {"pos.nosuch(1);", 638},
  };
  for (const Case &k : cases) {
    ZmResult r = c.exec(std::string("CREATE PROCEDURE bad IS BEGIN ") + k.body + " END");
    EXPECT_NE(r.error.find("[E" + std::to_string(err_info_tab[597].code) + "]"), std::string::npos) << k.body << r.error;
    EXPECT_NE(r.error.find("[E" + std::to_string(err_info_tab[k.listed].code) + " "), std::string::npos)
        << k.body << ": " << r.error;
  }
  c.close();
  EXPECT_TRUE(stop_clean(srv));
}

// A package the start-up script makes is a system package of database 1:
// another database's routines call its functions (the variable id with
// the system bit) until a package of the same name there hides it.
TEST(PackServer, SystemPackage_SeenFromAnotherDatabase_HiddenByALocalOne) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  write_file(dir.path() + "/bin/zamo_init.sql",
             "CREATE PACKAGE spk IS n INT := 7; FUNCTION f(a INT) RETURN INT; FUNCTION f(a VARCHAR) RETURN INT; END\r\n/\r\n"
             "CREATE PACKAGE BODY spk IS FUNCTION f(a INT) RETURN INT IS BEGIN RETURN a + n; END; "
             "FUNCTION f(a VARCHAR) RETURN INT IS BEGIN RETURN 0; END; END\r\n/\r\n");
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  ZmClient sys;
  ASSERT_NO_FATAL_FAILURE(sql_login(sys, dir.path()));
  ZmResult row = sys.exec("SELECT IS_SYS, VALID, ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME = 'SPK'");
  ASSERT_TRUE(row.ok() && row.rows.size() == 1) << row.error << read_file(dir.path() + "/ZMLOG/ERROR.LOG");
  EXPECT_EQ(row.text(0, 0) + row.text(0, 1) + row.text(0, 2), "TTT")
      << read_file(dir.path() + "/ZMLOG/ERROR.LOG");
  const int64_t id = sql_one(sys, "SELECT PACK_ID FROM SYS_PACKAGES WHERE PACK_NAME = 'SPK'");
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE DATABASE d1"));
  ZmClient d1;
  d1.set_timeout(60);
  ASSERT_TRUE(d1.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(d1, dir.path(), "D1", "RESULT=CHAR")) << d1.refusal();
  ASSERT_NO_FATAL_FAILURE(sql_ok(d1, "CREATE PROCEDURE q IS x INT; BEGIN x := spk.f(1); x := spk.n; END"));
  EXPECT_EQ(instructions(listing(d1, "q")),
            "ADJ_SP LVAR_NUM(1) ARG_NUM(0); CONST_I 1; PACK_CALL  F; STO 0; LOAD_VAR " +
                std::to_string(1LL << 30 | id << 12) + "; STO 0; RET_NULL(1); END_CODE_SEGMENT");
  // A local SPK hides the system one: its f is no more.
  ASSERT_NO_FATAL_FAILURE(sql_ok(d1, "CREATE PACKAGE spk IS FUNCTION g RETURN INT; END"));
  ZmResult r = d1.exec("CREATE PROCEDURE q2 IS x INT; BEGIN x := spk.f(1); END");
  EXPECT_NE(r.error.find("[E" + std::to_string(err_info_tab[635].code)), std::string::npos) << r.error;
  ASSERT_NO_FATAL_FAILURE(sql_ok(d1, "CREATE PROCEDURE q3 IS x INT; BEGIN x := spk.g; END"));
  // The system database itself still sees its own.
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE PROCEDURE q4 IS x INT; BEGIN x := spk.f('a'); END"));
  d1.close();
  sys.close();
  EXPECT_TRUE(stop_clean(srv));
}

// A stored ALL_OK true goes stale when a member names a table through a
// synonym dropped since: DROP SYNONYM invalidates nothing, and the cached
// package keeps its code. After a restart the first open compiles the
// body, the member fails, and the background task writes ALL_OK false.
TEST(PackServer, StaleAllOk_WrittenFalseByTheBackgroundTask) {
  TempDir dir(false);
  {
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_listening(srv));
    ZmClient c;
    ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
    for (const char *sql : {
             "CREATE TABLE t (a INT)",
             "CREATE SYNONYM syn FOR t",
             "CREATE PACKAGE pk IS PROCEDURE good; PROCEDURE bad; END",
             "CREATE PACKAGE BODY pk IS PROCEDURE good IS BEGIN NULL; END; "
             "PROCEDURE bad IS v INT; BEGIN SELECT a INTO v FROM syn; END; END",
         })
      ASSERT_NO_FATAL_FAILURE(sql_ok(c, sql));
    EXPECT_EQ(sql_text(c, "SELECT ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'"), "T");
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "DROP SYNONYM syn"));
    EXPECT_EQ(sql_text(c, "SELECT ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'"), "T");
    c.close();
    ASSERT_TRUE(stop_clean(srv));
  }
  ServerProc again(dir.path());
  ASSERT_TRUE(start_listening(again));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  std::string pk = listing(c, "pk");
  EXPECT_NE(pk.find("Procedure GOOD \r\n"), std::string::npos) << "the package opens: " << pk;
  EXPECT_NE(pk.find("Procedure BAD: Invalid"), std::string::npos) << pk;
  std::string all_ok = "T";
  for (int i = 0; i < 100 && all_ok == "T"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    all_ok = sql_text(c, "SELECT ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'");
  }
  EXPECT_EQ(all_ok, "F");
  EXPECT_EQ(sql_text(c, "SELECT VALID FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'"), "T") << "the declaration still opens";
  c.close();
  EXPECT_TRUE(stop_clean(again));
}

}  // namespace
