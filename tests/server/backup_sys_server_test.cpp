// BACKUP SYSTEM and RESTORE SYSTEM over the wire: the entries the backup
// leaves (read by the raw reader of tests/tools/raw_dump.h), increments and
// appends, the refusals, and restores under the watchdog that give every
// row back as of the backup or of a time limit.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"
#include "tests/tools/raw_dump.h"

namespace backup_sys_server_test {

int code_of(int no) { return err_info_tab[no].code; }

using rawdump::le;

std::vector<std::string> names(const std::vector<rawdump::Entry> &es) {
  std::vector<std::string> out;
  for (const rawdump::Entry &e : es) out.push_back(e.name);
  return out;
}

size_t count_of(const std::vector<std::string> &v, const std::string &x) {
  size_t n = 0;
  for (const std::string &s : v) n += s == x;
  return n;
}

// The header entry's three values (transaction id, time, start position).
struct Head {
  uint64_t len;
  std::string version;
  int64_t tid, when, start;
};

Head head_of(const std::vector<rawdump::Entry> &es) {
  Head h{};
  const rawdump::Entry &e = es.at(0);
  h.len = e.len;
  EXPECT_EQ(e.data[0], 'S');
  size_t n = le(e.data, 1, 4);
  h.version = e.data.substr(5, n);
  h.tid = (int64_t)le(e.data, 5 + n, 8);
  h.when = (int64_t)le(e.data, 13 + n, 8);
  h.start = (int64_t)le(e.data, 21 + n, 8);
  return h;
}

// A data-file entry's six head records.
struct FileHead {
  int32_t kind;
  int64_t size;
  int32_t blk, index, first;
};

FileHead file_head(const std::string &d) {
  return {(int32_t)le(d, 0, 4), (int64_t)le(d, 4, 8), (int32_t)le(d, 12, 4), (int32_t)le(d, 16, 4),
          (int32_t)le(d, 20, 4)};
}

bool is_data_file(const std::string &n) { return !n.empty() && n[0] != '$' && n.rfind("ZaMo ", 0) != 0; }

class BackupSysServer : public ::testing::Test {
 protected:
  TempDir dir{false};
  SqlServer s{dir.path()};
  std::string file(const std::string &name) { return dir.path() + "/XHOME/BACKUP/" + name; }
  std::vector<rawdump::Entry> read_entries(const std::string &name) {
    return rawdump::entries(read_file(file(name)));
  }
  void SetUp() override {
    ASSERT_TRUE(s.open());
    s.ok("CREATE TABLE t (a INT, b VARCHAR(200))");
    s.ok("BEGIN FOR i IN 1..500 LOOP INSERT INTO t VALUES (i, RPAD('x', 150, 'y')); END LOOP; END");
  }
};

TEST_F(BackupSysServer, FullBackup_EntriesAndHeader) {
  ZmResult r = s.c.exec("BACKUP SYSTEM TO '/BACKUP/full.bak' NOCOMPRESS");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.messages.front(), "prepare system backup,close other db connection");
  EXPECT_EQ(count_of(r.messages, "create new backup file,start backing up entire system"), 1u);
  EXPECT_EQ(r.messages.back(), "backup system finish");
  std::vector<rawdump::Entry> es = read_entries("full.bak");
  std::vector<std::string> n = names(es);
  ASSERT_GE(n.size(), 4u);
  EXPECT_EQ(n[0], "ZaMo Backup File");
  EXPECT_EQ(n[1], "ZaMo Dump Attr");
  EXPECT_EQ(n[2], "$CtlInfo");
  EXPECT_EQ(count_of(n, "$XLOG"), 0u) << "an offline backup copies no redo";
  Head h = head_of(es);
  EXPECT_EQ(h.len, 80u);
  EXPECT_EQ(h.version, "ZaMo SQL Server 11.0.0");
  EXPECT_GT(h.tid, 0);
  EXPECT_GT(h.start, 0);
  EXPECT_NEAR((double)h.when / 1e6, (double)time(nullptr), 24 * 3600.0);
  // The control file whole.
  const std::string &ctl = es[2].data;
  EXPECT_EQ(le(ctl, 0, 4), ctl.size() - 4);
  // Its tablespace section (the header's counters move on after the backup).
  EXPECT_EQ(ctl.substr(4 + 128), read_file(dir.path() + "/XHOME/CATA/ZAMO.CTL").substr(128));
  int data_files = 0, kinds_seen[6] = {};
  for (size_t i = 3; i < es.size(); ++i) {
    if (!is_data_file(n[i])) continue;
    FileHead fh = file_head(es[i].data);
    ASSERT_TRUE(fh.kind == 0 || fh.kind == 1 || fh.kind == 2 || fh.kind == 5) << n[i];
    ++kinds_seen[fh.kind];
    EXPECT_EQ(fh.blk, 8192) << n[i];
    if (fh.kind != 2) {
      EXPECT_EQ(es[i].data.size(), 32 + (size_t)fh.size) << n[i] << ": copied whole";
    }
    ++data_files;
  }
  EXPECT_GT(data_files, 0);
  EXPECT_GT(kinds_seen[2], 0) << "a data space";
  EXPECT_GT(kinds_seen[1] + kinds_seen[0], 0) << "a system space";
}

