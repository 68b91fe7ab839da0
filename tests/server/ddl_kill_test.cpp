// SIGKILL while DDL runs: a client makes tables one after another, each
// with a primary and a unique key, every third one partitioned (its
// primary key local) and given a local index by CREATE INDEX, fills it,
// drops that index, a partition or empties a partition of some, truncates
// every fourth table and drops the ones before, and the server is killed
// at a random moment, round after round on one data home. After each
// restart every table is wholly there or gone: an acknowledged CREATE is
// there, an acknowledged DROP is gone, a table there opens with its
// indexes (the local one wholly there or gone, every local index with one
// piece per partition) and its keys still refuse duplicates, a name that
// is gone can be made again, and every user store is one a catalog row
// names (a change cut after its commit, or a CREATE rolled back by the
// kill, leaves none: the start-up sweep takes them).
//
// A second test kills the server at the exact moment between a DDL's
// commit and its store drops, one kind of change after another (below).
//
// ZAMO_DDL_KILL_ROUNDS sets the kill rounds (default 4; 2 in the
// sanitizer builds: soak.h), ZAMO_DDL_KILL_SEED replays a run.
#include <csignal>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace {

// Every third table is partitioned in two; its primary key is local, its
// unique key global.
bool parted(int i) { return i % 3 == 0; }
std::string create_sql(int i) {
  std::string sql = "CREATE TABLE DK_" + std::to_string(i) + " (a INTEGER PRIMARY KEY, b VARCHAR(20) UNIQUE)";
  if (parted(i)) sql += " PARTITION BY RANGE (a) PARTITIONS ((2), (MAXVALUES))";
  return sql;
}

std::string tab_name(int i) { return "DK_" + std::to_string(i); }

// What the client had acknowledged when the kill came.
struct Acked {
  std::mutex mu;
  std::set<int> created, dropped;
  int dropping = -1;  // the DROP sent last: it may have committed unanswered
  int next = 0;       // first name not yet tried
};

// A kill test's node with the store count both tests check.
class DdlKillNode : public SqlKillNode {
 public:
  using SqlKillNode::SqlKillNode;

  // Heads of user stores, and the heads the catalog rows name: equal when
  // no store is left over and none is missing.
  int64_t user_heads() { return one("SELECT COUNT(*) FROM SYS_GSTORES WHERE OBJ_ID >= 1048576 AND GSTO_NO = HEAD_NO"); }
  int64_t named_heads() {
    return one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_ID >= 1048576 AND GSTO_NO <> 0") +
           one("SELECT COUNT(*) FROM SYS_PARTIS WHERE TABLE_ID >= 1048576 AND GSTO_NOS <> 0") +
           one("SELECT COUNT(*) FROM SYS_LOBS WHERE TABLE_ID >= 1048576 AND LOB_GSTOS <> 0") +
           one("SELECT COUNT(*) FROM SYS_INDEXES WHERE TABLE_ID >= 1048576 AND GSTO_NO <> 0") +
           one("SELECT COUNT(*) FROM SYS_IDX_PARTIS WHERE INDEX_ID IN (SELECT INDEX_ID FROM SYS_INDEXES WHERE "
               "TABLE_ID >= 1048576) AND GSTO_NOS <> 0");
  }
  // The user stores no row names, as "number owner" pairs.
  std::string left_over() {
    std::string out;
    ZmResult r = c_->exec("SELECT GSTO_NO, OBJ_ID FROM SYS_GSTORES WHERE OBJ_ID >= 1048576 AND GSTO_NO = HEAD_NO");
    for (size_t i = 0; r.ok() && i < r.rows.size(); ++i) out += " " + r.text(i, 0) + "/" + r.text(i, 1);
    return out;
  }

  // The name of partition `no` of `table`.
  std::string parti_name(const std::string &table, int no) {
    ZmResult r = c_->exec("SELECT parti_name FROM SYS_PARTIS WHERE parti_no = " + std::to_string(no) +
                          " AND table_id = (SELECT table_id FROM SYS_TABLES WHERE table_name = '" + table + "')");
    return r.ok() && r.rows.size() == 1 ? r.text(0, 0) : "";
  }
};

