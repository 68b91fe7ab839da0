// SIGKILL inside a commit, after its deferred index deletes and before its
// commit record: the torture node (commit_kill.h) ends itself at that
// moment with the redo log on disk up to the deletes. One transaction
// changes the indexed column of 8,192 rows, another deletes 6,000 rows;
// after each restart the transaction is rolled back whole: the rows are
// as before, and every index path (the plain index over the old keys and
// the new ones, the primary key) answers what a full scan answers.
//
// The fault it guards: the deletes had no undo, so recovery rolled the
// rows back without their old index entries (all 8,192 lost here).
#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kCkMark = "IDX_COMMIT_KILL_MARK";
constexpr int kCkDoublings = 13;  // 8,192 rows
constexpr int64_t kCkRows = int64_t(1) << kCkDoublings;

class IdxCommitKill : public SqlKillNode {
 public:
  using SqlKillNode::SqlKillNode;

  testing::AssertionResult start_node() {
    srv_ = std::make_unique<ServerProc>(dir_);
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
    unsetenv("ZAMO_TORTURE_ACKS");
    unsetenv("ZAMO_TORTURE_DDL_KILL");
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_HEAP", "0", 1);
    setenv("ZAMO_TORTURE_DROPS", "-1", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
    setenv("ZAMO_TORTURE_COMMIT_KILL", kCkMark, 1);
    if (auto r = start_listening(*srv_); !r) return r;
    c_ = std::make_unique<ZmClient>();
    c_->set_timeout(600);
    return sql_connect(*c_, dir_);
  }

  void ok(const std::string &sql) {
    ZmResult r = c_->exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }

  // The rows of `sql` as one text, each "c1 c2 ...;".
  std::string rows(const std::string &sql) {
    ZmResult r = c_->exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
      for (size_t j = 0; j < r.rows[i].size(); ++j) out += (j ? " " : "") + r.text(i, j);
      out += ";";
    }
    return out;
  }

  // Sends `sql` with the mark: the node dies in its commit.
  void kill_in_commit(const std::string &sql) {
    ZmResult r = c_->exec(sql + " /* " + kCkMark + " */");
    EXPECT_FALSE(r.ok()) << sql << ": answered";
    srv_->wait_exit();
    srv_->kill_all();
    EXPECT_NE(srv_->output().find("KILLED IN COMMIT"), std::string::npos) << sql << ": " << srv_->output();
  }

  // The rows of `sql`, which must be planned over index `idx`.
  std::string by_index(const std::string &sql, const std::string &idx) {
    std::string plan = rows("EXPLAIN " + sql);
    EXPECT_NE(plan.find("index=" + idx), std::string::npos) << sql << ": " << plan;
    return rows(sql);
  }

  // The primary key's index, named by the system.
  std::string pk_index() {
    ZmResult r = c_->exec(
        "SELECT index_name FROM SYS_INDEXES WHERE index_name <> 'CK_K' AND table_id = "
        "(SELECT table_id FROM SYS_TABLES WHERE table_name = 'CK')");
    EXPECT_TRUE(r.ok() && r.rows.size() == 1) << r.error;
    return r.ok() && r.rows.size() == 1 ? r.text(0, 0) : "";
  }

  // Every index path against the full scan over the keys the rows hold,
  // and over those the killed transaction gave them; the table's shape.
  void check_whole(const std::string &shape) {
    const std::string agg = " COUNT(*), SUM(id), SUM(k), MIN(k), MAX(k) FROM ck";
    const std::string full = rows("SELECT /*+ FULL(ck) */" + agg);
    EXPECT_EQ(full, shape);
    const std::string pk = pk_index();
    for (const char *where : {" WHERE k < 1000000", " WHERE k >= 1000000"}) {
      EXPECT_EQ(by_index("SELECT /*+ INDEX(ck ck_k) */" + agg + where, "CK_K"),
                rows("SELECT /*+ FULL(ck) */" + agg + where))
          << where;
    }
    EXPECT_EQ(by_index("SELECT /*+ INDEX(ck " + pk + ") */" + agg + " WHERE id >= 0", pk), full) << "primary key";
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ck WHERE pad = 'row'"), std::to_string(kCkRows) + ";");
  }
};

// The whole road on a new data home with `settings`.
void kill_and_check(const std::string &settings) {
  TempDir dir(false);
  fs::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "max_trans_modify = 0;\r\n" + settings);
  IdxCommitKill n(dir.path());
  ASSERT_TRUE(n.start_node());
  ASSERT_NO_FATAL_FAILURE(n.ok("CREATE TABLE ck (id INTEGER PRIMARY KEY, k INTEGER, pad VARCHAR(40))"));
  ASSERT_NO_FATAL_FAILURE(n.ok("CREATE INDEX ck_k ON ck (k)"));
  ASSERT_NO_FATAL_FAILURE(n.ok("INSERT INTO ck VALUES (1, 3, 'row')"));
  for (int i = 0, m = 1; i < kCkDoublings; ++i, m *= 2) {
    const std::string add = std::to_string(m);
    ASSERT_NO_FATAL_FAILURE(n.ok("INSERT INTO ck SELECT id + " + add + ", (id + " + add + ") * 3, pad FROM ck"));
  }
  // ids 1..n, k = 3 id.
  const int64_t sum_id = kCkRows * (kCkRows + 1) / 2;
  const std::string shape = std::to_string(kCkRows) + " " + std::to_string(sum_id) + " " +
                            std::to_string(3 * sum_id) + " 3 " + std::to_string(3 * kCkRows) + ";";
  ASSERT_NO_FATAL_FAILURE(n.check_whole(shape));

  struct Kill {
    const char *what;
    const char *sql;
  } kills[] = {
      {"an update of every row's indexed column", "UPDATE ck SET k = k + 1000000, pad = 'changed'"},
      {"a delete of most rows", "DELETE FROM ck WHERE id <= 6000"},
  };
  for (const Kill &k : kills) {
    SCOPED_TRACE(k.what);
    n.kill_in_commit(k.sql);
    ASSERT_TRUE(n.start_node());
    ASSERT_NO_FATAL_FAILURE(n.check_whole(shape));
  }
  // The table takes the same changes again and keeps its keys unique.
  ASSERT_NO_FATAL_FAILURE(n.ok("UPDATE ck SET k = k + 1000000 WHERE id <= 10"));
  EXPECT_EQ(n.one("SELECT /*+ INDEX(ck ck_k) */ COUNT(*) FROM ck WHERE k >= 1000000"), 10);
  EXPECT_EQ(n.client().exec("INSERT INTO ck VALUES (5, 1, 'dup')").code, err_info_tab[ERR_DUP_VAL_ON_INDEX].code);
  n.client().close();
  EXPECT_TRUE(stop_clean(n.srv()));
}

TEST(ServerIdxCommitCrash, KilledAfterIndexDeletesBeforeCommitRecord_RolledBackWithEveryEntry) {
  // Undo in undo spaces, then kept in the redo log.
  for (const char *settings : {"", "use_undo_space = 0;\r\n"}) {
    SCOPED_TRACE(settings);
    kill_and_check(settings);
  }
}

}  // namespace
