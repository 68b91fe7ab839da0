// The PL debugger as two clients see it: one session traces another with
// the TRACE statement, steps its procedure and reads positions, frames,
// breakpoints and watched values; the errors of the forms.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "server/sql_session.h"

namespace fs = std::filesystem;

namespace trace_test {

int code_of(int err) { return err_info_tab[err].code; }

// P1 calls P2; lines and columns are those of these texts, from 1.
const char *kP2 =
    "CREATE OR REPLACE PROCEDURE P2(x IN OUT INT) AS\n"
    "BEGIN\n"
    "  x := x + 10;\n"
    "  x := x * 2;\n"
    "END;";
const char *kP1 =
    "CREATE OR REPLACE PROCEDURE P1(a INT) AS\n"
    "  b INT;\n"
    "BEGIN\n"
    "  b := a + 1;\n"
    "  P2(b);\n"
    "  -- a comment line\n"
    "  b := b - 3;\n"
    "  SELECT b INTO b FROM DUAL;\n"
    "END;";

class Trace : public testing::Test {
 protected:
  void SetUp() override {
    s_ = std::make_unique<SqlServer>(dir_.path());
    ASSERT_TRUE(s_->open());
    s_->ok(kP2);
    s_->ok(kP1);
    traced_.set_timeout(60);
    traced_id_ = login_new(traced_);
    own_id_ = own_session();
  }
  void TearDown() override {
    if (s_) {
      traced_.close();
      EXPECT_TRUE(s_->stop());
    }
  }
  std::set<std::string> sessions() {
    ZmResult r = s_->c.exec("SELECT session_id FROM SYS_SESSIONS");
    EXPECT_TRUE(r.ok()) << r.error;
    std::set<std::string> out;
    for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0));
    return out;
  }
  std::string login_new(ZmClient &c) {
    std::set<std::string> before = sessions();
    EXPECT_TRUE(sql_connect(c, dir_.path()));
    for (const std::string &id : sessions())
      if (!before.count(id)) return id;
    ADD_FAILURE() << "no new session";
    return "-1";
  }
  // The tracing client's session: the one listed that is not the traced.
  std::string own_session() {
    for (const std::string &id : sessions())
      if (id != traced_id_) return id;
    return "-1";
  }
  // The traced client sends `sql` and does not wait for the reply.
  void start_traced(const std::string &sql) {
    ASSERT_TRUE(traced_.put("?" + ZmClient::be32((uint32_t)sql.size()) + sql + std::string(1, '\0') +
                            ZmClient::be32(0)));
  }
  void begin_and_attach() {
    s_->ok("TRACE BEGIN");
    s_->ok("TRACE SESSION " + traced_id_);
  }
  // A position row as "L1:C1-L2:C2 status" (OBJTYPE and OBJID apart).
  static std::string pos(const ZmResult &r) {
    if (!r.ok()) return "error " + std::to_string(r.code) + ": " + r.error;
    if (r.cols.size() != 7 || r.rows.size() != 1) return "bad shape";
    return r.text(0, 2) + ":" + r.text(0, 3) + "-" + r.text(0, 4) + ":" + r.text(0, 5) + " " + r.text(0, 6);
  }
  std::string step(const std::string &form) { return pos(s_->c.exec("TRACE " + form)); }

  TempDir dir_{false};
  std::unique_ptr<SqlServer> s_;
  ZmClient traced_;
  std::string traced_id_, own_id_;
};