class DdlKill : public DdlKillNode {
 public:
  using DdlKillNode::DdlKillNode;

  // The tables there after a restart, checked against what was
  // acknowledged, then their stores and indexes.
  void verify(Acked &a) {
    std::set<int> there;
    ZmResult r = c_->exec("SELECT table_name FROM SYS_TABLES WHERE table_name LIKE 'DK\\_%' ESCAPE '\\'");
    ASSERT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i) there.insert(std::stoi(r.text(i, 0).substr(3)));
    for (int i : a.created)
      if (!a.dropped.count(i) && i != a.dropping) {
        EXPECT_TRUE(there.count(i)) << tab_name(i) << ": created and acknowledged";
      }
    for (int i : a.dropped) EXPECT_FALSE(there.count(i)) << tab_name(i) << ": dropped and acknowledged";
    // Every user store is one a row names, every named one is there.
    EXPECT_EQ(user_heads(), named_heads()) << "user stores:" << left_over();
    for (int i : there) {
      std::string t = tab_name(i);
      std::string id = "(SELECT table_id FROM SYS_TABLES WHERE table_name = '" + t + "')";
      // A partition change cut before its global index was built again
      // leaves that index marked not valid: REINDEX mends it.
      ZmResult nv = c_->exec("SELECT index_name FROM SYS_INDEXES WHERE valid = FALSE AND table_id = " + id);
      EXPECT_TRUE(nv.ok()) << nv.error;
      for (size_t j = 0; nv.ok() && j < nv.rows.size(); ++j)
        EXPECT_TRUE(c_->exec("REINDEX " + t + "." + nv.text(j, 0)).ok()) << t << "." << nv.text(j, 0);
      int64_t idxs = one("SELECT COUNT(*) FROM SYS_INDEXES WHERE table_id = " + id);
      if (parted(i)) {
        EXPECT_TRUE(idxs == 2 || idxs == 3) << t << ": " << idxs << " indexes";
        // A DROP PARTITION wholly done or not at all.
        int64_t parts = one("SELECT parti_num FROM SYS_TABLES WHERE table_id = " + id);
        EXPECT_TRUE(parts == 1 || parts == 2) << t << ": " << parts << " partitions";
        EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_PARTIS WHERE table_id = " + id), parts) << t;
        int64_t locals = one("SELECT COUNT(*) FROM SYS_INDEXES WHERE is_local = TRUE AND table_id = " + id);
        EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_IDX_PARTIS WHERE index_id IN (SELECT index_id FROM SYS_INDEXES "
                      "WHERE is_local = TRUE AND table_id = " + id + ")"),
                  locals * parts) << t;
      } else {
        EXPECT_EQ(idxs, 2) << t;
      }
      if (idxs == 3) {
        EXPECT_EQ(one("SELECT /*+ INDEX(" + t + " " + t + "_L) */ COUNT(*) FROM " + t + " WHERE b >= 'a'"),
                  one("SELECT /*+ FULL(" + t + ") */ COUNT(*) FROM " + t + " WHERE b >= 'a'")) << t;
      }
      EXPECT_GE(one("SELECT COUNT(*) FROM " + t), 0) << t;
      int64_t key = 1000 + verifies_;
      EXPECT_TRUE(c_->exec("INSERT INTO " + t + " VALUES (" + std::to_string(key) + ", 'v" + std::to_string(key) + "')").ok()) << t;
      EXPECT_EQ(c_->exec("INSERT INTO " + t + " VALUES (" + std::to_string(key) + ", 'w')").code,
                err_info_tab[ERR_DUP_VAL_ON_INDEX].code) << t;
      EXPECT_EQ(c_->exec("INSERT INTO " + t + " VALUES (" + std::to_string(key + 100000) + ", 'v" +
                         std::to_string(key) + "')").code,
                err_info_tab[ERR_DUP_VAL_ON_INDEX].code) << t;
    }
    ++verifies_;
    // A name that is gone is free again.
    for (int i = 0; i < a.next; ++i)
      if (!there.count(i)) {
        std::string t = tab_name(i);
        EXPECT_TRUE(c_->exec(create_sql(i)).ok()) << t;
        EXPECT_TRUE(c_->exec("DROP TABLE " + t).ok()) << t;
        break;
      }
    // Every table there is dropped by the work to come, which starts
    // after the last name tried.
    std::lock_guard<std::mutex> g(a.mu);
    for (int i : there) a.created.insert(i);
    // A DROP that committed unanswered counts as done; one that did not is
    // sent again by the work to come.
    if (a.dropping >= 0 && !there.count(a.dropping)) a.dropped.insert(a.dropping);
    a.dropping = -1;
  }

  // The DDL stream on this session until the connection goes.
  void work(Acked &a) {
    for (;;) {
      int i;
      {
        std::lock_guard<std::mutex> g(a.mu);
        i = a.next++;
      }
      std::string t = tab_name(i);
      if (!c_->exec(create_sql(i)).ok()) return;
      {
        std::lock_guard<std::mutex> g(a.mu);
        a.created.insert(i);
      }
      if (!c_->exec("INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b'), (3, 'c')").ok()) return;
      if (parted(i) && !c_->exec("CREATE INDEX " + t + "_L ON " + t + " (b, a) LOCAL").ok()) return;
      if (i % 4 == 1 && !c_->exec("TRUNCATE TABLE " + t).ok()) return;
      // Of the partitioned tables: the local index dropped again, the
      // first partition dropped or emptied (each local index of it waits
      // 3 s: every fourth one only).
      if (parted(i) && i % 4 == 0 && !c_->exec("DROP INDEX " + t + "." + t + "_L").ok()) return;
      if (parted(i) && (i % 4 == 2 || i % 4 == 3)) {
        const std::string p = parti_name(t, 0);
        if (p.empty()) return;
        const char *how = i % 4 == 2 ? " DROP PARTITION " : " TRUNCATE PARTITION ";
        if (!c_->exec("ALTER TABLE " + t + how + p + " REBUILD GLOBAL INDEX").ok()) return;
      }
      // The tables made before, the earlier rounds' too.
      std::set<int> old;
      {
        std::lock_guard<std::mutex> g(a.mu);
        for (int j : a.created)
          if (j < i && !a.dropped.count(j)) old.insert(j);
      }
      for (int j : old) {
        {
          std::lock_guard<std::mutex> g(a.mu);
          a.dropping = j;
        }
        if (!c_->exec("DROP TABLE " + tab_name(j)).ok()) return;
        std::lock_guard<std::mutex> g(a.mu);
        a.dropped.insert(j);
      }
    }
  }

 private:
  int64_t verifies_ = 0;   // keys of the verify's own rows differ per pass
};

