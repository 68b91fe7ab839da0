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
#include <filesystem>
#include <fstream>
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
#include "server/logic_run.h"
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
    // The kill lands under load: once the round has a commit acknowledged
    // (a slow tree may take longer than the kill's delay for its first).
    // `acked` is read under the writer's mutex, the first time too.
    size_t before;
    {
      std::lock_guard<std::mutex> g(mu);
      before = acked.size();
    }
    wait_until(
        [&] {
          std::lock_guard<std::mutex> g(mu);
          return acked.size() > before;
        },
        60000);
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

namespace {

// The kinds of a chain's META file, in order.
std::vector<int> meta_kinds(const std::string &path) {
  std::vector<int> kinds;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return kinds;
  ModiHead h;
  while (fread(&h, 1, sizeof h, f) == sizeof h) {
    kinds.push_back(h.kind);
    if (fseek(f, h.data_len, SEEK_CUR) != 0) break;
  }
  fclose(f);
  return kinds;
}

// DDL on a captured table leaves kinds 9 (with the new column list), 11,
// 13 and 10 in every partition, the META files hold the 8 and the 9, and
// a restart reopens the chains after them.
TEST_F(ModiServer, DdlOnCapturedTable) {
  s.ok("CREATE TABLE dt (id INT PRIMARY KEY, v VARCHAR(20))");
  register_table("DT");
  s.ok("ALTER TABLE dt ADD COLUMN w INT");
  s.ok("CREATE INDEX dt_v ON dt (v)");
  s.ok("INSERT INTO dt VALUES (1, 'a', 7)");
  s.ok("TRUNCATE TABLE dt");
  s.ok("DROP TABLE dt");
  ASSERT_TRUE(s.stop());
  std::vector<LogItem> items = read_log(dir.path());
  std::map<int, std::vector<int>> kinds;  // partition -> statement kinds
  std::vector<std::string> alter_cols;
  for (const LogItem &it : items) {
    if (it.kind < 8) continue;
    kinds[it.parti].push_back(it.kind);
    if (it.kind == 9) alter_cols = it.stmt.cols;
  }
  ASSERT_EQ(kinds.size(), 8u);
  for (auto &[p, k] : kinds) EXPECT_EQ(k, (std::vector<int>{8, 9, 11, 13, 10})) << "partition " << p;
  EXPECT_EQ(alter_cols, (std::vector<std::string>{"ID", "V", "W"}));
  DIR *d = opendir((dir.path() + "/XHOME/XMODI").c_str());
  ASSERT_NE(d, nullptr);
  std::string dbdir;
  while (dirent *e = readdir(d))
    if (strncmp(e->d_name, "DB", 2) == 0) dbdir = e->d_name;
  closedir(d);
  EXPECT_EQ(meta_kinds(dir.path() + "/XHOME/XMODI/" + dbdir + "/META/DB_000.meta"), (std::vector<int>{8, 9}));
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE dt2 (id INT PRIMARY KEY)");
  ASSERT_TRUE(s.stop());
  EXPECT_EQ(meta_kinds(dir.path() + "/XHOME/XMODI/" + dbdir + "/META/DB_000.meta"), (std::vector<int>{8, 9}));
}

// With a piece length of 1 MB a file ends with the item that reaches it,
// then a bare end item; the next file starts at offset 0 and readers go on
// across.
class ModiPieceServer : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/SETUP");
    std::ofstream(dir.path() + "/SETUP/zamo.ini") << "modify_log_pice_len = 1\r\nmodify_log_parti_num = 1\r\n";
    s = std::make_unique<SqlServer>(dir.path());
    ASSERT_TRUE(s->open());
  }
  TempDir dir{false};
  std::unique_ptr<SqlServer> s;
};

