// A client that goes away mid-statement, and statements that run out of
// temporary space, as a client sees them over TCP:
//   - a client closes its socket while its statement runs (a sort over a
//     cross join spilling to the temporary space, hash grouping, a nested
//     loop whose filter rejects every triple, a join of two cross joins;
//     inside an open transaction holding a row it changed; waiting for a
//     row another session holds): within seconds its session, its worker
//     and its locks are gone (SYS_SESSIONS, SYS_THD_SESSION, SYS_LOWNERS,
//     SYS_LWAITERS), its change is rolled back, and its spill stops growing
//     and is reused by the next statement;
//   - DROP SESSION of a session running such a statement returns at once
//     with the same effects, and a SIGTERM shutdown stops the statement
//     instead of waiting for it (the change undone after the restart);
//   - a statement that fills a small temporary space (max_temp_space_size)
//     or the small file system under TEMP gets a numbered error (974, or 47
//     for a spill file's first chunk), and the server goes on answering.
//
// Sorts get 4 MB of work memory (max_hash_mem), so that a sort of the
// 262,144 pairs of a 512-row table spills about 9 MB on disk, of 1,048,576
// pairs about 28 MB, of 2,097,152 about 56 MB (and more while it merges).
// The temporary space of the cancelling tests grows sparsely
// (data_file_append_mode 1 with a 256 MB step), so the blocks the TEMP
// directory holds on disk are the spill the statements wrote; the file
// itself keeps its size (freed chunks stay with the temporary space for
// reuse until a restart). Its max_temp_space_size of 1 GB bounds what a
// statement nobody stops could take. Whether a stopped spill went back is
// told by the chunks the space hands out (SYS_TABLESPACES), not by the
// blocks on disk: the stopped sort's pages that were still unwritten leave
// holes in its chunks, which the next sort's writes fill, more of them the
// busier the disk was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/small_fs.h"
#include "server/sql_session.h"

namespace fs = std::filesystem;

namespace {

// A cancelled statement is gone well within this; the sanitizer builds run
// every step several times slower, beside a full machine's other tests.
#ifdef ZAMO_SHORT_SOAKS
constexpr int kGoneMs = 20000;
#else
constexpr int kGoneMs = 5000;
#endif
constexpr int64_t MB = 1 << 20;

// Bytes the files under `dir` hold on disk.
int64_t disk_bytes(const std::string &dir) {
  int64_t n = 0;
  std::error_code ec;
  for (auto &e : fs::recursive_directory_iterator(dir, ec)) {
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) n += (int64_t)st.st_blocks * 512;
  }
  return n;
}

// The same after the file system wrote back what it held: a file's delayed
// blocks and the extent blocks that come with them are counted once they
// are placed, which may be seconds after the writes that made them.
int64_t synced_disk_bytes(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    EXPECT_EQ(syncfs(fd), 0) << strerror(errno);
    close(fd);
  }
  return disk_bytes(dir);
}

// One statement sent without reading its reply: the client then goes away.
void send_only(ZmClient &c, const std::string &sql) {
  std::string req = "?" + ZmClient::be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + ZmClient::be32(0);
  ASSERT_TRUE(c.put(req));
}

std::set<std::string> col_set(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  std::set<std::string> out;
  for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0));
  return out;
}

// t: 2048 rows a = 1..2048, b = 'x'; m and s: its first 1024 and 512.
void make_tables(SqlServer &s) {
  s.ok("CREATE TABLE t (a INT, b VARCHAR(100))");
  s.ok("INSERT INTO t VALUES (1, 'x')");
  for (int i = 0; i < 11; ++i) s.ok("INSERT INTO t SELECT a + " + std::to_string(1 << i) + ", b FROM t");
  s.ok("CREATE TABLE m (a INT, b VARCHAR(100))");
  s.ok("INSERT INTO m SELECT a, b FROM t WHERE a <= 1024");
  s.ok("CREATE TABLE s (a INT, b VARCHAR(100))");
  s.ok("INSERT INTO s SELECT a, b FROM t WHERE a <= 512");
}