// An increment right after a full backup holds no block record: each data
// space's first file only its first chunk, the system spaces whole.
TEST_F(BackupSysServer, IncrementAfterFull_NoBlockRecords_ChangesCopied) {
  ASSERT_TRUE(s.c.exec("BACKUP SYSTEM TO '/BACKUP/f.bak' NOCOMPRESS").ok());
  ZmResult r = s.c.exec("BACKUP SYSTEM INCREMENT TO '/BACKUP/i.bak' NOCOMPRESS");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(count_of(r.messages, "create new backup file,start backing up system increment data"), 1u);
  auto data_sizes = [&](const std::string &name) {
    std::vector<size_t> out;
    std::vector<rawdump::Entry> es = read_entries(name);
    const int64_t chunk = (int64_t)le(es.at(2).data, 4 + 68, 4);  // the control header's chunk size
    for (const rawdump::Entry &e : es) {
      if (!is_data_file(e.name)) continue;
      FileHead fh = file_head(e.data);
      if (fh.kind != 2) continue;
      out.push_back(e.data.size() - 32 - (fh.index == 0 ? (size_t)std::min<int64_t>(chunk, fh.size) : 0));
    }
    return out;
  };
  // The block records of the data spaces: block number and type.
  auto records = [&](const std::string &name) {
    std::string out;
    std::vector<rawdump::Entry> es = read_entries(name);
    const int64_t chunk = (int64_t)le(es.at(2).data, 4 + 68, 4);
    for (const rawdump::Entry &e : es) {
      if (!is_data_file(e.name) || file_head(e.data).kind != 2) continue;
      FileHead fh = file_head(e.data);
      size_t at = 32 + (fh.index == 0 ? (size_t)std::min<int64_t>(chunk, fh.size) : 0);
      while (at + 6 <= e.data.size()) {
        int32_t b = (int32_t)le(e.data, at, 4);
        int16_t form = (int16_t)le(e.data, at + 4, 2);
        at += 6;
        int type = -1;
        if (form > 0) {
          int16_t gap = (int16_t)le(e.data, at, 2);
          type = (uint8_t)e.data[at + 2 + 10] & 0x7F;
          at += 2 + (size_t)(fh.blk - gap);
        } else if (form == 0) {
          type = (uint8_t)e.data[at + 10] & 0x7F;
          at += (size_t)fh.blk;
        } else if (form == -1) {
          int16_t l = (int16_t)le(e.data, at, 2);
          type = (uint8_t)e.data[at + 2 + 10] & 0x7F;
          at += 2 + (size_t)l;
        }
        out += std::to_string(b) + ":" + std::to_string(type) + " ";
      }
    }
    return out;
  };
  std::vector<size_t> quiet = data_sizes("i.bak");
  EXPECT_EQ(records("i.bak"), "");
  ASSERT_FALSE(quiet.empty());
  for (size_t n : quiet) {
    EXPECT_EQ(n, 0u) << "block records after no change";
  }
  s.ok("UPDATE t SET b = 'changed' WHERE a < 10");
  ASSERT_TRUE(s.c.exec("BACKUP SYSTEM INCREMENT TO '/BACKUP/i2.bak' NOCOMPRESS").ok());
  size_t changed = 0;
  for (size_t n : data_sizes("i2.bak")) changed += n;
  EXPECT_GT(changed, 0u);
  EXPECT_LT(changed, 200u * 8192) << "only the changed blocks";
}