TEST_F(ModiPieceServer, FilesCutAtPieceLength) {
  s->ok("CREATE TABLE pt (id INT PRIMARY KEY, pad VARCHAR(2000))");
  s->ok("CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_MODIFY_SOURCE\"");
  s->ok("CALL msrc('SYSDBA', 'PT')");
  const std::string pad(1500, 'p');
  for (int i = 1; i <= 800; ++i) s->ok("INSERT INTO pt VALUES (" + std::to_string(i) + ", '" + pad + "')");
  // The chain's bound row, made with 0 when the chain was, follows every
  // new file: the last one written is its maximum.
  const std::string bounds =
      s->rows("SELECT MIN_FILE_NO, MAX_FILE_NO FROM SYS_MODIFY_LOGS WHERE PARTI_NO = 0 AND DB_ID > 0");
  ASSERT_TRUE(s->stop());
  std::vector<LogItem> items = read_log(dir.path());
  int rows = 0;
  for (const LogItem &it : items) rows += it.kind == 1;
  EXPECT_EQ(rows, 800);
  // File 0: the last item before the end item carried it past 1 MiB.
  DIR *d = opendir((dir.path() + "/XHOME/XMODI").c_str());
  std::string dbdir;
  while (dirent *e = readdir(d))
    if (strncmp(e->d_name, "DB", 2) == 0) dbdir = e->d_name;
  closedir(d);
  std::string f0 = dir.path() + "/XHOME/XMODI/" + dbdir + "/DB_00000000_00000000.DMF";
  std::string f1 = dir.path() + "/XHOME/XMODI/" + dbdir + "/DB_00000000_00000001.DMF";
  ASSERT_TRUE(std::filesystem::exists(f1));
  FILE *f = fopen(f0.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ModiHead h, prev{};
  int64_t off = 0, prev_off = 0;
  bool ended = false;
  while (fread(&h, 1, sizeof h, f) == sizeof h) {
    if (h.kind == MODI_END) {
      ended = true;
      ModiHead bare{};
      bare.kind = MODI_END;
      EXPECT_EQ(memcmp(&h, &bare, sizeof h), 0);
      EXPECT_LT(prev_off, 1 << 20);
      EXPECT_GE(off, 1 << 20);
      break;
    }
    prev = h;
    prev_off = off;
    off += 60 + h.data_len;
    fseek(f, h.data_len, SEEK_CUR);
  }
  fclose(f);
  EXPECT_TRUE(ended);
  EXPECT_EQ((int64_t)std::filesystem::file_size(f0), off + 60);
  auto file_of = [&](int n) {
    char b[40];
    snprintf(b, sizeof b, "/DB_00000000_%08X.DMF", (unsigned)n);
    return dir.path() + "/XHOME/XMODI/" + dbdir + b;
  };
  int last = 0;
  while (std::filesystem::exists(file_of(last + 1))) ++last;
  EXPECT_GE(last, 1);
  EXPECT_EQ(bounds, "0 " + std::to_string(last) + ";");
}

}  // namespace

