// Session statements over TCP against a real server: LOCK TABLE with two
// sessions (a writer waits for the lock holder's COMMIT; NOWAIT and WAIT n
// refuse with 900), the bytes PREPARE sends (result description, "A" with
// no columns for a plan that depends on its parameters, the "$" parameter
// description), a prepared statement run with bound parameters, and the
// session limits (max_cursor_num, max_prepare_num, case-sensitive names).
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

// The codes replies carry for errors 900 (lock time-out), 1118, 1218 and
// 1272.
constexpr int CODE_LOCK_TIMEOUT = 14021, CODE_PREP_MAX = 10112, CODE_PREP_PARAMS = 10074;
constexpr int CODE_CURSOR_MAX = 19243;
// Errors 1114 (drop of a table in use), 1115 (a table the transaction
// uses) and 1116 (truncation of a table in use).
constexpr int CODE_TAB_IN_USE = 5204, CODE_TAB_IN_TRANS = 5205, CODE_TAB_TRUNC_IN_USE = 5206;

std::string cur_be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (24 - 8 * i));
  return s;
}
std::string cur_be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

// One request sent on the client's socket and its whole reply, read
// until the closing "K" with nothing more waiting.
std::string raw_exec(ZmClient &c, const std::string &sql) {
  std::string req = "?" + cur_be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + cur_be32(0);
  if (::send(c.fd(), req.data(), req.size(), 0) != (ssize_t)req.size()) return "<send failed>";
  std::string out;
  for (;;) {
    pollfd p{c.fd(), POLLIN, 0};
    int wait_ms = !out.empty() && out.back() == 'K' ? 300 : 60000;
    if (poll(&p, 1, wait_ms) <= 0) return out;
    char b[4096];
    ssize_t n = recv(c.fd(), b, sizeof b, 0);
    if (n <= 0) return out + "<closed>";
    out.append(b, (size_t)n);
  }
}

std::string hex(const std::string &s) {
  static const char *d = "0123456789abcdef";
  std::string h;
  for (unsigned char ch : s) {
    h += d[ch >> 4];
    h += d[ch & 15];
    h += ' ';
  }
  return h;
}

// The parameter block of one row of INTEGER values.
std::string int_params(std::initializer_list<int32_t> vals) {
  std::string b = cur_be32((uint32_t)vals.size());
  for (int32_t v : vals) b += cur_be16(0) + cur_be16(1) + cur_be16(5) + cur_be32(4) + cur_be32((uint32_t)v);
  return b;
}

class CursorServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir(false);
    std::filesystem::create_directories(dir_->path() + "/SETUP");
    write_file(dir_->path() + "/SETUP/zamo.ini", "max_cursor_num = 2;\r\ncata_case_sensitive = TRUE;\r\n");
    srv_ = new ServerProc(dir_->path());
    ASSERT_TRUE(start_listening(*srv_));
  }
  static void TearDownTestSuite() {
    delete srv_;
    delete dir_;
  }
  void login(ZmClient &c) { ASSERT_NO_FATAL_FAILURE(sql_login(c, dir_->path())); }

  static TempDir *dir_;
  static ServerProc *srv_;
};
TempDir *CursorServer::dir_ = nullptr;
ServerProc *CursorServer::srv_ = nullptr;

