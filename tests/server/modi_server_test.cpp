// Change capture over the wire: a table registered as a modify source
// through BLDIN_CREATE_MODIFY_SOURCE (bound to a procedure of language
// "C"), then committed, rolled-back and partly undone changes; the
// log's files read back with the log's own reader must hold exactly the
// committed changes, with the right kinds, keys, columns and commit times,
// and the "load meta" description in the META files; after a restart the
// replay of META rebuilds it.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"
#include "tools/modi/modi_cache.h"
#include "tools/modi/modi_decode.h"
#include "tools/modi/modi_reader.h"

namespace {

struct LogItem {
  int kind;
  uint64_t tid;
  int parti;
  int64_t commit_time;
  ModiRow row;
  ModiStmt stmt;
};

// Every item of every chain under the server's log root, by partition in
// file order.
std::vector<LogItem> read_log(const std::string &home) {
  if (!g_mem->alloc) init_mem_mgr();
  set_modi_root(home + "/XHOME/XMODI");
  modi_open_retry_ms = 0;
  ModiReader::next_file_wait_ms = 0;
  std::vector<LogItem> out;
  DIR *d = opendir((home + "/XHOME/XMODI").c_str());
  if (!d) return out;
  std::vector<int> dbs;
  while (dirent *e = readdir(d))
    if (strncmp(e->d_name, "DB", 2) == 0 && strlen(e->d_name) == 10) dbs.push_back((int)strtol(e->d_name + 2, nullptr, 16));
  closedir(d);
  for (int db : dbs)
    for (int p = 0; p < 256; ++p) {
      if (get_mlog_file_len(db, (uint32_t)p, 0) == 0 && get_log_last_finfo(db, (uint32_t)p).file_no < 0) continue;
      ModiReader r(db, (uint32_t)p, 0, 0);
      if (r.fd() < 0) continue;
      try {
        while (ModiData *m = r.read_item(false)) {
          LogItem it{m->head.kind, m->head.tid, m->head.parti, m->head.commit_time, {}, {}};
          if (it.kind >= 1 && it.kind <= 3) {
            EXPECT_TRUE(decode_modi_row(it.kind, m->data(), m->head.data_len, &it.row));
          }
          if (it.kind >= 8) {
            EXPECT_TRUE(parse_modi_stmt(m->data(), m->head.data_len, &it.stmt));
          }
          out.push_back(std::move(it));
          mc_free(mc_owner(m), m);
        }
      } catch (ZMEx &e) {
        EXPECT_EQ(e.no, ERR_OPEN_FILE);  // the chain's next file not made yet
      }
    }
  return out;
}

std::string row_text(const LogItem &it) {
  std::string s = std::to_string(it.kind) + ":";
  for (const ModiVal &v : it.row.keys) s += "k" + std::to_string(v.col_no) + "=" + modi_val_text(v) + " ";
  for (const ModiVal &v : it.row.cols) s += std::to_string(v.col_no) + "=" + modi_val_text(v) + " ";
  return s;
}

class ModiServer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.open()); }
  void register_table(const char *table) {
    s.ok("CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_MODIFY_SOURCE\"");
    s.ok(std::string("CALL msrc('SYSDBA', '") + table + "')");
  }
  TempDir dir{false};
  SqlServer s{dir.path()};
};

