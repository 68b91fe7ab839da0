// Server-level start of the catalog: every start opens the system tables
// ("Open all system tables..." "ok") with all their indexes; the first
// start on an empty data home creates the system database ("Create system
// database..." "ok.") and commits it, a restart finds its users and
// creates nothing. The installation's zamo_init.sql runs once, at the
// creation: piece by piece, a failed piece leaving the others, the text
// after the last separator not run. A start logs no error but the failed
// piece's. (The first start with security_level, which also makes
// the audit result tables, is tests/sql/logic/setup/audit.test.)
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

constexpr const char *kOpen = "Open all system tables...ok\r\n";
constexpr const char *kCreate = "Create system database...ok.\r\n";
constexpr const char *kStarted = "All service started.\r\n";
constexpr const char *kNotReady = "System database not ready: ";

}  // namespace

TEST(SysDbServer, FirstStartCreates_RestartOpens) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  // The program's own directory is the installation's.
  write_file(dir / "bin/zamo_init.sql",
             "CREATE TABLE init_t (a INT)\r\n/\r\nINSERT INTO init_t VALUES (1)\r\n/\r\n"
             "INSERT INTO no_such_t VALUES (9)\r\n/\r\nINSERT INTO init_t VALUES (2)\r\n/\r\n"
             "INSERT INTO init_t VALUES (3)\r\n");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(start_child(srv)) << round;
    const std::string &out = srv.output();
    size_t open = out.find(kOpen);
    size_t create = out.find(kCreate);
    size_t started = out.find(kStarted);
    ASSERT_NE(open, std::string::npos) << out;
    ASSERT_NE(started, std::string::npos) << out;
    if (round == 0) {
      ASSERT_NE(create, std::string::npos) << out;
      EXPECT_LT(open, create) << out;
      EXPECT_LT(create, started) << out;
    } else {
      EXPECT_EQ(out.find("Create system database"), std::string::npos) << "a restart creates nothing\n" << out;
    }
    EXPECT_EQ(out.find(kNotReady), std::string::npos) << out;
    ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
    ZmClient c;
    ASSERT_TRUE(c.connect(listen_port_of(dir.path())));
    ASSERT_TRUE(sysdba_login(c, dir.path())) << c.refusal();
    ZmResult r = c.exec("SELECT a FROM init_t ORDER BY a");
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.rows.size(), 2u) << round;
    EXPECT_EQ(r.text(0, 0) + " " + r.text(1, 0), "1 2") << round;
    // Audit result tables come with security_level: none at the first
    // start without it, both at the restart after it is raised (as after a
    // kill between the creation's commit and their making).
    r = c.exec("SELECT COUNT(*) FROM SYS_TABLES WHERE table_name = 'SYS_AUDIT_RESULTS'");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.text(0, 0), round == 0 ? "0" : "2") << round;
    c.close();
    ASSERT_TRUE(stop_clean(srv));
    if (round == 0) {
      std::string ini = read_file(dir / "SETUP/zamo.ini");
      write_file(dir / "SETUP/zamo.ini", ini + "security_level = 1;\r\n");
    }
  }
  // Every system index opened on both starts.
  std::string trace = read_file(dir / "ZMLOG/TRACE.LOG");
  EXPECT_EQ(count_of(trace, "System Index Open Error(idx_name:"), 0u) << trace;
  std::string ev = read_file(dir / "ZMLOG/EVENT.LOG");
  EXPECT_EQ(count_of(ev, "Open all system tables..."), 2u);
  EXPECT_EQ(count_of(ev, kNotReady), 0u) << ev;
  // Nothing the start leaves out (the system views have no compiler yet)
  // is an error: two quiet starts log none.
  std::string errors = read_file(dir / "ZMLOG/ERROR.LOG");
  EXPECT_EQ(count_of(errors, "\tERROR"), count_of(errors, "INSERT INTO no_such_t")) << errors;
  EXPECT_EQ(count_of(errors, "INSERT INTO no_such_t"), 1u) << errors;
  EXPECT_EQ(count_of(trace, "Script piece failed"), 1u) << trace;
}