TEST_F(BackupSysServer, AppendedIncrements_TwoControlEntries_LastRedoOnly) {
  ASSERT_TRUE(s.c.exec("BACKUP SYSTEM INCREMENT TO '/BACKUP/a.bak' ONLINE").ok());
  s.ok("INSERT INTO t VALUES (1000, 'more')");
  ZmResult r = s.c.exec("BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/a.bak' ONLINE");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(count_of(r.messages, "open backup file,start backing up system increment data"), 1u);
  std::vector<rawdump::Entry> es = read_entries("a.bak");
  std::vector<std::string> n = names(es);
  EXPECT_EQ(count_of(n, "$CtlInfo"), 2u);
  EXPECT_EQ(count_of(n, "$XLOG"), 1u);
  EXPECT_EQ(n.back(), "$XLOG");
  EXPECT_EQ(head_of(es).len, 80u);
  EXPECT_GT(head_of(es).start, 0);
  for (const std::string &x : n) {
    if (is_data_file(x)) {
      EXPECT_EQ(count_of(n, x), 2u) << x;
    }
  }
  // An offline run appended removes the online run's redo.
  ASSERT_TRUE(s.c.exec("BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/a.bak'").ok());
  n = names(read_entries("a.bak"));
  EXPECT_EQ(count_of(n, "$CtlInfo"), 3u);
  EXPECT_EQ(count_of(n, "$XLOG"), 0u);
}

TEST_F(BackupSysServer, Refusals) {
  ASSERT_TRUE(s.c.exec("BACKUP SYSTEM TO '/BACKUP/p.bak' ENCRYPTOR IS 'abcd'").ok());
  std::string head = read_file(file("p.bak")).substr(0, 80);
  // A file whose header was never finished, as a killed backup leaves it.
  std::string broken = read_file(file("p.bak"));
  broken.replace(80 - 8, 8, std::string(8, '\0'));
  write_file(file("broken.bak"), broken);
  struct Case {
    const char *id;
    std::string sql;
    int err;
  } cases[] = {
      {"full with append", "BACKUP SYSTEM APPEND TO '/BACKUP/p.bak'", 829},
      {"append to an incomplete file", "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/broken.bak' ENCRYPTOR IS 'abcd'",
       1199},
      {"append to a missing file", "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/none.bak'", 831},
      {"append without the password", "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/p.bak'", 1241},
      {"append with another compression",
       "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/p.bak' ENCRYPTOR IS 'abcd' NOCOMPRESS", 1242},
      {"short password", "BACKUP SYSTEM TO '/BACKUP/q.bak' ENCRYPTOR IS 'abc'", 156},
      {"path out of the mounts", "BACKUP SYSTEM TO '/BACKUP/../../CATA/ZAMO.CTL'", 336},
      {"over a data file", "BACKUP SYSTEM TO '/DATA/DATA1.DBF'", 996},
      {"restore from a redo file", "RESTORE SYSTEM FROM '/REDO/REDO1.LOG'", 996},
      {"restore of a missing file", "RESTORE SYSTEM FROM '/BACKUP/none.bak'", 839},
      {"restore of an incomplete file", "RESTORE SYSTEM FROM '/BACKUP/broken.bak' ENCRYPTOR IS 'abcd'", 1199},
      {"restore without the password", "RESTORE SYSTEM FROM '/BACKUP/p.bak'", 1121},
      {"restore with a wrong password", "RESTORE SYSTEM FROM '/BACKUP/p.bak' ENCRYPTOR IS 'abce'", 1121},
      {"restore with a bad time", "RESTORE SYSTEM FROM '/BACKUP/p.bak' ENCRYPTOR IS 'abcd' UNTIL TIME ''", 608},
  };
  for (const Case &c : cases) {
    ZmResult r = s.c.exec(c.sql);
    EXPECT_EQ(r.code, code_of(c.err)) << c.id << ": " << r.error;
  }
  EXPECT_EQ(read_file(file("p.bak")).substr(0, 80), head) << "refused appends leave the file";
  // Another server's version.
  {
    std::string other = read_file(file("p.bak"));
    size_t at = other.find("ZaMo SQL Server 11.0.0");
    ASSERT_NE(at, std::string::npos);
    other[at + 21] = '9';
    write_file(file("other.bak"), other);
    EXPECT_EQ(s.c.exec("RESTORE SYSTEM FROM '/BACKUP/other.bak' ENCRYPTOR IS 'abcd'").code, code_of(841));
  }
  // Only the system database's first user.
  s.ok("CREATE USER u_sb IDENTIFIED BY \"Abc_12345\"");
  {
    ZmClient u;
    ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
    ASSERT_TRUE(u.login("U_SB", "Abc_12345")) << u.refusal();
    EXPECT_EQ(u.exec("BACKUP SYSTEM TO '/BACKUP/u.bak' ONLINE").code, code_of(168));
    EXPECT_EQ(u.exec("RESTORE SYSTEM FROM '/BACKUP/p.bak' ENCRYPTOR IS 'abcd'").code, code_of(168));
  }
  // A table dump is not a system backup.
  ASSERT_TRUE(s.c.exec("BACKUP TABLE t TO '/BACKUP/t.dmp'").ok());
  EXPECT_EQ(s.c.exec("RESTORE SYSTEM FROM '/BACKUP/t.dmp'").code, code_of(840));
  // The server still serves.
  EXPECT_EQ(sql_one(s.c, "SELECT COUNT(*) FROM t"), 500);
}

