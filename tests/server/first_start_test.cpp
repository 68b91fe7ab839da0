// Server-level first start: a first start killed at any moment, or ended by
// an error half-way, leaves a data home that the next start finishes (the
// unfinished creation is removed and made anew); the database then stops
// cleanly and opens again without repair, with every initial tablespace
// registered. A file of the creation that the user placed before the first
// start is skipped and never removed nor cut by a recreation.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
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

// The data home is whole: it starts, stops cleanly, starts again without
// repair, lists every initial tablespace, and the user's file is intact.
// Callers wrap it in ASSERT_NO_FATAL_FAILURE: a failed start must end the
// test before it starts another server beside the one still running.
// (The same copy of the program throughout: the copy of a process just
// ended may still be busy for a moment.)
void check_recovered(ServerProc &srv, const TempDir &dir, const std::string &id) {
  srv.start({"-child"});
  ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << id << "\n" << srv.output();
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

// Time from the start of an uninterrupted first start to "All service
// started.", in seconds.
double first_start_seconds() {
  TempDir dir(false);
  prepare(dir);
  ServerProc srv(dir.path());
  auto t0 = std::chrono::steady_clock::now();
  srv.start({"-child"});
  EXPECT_TRUE(srv.wait_for("All service started.\r\n")) << srv.output();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  srv.signal(SIGKILL);
  srv.wait_exit();
  return s;
}

// 24 kills at 24 moments in all; under the sanitizers (soak.h) 2 shards
// of one kill each, the first and the second half of a start.
// ZAMO_FIRST_START_ROUNDS sets the kills per shard.
const int SHARDS = (int)soak_rounds(8, 2);
const int ROUNDS = (int)env_int("ZAMO_FIRST_START_ROUNDS", soak_rounds(3, 1));

}  // namespace

// A first start killed at a moment of its own: the shards share the kill
// moments out, spread over the measured length of a first start (a kill
// after it finished is fine too), so the suite runs them in parallel.
class FirstStartKill : public testing::TestWithParam<int> {};

TEST_P(FirstStartKill, NextStartSucceeds) {
  const int shard = GetParam();
  const double len = first_start_seconds();
  int unfinished = 0;
  for (int r = 0; r < ROUNDS; ++r) {
    const int i = shard + r * SHARDS;
    const double delay = 0.01 + len * 1.1 * (i + 0.5) / (SHARDS * ROUNDS);
    const std::string id = "kill after " + std::to_string(delay) + " s (first start " + std::to_string(len) + " s)";
    TempDir dir(false);
    prepare(dir);
    ServerProc srv(dir.path());
    srv.start({"-child"});
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    srv.signal(SIGKILL);
    srv.wait_exit();
    bool cut = fs::exists(dir / "XHOME/CATA/ZAMO.CTL") && open_state(dir) == 0;
    ASSERT_NO_FATAL_FAILURE(check_recovered(srv, dir, id));
    if (cut) {
      std::string events = read_file(dir / "ZMLOG/EVENT.LOG");
      EXPECT_NE(events.find(UNFINISHED), std::string::npos) << id << ": the event says so";
      ++unfinished;
    }
  }
  RecordProperty("unfinished_creations", unfinished);
}

INSTANTIATE_TEST_SUITE_P(Moments, FirstStartKill, testing::Range(0, SHARDS));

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