TEST_F(CursorServer, LockTable_WriterWaitsForCommit) {
  ZmClient a, b;
  login(a);
  login(b);
  sql_ok(a, "CREATE TABLE lk1 (x INTEGER)");
  sql_ok(a, "BEGIN");
  sql_ok(a, "LOCK TABLE lk1");
  std::atomic<bool> done{false};
  ZmResult ins;
  std::thread writer([&] {
    ins = b.exec("INSERT INTO lk1 VALUES (1)");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(done.load()) << "the INSERT did not wait for the X lock";
  sql_ok(a, "COMMIT");
  writer.join();
  EXPECT_TRUE(ins.ok()) << ins.error;
  ZmResult r = a.exec("SELECT COUNT(*) FROM lk1");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.text(0, 0), "1");
}

TEST_F(CursorServer, LockTable_NowaitAndTimeout) {
  ZmClient a, b;
  login(a);
  login(b);
  sql_ok(a, "CREATE TABLE lk2 (x INTEGER)");
  sql_ok(a, "BEGIN");
  sql_ok(a, "LOCK TABLE lk2 IN SHARE MODE");
  // S with S is granted; X is not, at once or after the wait.
  sql_ok(b, "LOCK TABLE lk2 IN SHARE MODE NOWAIT");
  EXPECT_EQ(b.exec("LOCK TABLE lk2 NOWAIT").code, CODE_LOCK_TIMEOUT);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b.exec("LOCK TABLE lk2 IN EXCLUSIVE MODE WAIT 300").code, CODE_LOCK_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  sql_ok(a, "COMMIT");
  sql_ok(b, "LOCK TABLE lk2 NOWAIT");
}

TEST_F(CursorServer, Prepare_DescriptionsOnTheWire) {
  ZmClient c;
  login(c);
  sql_ok(c, "CREATE TABLE pw (a INTEGER, b VARCHAR(8))");
  sql_ok(c, "INSERT INTO pw VALUES (1, 'x'), (2, 'y'), (3, 'z')");
  // A plan that holds a parameter: described columns, then "$".
  std::string r = raw_exec(c, "PREPARE pw1 AS SELECT b FROM pw WHERE a = ?");
  std::string dollar = "$" + cur_be32(1) + cur_be32(1) + std::string(1, '\0') + cur_be32(0) + cur_be32(5);
  size_t at = r.find(dollar);
  ASSERT_NE(at, std::string::npos) << hex(r);
  EXPECT_EQ(r.substr(0, 5), "A" + cur_be32(1)) << hex(r);
  EXPECT_EQ(r.size(), at + dollar.size() + 4 + 1) << hex(r);  // modifier, "K"
  EXPECT_EQ(r.back(), 'K');
  // A named parameter is described by its name.
  ZmResult named = c.exec("PREPARE pw2 AS SELECT b FROM pw WHERE a = :lim");
  ASSERT_TRUE(named.ok()) << named.error;
  EXPECT_EQ(named.param_descr.substr(0, 19), cur_be32(1) + cur_be32(3) + "LIM" + cur_be32(0) + cur_be32(5)) << hex(named.param_descr);
  // BETWEEN over parameters is planned per execution: no columns now.
  r = raw_exec(c, "PREPARE pw3 AS SELECT a FROM pw WHERE a BETWEEN ? AND ?");
  EXPECT_EQ(r.substr(0, 10), "A" + cur_be32(0) + "$" + cur_be32(2)) << hex(r);
  ZmResult rows = c.exec("? pw3", int_params({2, 3}));
  ASSERT_TRUE(rows.ok()) << rows.error;
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.text(0, 0), "2");
  rows = c.exec("? pw3", int_params({1, 1}));
  ASSERT_TRUE(rows.ok()) << rows.error;
  EXPECT_EQ(rows.rows.size(), 1u) << "planned again with the new values";
  // A cursor on the text form, opened with the values of its OPEN
  // request, keeps them for later FETCH requests.
  sql_ok(c, "DECLARE pwc CURSOR FOR pw3");
  ASSERT_TRUE(c.exec("OPEN pwc", int_params({1, 2})).ok());
  rows = c.exec("FETCH 1 FROM pwc");
  ASSERT_TRUE(rows.ok()) << rows.error;
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.text(0, 0), "1");
  rows = c.exec("FETCH 5 FROM pwc");
  ASSERT_TRUE(rows.ok()) << rows.error;
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.text(0, 0), "2");
  rows = c.exec("? pw1", int_params({3}));
  ASSERT_TRUE(rows.ok()) << rows.error;
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.text(0, 0), "z");
  // Another statement kind takes no bound parameters.
  sql_ok(c, "PREPARE pw4 AS CREATE TABLE pw_made (x INTEGER)");
  EXPECT_EQ(c.exec("? pw4", int_params({1})).code, CODE_PREP_PARAMS);
  sql_ok(c, "? pw4");
  for (const char *n : {"pw1", "pw2", "pw3", "pw4"}) sql_ok(c, std::string("DEALLOCATE ") + n);
}