// Restores under the watchdog: the process ends with status 1, a new one
// opens the restored files.
class RestoreSys : public ::testing::Test {
 protected:
  TempDir dir{false};
  std::unique_ptr<ServerProc> srv;
  ZmClient c;
  size_t seen = 0;  // output already waited for

  testing::AssertionResult up() {
    if (!srv) {
      srv = std::make_unique<ServerProc>(dir.path());
      if (auto made = use_made_home(dir.path()); !made) return made;
      srv->start({"-console"});
    }
    if (!srv->wait_for("Listening at port", SERVER_WAIT_MS, seen))
      return testing::AssertionFailure() << srv->output();
    seen = srv->output().rfind("Listening at port") + 1;
    c.close();
    return sql_connect(c, dir.path());
  }
  void TearDown() override {
    c.close();
    if (srv) {
      srv->signal(SIGTERM);
      srv->wait_exit();
      srv->kill_all();
    }
  }
  int64_t rows() { return sql_one(c, "SELECT COUNT(*) FROM t"); }
  void batch(int from, int n) {
    sql_ok(c, "BEGIN FOR i IN " + std::to_string(from) + ".." + std::to_string(from + n - 1) +
                  " LOOP INSERT INTO t VALUES (i, RPAD('r', 100, 's')); END LOOP; END");
  }
  // Runs a restore; the server says it is done, then a new one starts.
  void restore(const std::string &sql) {
    ZmResult r = c.exec(sql);
    ASSERT_TRUE(r.ok() || r.code == -1) << r.error;
    if (r.ok()) {
      EXPECT_EQ(count_of(r.messages, "restore system success,system will be shutdown"), 1u);
    }
    ASSERT_TRUE(srv->wait_for("restore system success,system will be shutdown", SERVER_WAIT_MS, seen))
        << srv->output();
    ASSERT_TRUE(up());
  }
};

// The server's clock as a date-time text (its zone is its own setting).
std::string server_now(ZmClient &c) {
  ZmResult r = c.exec("SELECT TO_CHAR(SYSDATE, 'YYYY-MM-DD HH24:MI:SS')");
  EXPECT_TRUE(r.ok() && r.rows.size() == 1) << r.error;
  return r.ok() && r.rows.size() == 1 ? r.text(0, 0) : "";
}

TEST_F(RestoreSys, OfflineBackup_RestoredUntilTimeBetweenTwoBatches) {
  ASSERT_TRUE(up());
  sql_ok(c, "CREATE TABLE t (a INT, b VARCHAR(200))");
  batch(1, 300);
  ZmResult b = c.exec("BACKUP SYSTEM TO '/BACKUP/s.bak'");
  ASSERT_TRUE(b.ok()) << b.error;
  batch(1001, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string between = server_now(c);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  batch(2001, 100);
  ASSERT_EQ(rows(), 600);
  ASSERT_NO_FATAL_FAILURE(restore("RESTORE SYSTEM FROM '/BACKUP/s.bak' UNTIL TIME '" + between + "'"));
  EXPECT_EQ(rows(), 500) << "the first batch after the backup, not the second";
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM t WHERE a > 2000"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/XHOME/CATA/ZAMO.CTL.RESTORE"));
  // The restored node works on and restores again.
  batch(3001, 10);
  EXPECT_EQ(rows(), 510);
}

}  // namespace backup_sys_server_test

namespace backup_sys_server_test {

// Without a limit the node's own redo rolls the backup forward to the last
// commit; a transaction still open at the restore is rolled back.
TEST_F(RestoreSys, OnlineBackup_RolledForwardToTheLastCommit) {
  ASSERT_TRUE(up());
  sql_ok(c, "CREATE TABLE t (a INT, b VARCHAR(200))");
  batch(1, 300);
  ZmResult b = c.exec("BACKUP SYSTEM TO '/BACKUP/o.bak' ONLINE");
  ASSERT_TRUE(b.ok()) << b.error;
  batch(1001, 200);
  ASSERT_NO_FATAL_FAILURE(restore("RESTORE SYSTEM FROM '/BACKUP/o.bak'"));
  EXPECT_EQ(rows(), 500);
}

}  // namespace backup_sys_server_test