TEST(ServerDdlCrash, KilledCreateTruncateDrop_TablesWholeOrGoneNoStoreLeft) {
  TempDir dir(false);
  const int64_t rounds = env_int("ZAMO_DDL_KILL_ROUNDS", soak_rounds(4, 2));
  std::mt19937_64 rng(soak_seed("ZAMO_DDL_KILL_SEED"));
  Acked acked;
  DdlKill k(dir.path());
  ASSERT_TRUE(k.start());
  for (int64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    std::thread t([&] { k.work(acked); });
    // A TRUNCATE waits 3 s per index, so it runs for every fourth table
    // only and the kills also land in CREATEs and DROPs.
    k.kill_after(100 + (int)(rng() % 2500));
    t.join();
    ASSERT_TRUE(k.start());
    ASSERT_NO_FATAL_FAILURE(k.verify(acked));
    printf("round %lld: %d names tried, %zu created, %zu dropped\n", (long long)r, acked.next, acked.created.size(),
           acked.dropped.size());
  }
  k.client().close();
  EXPECT_TRUE(stop_clean(k.srv()));
  ASSERT_TRUE(k.start());
  k.verify(acked);
  k.client().close();
  EXPECT_TRUE(stop_clean(k.srv()));
}


// --- Kills at the moment between a DDL's commit and its store drops ---
//
// The torture node (the server with a test kill point, ddl_kill.h) ends
// itself by SIGKILL once a statement holding the mark has committed and
// before the stores it freed are dropped. For each kind of change, after
// the restart: the change took effect, the stores it freed were swept
// (sweep lines in TRACE.LOG) and no user store is left that no catalog row
// names, and every object kept from the start (a partitioned table with
// local and global indexes, a LOB table, a recycled table, a global
// temporary table) still has every store and row.

