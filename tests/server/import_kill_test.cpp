// SIGKILL during a numbered stream import: round after round a client
// resumes import number 11 into an indexed table from the position the
// server gives back, and the server is killed at a random moment. After
// each restart the table holds exactly the first IMPORT_POS lines of the
// stream (no partial row, no duplicate: count, extremes and distinct keys
// agree with the position), and an index path answers as a scan does.
// A last import completes the stream. Ordinary inserts committed beside a
// killed import all come back after the restart.
//
// ZAMO_IMPORT_KILL_ROUNDS sets the rounds (default 3; 2 in the sanitizer
// builds), ZAMO_IMPORT_KILL_WINDOW_MS the span the kill falls in after the
// cut import starts (default 1000), ZAMO_IMPORT_KILL_SEED replays a run.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace import_kill_test {

constexpr int kTotal = 400000;
constexpr int kPart = 5000;
// Long enough for the write-back to write blocks of the cut import.
const int kKillWindowMs = (int)env_int("ZAMO_IMPORT_KILL_WINDOW_MS", 1000);
constexpr int64_t kNo = 11;
const char kImport[] = "IMPORT TABLE ik FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','";

std::string line_of(int k) { return std::to_string(k) + ",v" + std::to_string(k % 1013); }

class ImportKill : public SqlKillNode {
 public:
  using SqlKillNode::SqlKillNode;

  // The recorded position, and the table checked against it.
  int64_t check_prefix() {
    ZmResult r = c_->exec("SELECT IMPORT_POS FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 11");
    EXPECT_TRUE(r.ok()) << r.error;
    int64_t pos = r.ok() && !r.rows.empty() ? atoll(r.text(0, 0).c_str()) : 0;
    ZmResult t = c_->exec("SELECT /*+ FULL(ik) */ COUNT(*), COUNT(DISTINCT a), MIN(a), MAX(a) FROM ik");
    EXPECT_TRUE(t.ok()) << t.error;
    if (!t.ok()) return pos;
    EXPECT_EQ(t.text(0, 0), std::to_string(pos)) << "rows against the recorded position";
    EXPECT_EQ(t.text(0, 1), std::to_string(pos)) << "no line twice";
    if (pos > 0) {
      EXPECT_EQ(t.text(0, 2), "0");
      EXPECT_EQ(t.text(0, 3), std::to_string(pos - 1)) << "a prefix of the stream";
    }
    ZmResult x = c_->exec("SELECT /*+ INDEX(ik ik_a) */ COUNT(*) FROM ik WHERE a >= 0");
    EXPECT_TRUE(x.ok()) << x.error;
    if (x.ok()) {
      EXPECT_EQ(x.text(0, 0), t.text(0, 0)) << "the index path answers as the scan";
    }
    return pos;
  }
};

TEST(ImportKillTest, KilledStreamImport_LeavesAPrefixTheResumeAgreesWith) {
  TempDir dir(false);
  std::filesystem::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "enable_stream_import = TRUE;\r\n");
  ImportKill node(dir.path());
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.client().exec("CREATE TABLE ik (a INTEGER, b VARCHAR(20))").ok());
  ASSERT_TRUE(node.client().exec("CREATE INDEX ik_a ON ik (a)").ok());
  std::mt19937_64 rng(soak_seed("ZAMO_IMPORT_KILL_SEED"));
  int64_t rounds = env_int("ZAMO_IMPORT_KILL_ROUNDS", soak_rounds(3, 2));
  int64_t pos = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A part that completes, so that the position moves on, then the
    // rest, cut by the kill.
    std::vector<std::string> part;
    for (int k = (int)pos; k < (int)pos + kPart; ++k) part.push_back(line_of(k));
    ZmStream done = node.client().stream_import(kImport, kNo, part);
    ASSERT_TRUE(done.result.ok()) << done.result.error;
    ASSERT_EQ(done.position, pos);
    pos += kPart;
    std::vector<std::string> lines;
    for (int k = (int)pos; k < kTotal; ++k) lines.push_back(line_of(k));
    std::thread feeder([&] {
      ZmClient c;
      if (!c.connect(listen_port_of(dir.path())) || !sysdba_login(c, dir.path())) return;
      c.stream_import(kImport, kNo, lines);
    });
    node.kill_after(200 + (int)(rng() % kKillWindowMs));
    feeder.join();
    ASSERT_TRUE(node.start());
    int64_t now = node.check_prefix();
    EXPECT_GE(now, pos);
    pos = now;
    if (testing::Test::HasFailure()) return;
  }
  std::vector<std::string> rest;
  for (int k = (int)pos; k < kTotal; ++k) rest.push_back(line_of(k));
  ZmStream st = node.client().stream_import(kImport, kNo, rest);
  ASSERT_TRUE(st.result.ok()) << st.result.error;
  EXPECT_EQ(st.position, pos);
  EXPECT_EQ(node.check_prefix(), kTotal);
}