// A sort of the pairs of rows of `x` and `y`, counted.
std::string spill_sort(const char *x, const char *y) {
  return std::string("SELECT COUNT(*) FROM (SELECT x.a, y.a, x.b || y.b FROM ") + x + " x, " + y +
         " y ORDER BY 3, 1, 2)";
}

class SessCancel : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() + "/SETUP");
    write_file(dir_.path() + "/SETUP/zamo.ini",
               "max_hash_mem = 4;\r\ndata_file_append_mode = 1;\r\ndef_file_step_size = 256;\r\n"
               "max_temp_space_size = 1024;\r\n");
    s_ = std::make_unique<SqlServer>(dir_.path());
    ASSERT_TRUE(s_->open());
    make_tables(*s_);
  }
  void TearDown() override {
    if (s_) {
      EXPECT_TRUE(s_->stop());
    }
  }

  std::string temp() const { return dir_.path() + "/XHOME/TEMP"; }
  ZmClient &obs() { return s_->c; }

  // A new session logged in as `c`; its session id.
  std::string login_new(ZmClient &c) {
    std::set<std::string> before = col_set(obs(), "SELECT session_id FROM SYS_SESSIONS");
    EXPECT_TRUE(sql_connect(c, dir_.path()));
    for (const std::string &id : col_set(obs(), "SELECT session_id FROM SYS_SESSIONS"))
      if (!before.count(id)) return id;
    ADD_FAILURE() << "no new session";
    return "-1";
  }
  int64_t count(const std::string &sql) { return sql_one(obs(), sql); }
  // Chunks of the temporary space held by stores, free ones kept for
  // reuse included.
  int64_t temp_chunks_taken() {
    return count("SELECT SUM(TOTAL_CHUNK_NUM - FREE_CHUNK_NUM) FROM SYS_TABLESPACES WHERE SPACE_TYPE = 'TEMP_SPACE'");
  }
  // A sort spilling some 28 MB after a stopped one takes (almost) no new
  // chunk: it writes into the stopped sort's.
  void expect_spill_reused(const char *what) {
    int64_t before = temp_chunks_taken();
    EXPECT_EQ(count(spill_sort("m", "m")), 1048576);
    EXPECT_LE(temp_chunks_taken() - before, 2) << "the spill of the " << what << " sort was not reused";
  }
  bool session_listed(const std::string &id) {
    return count("SELECT COUNT(*) FROM SYS_SESSIONS WHERE session_id = " + id) != 0;
  }
  bool worker_on(const std::string &id) {
    return count("SELECT COUNT(*) FROM SYS_THD_SESSION WHERE session_id = " + id) != 0;
  }
  // Waits for the session's statement to be running on a worker.
  void wait_running(const std::string &id) {
    ASSERT_TRUE(wait_until([&] { return worker_on(id); }, 60000)) << "session " << id << " never ran";
  }
  // The client goes away; then its session and worker are gone within
  // kGoneMs. Returns how long that took.
  int64_t close_and_wait_gone(ZmClient &c, const std::string &id) {
    auto t0 = std::chrono::steady_clock::now();
    c.close();
    bool gone = wait_until([&] { return !session_listed(id) && !worker_on(id); }, kGoneMs);
    int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(gone) << "session " << id << " still there " << ms << " ms after its client left\n"
                      << trace_tail(dir_.path());
    return ms;
  }
  // The TEMP directory holds no more on disk half a second later.
  void expect_temp_still() {
    int64_t a = synced_disk_bytes(temp());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(synced_disk_bytes(temp()), a) << "the spill goes on growing";
  }

  TempDir dir_{false};
  std::unique_ptr<SqlServer> s_;
};