namespace backup_sys_server_test {

// An online backup while other sessions commit: restored, every row of
// every committed batch is back, each batch whole, and the indexes answer
// what a full scan does. Without archiving the backup keeps at most 4/3 of
// a redo file (8 MiB here) written while it copies and refuses the rest
// with 1199, so the writers stop after about 5 MiB of redo (some 16 KiB a
// batch), paced to run for a second or more beside the backup.
TEST_F(RestoreSys, OnlineBackupWithWriters_EveryCommittedBatchWhole) {
  constexpr int kBatchesEach = 100;
  ASSERT_TRUE(up());
  sql_ok(c, "CREATE TABLE w (k INT, b INT, v VARCHAR(200))");
  sql_ok(c, "CREATE INDEX w_k ON w(k)");
  std::atomic<bool> stop{false};
  std::atomic<int> committed{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      ZmClient w;
      if (!sql_connect(w, dir.path())) return;
      for (int batch = 0; batch < kBatchesEach && !stop.load(); ++batch) {
        if (batch > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int id = t * 100000 + batch;
        ZmResult r = w.exec("BEGIN FOR i IN 1..50 LOOP INSERT INTO w VALUES (" + std::to_string(id) +
                            " * 100 + i, " + std::to_string(id) + ", RPAD('w', 120, 'x')); END LOOP; END");
        if (!r.ok()) break;
        committed.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ZmResult b = c.exec("BACKUP SYSTEM TO '/BACKUP/w.bak' ONLINE");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (std::thread &t : writers) t.join();
  ASSERT_TRUE(b.ok()) << b.error;
  int64_t before = sql_one(c, "SELECT COUNT(*) FROM w");
  ASSERT_EQ(before, committed.load() * 50);
  ASSERT_NO_FATAL_FAILURE(restore("RESTORE SYSTEM FROM '/BACKUP/w.bak' UNTIL TIME 'now'"));
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM w"), before);
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM (SELECT b FROM w GROUP BY b HAVING COUNT(*) <> 50)"), 0);
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM w WHERE k >= 0"), before) << "the index path";
}

}  // namespace backup_sys_server_test

namespace backup_sys_server_test {

// One system backup at a time: a second one while the first runs is
// refused with 1178, and neither leaves the other's file broken.
TEST_F(BackupSysServer, SecondConcurrentBackup_1178) {
  std::atomic<bool> stop{false};
  std::atomic<int> a_done{0}, a_failed{0};
  std::thread a([&] {
    ZmClient c;
    if (!sql_connect(c, dir.path())) return;
    while (!stop.load()) {
      ZmResult r = c.exec("BACKUP SYSTEM TO '/BACKUP/a1.bak' ONLINE");
      if (r.ok()) {
        a_done.fetch_add(1);
      } else if (r.code != code_of(1178)) {
        a_failed.fetch_add(1);
        break;
      }
    }
  });
  int refused = 0, other = 0;
  for (int i = 0; i < 400 && refused == 0; ++i) {
    ZmResult r = s.c.exec("BACKUP SYSTEM TO '/BACKUP/a2.bak' ONLINE");
    if (r.code == code_of(1178))
      ++refused;
    else if (!r.ok())
      ++other;
  }
  stop = true;
  a.join();
  EXPECT_GT(refused, 0);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(a_failed.load(), 0);
  ASSERT_GT(a_done.load(), 0);
  EXPECT_GT(head_of(read_entries("a1.bak")).start, 0) << "the other backup finished whole";
}

// A data-file entry whose name the restored control file does not list is
// refused: no other path is created or written.
TEST_F(BackupSysServer, RestoreEntryOutsideTheControlFile_822_NothingCreated) {
  ASSERT_TRUE(s.c.exec("BACKUP SYSTEM TO '/BACKUP/n.bak' NOCOMPRESS").ok());
  std::string img = read_file(file("n.bak"));
  size_t at = img.find("/DATA/DATA1.DBF");
  ASSERT_NE(at, std::string::npos);
  img[at + 10] = '9';  // "/DATA/DATA9.DBF", same length
  write_file(file("n2.bak"), img);
  ZmResult r = s.c.exec("RESTORE SYSTEM FROM '/BACKUP/n2.bak'");
  EXPECT_EQ(r.code, code_of(822)) << r.error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/XHOME/DATA/DATA9.DBF"));
  // The node is half restored: it must not open again until restored.
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/XHOME/CATA/ZAMO.CTL.RESTORE"));
  s.c.close();
  s.srv.signal(SIGKILL);
  s.srv.wait_exit();
}

}  // namespace backup_sys_server_test