// Pauses at the first statement; STEP goes into the called procedure,
// NEXT over the rest of its statement, OUT back to the caller, RUN TO a
// line; the run's end answers the waiting form with seven zeros.
TEST_F(Trace, StepNextOutRunTo) {
  begin_and_attach();
  start_traced("CALL P1(5)");
  ZmResult first = s_->c.exec("TRACE BREAK");
  ASSERT_EQ(pos(first), "4:3-4:14 2");
  const std::vector<std::string> names = {"OBJTYPE", "OBJID", "L1", "C1", "L2", "C2", "STATUS"};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(first.cols[i].name, names[i]);
    EXPECT_EQ(first.cols[i].type, i == 1 ? 6 : 5);
  }
  // BREAK to a side already paused answers where it is.
  EXPECT_EQ(step("BREAK"), "4:3-4:14 2");
  EXPECT_EQ(first.text(0, 0), "7");
  EXPECT_EQ(first.text(0, 1), sql_text(s_->c, "SELECT PROC_ID FROM SYS_PROCEDURES WHERE PROC_NAME = 'P1'"));
  struct Step {
    const char *form;
    const char *want;
  } steps[] = {
      {"STEP", "5:3-5:9 2"},                 // P1: P2(b)
      {"STEP", "3:3-3:15 2"},                // into P2
      {"NEXT", "4:3-4:14 2"},
      {"OUT", "5:3-5:9 6"},                  // back in the calling statement
      {"RUN TO 8 OF P1", "8:3-8:29 5"},      // past the comment line
      {"NEXT", "0:0-0:0 0"},                 // the run ended
  };
  for (const Step &k : steps) EXPECT_EQ(step(k.form), k.want) << k.form;
  ZmResult done = traced_.read_reply();
  EXPECT_TRUE(done.ok()) << done.error;
  // Unbound after the request: the tracer must be attached again.
  EXPECT_EQ(s_->c.exec("TRACE STEP").code, code_of(550));
  s_->ok("TRACE SESSION " + traced_id_);
  // Bound again but not paused: nothing to watch yet.
  EXPECT_EQ(s_->c.exec("TRACE GET 1").code, code_of(550));
  start_traced("CALL P1(1)");
  EXPECT_EQ(step("BREAK"), "4:3-4:14 2");
  EXPECT_EQ(step("STEP"), "5:3-5:9 2");
  EXPECT_TRUE(s_->c.exec("TRACE RUN").ok());
  done = traced_.read_reply();
  EXPECT_TRUE(done.ok()) << done.error;
}

// Breakpoints: added once however often, found from a line with or
// without a column, refused on a comment line, dropped, limited to 200;
// CONTINUE stops at one with status 4.
TEST_F(Trace, Breakpoints) {
  s_->ok("TRACE BEGIN");
  ZmResult a = s_->c.exec("TRACE ADD BREAK 7 OF P1");
  ZmResult b = s_->c.exec("TRACE ADD BREAK 7:9 OF SYSDBA.P1");
  ASSERT_EQ(pos(a), "7:3-7:14 8");
  EXPECT_EQ(pos(b), pos(a));
  EXPECT_EQ(a.text(0, 1), b.text(0, 1));
  EXPECT_EQ(s_->c.exec("TRACE ADD BREAK 6 OF P1").code, code_of(552));
  EXPECT_EQ(s_->c.exec("TRACE ADD BREAK 4 OF NOPROC").code, code_of(552));
  EXPECT_EQ(s_->c.exec("TRACE ADD BREAK 4 OF NOSCHEMA.P1").code, code_of(280));
  EXPECT_EQ(s_->c.exec("TRACE ADD BREAK 4 OF OTHERDB.SYSDBA.P1").code, code_of(279));

  s_->ok("TRACE SESSION " + traced_id_);
  start_traced("CALL P1(5)");
  EXPECT_EQ(step("CONTINUE"), "7:3-7:14 4");
  EXPECT_EQ(step("CONTINUE"), "0:0-0:0 0");   // no second stop: each execution once
  ZmResult done = traced_.read_reply();
  EXPECT_TRUE(done.ok()) << done.error;

  s_->ok("TRACE DROP BREAK 7:3 OF P1");
  EXPECT_EQ(s_->c.exec("TRACE DROP BREAK 7 OF P1").code, code_of(555));
  s_->ok("TRACE SESSION " + traced_id_);
  start_traced("CALL P1(5)");
  EXPECT_EQ(step("RUN BREAK"), "bad shape");   // a frame list, and the run ended
  done = traced_.read_reply();
  EXPECT_TRUE(done.ok()) << done.error;

  // 201 statements on their own lines: the 201st breakpoint is refused.
  std::string many = "CREATE OR REPLACE PROCEDURE P3 AS\n  b INT;\nBEGIN\n";
  for (int i = 0; i < 201; ++i) many += "  b := " + std::to_string(i) + ";\n";
  many += "END;";
  s_->ok(many);
  for (int line = 4; line < 4 + 200; ++line) s_->ok("TRACE ADD BREAK " + std::to_string(line) + " OF P3");
  ZmResult over = s_->c.exec("TRACE ADD BREAK 204 OF P3");
  EXPECT_EQ(over.code, code_of(554));
  EXPECT_NE(over.error.find("200"), std::string::npos) << over.error;
  // The limit is checked first, even for a statement already set.
  EXPECT_EQ(s_->c.exec("TRACE ADD BREAK 4 OF P3").code, code_of(554));
  s_->ok("TRACE DROP BREAK 4 OF P3");
  s_->ok("TRACE ADD BREAK 204 OF P3");
}

