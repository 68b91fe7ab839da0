// Server-level first start: a first start killed at any moment, cut by a
// power cut at any moment, or ended by an error half-way, leaves a data
// home that the next start finishes (the unfinished creation is removed
// and made anew) or opens; the database then stops cleanly and opens again
// without repair, with every initial tablespace registered and the system
// database whole. A file of the creation that the user placed before the
// first start is skipped and never removed nor cut by a recreation.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"

namespace fs = std::filesystem;

namespace {

const std::string USER_DATA2 = "DATA2.DBF placed by the user before the first start";
const char *UNFINISHED = "Unfinished database creation found: creating the database anew";

int32_t open_state(const TempDir &dir) {
  std::string ctl = read_file(dir / "XHOME/CATA/ZAMO.CTL");
  int32_t v = -1;
  if (ctl.size() >= 80) memcpy(&v, ctl.data() + 76, 4);
  return v;
}

// A data home with two data spaces asked for, whose second file the user
// placed already (ServerProc adds its small storage settings).
void prepare(const TempDir &dir) {
  fs::create_directories(dir / "SETUP");
  fs::create_directories(dir / "XHOME/DATA");
  write_file(dir / "SETUP/zamo.ini", "init_data_space_num = 2;\r\n");
  write_file(dir / "XHOME/DATA/DATA2.DBF", USER_DATA2);
}

// How a first start is ended at its moment: SIGKILL, or a power cut of
// the torture node (tests/server/torture/power_cut.h): what no sync made
// durable is dropped, kept or torn, sizes go back to the last synced ones
// and folder entries not synced are undone.
enum class End { kill, power_cut };

// The program a test of `end` runs: the server, or for power cuts the
// torture node without a load, whose file layer cuts the power on SIGUSR2
// and whose every start checks the storage (torture/verify.h: every
// block of every file passes its checksum, no chunk has two owners);
// `seed` draws what its cut drops, keeps or tears. Its settings live in
// the environment while the object lives.
class Program {
 public:
  Program(ServerProc &srv, End end, uint64_t seed = 1) : end_(end) {
    if (end != End::power_cut) return;
    fs::copy_file(TORTURE_NODE_BIN, srv.program(), fs::copy_options::overwrite_existing);
    // The checksum check needs blocks that carry one.
    std::string ini = srv.dir() + "/SETUP/zamo.ini";
    write_file(ini, read_file(ini) + "block_data_crc = true;\r\n");
    unsetenv("ZAMO_TORTURE_ACKS");
    setenv("ZAMO_TORTURE_POWERCUT", "1", 1);
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_SEED", std::to_string(seed).c_str(), 1);
  }
  ~Program() {
    if (end_ != End::power_cut) return;
    unsetenv("ZAMO_TORTURE_POWERCUT");
    unsetenv("ZAMO_TORTURE_THREADS");
    unsetenv("ZAMO_TORTURE_SEED");
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  int signal() const { return end_ == End::kill ? SIGKILL : SIGUSR2; }
  bool node() const { return end_ == End::power_cut; }

 private:
  End end_;
};

// What a whole system database holds: the rows of the catalog's own
// tables, read over SQL by the first user (whose login reads them too).
std::string catalog_counts(const std::string &dir) {
  ZmClient c;
  if (!c.connect(listen_port_of(dir))) return "no connection";
  if (!sysdba_login(c, dir)) return "login refused: " + c.refusal();
  std::string out;
  for (const char *tab : {"SYS_TABLES", "SYS_COLUMNS", "SYS_INDEXES", "SYS_USERS"}) {
    ZmResult r = c.exec(std::string("SELECT COUNT(*) FROM ") + tab);
    out += std::string(tab) + " " + (r.ok() && r.rows.size() == 1 ? r.text(0, 0) : "error " + r.error) + "\n";
  }
  c.close();
  return out;
}

// The data home is whole: it starts (the node's storage checks pass), its
// system database holds what an uninterrupted first start made (`counts`,
// when given), it stops cleanly, starts again without repair, lists every
// initial tablespace, and the user's file is intact.
// Callers wrap it in ASSERT_NO_FATAL_FAILURE: a failed start must end the
// test before it starts another server beside the one still running.
// (The same copy of the program throughout: the copy of a process just
// ended may still be busy for a moment.)
void check_recovered(ServerProc &srv, const Program &prog, const TempDir &dir, const std::string &id,
                     const std::string &counts = "") {
  srv.start({"-child"});
  ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << id << "\n" << srv.output();
  if (prog.node()) {
    ASSERT_TRUE(srv.wait_for("VERIFY DONE")) << id << "\n" << srv.output();
    EXPECT_EQ(srv.output().find("VERIFY FAIL"), std::string::npos) << id << "\n" << srv.output();
  }
  if (!counts.empty()) {
    ASSERT_TRUE(srv.wait_for("Listening at port")) << id << "\n" << srv.output();
    EXPECT_EQ(catalog_counts(dir.path()), counts) << id;
  }
  srv.signal(SIGTERM);
  ASSERT_TRUE(exited_with(srv.wait_exit(), 3)) << id << "\n" << srv.output();
  EXPECT_EQ(open_state(dir), 3) << id;
  std::string ctl = read_file(dir / "XHOME/CATA/ZAMO.CTL");

  srv.start({"-child"});
  ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << id << "\n" << srv.output();
  EXPECT_EQ(srv.output().find("Rollforward repairing"), std::string::npos) << id << "\n" << srv.output();
  EXPECT_EQ(srv.output().find(UNFINISHED), std::string::npos) << id;
  srv.signal(SIGKILL);
  srv.wait_exit();

  for (const char *space : {"LSYS1", "UNDO_SYS", "DATA1", "TEMP1", "UNDO1"})
    EXPECT_NE(ctl.find(space), std::string::npos) << id << ": " << space << " registered";
  EXPECT_EQ(ctl.find("DATA2"), std::string::npos) << id << ": its file existed, the space is skipped";
  EXPECT_EQ(read_file(dir / "XHOME/DATA/DATA2.DBF"), USER_DATA2) << id;
  EXPECT_FALSE(fs::exists(dir / "XHOME/CATA/ZAMO.NEW")) << id << ": creation record gone";
}

void check_recovered(ServerProc &srv, const TempDir &dir, const std::string &id) {
  Program prog(srv, End::kill);
  check_recovered(srv, prog, dir, id);
}

// An uninterrupted first start of `end`'s program: the time from its
// start to "All service started.", in seconds, and what its system
// database holds (catalog_counts).
std::pair<double, std::string> first_start(End end) {
  TempDir dir(false);
  prepare(dir);
  ServerProc srv(dir.path());
  Program prog(srv, end);
  auto t0 = std::chrono::steady_clock::now();
  srv.start({"-child"});
  EXPECT_TRUE(srv.wait_for("All service started.\r\n")) << srv.output();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string counts = srv.wait_for("Listening at port") ? catalog_counts(dir.path()) : "no listener";
  srv.signal(SIGKILL);
  srv.wait_exit();
  return {s, counts};
}

// 24 ends at 24 moments in all; under the sanitizers (soak.h) 2 shards
// of one each, the first and the second half of a start.
// ZAMO_FIRST_START_ROUNDS sets the ends per shard; ZAMO_FIRST_CUT_SEED
// replays the power cuts of a shard (its seed is printed).
const int SHARDS = (int)soak_rounds(8, 2);
const int ROUNDS = (int)env_int("ZAMO_FIRST_START_ROUNDS", soak_rounds(3, 1));

// A first start ended at moments of shard `shard`: the shards share the
// moments out, spread over the measured length of a first start (an end
// after it finished is fine too), so the suite runs them in parallel.
void end_first_starts(End end, int shard) {
  const auto [len, counts] = first_start(end);
  ASSERT_NE(counts.find("SYS_TABLES "), std::string::npos) << counts;
  const uint64_t seed = end == End::power_cut ? soak_seed("ZAMO_FIRST_CUT_SEED") : 0;
  int unfinished = 0;
  long cut_writes = 0;
  for (int r = 0; r < ROUNDS; ++r) {
    const int i = shard + r * SHARDS;
    const double delay = 0.01 + len * 1.1 * (i + 0.5) / (SHARDS * ROUNDS);
    const std::string id = (end == End::kill ? "kill" : "ZAMO_FIRST_CUT_SEED=" + std::to_string(seed) + " power cut") +
                           " after " + std::to_string(delay) + " s (first start " + std::to_string(len) + " s)";
    TempDir dir(false);
    prepare(dir);
    ServerProc srv(dir.path());
    Program prog(srv, end, seed + (uint64_t)r);
    srv.start({"-child"});
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    srv.signal(prog.signal());
    // Ended by the kill or the cut, never by itself (a cut asked for
    // before the node armed it ends the node as SIGUSR2 does by default).
    const int status = srv.wait_exit();
    EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == prog.signal()))
        << id << ": status " << status << "\n" << srv.output();
    if (prog.node()) {
      EXPECT_EQ(srv.output().find("POWER CUT FAILED"), std::string::npos) << id << "\n" << srv.output();
      long files = 0, writes = 0;
      size_t at = srv.output().rfind("POWER CUT ");
      if (at != std::string::npos && sscanf(srv.output().c_str() + at, "POWER CUT %ld %ld", &files, &writes) == 2)
        cut_writes += writes;
    }
    bool cut = fs::exists(dir / "XHOME/CATA/ZAMO.CTL") && open_state(dir) == 0;
    ASSERT_NO_FATAL_FAILURE(check_recovered(srv, prog, dir, id, counts));
    if (cut) {
      std::string events = read_file(dir / "ZMLOG/EVENT.LOG");
      EXPECT_NE(events.find(UNFINISHED), std::string::npos) << id << ": the event says so";
      ++unfinished;
    }
  }
  testing::Test::RecordProperty("unfinished_creations", unfinished);
  if (end == End::power_cut) {
    testing::Test::RecordProperty("seed", std::to_string(seed));
    testing::Test::RecordProperty("unsynced_writes_cut", (int)cut_writes);
  }
}

}  // namespace