// Inserts committed while an import writes an indexed table, then SIGKILL
// before the import's checkpoint: the imported rows carry no redo and are lost
// with the unwritten blocks, so an insert placed behind them in one block
// could not be replayed at its position. Every acknowledged insert must
// come back (the one in flight may or may not).
TEST(ImportKillTest, InsertsBesideAKilledImport_EveryCommittedOneComesBack) {
  TempDir dir(false);
  std::filesystem::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "enable_stream_import = TRUE;\r\n");
  ImportKill node(dir.path());
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.client().exec("CREATE TABLE ik (a INTEGER, b VARCHAR(20))").ok());
  ASSERT_TRUE(node.client().exec("CREATE INDEX ik_a ON ik (a)").ok());
  std::mt19937_64 rng(soak_seed("ZAMO_IMPORT_KILL_SEED"));
  std::vector<std::string> lines;
  for (int k = 0; k < kTotal; ++k) lines.push_back(line_of(k));
  std::atomic<int> acked{0};
  std::atomic<bool> started{false};
  std::thread feeder([&] {
    ZmClient c;
    if (!c.connect(listen_port_of(dir.path())) || !sysdba_login(c, dir.path())) return;
    started = true;
    c.stream_import(kImport, kNo, lines);
  });
  std::thread inserter([&] {
    ZmClient c;
    if (!c.connect(listen_port_of(dir.path())) || !sysdba_login(c, dir.path())) return;
    while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 1;; ++i) {
      if (!c.exec("INSERT INTO ik VALUES (" + std::to_string(-i) + ", 'kept')").ok()) return;
      acked = i;
    }
  });
  node.kill_after(300 + (int)(rng() % kKillWindowMs));
  feeder.join();
  inserter.join();
  ASSERT_TRUE(node.start());
  const int n = acked.load();
  ZmResult t = node.client().exec("SELECT /*+ FULL(ik) */ COUNT(*), COUNT(DISTINCT a), MIN(a) FROM ik WHERE a < 0");
  ASSERT_TRUE(t.ok()) << t.error;
  const int got = atoi(t.text(0, 0).c_str());
  EXPECT_GE(got, n) << "an acknowledged insert lost";
  EXPECT_LE(got, n + 1);
  EXPECT_EQ(t.text(0, 1), t.text(0, 0)) << "no insert twice";
  if (got > 0) {
    EXPECT_EQ(t.text(0, 2), std::to_string(-got));
  }
  EXPECT_GT(n, 0) << "no insert ran beside the import";
  // The import took the index aside, so the inserts did not reach it: it
  // either answers as the scan or is not valid and left unused.
  const char kByIndex[] = "SELECT /*+ INDEX(ik ik_a) */ COUNT(*) FROM ik WHERE a < 0";
  ZmResult x = node.client().exec(kByIndex);
  ASSERT_TRUE(x.ok()) << x.error;
  EXPECT_EQ(x.text(0, 0), t.text(0, 0)) << "the index path answers as the scan";
  ZmResult v = node.client().exec("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'IK_A' AND VALID = FALSE");
  ASSERT_TRUE(v.ok() && v.rows.size() == 1) << v.error;
  ZmResult e = node.client().exec(std::string("EXPLAIN ") + kByIndex);
  ASSERT_TRUE(e.ok()) << e.error;
  std::string plan;
  for (size_t r = 0; r < e.rows.size(); ++r) plan += e.text(r, 0) + "\n";
  if (v.text(0, 0) == "1") {
    EXPECT_EQ(plan.find("index=IK_A"), std::string::npos) << "a not valid index planned:\n" << plan;
  }
}

}  // namespace import_kill_test