constexpr const char *kKillMark = "DDL_KILL_MARK";

class CommitKill : public DdlKillNode {
 public:
  using DdlKillNode::DdlKillNode;

  testing::AssertionResult start_node() {
    srv_ = std::make_unique<ServerProc>(dir_);
    std::filesystem::copy_file(TORTURE_NODE_BIN, srv_->program(), std::filesystem::copy_options::overwrite_existing);
    unsetenv("ZAMO_TORTURE_ACKS");
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_HEAP", "0", 1);
    setenv("ZAMO_TORTURE_DROPS", "-1", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
    setenv("ZAMO_TORTURE_DDL_KILL", kKillMark, 1);
    if (auto r = start_listening(*srv_); !r) return r;
    c_ = std::make_unique<ZmClient>();
    c_->set_timeout(600);
    if (auto r = sql_connect(*c_, dir_); !r) return r;
    if (!c_->exec("SET enable_recycle OFF").ok()) return testing::AssertionFailure() << "SET enable_recycle";
    return testing::AssertionSuccess();
  }

  void ok(const std::string &sql) {
    ZmResult r = c_->exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }

  // Chains the start-up sweeps dropped so far.
  int swept() const {
    std::ifstream in(dir_ + "/ZMLOG/TRACE.LOG", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string t = ss.str();
    int n = 0;
    for (size_t at = t.find("no catalog row names it"); at != std::string::npos;
         at = t.find("no catalog row names it", at + 1))
      ++n;
    return n;
  }

  // The objects kept from the start.
  void make_keepers() {
    ok("CREATE TABLE KP_P (a INTEGER PRIMARY KEY, b VARCHAR(20) UNIQUE) PARTITION BY RANGE (a) "
       "PARTITIONS ((10), (20), (MAXVALUES))");
    ok("CREATE INDEX KP_P_L ON KP_P (b, a) LOCAL");
    ok("CREATE INDEX KP_P_G ON KP_P (a, b)");
    std::string rows;
    for (int i = 0; i < 30; ++i) rows += (i ? ", (" : "(") + std::to_string(i) + ", 'p" + std::to_string(i) + "')";
    ok("INSERT INTO KP_P VALUES " + rows);
    ok("CREATE TABLE KP_L (id INTEGER PRIMARY KEY, n INTEGER, c CLOB, b BLOB)");
    ok("CREATE INDEX KP_L_N ON KP_L (n)");
    ok("INSERT INTO KP_L VALUES (1, 10, REPLICATE('abcdefghij', 2000), EMPTY_BLOB()), (2, 20, 'short', NULL)");
    ok("SET enable_recycle ON");
    ok("CREATE TABLE KP_R (a INTEGER PRIMARY KEY, b VARCHAR(20))");
    ok("CREATE INDEX KP_R_B ON KP_R (b)");
    ok("INSERT INTO KP_R VALUES (1, 'r1'), (2, 'r2'), (3, 'r3')");
    ok("DROP TABLE KP_R");
    ok("SET enable_recycle OFF");
    ok("SET support_global_tab ON");
    ok("CREATE GLOBAL TEMPORARY TABLE KP_G (a INTEGER PRIMARY KEY, b VARCHAR(10)) ON COMMIT PRESERVE ROWS");
    ok("INSERT INTO KP_G VALUES (1, 'g')");
  }

  void check_keepers() {
    EXPECT_EQ(one("SELECT COUNT(*) FROM KP_P"), 30);
    EXPECT_EQ(one("SELECT /*+ INDEX(KP_P KP_P_L) */ COUNT(*) FROM KP_P WHERE b >= 'p'"), 30);
    EXPECT_EQ(one("SELECT /*+ INDEX(KP_P KP_P_G) */ COUNT(*) FROM KP_P WHERE a >= 0"), 30);
    EXPECT_EQ(c_->exec("INSERT INTO KP_P VALUES (25, 'x')").code, err_info_tab[ERR_DUP_VAL_ON_INDEX].code);
    EXPECT_EQ(c_->exec("INSERT INTO KP_P VALUES (99, 'p5')").code, err_info_tab[ERR_DUP_VAL_ON_INDEX].code);
    EXPECT_EQ(one("SELECT LENGTH(c) FROM KP_L WHERE id = 1"), 20000);
    EXPECT_EQ(one("SELECT /*+ INDEX(KP_L KP_L_N) */ COUNT(*) FROM KP_L WHERE n >= 0"), 2);
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_RECYCLER WHERE OBJECT_NAME = 'KP_R'"), 1);
    // A global temporary table's rows are its sessions': none after a
    // restart, and the table takes new ones.
    EXPECT_EQ(one("SELECT COUNT(*) FROM KP_G"), 0);
    ok("INSERT INTO KP_G VALUES (2, 'g')");
    EXPECT_EQ(one("SELECT COUNT(*) FROM KP_G"), 1);
    EXPECT_EQ(user_heads(), named_heads()) << "user stores:" << left_over();
  }

  // The recycled table comes back whole.
  void check_recycled() {
    ok("FLASHBACK TABLE KP_R TO BEFORE DROP");
    EXPECT_EQ(one("SELECT COUNT(*) FROM KP_R"), 3);
    EXPECT_EQ(one("SELECT /*+ INDEX(KP_R KP_R_B) */ COUNT(*) FROM KP_R WHERE b >= 'r'"), 3);
    EXPECT_EQ(c_->exec("INSERT INTO KP_R VALUES (2, 'y')").code, err_info_tab[ERR_DUP_VAL_ON_INDEX].code);
  }

  // Sends `sql` with the mark: the node dies once it has committed.
  void kill_at_commit(const std::string &sql) {
    ZmResult r = c_->exec(sql + " /* " + kKillMark + " */");
    EXPECT_FALSE(r.ok()) << sql << ": answered";
    srv_->wait_exit();
    srv_->kill_all();
    EXPECT_NE(srv_->output().find("DDL KILLED AT COMMIT"), std::string::npos) << sql << ": " << srv_->output();
  }
};

struct CommitKillCase {
  const char *what;
  std::vector<std::string> setup;
  std::string ddl;     // "{P0}" stands for the name of the table's first partition
  std::string check;   // a count that shows the change took effect
  int64_t want;
  bool frees;          // the change frees stores a kill leaves behind
  std::vector<std::string> in_db = {};   // run after `setup` in database KC_DB
};

const char *const kPartedCols =
    " (a INTEGER PRIMARY KEY, b VARCHAR(20) UNIQUE) PARTITION BY RANGE (a) PARTITIONS ((2), (4), (MAXVALUES))";
const char *const kSixRows = " VALUES (0, 'a'), (1, 'b'), (2, 'c'), (3, 'd'), (4, 'e'), (5, 'f')";

const std::vector<CommitKillCase> &commit_kill_cases() {
  static const std::vector<CommitKillCase> cases = {
      {"DROP INDEX of a plain table's index",
       {"CREATE TABLE KC_1 (a INTEGER PRIMARY KEY, b VARCHAR(20))", std::string("INSERT INTO KC_1") + kSixRows,
        "CREATE INDEX KC_1_B ON KC_1 (b)"},
       "DROP INDEX KC_1.KC_1_B", "SELECT COUNT(*) FROM SYS_INDEXES WHERE index_name = 'KC_1_B'", 0, true},
      {"DROP INDEX of a local index",
       {std::string("CREATE TABLE KC_2") + kPartedCols, std::string("INSERT INTO KC_2") + kSixRows,
        "CREATE INDEX KC_2_L ON KC_2 (b, a) LOCAL"},
       "DROP INDEX KC_2.KC_2_L", "SELECT COUNT(*) FROM SYS_INDEXES WHERE index_name = 'KC_2_L'", 0, true},
      {"DROP PARTITION",
       {std::string("CREATE TABLE KC_3") + kPartedCols, std::string("INSERT INTO KC_3") + kSixRows,
        "CREATE INDEX KC_3_L ON KC_3 (b, a) LOCAL"},
       "ALTER TABLE KC_3 DROP PARTITION {P0}", "SELECT COUNT(*) FROM KC_3", 4, true},
      {"TRUNCATE PARTITION",
       {std::string("CREATE TABLE KC_4") + kPartedCols, std::string("INSERT INTO KC_4") + kSixRows},
       "ALTER TABLE KC_4 TRUNCATE PARTITION {P0}", "SELECT COUNT(*) FROM KC_4", 4, false},
      {"TRUNCATE TABLE",
       {"CREATE TABLE KC_5 (a INTEGER PRIMARY KEY, b VARCHAR(20))", std::string("INSERT INTO KC_5") + kSixRows},
       "TRUNCATE TABLE KC_5", "SELECT COUNT(*) FROM KC_5", 0, false},
      {"DROP TABLE with a LOB column",
       {"CREATE TABLE KC_6 (a INTEGER PRIMARY KEY, c CLOB)", "INSERT INTO KC_6 VALUES (1, REPLICATE('x', 9000))"},
       "DROP TABLE KC_6", "SELECT COUNT(*) FROM SYS_TABLES WHERE table_name = 'KC_6'", 0, true},
      {"DROP DATABASE with tables, an index and a LOB column",
       {"CREATE DATABASE KC_DB"},
       "DROP DATABASE KC_DB", "SELECT COUNT(*) FROM SYS_DATABASES WHERE db_name = 'KC_DB'", 0, true,
       {"CREATE TABLE KC_7 (a INTEGER PRIMARY KEY, b VARCHAR(20), c CLOB)", "CREATE INDEX KC_7_B ON KC_7 (b)",
        "INSERT INTO KC_7 VALUES (1, 'x', REPLICATE('y', 9000)), (2, 'z', NULL)"}},
  };
  return cases;
}

TEST(ServerDdlCrash, KilledBetweenCommitAndStoreDrops_NothingLeftEveryKindKept) {
  TempDir dir(false);
  CommitKill k(dir.path());
  ASSERT_TRUE(k.start_node());
  ASSERT_NO_FATAL_FAILURE(k.make_keepers());
  ASSERT_EQ(k.user_heads(), k.named_heads()) << "before any kill";
  // Under the sanitizers three kinds, each taking another of the sweep's
  // roads.
  const std::set<size_t> short_form = {0, 2, 3};
  const bool sanitized = soak_rounds(0, 1) == 1;
  const std::vector<CommitKillCase> &cases = commit_kill_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (sanitized && !short_form.count(i)) continue;
    const CommitKillCase &c = cases[i];
    SCOPED_TRACE(c.what);
    for (const std::string &sql : c.setup) ASSERT_NO_FATAL_FAILURE(k.ok(sql));
    if (!c.in_db.empty()) {
      ZmClient db;
      db.set_timeout(600);
      ASSERT_TRUE(db.connect(listen_port_of(dir.path())));
      ASSERT_TRUE(sysdba_login(db, dir.path(), "KC_DB")) << db.refusal();
      for (const std::string &sql : c.in_db) {
        ZmResult r = db.exec(sql);
        ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
      }
    }
    std::string ddl = c.ddl;
    if (size_t at = ddl.find("{P0}"); at != std::string::npos)
      ddl.replace(at, 4, k.parti_name("KC_" + std::to_string(i + 1), 0));
    const int64_t before = k.user_heads();
    const int swept = k.swept();
    k.kill_at_commit(ddl);
    ASSERT_TRUE(k.start_node());
    EXPECT_EQ(k.one(c.check), c.want) << "the change took effect";
    const int64_t after = k.user_heads();
    printf("%s: %lld user stores before, %lld after, %d swept\n", c.what, (long long)before, (long long)after,
           k.swept() - swept);
    EXPECT_EQ(after, k.named_heads()) << "user stores:" << k.left_over();
    if (c.frees) {
      EXPECT_LT(after, before);
      EXPECT_EQ(k.swept() - swept, before - after) << "the stores it freed are the sweep's";
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(k.swept(), swept);
    }
    k.check_keepers();
  }
  // A clean restart sweeps nothing more.
  const int swept = k.swept();
  k.client().close();
  EXPECT_TRUE(stop_clean(k.srv()));
  ASSERT_TRUE(k.start_node());
  k.check_keepers();
  EXPECT_EQ(k.swept(), swept);
  k.check_recycled();
  k.client().close();
  EXPECT_TRUE(stop_clean(k.srv()));
}
}  // namespace
