// Stored procedures over the wire. Across a restart nothing compiled
// survives, so the first DISASSEMBLE loads and compiles the stored text;
// sessions that open the uncached procedure together compile it once (the
// loads are counted in the trace) and a caller loads its callee inside its
// own load. Also: the start-up console and every built-in view's text
// analysing, other users' rights, the installation script's system
// procedures, and the warnings of definitions stored with errors.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

TEST(ProcServer, AfterRestart_FirstOpenCompilesOnceForConcurrentSessions) {
  TempDir dir(false);
  {
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_listening(srv));
    EXPECT_NE(srv.output().find("Open all system views...ok\r\n"), std::string::npos) << srv.output();
    ZmClient c;
    ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PROCEDURE p(a INT) IS BEGIN NULL; END"));
    c.close();
    ASSERT_TRUE(stop_clean(srv));
  }
  ServerProc again(dir.path());
  ASSERT_TRUE(start_listening(again));
  const std::string loaded = "Procedure P (";
  const std::string trace = dir.path() + "/ZMLOG/TRACE.LOG";
  // Every built-in view's text analyses against the system tables.
  EXPECT_NE(read_file(trace).find("System views opened: 107 of 107 analyse"), std::string::npos);
  const size_t before = count_of(read_file(trace), loaded);
  constexpr int kSessions = 4;
  std::vector<ZmClient> cs(kSessions);
  for (ZmClient &c : cs) ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  std::vector<std::string> listings(kSessions), errors(kSessions);
  std::vector<std::thread> ts;
  for (int i = 0; i < kSessions; ++i)
    ts.emplace_back([&, i] {
      ZmResult r = cs[i].exec("DISASSEMBLE p");
      if (!r.ok() || r.rows.size() != 1) {
        errors[i] = r.ok() ? "no row" : r.error;
        return;
      }
      listings[i] = r.text(0, 0);
    });
  for (std::thread &t : ts) t.join();
  // The listing of the compiled code, as the compiler's own tests know it.
  const std::string golden =
      "\r\nProcedure P \r\nVarriables:\r\n\taddr:[0,0] tid:[5] name:[A]\r\nCodes:\r\n"
      "\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(1)\r\n\t5\tRET_NULL(1)\r\n\t7\tEND_CODE_SEGMENT\r\n\r\n";
  for (int i = 0; i < kSessions; ++i) {
    EXPECT_EQ(errors[i], "") << "session " << i;
    EXPECT_EQ(listings[i], golden) << "session " << i;
  }
  EXPECT_EQ(count_of(read_file(trace), loaded) - before, 1u) << "one compilation for all sessions";
  for (ZmClient &c : cs) c.close();
  EXPECT_TRUE(stop_clean(again));
}

// Another user: no drop or execute right on SYSDBA's procedure (168); a
// granted EXECUTE outlives CREATE OR REPLACE, and lets the listing out.
TEST(ProcServer, OtherUser_RightsAndAGrantKeptByReplace) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient sys;
  ASSERT_NO_FATAL_FAILURE(sql_login(sys, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE USER u1 IDENTIFIED BY \"Abc_12345\""));
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE PROCEDURE p(a INT) IS BEGIN NULL; END"));
  ZmClient u;
  u.set_timeout(60);
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U1", "Abc_12345")) << u.refusal();
  for (const char *sql : {"DROP PROCEDURE SYSDBA.p", "DISASSEMBLE SYSDBA.p"}) {
    ZmResult r = u.exec(sql);
    EXPECT_FALSE(r.ok()) << sql;
    EXPECT_NE(r.error.find("18012"), std::string::npos) << sql << ": " << r.error;  // 168
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "GRANT EXECUTE ON p TO u1"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(sys, "CREATE OR REPLACE PROCEDURE p(a INT, b INT) IS BEGIN NULL; END"));
  ZmResult r = u.exec("DISASSEMBLE SYSDBA.p");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_NE(r.text(0, 0).find("ARG_NUM(2)"), std::string::npos) << "the replaced code: " << r.text(0, 0);
  r = u.exec("DROP PROCEDURE SYSDBA.p");
  EXPECT_NE(r.error.find("18012"), std::string::npos) << "EXECUTE is no drop right: " << r.error;
  u.close();
  sys.close();
  EXPECT_TRUE(stop_clean(srv));
}