// A kept plan must not outlive the form of the table it was made on: while
// a prepared statement holds its plan, DDL that would change or drop the
// table is refused (the session's own at once, another session's after
// its lock wait) and the statement goes on answering from the plan; once
// it is released the DDL goes through and a new PREPARE plans the table
// as it now is.
TEST_F(CursorServer, Prepare_PlanHeldAgainstDdlOnItsTable) {
  ZmClient c, other;
  login(c);
  login(other);
  struct Case {
    const char *ddl;
    int refused;          // the reply's code while the plan is held
    const char *check;    // after the DDL: SELECT of a = 2's row
    const char *want;
  } cases[] = {
      {"DROP TABLE pv", CODE_TAB_IN_USE, nullptr, nullptr},
      {"DROP INDEX pv.pv_a", CODE_TAB_IN_TRANS, "SELECT b FROM pv WHERE a = ?", "y"},
      {"CREATE INDEX pv_b ON pv (b)", CODE_TAB_IN_TRANS, "SELECT b FROM pv WHERE b = 'y' AND a = ?", "y"},
      {"TRUNCATE TABLE pv", CODE_TAB_TRUNC_IN_USE, "SELECT COUNT(*) FROM pv WHERE a = ?", "0"},
  };
  auto answers = [&](const char *want_b) {
    ZmResult r = c.exec("? pvs", int_params({2}));
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.text(0, 0), want_b);
    ZmResult u = c.exec("? pvu", int_params({2}));
    ASSERT_TRUE(u.ok()) << u.error;
    EXPECT_EQ(u.count, 1);
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.ddl);
    sql_ok(c, "CREATE TABLE pv (a INTEGER, b VARCHAR(8))");
    sql_ok(c, "CREATE INDEX pv_a ON pv (a)");
    sql_ok(c, "INSERT INTO pv VALUES (1, 'x'), (2, 'y'), (3, 'z')");
    sql_ok(c, "PREPARE pvs AS SELECT b FROM pv WHERE a = ?");
    sql_ok(c, "PREPARE pvu AS UPDATE pv SET b = b WHERE a = ?");
    ASSERT_NO_FATAL_FAILURE(answers("y"));
    EXPECT_EQ(c.exec(k.ddl).code, k.refused);
    ASSERT_NO_FATAL_FAILURE(answers("y"));
    sql_ok(c, "DEALLOCATE pvs");
    sql_ok(c, "DEALLOCATE pvu");
    sql_ok(c, k.ddl);
    if (k.check) {
      sql_ok(c, std::string("PREPARE pvs AS ") + k.check);
      ZmResult r = c.exec("? pvs", int_params({2}));
      ASSERT_TRUE(r.ok()) << r.error;
      ASSERT_EQ(r.rows.size(), 1u);
      EXPECT_EQ(r.text(0, 0), k.want);
      sql_ok(c, "DEALLOCATE pvs");
      sql_ok(c, "DROP TABLE pv");
    }
  }
  // Another session's DDL waits for the plan's hold and gives up.
  sql_ok(c, "CREATE TABLE pv (a INTEGER, b VARCHAR(8))");
  sql_ok(c, "INSERT INTO pv VALUES (2, 'y')");
  sql_ok(c, "PREPARE pvs AS SELECT b FROM pv WHERE a = ?");
  sql_ok(c, "PREPARE pvu AS UPDATE pv SET b = b WHERE a = ?");
  EXPECT_FALSE(other.exec("CREATE INDEX pv_o ON pv (b)").ok());
  ASSERT_NO_FATAL_FAILURE(answers("y"));
  sql_ok(c, "DEALLOCATE pvs");
  sql_ok(c, "DEALLOCATE pvu");
  sql_ok(other, "DROP TABLE pv");
}

