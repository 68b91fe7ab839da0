// Bitmap indexes over the wire, on 1 MiB pieces: made on an empty table,
// kept by inserts, key updates and deletes that split its pieces, then a
// SIGKILL part-way through a large insert; the restart replays the
// pieces' redo (a record nobody replays would stop the start), and the
// table and its index take the same work again and end as a table
// without the index does.
#include <csignal>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

namespace fs = std::filesystem;

class BitmapKill : public testing::Test {
 protected:
  void start(ServerProc &srv, ZmClient &c) {
    ASSERT_TRUE(start_child(srv));
    ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
    c.set_timeout(600);
    ASSERT_TRUE(c.connect(listen_port_of(dir_.path())));
    ASSERT_TRUE(sysdba_login(c, dir_.path(), "SYSTEM", "RESULT=CHAR")) << c.refusal();
  }
  void SetUp() override {
    fs::create_directories(dir_.path() + "/SETUP");
    write_file(dir_.path() + "/SETUP/zamo.ini", "size_per_chunk = 1;\r\ndef_data_space_size = 64;\r\nmax_trans_modify = 0;\r\n");
  }
  TempDir dir_{false};
};

void ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
}

std::string shape(ZmClient &c, const char *tab) {
  ZmResult r = c.exec(std::string("SELECT COUNT(*), SUM(c), SUM(a) FROM ") + tab);
  EXPECT_TRUE(r.ok()) << r.error;
  if (!r.ok() || r.rows.size() != 1) return "?";
  return r.text(0, 0) + "/" + r.text(0, 1) + "/" + r.text(0, 2);
}

// The same changes on the indexed table t and on the plain table p.
void work(ZmClient &c, int64_t base) {
  for (const char *tab : {"t", "p"}) {
    std::string b = std::to_string(base), T = tab;
    ASSERT_NO_FATAL_FAILURE(ok(c, "INSERT INTO " + T + " VALUES (" + b + " + 1, 3, '" + std::string(250, 'x') + "')"));
    for (int i = 0, n = 1; i < 12; ++i, n *= 2)
      ASSERT_NO_FATAL_FAILURE(ok(c, "INSERT INTO " + T + " SELECT a + " + std::to_string(n) +
                                        ", MOD(a + " + std::to_string(n) + ", 20), SUBSTR((a + " + std::to_string(n) + ") || pad, 1, 250) FROM " + T + " WHERE a > " + b));
    ASSERT_NO_FATAL_FAILURE(ok(c, "UPDATE " + T + " SET c = c + 1 WHERE a > " + b + " AND MOD(a, 7) = 0"));
    ASSERT_NO_FATAL_FAILURE(ok(c, "DELETE FROM " + T + " WHERE a > " + b + " AND MOD(a, 11) = 0"));
  }
}

TEST_F(BitmapKill, KeptThroughSplitsAndAKill) {
  auto srv = std::make_unique<ServerProc>(dir_.path());
  auto c = std::make_unique<ZmClient>();
  ASSERT_NO_FATAL_FAILURE(start(*srv, *c));
  ASSERT_NO_FATAL_FAILURE(ok(*c, "CREATE TABLE t (a INTEGER PRIMARY KEY, c INTEGER, pad VARCHAR(300))"));
  ASSERT_NO_FATAL_FAILURE(ok(*c, "CREATE TABLE p (a INTEGER PRIMARY KEY, c INTEGER, pad VARCHAR(300))"));
  ASSERT_NO_FATAL_FAILURE(ok(*c, "CREATE INDEX b ON t(c) INDEXTYPE IS BITMAP"));
  // Wide distinct keys: this one's pieces split.
  ASSERT_NO_FATAL_FAILURE(ok(*c, "CREATE INDEX b2 ON t(c, pad) INDEXTYPE IS BITMAP"));
  ASSERT_NO_FATAL_FAILURE(work(*c, 0));
  EXPECT_EQ(shape(*c, "t"), shape(*c, "p"));

  // Killed part-way through a large insert into the indexed table.
  std::thread th([&] { (void)c->exec("INSERT INTO t SELECT a + 1000000, c, pad FROM t"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  srv->signal(SIGKILL);
  srv->wait_exit();
  srv->kill_all();
  th.join();

  c = std::make_unique<ZmClient>();
  srv = std::make_unique<ServerProc>(dir_.path());
  ASSERT_NO_FATAL_FAILURE(start(*srv, *c));
  ASSERT_NO_FATAL_FAILURE(ok(*c, "DELETE FROM t WHERE a > 1000000"));
  EXPECT_EQ(shape(*c, "t"), shape(*c, "p"));
  ASSERT_NO_FATAL_FAILURE(work(*c, 100000));
  EXPECT_EQ(shape(*c, "t"), shape(*c, "p"));
  c->close();
  EXPECT_TRUE(stop_clean(*srv));
}

}  // namespace
