// SIGKILL while BACKUP DATABASE writes its dump, again and again over one
// path: after each restart the path holds the last complete dump (every
// table's entry with all its rows, read by the raw reader) or, before the
// first one finished, nothing; never a part of one. A last BACKUP after
// the rounds gives every row again.
//
// ZAMO_BACKUP_KILL_ROUNDS sets the rounds (default 6; 2 in the sanitizer
// builds), ZAMO_BACKUP_KILL_SEED replays a run.
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"
#include "tests/tools/raw_dump.h"

namespace backup_kill_test {

constexpr int kTables = 10;
constexpr int kRows = 2000;

std::string tab(int i) { return "BK_" + std::to_string(i); }

// The dump at `path` is whole: every table with all its rows.
void expect_whole(const std::string &path) {
  std::vector<rawdump::Entry> es = rawdump::entries(read_file(path));
  ASSERT_EQ(es.size(), (size_t)(4 + kTables));
  EXPECT_EQ(es[0].name, "ZaMo Dump File");
  EXPECT_EQ(es[2].name, "$SYS_TABLES");
  EXPECT_EQ(es[3].name, "$USER_TABLES");
  int seen = 0;
  for (size_t i = 4; i < es.size(); ++i) {
    ASSERT_EQ(es[i].name.rfind("SYSDBA.BK_", 0), 0u) << es[i].name;
    rawdump::TabEntry t = rawdump::table_entry(rawdump::plain_data(es[i].data, "", true), 2);
    EXPECT_EQ(t.rows.size(), (size_t)kRows) << es[i].name;
    ++seen;
  }
  EXPECT_EQ(seen, kTables);
}

TEST(ServerBackupKill, KilledDatabaseDump_LeavesTheOldDumpOrNone) {
  TempDir dir(false);
  const int64_t rounds = env_int("ZAMO_BACKUP_KILL_ROUNDS", soak_rounds(6, 2));
  std::mt19937_64 rng(soak_seed("ZAMO_BACKUP_KILL_SEED"));
  const std::string path = dir.path() + "/XHOME/BACKUP/d.dmp";
  SqlKillNode k(dir.path());
  ASSERT_TRUE(k.start());
  for (int i = 0; i < kTables; ++i) {
    ASSERT_TRUE(k.client().exec("CREATE TABLE " + tab(i) + " (id INT, v VARCHAR(200))").ok());
    ZmResult r = k.client().exec("BEGIN FOR i IN 1.." + std::to_string(kRows) + " LOOP INSERT INTO " + tab(i) +
                                 " VALUES (i, RPAD('v', 150, 'w')); END LOOP; END");
    ASSERT_TRUE(r.ok()) << r.error;
  }
  std::atomic<int> done{0};
  for (int64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    std::thread t([&] {
      while (k.client().exec("BACKUP DATABASE TO '/BACKUP/d.dmp'").ok()) done.fetch_add(1);
    });
    k.kill_after(50 + (int)(rng() % 600));
    t.join();
    ASSERT_TRUE(k.start());
    if (std::filesystem::exists(path))
      ASSERT_NO_FATAL_FAILURE(expect_whole(path));
    else
      EXPECT_EQ(done.load(), 0);
  }
  ZmResult last = k.client().exec("BACKUP DATABASE TO '/BACKUP/d.dmp'");
  ASSERT_TRUE(last.ok()) << last.error;
  ASSERT_NO_FATAL_FAILURE(expect_whole(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  printf("%d dumps finished between kills\n", done.load());
}

}  // namespace backup_kill_test