// USE closes what the session had open in the database it leaves: its
// cursors (their count given back: max_cursor_num 2) and its prepared
// statements, before the switch commits.
TEST_F(CursorServer, Use_ClosesCursorsAndPreparedStatements) {
  ZmClient c;
  login(c);
  sql_ok(c, "CREATE TABLE us1 (a INTEGER)");
  sql_ok(c, "INSERT INTO us1 VALUES (1), (2)");
  sql_ok(c, "DECLARE uc1 CURSOR FOR SELECT a FROM us1");
  sql_ok(c, "DECLARE uc2 CURSOR FOR SELECT a FROM us1");
  sql_ok(c, "OPEN uc1");
  sql_ok(c, "PREPARE up1 AS SELECT a FROM us1");
  sql_ok(c, "USE SYSTEM");
  ZmResult gone = c.exec("FETCH 1 FROM uc1");
  EXPECT_FALSE(gone.ok()) << "the cursor outlived USE";
  EXPECT_FALSE(c.exec("? up1").ok()) << "the prepared statement outlived USE";
  sql_ok(c, "DECLARE uc3 CURSOR FOR SELECT 1");
  sql_ok(c, "DECLARE uc4 CURSOR FOR SELECT 2");
  sql_ok(c, "CLOSE uc3");
  sql_ok(c, "CLOSE uc4");
}

TEST_F(CursorServer, SessionLimitsAndNames) {
  ZmClient c;
  login(c);
  // max_cursor_num 2: the third cursor of a session is refused.
  sql_ok(c, "DECLARE k1 CURSOR FOR SELECT 1");
  sql_ok(c, "DECLARE k2 CURSOR FOR SELECT 2");
  EXPECT_EQ(c.exec("DECLARE k3 CURSOR FOR SELECT 3").code, CODE_CURSOR_MAX);
  sql_ok(c, "CLOSE k1");
  sql_ok(c, "DECLARE k3 CURSOR FOR SELECT 3");
  sql_ok(c, "CLOSE k2");
  sql_ok(c, "CLOSE k3");
  // With case-sensitive names, quoted names differing in case are two.
  sql_ok(c, "DECLARE \"Mc\" CURSOR FOR SELECT 1");
  sql_ok(c, "DECLARE \"MC\" CURSOR FOR SELECT 2");
  sql_ok(c, "OPEN \"MC\"");
  ZmResult r = c.exec("FETCH \"MC\"");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, 0), "2");
  sql_ok(c, "CLOSE \"Mc\"");
  sql_ok(c, "PREPARE \"Pq\" AS SELECT 1");
  sql_ok(c, "PREPARE \"PQ\" AS SELECT 1");
  // max_prepare_num 100: the 101st is refused with the count.
  for (int i = 2; i < 100; ++i) sql_ok(c, "PREPARE pp" + std::to_string(i) + " AS SELECT 1");
  ZmResult over = c.exec("PREPARE pp100 AS SELECT 1");
  EXPECT_EQ(over.code, CODE_PREP_MAX);
  EXPECT_NE(over.error.find("100"), std::string::npos) << over.error;
  // A cursor suspended inside its sort and the prepared statements go
  // with the session; the server serves on.
  sql_ok(c, "CREATE TABLE kt (a INTEGER)");
  sql_ok(c, "INSERT INTO kt VALUES (3), (1), (2)");
  sql_ok(c, "DECLARE k4 CURSOR FOR SELECT a FROM kt ORDER BY a");
  sql_ok(c, "OPEN k4");
  ZmResult first = c.exec("FETCH 1 FROM k4");
  ASSERT_TRUE(first.ok()) << first.error;
  ASSERT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(first.text(0, 0), "1");
  c.close();
  ZmClient d;
  login(d);
  sql_ok(d, "DECLARE k4 CURSOR FOR SELECT a FROM kt ORDER BY a");
  sql_ok(d, "OPEN k4");
  ZmResult all = d.exec("FETCH k4");
  ASSERT_TRUE(all.ok()) << all.error;
  EXPECT_EQ(all.rows.size(), 3u);
  sql_ok(d, "PREPARE pp2 AS SELECT 1");
  sql_ok(d, "DROP TABLE kt");
}

}  // namespace