// RUN BREAK in a procedure called by another: the frames from the paused
// one to the block's, which has no name.
TEST_F(Trace, RunBreakListsFrames) {
  begin_and_attach();
  s_->ok("TRACE ADD BREAK 4 OF P2");
  start_traced("BEGIN\n  P1(5);\nEND;");
  EXPECT_EQ(step("BREAK"), "2:3-2:9 2");
  ZmResult r = s_->c.exec("TRACE RUN BREAK");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.cols.size(), 2u);
  EXPECT_EQ(r.cols[0].name, "FRAME");
  EXPECT_EQ(r.cols[1].name, "LINE");
  std::vector<std::string> frames;
  for (size_t i = 0; i < r.rows.size(); ++i) frames.push_back(r.text(i, 0) + " " + r.text(i, 1));
  EXPECT_EQ(frames, (std::vector<std::string>{"P2 4", "P1 5", "_StartUp 2"}));
  r = s_->c.exec("TRACE RUN BREAK");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  // An empty text travels as length 0, which reads as NULL.
  EXPECT_EQ(r.text(0, 0) + " " + r.text(0, 1), "NULL 0");
  ZmResult done = traced_.read_reply();
  EXPECT_TRUE(done.ok()) << done.error;
}

// A line inside a package body's member finds that member.
TEST_F(Trace, PackageMemberBreak) {
  s_->ok("CREATE OR REPLACE PACKAGE PK AS PROCEDURE M1(a INT); PROCEDURE M2(a INT); END;");
  s_->ok("CREATE OR REPLACE PACKAGE BODY PK AS\n"
         "  PROCEDURE M1(a INT) AS b INT; BEGIN\n"
         "    b := a;\n"
         "  END;\n"
         "  PROCEDURE M2(a INT) AS b INT; BEGIN\n"
         "    b := a + 1;\n"
         "  END;\n"
         "END;");
  s_->ok("TRACE BEGIN");
  ZmResult r = s_->c.exec("TRACE ADD BREAK 6 OF PK");
  ASSERT_EQ(pos(r), "6:5-6:16 8");
  EXPECT_EQ(r.text(0, 0), "18");
  EXPECT_EQ(r.text(0, 1), sql_text(s_->c, "SELECT PACK_ID FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'"));
  EXPECT_EQ(s_->c.exec("TRACE ADD BREAK 4 OF PK").code, code_of(552));
  s_->ok("TRACE SESSION " + traced_id_);
  start_traced("BEGIN PK.M1(1); PK.M2(2); END;");
  EXPECT_EQ(step("CONTINUE"), "6:5-6:16 4");
  EXPECT_TRUE(s_->c.exec("TRACE RUN").ok());
  ZmResult done = traced_.read_reply();
  EXPECT_TRUE(done.ok()) << done.error;
}