// After a restart nothing is cached: loading q compiles its call of p,
// which loads p inside q's load (one thread, the loading lock already
// held), and q's listing calls p. Both are loaded once.
TEST(ProcServer, AfterRestart_CallerLoadsItsCallee) {
  TempDir dir(false);
  {
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_listening(srv));
    ZmClient c;
    ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PROCEDURE p(a INT) IS BEGIN NULL; END"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PROCEDURE q IS BEGIN p(1); END"));
    c.close();
    ASSERT_TRUE(stop_clean(srv));
  }
  ServerProc again(dir.path());
  ASSERT_TRUE(start_listening(again));
  const std::string trace = dir.path() + "/ZMLOG/TRACE.LOG";
  const size_t p_before = count_of(read_file(trace), "Procedure P ("), q_before = count_of(read_file(trace), "Procedure Q (");
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  ZmResult r = c.exec("DISASSEMBLE q");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_NE(r.text(0, 0).find("\tCALL  P\r\n"), std::string::npos) << r.text(0, 0);
  r = c.exec("DISASSEMBLE p");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(count_of(read_file(trace), "Procedure P (") - p_before, 1u);
  EXPECT_EQ(count_of(read_file(trace), "Procedure Q (") - q_before, 1u);
  r = c.exec("DROP PROCEDURE p");
  EXPECT_NE(r.error.find("5034"), std::string::npos) << "218, q still depends on p: " << r.error;
  c.close();
  EXPECT_TRUE(stop_clean(again));
}

// A procedure the installation's script makes is a system one (an
// internal session creates it): IS_SYS true, refused by DROP and by CREATE
// OR REPLACE (1001) outside maintenance mode, and it loads and lists like
// any other.
TEST(ProcServer, ScriptProcedureIsSystem) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  // A first start of its own: the script runs when the system database is
  // made.
  write_file(dir.path() + "/bin/zamo_init.sql", "CREATE PROCEDURE sp(a INT) IS BEGIN NULL; END\r\n/\r\n");
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  ZmResult r = c.exec("SELECT IS_SYS, VALID FROM SYS_PROCEDURES WHERE PROC_NAME = 'SP'");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u) << "the script made it\n" << read_file(dir.path() + "/ZMLOG/ERROR.LOG");
  EXPECT_EQ(r.text(0, 0) + r.text(0, 1), "TT");
  for (const char *sql : {"DROP PROCEDURE sp", "CREATE OR REPLACE PROCEDURE sp IS BEGIN NULL; END"}) {
    r = c.exec(sql);
    EXPECT_NE(r.error.find("[E5191]"), std::string::npos) << sql << ": " << r.error;  // 1001
  }
  r = c.exec("DISASSEMBLE sp");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NE(r.text(0, 0).find("ARG_NUM(1)"), std::string::npos) << r.text(0, 0);
  c.close();
  EXPECT_TRUE(stop_clean(srv));
}

// A definition stored despite its errors answers success with warning 597
// ahead of the closing "K": CREATE FORCE, and a failed RECOMPILE. One that
// compiles has no warning.
TEST(ProcServer, ForceAndFailedRecompileWarnBeforeTheAnswer) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  struct Case {
    const char *sql;
    bool warns;
  } cases[] = {
      {"CREATE FORCE PROCEDURE fp IS BEGIN no_such_var := 1; END", true},
      {"ALTER PROCEDURE fp RECOMPILE", true},
      {"CREATE OR REPLACE FORCE PROCEDURE fp IS BEGIN NULL; END", false},
      {"ALTER PROCEDURE fp RECOMPILE", false},
  };
  for (const Case &k : cases) {
    ZmResult r = c.exec(k.sql);
    ASSERT_TRUE(r.ok()) << k.sql << ": " << r.error;
    if (!k.warns) {
      EXPECT_TRUE(r.warnings.empty()) << k.sql << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
      continue;
    }
    ASSERT_EQ(r.warnings.size(), 1u) << k.sql;
    EXPECT_EQ(r.warnings[0].rfind("[E19212]", 0), 0u) << k.sql << ": " << r.warnings[0];  // 597
  }
  c.close();
  EXPECT_TRUE(stop_clean(srv));
}

// A stored definition can stop compiling without anything marking it: a
// column's %TYPE records no dependency, so dropping the table leaves the
// row VALID. Opening it by id (DISASSEMBLE) fails quietly and leaves the
// row alone; opening it by name (compiling a caller) queues the validity
// task, which stores VALID false in a transaction of its own.
TEST(ProcServer, LoadFailureByNameMarksTheRowInvalid) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE TABLE vt (a INT)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PROCEDURE vp IS v vt.a%TYPE; BEGIN NULL; END"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "DROP TABLE vt"));
  auto valid = [&] {
    ZmResult r = c.exec("SELECT VALID FROM SYS_PROCEDURES WHERE PROC_NAME = 'VP'");
    return r.ok() && r.rows.size() == 1 ? r.text(0, 0) : "?" + r.error;
  };
  EXPECT_EQ(valid(), "T");
  ZmResult r = c.exec("DISASSEMBLE vp");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(valid(), "T") << "an open by id queues nothing";
  r = c.exec("CREATE PROCEDURE vq IS BEGIN vp; END");
  EXPECT_NE(r.error.find("[E19212]"), std::string::npos) << r.error;  // 597: vp did not load
  EXPECT_TRUE(wait_until([&] { return valid() == "F"; })) << valid();
  // Replaced by a definition that compiles, it is valid again.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE OR REPLACE PROCEDURE vp IS BEGIN NULL; END"));
  EXPECT_EQ(valid(), "T");
  c.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace
