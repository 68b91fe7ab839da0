// A transaction left open while other sessions commit, with undo kept in
// the redo log (2 MiB redo files): once the log runs more than a file past
// its first record, the checkpoint thread kills it. Its session's next
// statement gets error 1, its insert is gone and its key free again; the
// other session's committed rows are all there, before and after a
// restart.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace fs = std::filesystem;

namespace {

TEST(ServerRedoHolder, LongOpenWriterKilledWhenItHoldsTheLogBack) {
  TempDir dir(false);
  fs::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "use_undo_space = 0;\r\ndef_redo_file_size = 2;\r\n");
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient a, b;
  ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_login(b, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "CREATE TABLE rh (id INTEGER PRIMARY KEY, pad VARCHAR(200))"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "INSERT INTO rh VALUES (1, 'kept')"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO rh VALUES (2, 'held')"));

  // Committed work of b, a few hundred KiB of redo a round, until the
  // kill is logged (a 2 MiB file takes about ten rounds).
  const std::string pad(180, 'x');
  int64_t next = 100, rounds = 0;
  auto killed = [&] { return read_file(dir.path() + "/ZMLOG/EVENT.LOG").find("Kill transaction") != std::string::npos; };
  for (; rounds < 200 && !killed(); ++rounds) {
    std::string sql = "INSERT INTO rh VALUES ";
    for (int i = 0; i < 500; ++i) sql += (i ? ", (" : "(") + std::to_string(next++) + ", '" + pad + "')";
    ASSERT_NO_FATAL_FAILURE(sql_ok(b, sql));
  }
  ASSERT_TRUE(killed()) << "no kill after " << rounds << " rounds\n" << trace_tail(dir.path());
  const int64_t committed = next - 100 + 1;

  ZmResult r = a.exec("SELECT COUNT(*) FROM rh");
  EXPECT_EQ(r.code, err_info_tab[ERR_ABORT].code) << r.error;
  EXPECT_EQ(sql_one(a, "SELECT COUNT(*) FROM rh WHERE id = 2"), 0) << "the killed insert is gone";
  EXPECT_EQ(sql_one(a, "SELECT COUNT(*) FROM rh"), committed) << "the committed rows stay";
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "INSERT INTO rh VALUES (2, 'again')"));
  a.close();
  b.close();
  ASSERT_TRUE(stop_clean(srv));

  ServerProc again(dir.path());
  ASSERT_TRUE(start_listening(again));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM rh"), committed + 1);
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM rh WHERE pad = 'held'"), 0);
  c.close();
  EXPECT_TRUE(stop_clean(again));
}

}  // namespace