// A call run as a prepared statement is a traced run as a CALL request is:
// its end unbinds the tracer.
TEST_F(Trace, PreparedCallEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(traced_, "PREPARE pc AS CALL P1(5)"));
  begin_and_attach();
  start_traced("? pc");
  EXPECT_EQ(step("BREAK"), "4:3-4:14 2");
  EXPECT_TRUE(s_->c.exec("TRACE RUN").ok());
  ZmResult done = traced_.read_reply();
  EXPECT_TRUE(done.ok()) << done.error;
  EXPECT_EQ(s_->c.exec("TRACE STEP").code, code_of(550)) << "still bound after the prepared call";
  // Unbound, the next run of it goes unhindered.
  ASSERT_NO_FATAL_FAILURE(sql_ok(traced_, "? pc"));
}

// A line of a trigger's body finds the trigger's procedure, and one of an
// object type's method its method: the traced session's INSERT stops in
// the trigger, its call of the method in the method.
TEST_F(Trace, TriggerAndMethodBreaks) {
  s_->ok("CREATE TABLE TT (a INT)");
  s_->ok("CREATE OR REPLACE TRIGGER TRG BEFORE INSERT ON TT FOR EACH ROW\n"
         "BEGIN\n"
         "  NEW.a := NEW.a + 1;\n"
         "END;");
  s_->ok("CREATE OR REPLACE TYPE OT AS OBJECT (v INT, MEMBER FUNCTION twice RETURN INT);");
  s_->ok("CREATE OR REPLACE TYPE BODY OT AS\n"
         "  MEMBER FUNCTION twice RETURN INT AS BEGIN\n"
         "    RETURN v * 2;\n"
         "  END;\n"
         "END;");
  s_->ok("TRACE BEGIN");
  ZmResult r = s_->c.exec("TRACE ADD BREAK 3 OF TRG");
  ASSERT_EQ(pos(r), "3:3-3:22 8") << r.error;
  r = s_->c.exec("TRACE ADD BREAK 3 OF OT");
  ASSERT_EQ(pos(r), "3:5-3:18 8") << r.error;
  s_->ok("TRACE SESSION " + traced_id_);
  start_traced("DECLARE o OT := OT(4); n INT; BEGIN INSERT INTO TT VALUES (1); n := o.twice(); "
               "INSERT INTO TT VALUES (n); END;");
  EXPECT_EQ(step("CONTINUE"), "3:3-3:22 4");
  EXPECT_EQ(step("CONTINUE"), "3:5-3:18 4");
  EXPECT_EQ(step("CONTINUE"), "3:3-3:22 4");
  EXPECT_TRUE(s_->c.exec("TRACE RUN").ok());
  ZmResult done = traced_.read_reply();
  EXPECT_TRUE(done.ok()) << done.error;
  EXPECT_EQ(s_->rows("SELECT a FROM TT ORDER BY a"), "2;9;");
}

// GET computes expressions in the tracing session while the traced one
// is paused; one the analysis refuses gives two empty texts.
TEST_F(Trace, GetWatchesExpressions) {
  begin_and_attach();
  EXPECT_EQ(s_->c.exec("TRACE GET 1").code, code_of(550));   // bound, not paused yet
  start_traced("CALL P1(5)");
  EXPECT_EQ(step("BREAK"), "4:3-4:14 2");
  ZmResult r = s_->c.exec("TRACE GET 40 + 2, no_such_name");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.cols.size(), 2u);
  EXPECT_EQ(r.cols[0].name, "TYPE");
  EXPECT_EQ(r.cols[0].prec, 8);
  EXPECT_EQ(r.cols[1].name, "VALUE");
  EXPECT_EQ(r.cols[1].prec, 256);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.text(0, 0), "BIGINT");
  EXPECT_EQ(r.text(0, 1), "42");
  EXPECT_EQ(r.text(1, 0), "NULL");   // empty texts: length 0
  EXPECT_EQ(r.text(1, 1), "NULL");
  s_->ok("TRACE SET x TO 1");   // accepted, no effect
  EXPECT_TRUE(s_->c.exec("TRACE RUN").ok());
  ZmResult done = traced_.read_reply();
  EXPECT_TRUE(done.ok()) << done.error;
}