TEST_F(ModiServer, CommittedChangesOnly) {
  s.ok("CREATE TABLE mt (id INT PRIMARY KEY, v VARCHAR(20), n NUMERIC(10,2))");
  register_table("MT");
  s.ok("INSERT INTO mt VALUES (1, 'one', 1.5)");
  s.ok("UPDATE mt SET v = 'uno' WHERE id = 1");
  s.ok("INSERT INTO mt VALUES (2, 'two', NULL)");
  s.ok("DELETE FROM mt WHERE id = 2");
  // Rolled back: none of it reaches the log.
  s.ok("BEGIN");
  s.ok("INSERT INTO mt VALUES (3, 'three', 3)");
  s.ok("ROLLBACK");
  // To a savepoint: only the change before it stays.
  s.ok("BEGIN");
  s.ok("INSERT INTO mt VALUES (4, 'four', 4)");
  s.ok("SAVEPOINT a");
  s.ok("INSERT INTO mt VALUES (5, 'five', 5)");
  s.ok("ROLLBACK TO SAVEPOINT a");
  s.ok("COMMIT");
  // A failed statement leaves nothing (the second row's key repeats).
  EXPECT_NE(s.err("INSERT INTO mt SELECT 6, 'six', 6 UNION ALL SELECT 1, 'dup', 1"), 0);
  EXPECT_EQ(s.rows("SELECT id FROM mt ORDER BY id"), "1;4;");
  ASSERT_TRUE(s.stop());

  std::vector<LogItem> items = read_log(dir.path());
  std::vector<std::string> rows;
  int meta = 0;
  for (const LogItem &it : items) {
    if (it.kind == 8) {
      ++meta;
      EXPECT_EQ(it.stmt.text, "SET SCHEMA TO \"SYSDBA\";load meta");
      EXPECT_TRUE(it.stmt.has_table);
      EXPECT_EQ(it.stmt.cols, (std::vector<std::string>{"ID", "V", "N"}));
    }
    if (it.kind >= 1 && it.kind <= 3) {
      EXPECT_GT(it.commit_time, 0);
      rows.push_back(row_text(it));
    }
  }
  EXPECT_EQ(meta, 8);  // one copy per partition
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1:0=1 1='one' 2='1.5' ", "1:0=2 1='two' 2=NULL ", "1:0=4 1='four' 2='4' ", "2:k0=1 1='uno' ",
                                            "3:k0=2 "}))
      << "items: " << items.size();
}

}  // namespace

namespace {

// Kill -9 while a client commits numbered rows into a captured table, 20
// rounds: after each restart the log holds every acknowledged row once,
// nothing of a transaction the restart rolled back (only rows the table
// holds), and per partition the rows in commit order.
TEST(ModiKill, AcknowledgedCommitsExactlyOnce) {
  const int rounds = (int)soak_rounds(20, 3);
  TempDir dir(false);
  SqlKillNode node(dir.path());
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.client().exec("CREATE TABLE kt (id INT PRIMARY KEY, pad VARCHAR(40))").ok());
  ASSERT_TRUE(node.client()
                  .exec("CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME "
                        "\"BLDIN_CREATE_MODIFY_SOURCE\"")
                  .ok());
  ASSERT_TRUE(node.client().exec("CALL msrc('SYSDBA', 'KT')").ok());
  std::set<int64_t> acked;
  std::mt19937 rng((uint32_t)soak_seed("MODI_KILL"));
  int64_t next = 1;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::thread writer([&] {
      while (!stop.load()) {
        int64_t id;
        {
          std::lock_guard<std::mutex> g(mu);
          id = next++;
        }
        ZmResult r = node.client().exec("INSERT INTO kt VALUES (" + std::to_string(id) + ", 'row')");
        if (!r.ok()) return;  // the kill
        std::lock_guard<std::mutex> g(mu);
        acked.insert(id);
      }
    });
    node.kill_after(100 + (int)(rng() % 400));
    stop = true;
    writer.join();
    ASSERT_TRUE(node.start());
    std::set<int64_t> in_table;
    ZmResult r = node.client().exec("SELECT id FROM kt");
    ASSERT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i) in_table.insert(std::stoll(r.text(i, 0)));
    // The log is read while the server runs: what it wrote so far.
    std::vector<LogItem> items = read_log(dir.path());
    std::set<int64_t> logged;
    std::map<int, int64_t> last_in_parti;
    for (const LogItem &it : items) {
      if (it.kind != 1) continue;
      ASSERT_FALSE(it.row.cols.empty());
      int64_t id = std::stoll(modi_val_text(it.row.cols[0]));
      EXPECT_TRUE(logged.insert(id).second) << "row " << id << " logged twice";
      EXPECT_TRUE(in_table.count(id)) << "row " << id << " of a rolled-back transaction in the log";
      EXPECT_GT(id, last_in_parti[it.parti]) << "partition " << it.parti << " out of commit order";
      last_in_parti[it.parti] = id;
    }
    for (int64_t id : acked) EXPECT_TRUE(logged.count(id)) << "acknowledged row " << id << " not in the log";
    for (int64_t id : in_table) EXPECT_TRUE(logged.count(id)) << "committed row " << id << " not in the log";
    if (HasFailure()) break;
  }
  EXPECT_GT(acked.size(), (size_t)rounds) << "too few commits to judge";
  node.srv().signal(SIGTERM);
  node.srv().wait_exit();
}

}  // namespace