namespace {

int items_of_kind(const std::vector<LogItem> &items, int kind, int32_t obj_table = -1) {
  int n = 0;
  for (const LogItem &it : items)
    if (it.kind == kind && (obj_table < 0 || (it.stmt.has_table && it.stmt.table_id == obj_table))) ++n;
  return n;
}

// The subscriber and modify-source built-ins' cases as one table, then
// the scopes, the repeated and the empty registrations, and DROP
// DATABASE's clean-up.
TEST(ModiCatalogServer, SubscribersAndSources) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  const char *procs[] = {
      "CREATE OR REPLACE PROCEDURE csub(n VARCHAR, u VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_SUBSCRIBER\"",
      "CREATE OR REPLACE PROCEDURE dsub(n VARCHAR, u VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_DROP_SUBSCRIBER\"",
      "CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_MODIFY_SOURCE\"",
      "CREATE OR REPLACE PROCEDURE dsrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_DROP_MODIFY_SOURCE\"",
  };
  for (const char *p : procs) s.ok(p);
  s.ok("CREATE USER u2 IDENTIFIED BY \"Abc_12345\"");
  s.ok("CREATE TABLE ct (id INT PRIMARY KEY)");
  s.ok("CREATE SCHEMA es");
  const std::string long_name(200, 'n');
  struct Case {
    const char *what;
    std::string sql;
    int err;  // 0: succeeds
  } cases[] = {
      {"a 200-byte name", "CALL csub('" + long_name + "', 'SYSDBA')", 0},
      {"the same first 127 bytes again", "CALL csub('" + long_name.substr(0, 127) + "', 'SYSDBA')", 1163},
      {"the same name under a second user", "CALL csub('" + long_name + "', 'U2')", 0},
      {"a NULL name", "CALL csub(NULL, 'SYSDBA')", 753},
      {"an unknown user", "CALL csub('s1', 'NOBODY')", 158},
      {"dropping a subscriber never made", "CALL dsub('none', 'SYSDBA')", 1164},
      {"dropping U2's", "CALL dsub('" + long_name + "', 'U2')", 0},
      {"a missing schema", "CALL msrc('NOSCHEMA', 'CT')", 280},
      {"a missing table", "CALL msrc('SYSDBA', 'NOTAB')", 191},
      {"dropping a registration never made", "CALL dsrc('SYSDBA', 'CT')", 0},
      {"the table", "CALL msrc('SYSDBA', 'CT')", 0},
      {"the table again", "CALL msrc('SYSDBA', 'CT')", 0},
      {"an empty schema", "CALL msrc('ES', NULL)", 0},
      {"the schema by '*'", "CALL msrc('SYSDBA', '*')", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(s.err(c.sql), c.err ? slt_code_of_err(c.err) : 0) << c.what;
  EXPECT_EQ(s.rows("SELECT LENGTH(SUBS_NAME) FROM SYS_SUBSCRIBERS"), "127;");
  EXPECT_EQ(s.rows("SELECT REG_MODIFY FROM SYS_SCHEMAS WHERE SCHEMA_NAME IN ('ES', 'SYSDBA') ORDER BY 1"),
            "T;T;");
  // The database scope by NULL.
  s.ok("CALL msrc(NULL, NULL)");
  EXPECT_EQ(s.rows("SELECT REG_MODIFY FROM SYS_DATABASES WHERE DB_ID = CURRENT_DB_ID"), "T;");
  const int32_t ct = (int32_t)sql_one(s.c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'CT'");
  ASSERT_TRUE(s.stop());
  std::vector<LogItem> items = read_log(dir.path());
  // Once for the table (8 partitions), once more for the schema by '*',
  // once for the database; nothing for the twice-registered table's
  // second call or the empty schema.
  EXPECT_EQ(items_of_kind(items, 8, ct), 8 * 3);
}

TEST(ModiCatalogServer, DropDatabaseLeavesNoRows) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  ZmClient sys;
  ASSERT_TRUE(sys.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(sys, dir.path(), "SYSTEM", "RESULT=CHAR")) << sys.refusal();
  ASSERT_TRUE(sys.exec("CREATE DATABASE d1").ok());
  ZmClient d1;
  ASSERT_TRUE(d1.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(d1, dir.path(), "D1", "RESULT=CHAR")) << d1.refusal();
  for (const char *sql :
       {"CREATE OR REPLACE PROCEDURE csub(n VARCHAR, u VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_SUBSCRIBER\"",
        "CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_MODIFY_SOURCE\"",
        "CREATE TABLE t (a INT PRIMARY KEY)", "CALL msrc('SYSDBA', 'T')", "CALL csub('sub1', 'SYSDBA')",
        "INSERT INTO t VALUES (1)"}) {
    ZmResult r = d1.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  ZmResult id = d1.exec("SELECT CURRENT_DB_ID FROM DUAL");
  ASSERT_TRUE(id.ok() && id.rows.size() == 1);
  const std::string db = id.text(0, 0);
  ZmResult before = sys.exec("SELECT COUNT(*) FROM SYS_MODIFY_LOGS WHERE DB_ID = " + db);
  ASSERT_TRUE(before.ok()) << before.code;
  ASSERT_EQ(sys.exec("SELECT COUNT(*) FROM SYS_SUBSCRIBERS WHERE DB_ID = " + db).text(0, 0), "1");
  EXPECT_NE(before.text(0, 0), "0");  // the chain's bounds
  d1.close();
  ZmResult r = sys.exec("DROP DATABASE d1");
  ASSERT_TRUE(r.ok()) << r.error;
  for (const char *t : {"SYS_MODIFY_LOGS", "SYS_SUBSCRIBERS", "SYS_STREAMS"}) {
    ZmResult c = sys.exec(std::string("SELECT COUNT(*) FROM ") + t + " WHERE DB_ID = " + db);
    ASSERT_TRUE(c.ok()) << c.error;
    EXPECT_EQ(c.text(0, 0), "0") << t;
  }
  sys.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace

namespace {

// In a captured schema, sequence DDL is logged (it used to be refused):
// CREATE SEQUENCE as kind 8 and DROP SEQUENCE as kind 10, each behind the
// schema prefix.
TEST_F(ModiServer, SequenceDdlInCapturedSchema) {
  s.ok("CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_MODIFY_SOURCE\"");
  s.ok("CALL msrc('SYSDBA', NULL)");
  s.ok("CREATE SEQUENCE mseq");
  s.ok("DROP SEQUENCE mseq");
  ASSERT_TRUE(s.stop());
  std::vector<std::string> texts;
  for (const LogItem &it : read_log(dir.path()))
    if (it.parti == 0 && it.kind >= 8) texts.push_back(std::to_string(it.kind) + " " + it.stmt.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"8 SET SCHEMA TO \"SYSDBA\";CREATE SEQUENCE mseq",
                                             "10 SET SCHEMA TO \"SYSDBA\";DROP SEQUENCE mseq"}));
}

}  // namespace