// TRACE END while the traced session is paused fails its request with
// error 1; the tracing session has no tracer afterwards. A tracer given
// up before the first pause lets the traced session run unhindered.
TEST_F(Trace, EndStopsOrReleasesTheTraced) {
  begin_and_attach();
  start_traced("CALL P1(5)");
  EXPECT_EQ(step("BREAK"), "4:3-4:14 2");
  s_->ok("TRACE END");
  ZmResult done = traced_.read_reply();
  EXPECT_EQ(done.code, code_of(ERR_ABORT)) << done.error;
  EXPECT_EQ(s_->c.exec("TRACE STEP").code, code_of(550));
  EXPECT_EQ(sql_one(traced_, "SELECT 7 FROM DUAL"), 7);

  begin_and_attach();
  s_->ok("TRACE END");
  ZmResult free_run = traced_.exec("CALL P1(5)");
  EXPECT_TRUE(free_run.ok()) << free_run.error;

  // TRACE STOP while paused: the traced request fails the same way.
  begin_and_attach();
  start_traced("CALL P1(5)");
  EXPECT_EQ(step("BREAK"), "4:3-4:14 2");
  s_->ok("TRACE STOP");
  done = traced_.read_reply();
  EXPECT_EQ(done.code, code_of(ERR_ABORT)) << done.error;
  // The tracing session closing while the traced one is paused.
  ZmClient third;
  std::string third_id = login_new(third);
  ASSERT_TRUE(third.exec("TRACE BEGIN").ok());
  ASSERT_TRUE(third.exec("TRACE SESSION " + traced_id_).ok());
  start_traced("CALL P1(5)");
  EXPECT_EQ(pos(third.exec("TRACE BREAK")), "4:3-4:14 2");
  third.close();
  done = traced_.read_reply();
  EXPECT_EQ(done.code, code_of(ERR_ABORT)) << done.error;
}

// A kill ends either side's wait: the paused traced session fails with
// error 1 and the tracer is free again; a tracing session waiting for a
// pause that never comes is released by its own kill.
TEST_F(Trace, KillEndsTheWaits) {
  begin_and_attach();
  start_traced("CALL P1(5)");
  EXPECT_EQ(step("BREAK"), "4:3-4:14 2");
  s_->ok("DROP SESSION " + traced_id_);
  ZmResult done = traced_.read_reply();
  EXPECT_NE(done.code, 0);
  EXPECT_EQ(s_->c.exec("TRACE STEP").code, code_of(550));
  s_->ok("TRACE END");

  ZmClient idle, tracer;
  std::string idle_id = login_new(idle);
  std::string tracer_id = login_new(tracer);
  ASSERT_TRUE(tracer.exec("TRACE BEGIN").ok());
  ASSERT_TRUE(tracer.exec("TRACE SESSION " + idle_id).ok());
  const std::string sql = "TRACE STEP";   // the idle session runs no PL
  ASSERT_TRUE(tracer.put("?" + ZmClient::be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + ZmClient::be32(0)));
  ASSERT_TRUE(wait_until(
      [&] { return sql_one(s_->c, "SELECT COUNT(*) FROM SYS_THD_SESSION WHERE session_id = " + tracer_id) != 0; },
      30000));
  s_->ok("DROP SESSION " + tracer_id);
  ZmResult r = tracer.read_reply();
  EXPECT_EQ(r.code, code_of(ERR_ABORT)) << r.error;
  // The idle session was let go: its PL runs untraced.
  ZmResult free_run = idle.exec("CALL P1(5)");
  EXPECT_TRUE(free_run.ok()) << free_run.error;
}