// A first start killed at a moment of its own.
class FirstStartKill : public testing::TestWithParam<int> {};

TEST_P(FirstStartKill, NextStartSucceeds) { end_first_starts(End::kill, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Moments, FirstStartKill, testing::Range(0, SHARDS));

// A first start cut by a power cut at a moment of its own.
class FirstStartCut : public testing::TestWithParam<int> {};

TEST_P(FirstStartCut, NextStartSucceeds) { end_first_starts(End::power_cut, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Moments, FirstStartCut, testing::Range(0, SHARDS));

// A creation that fails half-way (a directory it needs cannot be made)
// ends the start with status 1; once the cause is gone the next start
// removes what the failed one made, says so, and creates the database.
TEST(FirstStart, FailedCreation_MadeAnewNextStart) {
  TempDir dir(false);
  prepare(dir);
  write_file(dir / "XHOME/TEMP", "a file where the directory of the temporary spaces goes");
  ServerProc srv(dir.path());
  srv.start({"-child"});
  int status = srv.wait_exit();
  EXPECT_TRUE(exited_with(status, 1)) << status << "\n" << srv.output();
  EXPECT_NE(srv.output().find("Storage start failed"), std::string::npos) << srv.output();
  EXPECT_EQ(open_state(dir), 0) << "the database was never complete";
  EXPECT_TRUE(fs::exists(dir / "XHOME/DATA/DATA1.DBF")) << "made before the failure";
  fs::remove(dir / "XHOME/TEMP");

  srv.start({"-child"});
  ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << srv.output();
  // The commit-clock log, both redo files, GSYS1, LSYS1, UNDO_SYS, DATA1.
  EXPECT_NE(srv.output().find(std::string(UNFINISHED) + " (files removed: 7).\r\n"), std::string::npos)
      << srv.output();
  EXPECT_LT(srv.output().find(UNFINISHED), srv.output().find("All service started."));
  std::string events = read_file(dir / "ZMLOG/EVENT.LOG");
  EXPECT_NE(events.find(std::string(UNFINISHED) + " (files removed: 7)."), std::string::npos) << events;
  srv.signal(SIGKILL);
  srv.wait_exit();
  ASSERT_NO_FATAL_FAILURE(check_recovered(srv, dir, "after a failed creation"));
}

// A data home whose control file says it was opened is never taken for an
// unfinished creation, whatever record lies beside it.
TEST(FirstStart, OpenedDatabase_NeverCreatedAnew) {
  TempDir dir(false);
  prepare(dir);
  ServerProc srv(dir.path());
  ASSERT_NO_FATAL_FAILURE(check_recovered(srv, dir, "first"));
  std::string data1 = read_file(dir / "XHOME/DATA/DATA1.DBF");
  // A record as a crash right after the database was first saved as
  // opened leaves it: one entry (length, path, FNV-1a check) naming a file
  // of the database.
  std::string path = "./XHOME/DATA/DATA1.DBF";
  uint32_t n = (uint32_t)path.size(), check = 2166136261u;
  for (unsigned char c : path) check = (check ^ c) * 16777619u;
  write_file(dir / "XHOME/CATA/ZAMO.NEW",
             std::string((const char *)&n, 4) + path + std::string((const char *)&check, 4));
  srv.start({"-child"});
  ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << srv.output();
  EXPECT_EQ(srv.output().find(UNFINISHED), std::string::npos) << srv.output();
  srv.signal(SIGKILL);
  srv.wait_exit();
  EXPECT_FALSE(fs::exists(dir / "XHOME/CATA/ZAMO.NEW"));
  EXPECT_EQ(fs::file_size(dir / "XHOME/DATA/DATA1.DBF"), data1.size());
}