// Each statement would run for minutes (the cross joins make 8.6 billion
// rows); closing the socket stops it.
TEST_F(SessCancel, ClientGone_StatementStopsAndSessionEnds) {
  struct Case {
    const char *what;
    const char *sql;
    int64_t spill_mb;   // closed once the TEMP directory holds this much more
  } cases[] = {
      {"sort of a cross join, spilling",
       "SELECT x.a, y.a, z.a, x.b || y.b FROM t x, t y, t z ORDER BY 4, 1, 2, 3", 48},
      {"hash grouping of a cross join",
       "SELECT x.a + y.a + z.a, COUNT(*) FROM t x, t y, t z GROUP BY x.a + y.a + z.a", 0},
      {"a filter that rejects every triple", "SELECT COUNT(*) FROM t x, t y, t z WHERE x.a + y.a = z.a - 100000", 0},
      {"a join of two cross joins on a sum",
       "SELECT COUNT(*) FROM (SELECT x.a + y.a k FROM t x, t y) p, (SELECT x.a - y.a k FROM t x, t y) q "
       "WHERE p.k = q.k",
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto cl = std::make_unique<ZmClient>();
    std::string id = login_new(*cl);
    int64_t base = disk_bytes(temp());
    send_only(*cl, c.sql);
    wait_running(id);
    if (c.spill_mb) {
      ASSERT_TRUE(wait_until([&] { return disk_bytes(temp()) - base >= c.spill_mb * MB; }, 120000))
          << "no spill: " << disk_bytes(temp()) - base;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    int64_t ms = close_and_wait_gone(*cl, id);
    printf("[ %s: gone %ld ms after the close ]\n", c.what, (long)ms);
    expect_temp_still();
  }
  expect_spill_reused("cancelled");
}

// The client leaves inside a transaction: its change is undone and its
// locks go, whether it was running a statement or waiting for a row.
TEST_F(SessCancel, ClientGone_TransactionRolledBackLocksFreed) {
  {
    SCOPED_TRACE("running a statement after changing a row");
    auto cl = std::make_unique<ZmClient>();
    std::string id = login_new(*cl);
    ASSERT_TRUE(cl->exec("BEGIN").ok());
    ZmResult r = cl->exec("UPDATE t SET b = 'changed' WHERE a = 1");
    ASSERT_TRUE(r.ok()) << r.error;
    std::string tid = std::to_string(count("SELECT curr_tid FROM SYS_SESSIONS WHERE session_id = " + id));
    ASSERT_GT(count("SELECT COUNT(*) FROM SYS_LOWNERS WHERE owner_tid = " + tid), 0);
    send_only(*cl, "SELECT COUNT(*) FROM t x, t y, t z WHERE x.a + y.a = z.a - 100000");
    wait_running(id);
    close_and_wait_gone(*cl, id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SYS_LOWNERS WHERE owner_tid = " + tid), 0);
    EXPECT_EQ(s_->rows("SELECT b FROM t WHERE a = 1"), "x;");
    // The row is free: another session changes it at once.
    s_->ok("UPDATE t SET b = 'y' WHERE a = 1");
    EXPECT_EQ(s_->rows("SELECT b FROM t WHERE a = 1"), "y;");
  }
  {
    SCOPED_TRACE("waiting for a row another session holds");
    ZmClient holder;
    ASSERT_TRUE(sql_connect(holder, dir_.path()));
    ASSERT_TRUE(holder.exec("BEGIN").ok());
    ASSERT_TRUE(holder.exec("UPDATE t SET b = 'held' WHERE a = 2").ok());
    auto cl = std::make_unique<ZmClient>();
    std::string id = login_new(*cl);
    send_only(*cl, "UPDATE t SET b = 'waiter' WHERE a = 2");
    ASSERT_TRUE(wait_until([&] { return count("SELECT COUNT(*) FROM SYS_LWAITERS") > 0; }, 60000));
    close_and_wait_gone(*cl, id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SYS_LWAITERS"), 0);
    ASSERT_TRUE(holder.exec("COMMIT").ok());
    EXPECT_EQ(s_->rows("SELECT b FROM t WHERE a = 2"), "held;");
  }
}

// How long a stopped statement may take to go: a DROP SESSION of its
// session returns, and a SIGTERM ends the server (its fixed pause of up to
// 3 s for requests in flight and two checkpoints included). The statements
// run for hours unstopped, so the bounds leave room for a loaded machine
// and the sanitizers; the figures are printed (a DROP SESSION some 20-130
// ms, a SIGTERM 4-5 s on an idle machine).
#ifdef ZAMO_SHORT_SOAKS
constexpr int kDropMs = 20000, kTermMs = 40000;
#else
constexpr int kDropMs = 5000, kTermMs = 15000;
#endif

int64_t ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// DROP SESSION from another session stops the statement the dropped one
// is running: the drop returns at once, the session, its worker and its
// locks are gone, its change is undone and its spill goes back.
TEST_F(SessCancel, DropSession_StopsRunningStatement) {
  struct Case {
    const char *what;
    bool change_first;   // inside a transaction holding a changed row
    const char *sql;
    int64_t spill_mb;
  } cases[] = {
      {"a cross join whose filter rejects every triple", false,
       "SELECT COUNT(*) FROM t x, t y, t z WHERE x.a + y.a = z.a - 100000", 0},
      {"a spilling sort of a cross join, holding a changed row", true,
       "SELECT x.a, y.a, z.a, x.b || y.b FROM t x, t y, t z ORDER BY 4, 1, 2, 3", 48},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZmClient cl;
    std::string id = login_new(cl);
    std::string tid;
    if (c.change_first) {
      ASSERT_TRUE(cl.exec("BEGIN").ok());
      ZmResult r = cl.exec("UPDATE t SET b = 'changed' WHERE a = 1");
      ASSERT_TRUE(r.ok()) << r.error;
      tid = std::to_string(count("SELECT curr_tid FROM SYS_SESSIONS WHERE session_id = " + id));
      ASSERT_GT(count("SELECT COUNT(*) FROM SYS_LOWNERS WHERE owner_tid = " + tid), 0);
    }
    int64_t base = disk_bytes(temp());
    send_only(cl, c.sql);
    wait_running(id);
    if (c.spill_mb)
      ASSERT_TRUE(wait_until([&] { return disk_bytes(temp()) - base >= c.spill_mb * MB; }, 120000));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    ZmResult r = obs().exec("DROP SESSION " + id);
    int64_t ms = ms_since(t0);
    ASSERT_TRUE(r.ok()) << r.error;
    printf("[ %s: DROP SESSION returned after %ld ms ]\n", c.what, (long)ms);
    EXPECT_LE(ms, kDropMs) << trace_tail(dir_.path());
    EXPECT_FALSE(session_listed(id));
    EXPECT_TRUE(wait_until([&] { return !worker_on(id); }, kDropMs));
    if (c.change_first) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM SYS_LOWNERS WHERE owner_tid = " + tid), 0);
      EXPECT_EQ(s_->rows("SELECT b FROM t WHERE a = 1"), "x;");
    }
    expect_temp_still();
  }
  expect_spill_reused("stopped");
}

// A SIGTERM while a session runs a long statement, alone or inside a
// transaction: the shutdown stops the statement instead of waiting for it
// and ends with status 3; after the restart the change is undone and the
// row is free.
TEST_F(SessCancel, Shutdown_StopsRunningStatement) {
  struct Case {
    const char *what;
    bool change_first;
    const char *sql;
  } cases[] = {
      {"a cross join whose filter rejects every triple", false,
       "SELECT COUNT(*) FROM t x, t y, t z WHERE x.a + y.a = z.a - 100000"},
      {"a spilling sort of a cross join, holding a changed row", true,
       "SELECT x.a, y.a, z.a, x.b || y.b FROM t x, t y, t z ORDER BY 4, 1, 2, 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZmClient cl;
    std::string id = login_new(cl);
    if (c.change_first) {
      ASSERT_TRUE(cl.exec("BEGIN").ok());
      ZmResult r = cl.exec("UPDATE t SET b = 'changed' WHERE a = 1");
      ASSERT_TRUE(r.ok()) << r.error;
    }
    send_only(cl, c.sql);
    wait_running(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    obs().close();
    auto t0 = std::chrono::steady_clock::now();
    s_->srv.signal(SIGTERM);
    int status = s_->srv.wait_exit(120000);
    int64_t ms = ms_since(t0);
    printf("[ %s: the server ended %ld ms after SIGTERM ]\n", c.what, (long)ms);
    EXPECT_TRUE(exited_with(status, 3)) << status << "\n" << s_->srv.output();
    EXPECT_LE(ms, kTermMs) << s_->srv.output();
    cl.close();
    s_ = std::make_unique<SqlServer>(dir_.path());
    ASSERT_TRUE(s_->open());
    EXPECT_EQ(s_->rows("SELECT b FROM t WHERE a = 1"), "x;");
    s_->ok("UPDATE t SET b = 'x' WHERE a = 1");
  }
  EXPECT_EQ(count(spill_sort("s", "s")), 262144);
}

// A spill file that cannot grow fails with 974 (code 3069), one that
// cannot have its first chunk with 47 (code 3021).
bool full_error(const ZmResult &r) { return r.code == 3069 || r.code == 3021; }

// The numbered error of a full temporary space, and a server that goes on
// serving. With `small_fits` the failed statement's spill went back, so a
// smaller sort after it succeeds; otherwise (the chunks it freed may lie
// where the disk has no room left) that sort succeeds or fails the same
// clean way.
void expect_full_then_serving(SqlServer &s, const std::string &dir, bool small_fits = true) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ZmResult r = s.c.exec(spill_sort("t", "m"));
    EXPECT_TRUE(full_error(r)) << r.code << " " << r.error << "\n" << trace_tail(dir);
    EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t"), "2048;");
    r = s.c.exec(spill_sort("s", "s"));
    if (small_fits || r.ok())
      EXPECT_EQ(r.ok() && r.rows.size() == 1 ? r.text(0, 0) : r.error, "262144");
    else
      EXPECT_TRUE(full_error(r)) << r.code << " " << r.error;
  }
}

TEST(SessTempFull, SpaceLimit_Error974AndServing) {
  TempDir dir(false);
  fs::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "max_hash_mem = 4;\r\nmax_temp_space_size = 32;\r\n");
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  make_tables(s);
  expect_full_then_serving(s, dir.path());
  // The limit holds: the space stopped at 32 MB, not a growth step past it.
  EXPECT_EQ(fs::file_size(dir.path() + "/XHOME/TEMP/TEMP1.DBF"), (uintmax_t)32 * MB);
  EXPECT_NE(read_file(dir.path() + "/ZMLOG/TRACE.LOG").find("append temp dataspace failed"), std::string::npos);
  EXPECT_TRUE(s.stop());
}

// The file system under TEMP (40 MB, 8 of them the space's first file)
// fills: when the space grows by 4 MB zero-filled steps (a growth that
// does not fit is undone), and when a spill block is written into a
// sparse 256 MB growth (the block is lost: no media error, which would
// stop the server, but error 974 to the statement that reads it back).
TEST(SessTempFull, DiskFull_Error974AndServing) {
  struct Case {
    const char *mode;
    const char *step;
  } cases[] = {{"0", "4"}, {"1", "256"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("data_file_append_mode ") + c.mode);
    TempDir dir(false);
    fs::create_directories(dir.path() + "/SETUP");
    write_file(dir.path() + "/SETUP/zamo.ini", std::string("max_hash_mem = 4;\r\ndata_file_append_mode = ") +
                                                   c.mode + ";\r\ndef_file_step_size = " + c.step + ";\r\n");
    SqlServer s(dir.path());
    ASSERT_TRUE(use_made_home(dir.path()));
    SmallFs small(dir.path() + "/XHOME/TEMP", 40);
    if (!small.ok()) GTEST_SKIP() << "no tmpfs to fill (mount: " << strerror(small.err()) << ")";
    ASSERT_TRUE(s.open());
    make_tables(s);
    expect_full_then_serving(s, dir.path(), c.mode[0] == '0');
    EXPECT_TRUE(s.stop());
  }
}

}  // namespace