// A job's session that bound a client and ended without TRACE END lets the
// client go: it may be traced again, and its PL never waits for nobody.
TEST_F(Trace, JobSessionGivesItsTracerUp) {
  const std::string block =
      "BEGIN EXECUTE IMMEDIATE ''TRACE BEGIN''; EXECUTE IMMEDIATE ''TRACE SESSION " + traced_id_ + "''; END;";
  s_->ok("CALL ZM_JOB.CREATE_JOB('JTR', 'PLSQL_BLOCK', '" + block +
         "', 0, SYSDATE, 'FREQ=YEARLY;', CAST('2099-01-01 00:00:00' AS DATETIME), NULL, TRUE, FALSE, NULL)");
  const std::string row = "SELECT STATE || ' ' || LAST_RUN_T FROM SYS_JOBS WHERE JOB_NAME = 'JTR'";
  const std::string before = sql_text(s_->c, row);
  s_->ok("CALL ZM_JOB.RUN_JOB('JTR', FALSE)");
  // Idle after a new run: set once the run's session has closed.
  ASSERT_TRUE(wait_until(
      [&] {
        std::string now = sql_text(s_->c, row);
        return now != before && now.rfind("IDLE ", 0) == 0;
      },
      30000))
      << before;
  std::ifstream f(dir_.path() + "/ZMLOG/TRACE.LOG");
  std::stringstream log;
  log << f.rdbuf();
  ASSERT_EQ(log.str().find("JOB_ERR"), std::string::npos) << log.str();
  s_->ok("TRACE BEGIN");
  s_->ok("TRACE SESSION " + traced_id_);
  s_->ok("TRACE END");
  ZmResult free_run = traced_.exec("CALL P1(5)");
  EXPECT_TRUE(free_run.ok()) << free_run.error;
}

TEST_F(Trace, FormErrors) {
  EXPECT_EQ(s_->c.exec("TRACE STEP").code, code_of(550));
  EXPECT_TRUE(s_->c.exec("TRACE STOP").ok());
  EXPECT_EQ(s_->c.exec("TRACE SESSION " + traced_id_).code, code_of(550));
  s_->ok("TRACE BEGIN");
  EXPECT_EQ(s_->c.exec("TRACE GET 1").code, code_of(550));
  EXPECT_EQ(s_->c.exec("TRACE SESSION " + own_id_).code, code_of(867));
  EXPECT_EQ(s_->c.exec("TRACE SESSION 999999").code, code_of(866));
  ASSERT_TRUE(traced_.exec("TRACE BEGIN").ok());
  EXPECT_EQ(s_->c.exec("TRACE SESSION " + traced_id_).code, code_of(868));
  ASSERT_TRUE(traced_.exec("TRACE END").ok());
  s_->ok("TRACE SESSION " + traced_id_);
  EXPECT_EQ(s_->c.exec("TRACE SESSION " + traced_id_).code, code_of(869));
  s_->ok("TRACE END");

  // Without right 56, and another user's session.
  s_->ok("CREATE USER u_t IDENTIFIED BY \"Abc_12345\"");
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir_.path())));
  ASSERT_TRUE(u.login("U_T", "Abc_12345")) << u.refusal();
  EXPECT_EQ(u.exec("TRACE BEGIN").code, code_of(ERR_NO_AUTH));
  s_->ok("GRANT DBA TO u_t");
  ZmClient u2;
  ASSERT_TRUE(u2.connect(listen_port_of(dir_.path())));
  ASSERT_TRUE(u2.login("U_T", "Abc_12345")) << u2.refusal();
  ZmResult b = u2.exec("TRACE BEGIN");
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_EQ(u2.exec("TRACE SESSION " + traced_id_).code, code_of(ERR_NO_AUTH));
  // A session of the same user in the same database may be traced.
  std::set<std::string> before = sessions();
  ZmClient u3;
  ASSERT_TRUE(u3.connect(listen_port_of(dir_.path())));
  ASSERT_TRUE(u3.login("U_T", "Abc_12345")) << u3.refusal();
  std::string u3_id;
  for (const std::string &id : sessions())
    if (!before.count(id)) u3_id = id;
  ZmResult same = u2.exec("TRACE SESSION " + u3_id);
  EXPECT_TRUE(same.ok()) << same.error;
  EXPECT_TRUE(u2.exec("TRACE END").ok());
}

}  // namespace trace_test
