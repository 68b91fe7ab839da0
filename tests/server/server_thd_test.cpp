// Server-level tests of the thread manager: the threads a started server
// runs (boot, clock, task workers, system maintenance, task check) follow
// the settings, and SIGTERM stops them through the shutdown sequence.
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "runtime/tsan_annot.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace fs = std::filesystem;

namespace {


// ThreadSanitizer runs a background thread of its own in the server.
#ifdef ZM_TSAN
constexpr int SANITIZER_THREADS = 1;
#else
constexpr int SANITIZER_THREADS = 0;
#endif

int thread_count(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace

TEST(ServerThreads, Start_ThreadsFollowSettingsAndStopOnSigterm) {
  struct Case {
    const char *id;
    const char *ini;   // settings besides the network time-out
    int workers;
  } cases[] = {
      {"defaults: task_thd_num raised to 16", "", 16},
      {"task_thd_num 20", "task_thd_num = 20\r\n", 20},
  };
  for (const Case &c : cases) {
    TempDir dir(false);
    // A network time-out far above the stop's own length, so a stop that
    // waited for it could not pass below.
    fs::create_directories(dir / "SETUP");
    write_file(dir / "SETUP/zamo.ini", std::string(c.ini) + "nio_timeout = 600\r\n");
    ServerProc srv(dir.path());
    srv.start({"-child"});
    ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << c.id << srv.output();
    // Boot thread, clock, the workers, system maintenance, task check,
    // the buffer pool's memory, age and (asynchronous writes) single
    // write-back thread, the redo writer, the commit-clock log's two
    // threads, the two pseudo-clock and the two checkpoint threads, the
    // temporary-file pool's and the undo release threads, the global-lock
    // service thread (it serves until the process ends), the deadlock-check
    // thread, the TCP listener and its receive thread, and the
    // remote-transaction lines (rtran_thd_num, 8; they serve until the
    // process ends, as on a node of a cluster), the job scheduler (stopped
    // first at shutdown, it stays until the process ends), the
    // statistics thread (it waits for analysis requests until the process
    // ends) and the modify log's message thread and writers (one per
    // partition, 8 by default; they too serve until the process ends), and
    // the store maintenance thread (the copies' repair and migration
    // passes; it ends when shutdown begins).
    int expect = 4 + c.workers + 3 + 7 + 2 + 1 + 1 + 2 + 8 + 1 + 1 + 1 + 8 + 1 + SANITIZER_THREADS;
    EXPECT_TRUE(wait_until([&] { return thread_count(srv.pid()) == expect; }))
        << c.id << ": " << thread_count(srv.pid()) << " threads, expected " << expect;

    // A request still being received when the stop begins keeps its task
    // running through the stop's pause for requests (3 s): the window in
    // which the threads below are counted. The stop then closes the
    // session without waiting for the rest of the request.
    ZmClient client;
    ASSERT_TRUE(srv.wait_for("Listening at port")) << c.id << srv.output();
    sql_login(client, dir.path());
    const std::string part = "?" + std::string("\0\0\0\x40", 4) + "SELECT";
    ASSERT_EQ(write(client.fd(), part.data(), part.size()), (ssize_t)part.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    srv.signal(SIGTERM);
    ASSERT_TRUE(srv.wait_for("Closing net ...")) << c.id << srv.output();
    // The clock, pseudo-clock, checkpoint, deadlock-check, listener,
    // receive and store maintenance threads end as soon as shutdown begins;
    // the others stay until the process ends.
    EXPECT_TRUE(wait_until([&] { return thread_count(srv.pid()) == expect - 9; }, 2500))
        << c.id << ": " << thread_count(srv.pid());
    int status = srv.wait_exit(120000);
    EXPECT_TRUE(exited_with(status, 3)) << c.id << " status " << status;
    client.close();
    size_t wait = srv.output().find("Waiting tasks finish...done.\r\n");
    EXPECT_NE(wait, std::string::npos) << srv.output();
    EXPECT_LT(wait, srv.output().find("Closing storages ...done.\r\n"));
  }
}

// The system maintenance thread prints the transport's changed counters
// every third round of about a second, and only while DEBUG_PRINT is on.
// A fresh one-node server has its message pools made, so the first
// printing round after the switch reports their sizes.
TEST(ServerThreads, SystemMaint_PrintsTransportCountersOnlyWithDebugPrint) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  // Four rounds hold at least one printing round.
  EXPECT_FALSE(s.srv.wait_for("lmsg_buff_max:", 4000)) << s.srv.output();
  size_t from = s.srv.output().size();
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "SET DEBUG_PRINT ON"));
  EXPECT_TRUE(s.srv.wait_for("lmsg_buff_max:", SERVER_WAIT_MS, from)) << s.srv.output();
  EXPECT_TRUE(s.srv.wait_for("smsg_buff_max:", SERVER_WAIT_MS, from)) << s.srv.output();
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "SET DEBUG_PRINT OFF"));
  EXPECT_TRUE(stop_clean(s.srv));
}
