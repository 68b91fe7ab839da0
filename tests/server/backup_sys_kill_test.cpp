// SIGKILL during BACKUP SYSTEM and during RESTORE SYSTEM. A killed backup
// leaves the path as it was and, at most, a copy whose header reads as
// incomplete (refused with 1199); the server starts as usual. A restore
// killed once it began to replace the files leaves a node that refuses to
// start, with its console line, rather than one that opens half-restored
// files.
//
// ZAMO_BACKUP_SYS_KILL_ROUNDS sets the backup rounds (default 4; 2 in the
// sanitizer builds), ZAMO_BACKUP_SYS_KILL_SEED replays a run.
#include <signal.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"
#include "tests/tools/raw_dump.h"

namespace backup_sys_kill_test {

size_t count_of(const std::string &s, const std::string &x) {
  size_t n = 0;
  for (size_t at = s.find(x); at != std::string::npos; at = s.find(x, at + 1)) ++n;
  return n;
}

constexpr const char *kRefusal = "system restore did not finish, run RESTORE SYSTEM again";

// The start position of a system backup file's header; 0 when unfinished
// or unreadable.
int64_t start_of(const std::string &path) {
  try {
    std::vector<rawdump::Entry> es = rawdump::entries(read_file(path));
    if (es.empty() || es[0].name != "ZaMo Backup File") return 0;
    const std::string &d = es[0].data;
    size_t n = rawdump::le(d, 1, 4);
    return (int64_t)rawdump::le(d, 21 + n, 8);
  } catch (std::exception &) {
    return 0;
  }
}

TEST(ServerBackupSysKill, KilledBackup_PathWholeOrAbsent_CopyIncomplete) {
  TempDir dir(false);
  const int64_t rounds = env_int("ZAMO_BACKUP_SYS_KILL_ROUNDS", soak_rounds(4, 2));
  std::mt19937_64 rng(soak_seed("ZAMO_BACKUP_SYS_KILL_SEED"));
  const std::string path = dir.path() + "/XHOME/BACKUP/s.bak";
  SqlKillNode k(dir.path());
  ASSERT_TRUE(k.start());
  ASSERT_TRUE(k.client().exec("CREATE TABLE t (a INT, b VARCHAR(200))").ok());
  ASSERT_TRUE(k.client()
                  .exec("BEGIN FOR i IN 1..3000 LOOP INSERT INTO t VALUES (i, RPAD('v', 150, 'w')); END LOOP; END")
                  .ok());
  bool refused_copy = false;
  for (int64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    std::thread t([&] {
      while (k.client().exec("BACKUP SYSTEM TO '/BACKUP/s.bak' ONLINE").ok()) {
      }
    });
    k.kill_after(30 + (int)(rng() % 400));
    t.join();
    ASSERT_TRUE(k.start()) << "a killed backup leaves a server that starts";
    if (std::filesystem::exists(path)) {
      EXPECT_NE(start_of(path), 0) << "the path holds a whole backup";
    }
    if (std::filesystem::exists(path + ".tmp") && start_of(path + ".tmp") == 0 && !refused_copy) {
      ZmResult res = k.client().exec("RESTORE SYSTEM FROM '/BACKUP/s.bak.tmp'");
      EXPECT_EQ(res.code, err_info_tab[1199].code) << res.error;
      refused_copy = true;
    }
  }
  EXPECT_EQ(k.one("SELECT COUNT(*) FROM t"), 3000);
}

// The start-up half of the rule, without a race: the restore's marker
// beside the control file stops every start with status 3.
TEST(ServerBackupSysKill, RestoreMarker_StartRefused_Status3) {
  TempDir dir(false);
  {
    SqlServer s(dir.path());
    ASSERT_TRUE(s.open());
    s.c.close();
    ASSERT_TRUE(stop_clean(s.srv));
  }
  write_file(dir.path() + "/XHOME/CATA/ZAMO.CTL.RESTORE", "restore\n");
  ServerProc srv(dir.path());
  srv.start({"-console"});
  // The process ends with status 3, on which the watchdog stops (and
  // ends with 0) instead of starting it again.
  int status = srv.wait_exit();
  EXPECT_TRUE(exited_with(status, 0)) << status << "\n" << srv.output();
  EXPECT_EQ(count_of(srv.output(), kRefusal), 1u) << srv.output();
  EXPECT_EQ(srv.output().find("All service started."), std::string::npos) << "no file was opened";
}

// SIGKILL of the server process once the restore replaced the control
// file: the watchdog's new process refuses to open the files, unless the
// restore had finished before the kill landed.
TEST(ServerBackupSysKill, KilledRestore_RefusedOrWhole) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(use_made_home(dir.path()));
  srv.start({"-console"});
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  ZmClient c;
  ASSERT_TRUE(sql_connect(c, dir.path()));
  sql_ok(c, "CREATE TABLE t (a INT, b VARCHAR(200))");
  sql_ok(c, "BEGIN FOR i IN 1..2000 LOOP INSERT INTO t VALUES (i, RPAD('v', 150, 'w')); END LOOP; END");
  ASSERT_TRUE(c.exec("BACKUP SYSTEM TO '/BACKUP/k.bak'").ok());
  std::thread t([&] { c.exec("RESTORE SYSTEM FROM '/BACKUP/k.bak'"); });
  const std::string mark = dir.path() + "/XHOME/CATA/ZAMO.CTL.RESTORE";
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(mark); }, 60000)) << srv.output();
  for (pid_t p : srv.running())
    if (p != srv.pid()) kill(p, SIGKILL);
  t.join();
  c.close();
  // Either a new process refused to start (the watchdog stops on its
  // status 3), or the restore had finished and the new one serves.
  bool refused = srv.wait_for(kRefusal, 60000);
  if (refused) {
    EXPECT_TRUE(exited_with(srv.wait_exit(), 0)) << srv.output();
    EXPECT_EQ(count_of(srv.output(), kRefusal), 1u) << "the watchdog stopped";
    EXPECT_TRUE(std::filesystem::exists(mark));
  } else {
    EXPECT_NE(srv.output().find("restore system success"), std::string::npos) << srv.output();
    ZmClient c2;
    ASSERT_TRUE(sql_connect(c2, dir.path()));
    EXPECT_EQ(sql_one(c2, "SELECT COUNT(*) FROM t"), 2000);
    c2.close();
    srv.signal(SIGTERM);
    srv.wait_exit();
  }
  srv.kill_all();
}

}  // namespace backup_sys_kill_test
