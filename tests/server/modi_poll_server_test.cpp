// Polling captured changes over the wire (BLDIN_POLL_MODIFY_DATA bound to
// a procedure of language "C"): the 15 columns, SQL texts that replayed
// into an empty copy give the source's rows, undo texts that replayed in
// reverse give the earlier rows back, byte limits and saved positions,
// streaming polls ended by '.' or by a kill of the session, and a
// streaming subscriber that resumes from its saved positions across
// kill -9 restarts.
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

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/logic_run.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace modi_poll_test {

// Result columns.
enum { C_TID, C_ACTION, C_PARTI, C_SRC, C_DB, C_OBJ, C_DTIME, C_CTIME, C_FNO, C_FPOS, C_LOBS, C_LEN, C_DATA,
       C_SQL, C_UNDO };

const char *const kProcs[] = {
    "CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_MODIFY_SOURCE\"",
    "CREATE OR REPLACE PROCEDURE csub(n VARCHAR, u VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_SUBSCRIBER\"",
    ("CREATE OR REPLACE PROCEDURE mpoll(n VARCHAR, p INT, f VARCHAR, lim BIGINT, sv BOOLEAN, fno INT, off BIGINT, "
     "md INT) IS LANGUAGE \"C\" NAME \"BLDIN_POLL_MODIFY_DATA\""),
};

std::string poll_sql(const std::string &args) { return "CALL mpoll(" + args + ")"; }

// The rows of `sql` as sorted lines.
std::vector<std::string> sorted_rows(SqlServer &s, const std::string &sql) {
  ZmResult r = s.c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  std::vector<std::string> out;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    std::string line;
    for (size_t j = 0; j < r.rows[i].size(); ++j) line += (j ? "|" : "") + r.text(i, j);
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ModiPoll : public testing::Test {
 protected:
  void start(const std::string &ini) {
    std::filesystem::create_directories(dir.path() + "/SETUP");
    std::ofstream(dir.path() + "/SETUP/zamo.ini") << ini;
    s = std::make_unique<SqlServer>(dir.path());
    ASSERT_TRUE(s->open());
    for (const char *p : kProcs) s->ok(p);
  }
  TempDir dir{false};
  std::unique_ptr<SqlServer> s;
};

constexpr const char *kCols =
    "(a INT, b VARCHAR(20), c NUMERIC(10,2), d DATE, e DOUBLE, f VARCHAR(30), g DATETIME, PRIMARY KEY (a, b))";
constexpr const char *kSelect = "SELECT a, b, c, d, e, f, g FROM ";

// Replays the SQL of every polled row into an empty copy; then the undo
// texts of the second batch, in reverse, on the source. Byte limit 1 and
// saving give one item and the position after it; a wrong explicit start
// is 702; the columns are the Part's.
TEST_F(ModiPoll, ReplayUndoAndPositions) {
  ASSERT_NO_FATAL_FAILURE(start("modify_log_parti_num = 1\r\nlog_supplement = TRUE\r\n"));
  s->ok(std::string("CREATE TABLE src ") + kCols);
  s->ok(std::string("CREATE TABLE dst ") + kCols);
  s->ok("CALL msrc('SYSDBA', 'SRC')");
  s->ok("CALL csub('sub1', 'SYSDBA')");
  s->ok("INSERT INTO src VALUES (1, 'it''s', 1.25, '2024-02-29', 0.1, 'x', '2023-12-31 23:59:58.123456')");
  s->ok("INSERT INTO src VALUES (2, 'two', NULL, NULL, -2.5e10, NULL, NULL)");
  s->ok("INSERT INTO src VALUES (3, 'three', 3, '2000-01-01', 3, 'keep', '2001-02-03 04:05:06')");
  s->ok("INSERT INTO src VALUES (4, '', 4, '2000-01-04', 4, 'gone', '2001-02-03 04:05:06')");

  // The first batch: byte limit 1 gives one item and saves after it.
  ZmResult r = s->c.exec(poll_sql("'sub1', 0, NULL, 1, TRUE, NULL, NULL, NULL"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.cols.size(), 15u);
  const char *names[] = {"TRAN_ID", "ACTION", "PARTI_NO", "SRC_NID", "DB_ID",   "OBJ_ID", "DILIVER_TIME", "COMMIT_TIME",
                         "FNO",     "FPOS",   "LOB_NUM",  "DAT_LEN", "DATA",    "SQL",    "SQL_UNDO"};
  const int types[] = {6, 5, 5, 5, 5, 5, 13, 13, 5, 6, 5, 5, 33, 30, 30};
  for (size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(r.cols[i].name, names[i]);
    EXPECT_EQ(r.cols[i].type, types[i]) << names[i];
    EXPECT_EQ(r.cols[i].prec, -1) << names[i];
  }
  ASSERT_EQ(r.rows.size(), 1u);  // the "load meta" statement of the registration
  EXPECT_EQ(r.text(0, C_ACTION), "8");
  // The replaying texts of the row items, in log order.
  std::vector<std::string> replay;
  auto keep_sql = [&](const ZmResult &res) {
    for (size_t i = 0; i < res.rows.size(); ++i)
      if (res.text(i, C_ACTION) != "8") {
        ASSERT_TRUE(res.rows[i][C_SQL]) << i;
        replay.push_back(*res.rows[i][C_SQL]);
      }
  };
  // The rest, from the saved position.
  r = s->c.exec(poll_sql("'sub1', 0, '', 1000000000, TRUE, -1, 0, 0"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 4u);
  for (size_t i = 0; i < r.rows.size(); ++i) {
    EXPECT_EQ(r.text(i, C_ACTION), "1");
    EXPECT_EQ(std::stoll(r.text(i, C_LEN)), (int64_t)r.rows[i][C_DATA]->size());
    EXPECT_GT(std::stoll(r.text(i, C_FPOS)), std::stoll(r.text(0, C_FPOS)) - (i == 0));
  }
  keep_sql(r);
  const std::vector<std::string> first = sorted_rows(*s, std::string(kSelect) + "src");

  // The second batch: updates (one to NULL), a delete, an insert.
  s->ok("UPDATE src SET f = NULL, c = 9.5 WHERE a = 1");
  s->ok("UPDATE src SET e = 33, d = '1999-12-31' WHERE a = 3");
  s->ok("DELETE FROM src WHERE a = 4");
  s->ok("INSERT INTO src VALUES (5, 'five', 5, NULL, 5, 'new', NULL)");
  r = s->c.exec(poll_sql("'sub1', 0, NULL, 1000000000, TRUE, -1, 0, 0"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 4u);
  std::vector<std::vector<ZmValue>> second = r.rows;
  EXPECT_EQ(r.text(0, C_ACTION), "2");
  ASSERT_TRUE(r.rows[0][C_SQL]);
  EXPECT_NE(r.rows[0][C_SQL]->find("\"F\"= null"), std::string::npos) << *r.rows[0][C_SQL];
  EXPECT_NE(r.rows[0][C_SQL]->find(" WHERE \"A\"=1 AND \"B\"='it''s'"), std::string::npos) << *r.rows[0][C_SQL];
  keep_sql(r);

  // Replayed into the empty copy: the source's rows.
  ASSERT_EQ(replay.size(), 8u);
  for (std::string sql : replay) {
    const std::string from = "\"SYSDBA\".\"SRC\"";
    size_t at = sql.find(from);
    ASSERT_NE(at, std::string::npos) << sql;
    s->ok(sql.replace(at, from.size(), "\"SYSDBA\".\"DST\""));
  }
  const std::vector<std::string> now = sorted_rows(*s, std::string(kSelect) + "src");
  EXPECT_EQ(sorted_rows(*s, std::string(kSelect) + "dst"), now);
  EXPECT_NE(now, first);

  // The second batch undone in reverse: the first batch's rows.
  for (auto it = second.rbegin(); it != second.rend(); ++it) {
    ASSERT_TRUE((*it)[C_UNDO]) << "no undo text for " << (*it)[C_SQL].value_or("-");
    s->ok(*(*it)[C_UNDO]);
  }
  EXPECT_EQ(sorted_rows(*s, std::string(kSelect) + "src"), first);

  // An explicit start that is not an item; one that is.
  const std::string fno = r.text(1, C_FNO), fpos = r.text(1, C_FPOS);
  EXPECT_EQ(s->err(poll_sql("'sub1', 0, NULL, 1, FALSE, " + fno + ", " + std::to_string(std::stoll(fpos) + 7) +
                            ", 0")),
            slt_code_of_err(702));
  r = s->c.exec(poll_sql("'sub1', 0, NULL, 1, FALSE, " + fno + ", " + fpos + ", 2"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, C_FPOS), fpos);
  EXPECT_FALSE(r.rows[0][C_SQL]) << "mode 2 carries no SQL";
  // A filter on the item row: updates only (two, and the two undoing
  // them, captured too).
  r = s->c.exec(poll_sql("'sub1', 0, 'ACTION = 2 AND FNO >= 0', 1000000000, FALSE, 0, 0, 1"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.rows.size(), 4u);
  for (size_t i = 0; i < r.rows.size(); ++i) EXPECT_FALSE(r.rows[i][C_DATA]) << "mode 1 carries no data";
}

// One column of every type with a literal form: each value written,
// polled, replayed into an empty copy and read back equal, NULLs too.
TEST_F(ModiPoll, EveryTypeReplays) {
  ASSERT_NO_FATAL_FAILURE(start("modify_log_parti_num = 1\r\n"));
  struct Col {
    const char *type;
    const char *value;
  } cols[] = {
      {"BOOLEAN", "TRUE"},
      {"TINYINT", "-7"},
      {"SMALLINT", "-300"},
      {"BIGINT", "-5000000000"},
      {"NUMERIC(12,3)", "-123.456"},
      {"FLOAT", "1.5"},
      {"DOUBLE", "0.3333333333333333"},
      {"DATE", "'2024-02-29'"},
      {"TIME", "'08:05:07'"},
      {"TIME WITH TIME ZONE", "'08:05:07+08:00'"},
      {"DATETIME", "'2023-12-31 23:59:58.123456'"},
      {"DATETIME WITH TIME ZONE", "'2023-12-31 23:59:58.5 -03:30'"},
      {"INTERVAL YEAR", "INTERVAL '-3' YEAR"},
      {"INTERVAL YEAR TO MONTH", "INTERVAL '3-5' YEAR TO MONTH"},
      {"INTERVAL MONTH", "INTERVAL '14' MONTH"},
      {"INTERVAL DAY", "INTERVAL '2' DAY"},
      {"INTERVAL DAY TO HOUR", "INTERVAL '4 05' DAY TO HOUR"},
      {"INTERVAL HOUR", "INTERVAL '-25' HOUR"},
      {"INTERVAL DAY TO MINUTE", "INTERVAL '4 05:06' DAY TO MINUTE"},
      {"INTERVAL HOUR TO MINUTE", "INTERVAL '7:08' HOUR TO MINUTE"},
      {"INTERVAL MINUTE", "INTERVAL '90' MINUTE"},
      {"INTERVAL DAY TO SECOND", "INTERVAL '1 02:03:04.5' DAY TO SECOND"},
      {"INTERVAL HOUR TO SECOND", "INTERVAL '26:03:04.5' HOUR TO SECOND"},
      {"INTERVAL MINUTE TO SECOND", "INTERVAL '61:04.5' MINUTE TO SECOND"},
      {"INTERVAL SECOND", "INTERVAL '75.25' SECOND"},
      {"GUID", "'0123456789ABCDEF0123456789ABCDEF'"},
      {"CHAR(6)", "'a''b'"},
      {"VARCHAR(20)", "'it''s ''q'''"},
      {"CLOB", "'long '' text'"},
      {"RAW(3)", "HEXTORAW('00AB10')"},
      {"RAW(8)", "HEXTORAW('FF00')"},
      {"BLOB", "HEXTORAW('0102')"},
  };
  const size_t n = sizeof cols / sizeof cols[0];
  std::string def = "(id INT PRIMARY KEY", names = "id", vals = "1", nulls = "2";
  for (size_t i = 0; i < n; ++i) {
    std::string c = "c" + std::to_string(i);
    def += ", " + c + " " + cols[i].type;
    names += ", " + c;
    vals += std::string(", ") + cols[i].value;
    nulls += ", NULL";
  }
  def += ")";
  s->ok("CREATE TABLE ty " + def);
  s->ok("CREATE TABLE ty2 " + def);
  s->ok("CALL msrc('SYSDBA', 'TY')");
  s->ok("CALL csub('sub1', 'SYSDBA')");
  for (size_t i = 0; i < n; ++i) {
    ZmResult r = s->c.exec("INSERT INTO ty (id, c" + std::to_string(i) + ") VALUES (" + std::to_string(10 + i) + ", " +
                           cols[i].value + ")");
    EXPECT_TRUE(r.ok()) << cols[i].type << ": " << r.error;
  }
  s->ok("INSERT INTO ty (" + names + ") VALUES (" + vals + ")");
  s->ok("INSERT INTO ty (" + names + ") VALUES (" + nulls + ")");
  ZmResult r = s->c.exec(poll_sql("'sub1', 0, 'ACTION = 1', 1000000000, FALSE, -1, 0, 1"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), n + 2);
  for (size_t i = 0; i < r.rows.size(); ++i) {
    ASSERT_TRUE(r.rows[i][C_SQL]);
    std::string sql = *r.rows[i][C_SQL];
    const std::string from = "\"SYSDBA\".\"TY\"";
    size_t at = sql.find(from);
    ASSERT_NE(at, std::string::npos) << sql;
    sql.replace(at, from.size(), "\"SYSDBA\".\"TY2\"");
    ZmResult ins = s->c.exec(sql);
    EXPECT_TRUE(ins.ok()) << sql << ": " << ins.error;
  }
  for (size_t i = 0; i < n; ++i) {
    std::string c = "c" + std::to_string(i);
    EXPECT_EQ(sorted_rows(*s, "SELECT id, " + c + " FROM ty"), sorted_rows(*s, "SELECT id, " + c + " FROM ty2"))
        << cols[i].type;
  }
}

// Items whose table description is gone (the META files removed while the
// server was down): with ignore_when_meta_err 2 they are dropped and the
// warning goes out at the 1st, 10,001st and 20,001st of 25,000; with 1
// they come without SQL; with 0 the poll fails with 1177.
TEST_F(ModiPoll, MissingDescriptions) {
  ASSERT_NO_FATAL_FAILURE(start("modify_log_parti_num = 1\r\nmax_trans_modify = 0\r\n"));
  s->ok("CREATE TABLE md (id INT PRIMARY KEY)");
  s->ok("CALL msrc('SYSDBA', 'MD')");
  s->ok("CALL csub('sub1', 'SYSDBA')");
  s->ok("BEGIN FOR i IN 1..25000 LOOP INSERT INTO md VALUES (i); END LOOP; END");
  ASSERT_TRUE(s->stop());
  int removed = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path() + "/XHOME/XMODI"))
    if (std::filesystem::exists(e.path() / "META")) removed += (int)std::filesystem::remove_all(e.path() / "META");
  ASSERT_GT(removed, 0);
  s = std::make_unique<SqlServer>(dir.path());
  ASSERT_TRUE(s->open());
  ZmResult r = s->c.exec(poll_sql("'sub1', 0, 'ACTION = 1', 1000000000, FALSE, -1, 0, 0"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.rows.empty());
  ASSERT_EQ(r.messages.size(), 3u);
  for (const std::string &m : r.messages)
    EXPECT_EQ(m.rfind("table meta info not found,tabid=", 0), 0u) << m;
  s->ok("SET ignore_when_meta_err TO 1");
  r = s->c.exec(poll_sql("'sub1', 0, 'ACTION = 1', 2000, FALSE, -1, 0, 0"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_FALSE(r.rows.empty());
  for (const auto &row : r.rows) {
    EXPECT_TRUE(row[C_DATA]);
    EXPECT_FALSE(row[C_SQL]);
    EXPECT_FALSE(row[C_UNDO]);
  }
  s->ok("SET ignore_when_meta_err TO 0");
  EXPECT_EQ(s->err(poll_sql("'sub1', 0, 'ACTION = 1', 2000, FALSE, -1, 0, 0")), slt_code_of_err(1177));
  // Data only needs no description.
  r = s->c.exec(poll_sql("'sub1', 0, 'ACTION = 1', 2000, FALSE, -1, 0, 2"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.rows.empty());
}

// A saved position belongs to its partition: a poll of partition 3 saves
// the position after its last item there, partition 2 keeps none (and is
// read from its chain's start). Polling inside a trigger is refused (1273).
TEST_F(ModiPoll, PositionsPerPartitionAndTriggers) {
  ASSERT_NO_FATAL_FAILURE(start("modify_log_parti_num = 4\r\n"));
  s->ok("CREATE TABLE pp (id INT PRIMARY KEY)");
  s->ok("CALL msrc('SYSDBA', 'PP')");
  s->ok("CALL csub('sub1', 'SYSDBA')");
  for (int i = 1; i <= 40; ++i) s->ok("INSERT INTO pp VALUES (" + std::to_string(i) + ")");
  ZmResult r = s->c.exec(poll_sql("'sub1', 3, NULL, 1000000000, TRUE, -1, 0, 2"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_GT(r.rows.size(), 1u);
  const size_t last = r.rows.size() - 1;
  for (size_t i = 0; i < r.rows.size(); ++i) EXPECT_EQ(r.text(i, C_PARTI), "3");
  const int64_t end = std::stoll(r.text(last, C_FPOS)) + 60 + std::stoll(r.text(last, C_LEN));
  EXPECT_EQ(s->rows("SELECT PARTI_NO, FILE_NO, FILE_OFF FROM SYS_STREAMS"),
            "3 " + r.text(last, C_FNO) + " " + std::to_string(end) + ";");
  // Partition 2 from its start: its "load meta" item first.
  r = s->c.exec(poll_sql("'sub1', 2, NULL, 1, FALSE, -1, 0, 2"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, C_ACTION), "8");
  EXPECT_EQ(r.text(0, C_FPOS), "0");
  // Partition 3 again from the saved position: nothing new.
  r = s->c.exec(poll_sql("'sub1', 3, NULL, 1000000000, TRUE, -1, 0, 2"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.rows.empty());
  // A later save moves the one row of the partition, none is added.
  for (int i = 41; i <= 80; ++i) s->ok("INSERT INTO pp VALUES (" + std::to_string(i) + ")");
  r = s->c.exec(poll_sql("'sub1', 3, NULL, 1000000000, TRUE, -1, 0, 2"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_FALSE(r.rows.empty());
  const size_t last2 = r.rows.size() - 1;
  const int64_t end2 = std::stoll(r.text(last2, C_FPOS)) + 60 + std::stoll(r.text(last2, C_LEN));
  EXPECT_GT(end2, end);
  EXPECT_EQ(s->rows("SELECT PARTI_NO, FILE_NO, FILE_OFF FROM SYS_STREAMS"),
            "3 " + r.text(last2, C_FNO) + " " + std::to_string(end2) + ";");

  s->ok("CREATE TABLE tg (a INT)");
  s->ok("CREATE TRIGGER tg_r AFTER INSERT ON tg FOR EACH ROW BEGIN mpoll('sub1', 0, NULL, 1, FALSE, -1, 0, 0); END");
  EXPECT_EQ(s->err("INSERT INTO tg VALUES (1)"), slt_code_of_err(1273));
  EXPECT_EQ(s->rows("SELECT COUNT(*) FROM tg"), "0;");
}

// The refusals, each before any row: unknown subscriber, filters that are
// not one boolean expression over the item row, a missing start file.
TEST_F(ModiPoll, Refusals) {
  ASSERT_NO_FATAL_FAILURE(start("modify_log_parti_num = 2\r\n"));
  s->ok("CREATE TABLE t1 (a INT PRIMARY KEY)");
  s->ok("CALL msrc('SYSDBA', 'T1')");
  s->ok("CALL csub('sub1', 'SYSDBA')");
  s->ok("CREATE USER pu IDENTIFIED BY \"Abc_12345\"");
  struct Case {
    const char *what;
    std::string args;
    int err;
  } cases[] = {
      {"an unknown subscriber", "'nobody', 0, NULL, 1, FALSE, -1, 0, 0", 1164},
      {"a filter that is not boolean", "'sub1', 0, 'FNO + 1', 1, FALSE, -1, 0, 0", 100},
      {"a filter that does not parse", "'sub1', 0, 'ACTION = = 1', 1, FALSE, -1, 0, 0", 90},
      {"a sub-query", "'sub1', 0, 'ACTION IN (SELECT 1 FROM DUAL)', 1, FALSE, -1, 0, 0", 90},
      {"a second statement", "'sub1', 0, '1 = 1; DROP TABLE t1', 1, FALSE, -1, 0, 0", 90},
      {"another clause", "'sub1', 0, '1 = 1 ORDER BY 1', 1, FALSE, -1, 0, 0", 90},
      {"a column of no table", "'sub1', 0, 'A = 1', 1, FALSE, -1, 0, 0", 0},
      {"a file never written", "'sub1', 1, NULL, 1, FALSE, 5, 0, 0", 39},
  };
  for (const Case &c : cases) {
    ZmResult r = s->c.exec(poll_sql(c.args));
    if (c.err)
      EXPECT_EQ(r.code, slt_code_of_err(c.err)) << c.what << ": " << r.error;
    else
      EXPECT_NE(r.code, 0) << c.what;
    EXPECT_TRUE(r.rows.empty()) << c.what;
  }
  EXPECT_TRUE(s->c.exec("SELECT 1 FROM t1").ok()) << "the table is still there";
  // Another user without the REPLICATION right: 168 even for its own
  // subscriber.
  ZmClient pu;
  ASSERT_TRUE(pu.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(pu.login("PU", "Abc_12345")) << pu.refusal();
  s->ok("GRANT EXECUTE ON mpoll TO pu");
  ZmResult r = pu.exec("CALL SYSDBA.mpoll('sub1', 0, NULL, 1, FALSE, -1, 0, 0)");
  EXPECT_EQ(r.code, slt_code_of_err(168)) << r.error;
}

// The session ids listed now.
std::set<std::string> sessions(SqlServer &s) {
  ZmResult r = s.c.exec("SELECT session_id FROM SYS_SESSIONS");
  std::set<std::string> out;
  for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0));
  return out;
}

// Sends a request without reading its reply.
// The request, and what the client sends behind it in the same write.
bool send_request(ZmClient &c, const std::string &sql, const std::string &behind = "") {
  return c.put("?" + ZmClient::be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + ZmClient::be32(0) + behind);
}

// A streaming poll receives rows committed while it waits, ends on '.'
// (read after its 200th row) and saves its position; the next poll goes
// on from there. A second streaming poll ends with error 1 when its
// session is dropped.
TEST_F(ModiPoll, StreamingEndsOnDotOrKill) {
  ASSERT_NO_FATAL_FAILURE(start("modify_log_parti_num = 1\r\n"));
  s->ok("CREATE TABLE st (a INT PRIMARY KEY)");
  s->ok("CALL msrc('SYSDBA', 'ST')");
  s->ok("CALL csub('sub1', 'SYSDBA')");
  const std::set<std::string> before = sessions(*s);
  ZmClient poller;
  poller.set_timeout(120);
  ASSERT_TRUE(sql_connect(poller, dir.path()));
  std::string id;
  for (const std::string &x : sessions(*s))
    if (!before.count(x)) id = x;
  ASSERT_FALSE(id.empty());
  auto working = [&] {
    return sql_one(s->c, "SELECT COUNT(*) FROM SYS_THD_SESSION WHERE session_id = " + id) != 0;
  };
  // The '.' in the same write as the request, read after 200 rows.
  ASSERT_TRUE(send_request(poller, poll_sql("'sub1', 0, 'ACTION = 1', 0, TRUE, -1, 0, 0"), "."));
  ASSERT_TRUE(wait_until(working, 60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 1; i <= 250; ++i) s->ok("INSERT INTO st VALUES (" + std::to_string(i) + ")");
  ZmResult r = poller.read_reply();
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 200u);
  EXPECT_NE(r.rows[0][C_SQL]->find("VALUES (1)"), std::string::npos) << *r.rows[0][C_SQL];
  EXPECT_NE(r.rows[199][C_SQL]->find("VALUES (200)"), std::string::npos) << *r.rows[199][C_SQL];
  // Resumed at the saved position: the 50 rows after.
  r = poller.exec(poll_sql("'sub1', 0, 'ACTION = 1', 1000000000, TRUE, -1, 0, 0"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 50u);
  EXPECT_NE(r.rows[0][C_SQL]->find("VALUES (201)"), std::string::npos) << *r.rows[0][C_SQL];

  // A cancel: the session dropped while its poll waits.
  ASSERT_TRUE(send_request(poller, poll_sql("'sub1', 0, NULL, 0, TRUE, -1, 0, 0")));
  ASSERT_TRUE(wait_until(working, 60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  s->ok("DROP SESSION " + id);
  r = poller.read_reply();
  EXPECT_EQ(r.code, slt_code_of_err(1)) << r.error;
}

// The insert id of a polled row's SQL ("... VALUES (<id>,"), -1 none.
int64_t id_of(const ZmValue &sql) {
  if (!sql) return -1;
  size_t at = sql->find("VALUES (");
  return at == std::string::npos ? -1 : std::stoll(sql->substr(at + 8));
}

// Kill -9 at random moments while a writer commits numbered rows into a
// registered table and a streaming subscriber polls with saved positions
// (each call ends on '.' after 200 rows and saves there). After every
// restart the subscriber goes on from its saved position; at the end the
// items it received, told apart by (FNO, FPOS), are exactly the committed
// rows, every acknowledged one among them, and an item came twice only in
// a call that a kill cut short (before its save).
// An item is written before its transaction's commit record, so a kill
// between the two rolls back a transaction whose item a streaming call may
// have read: the poll must not send it.
TEST(ModiKill, PollResumesFromSavedPositions) {
  const int rounds = (int)soak_rounds(10, 2);
  TempDir dir(false);
  std::filesystem::create_directories(dir.path() + "/SETUP");
  std::ofstream(dir.path() + "/SETUP/zamo.ini") << "modify_log_parti_num = 1\r\n";
  SqlKillNode node(dir.path());
  ASSERT_TRUE(node.start());
  for (const char *p : kProcs) ASSERT_TRUE(node.client().exec(p).ok()) << p;
  for (const char *sql : {"CREATE TABLE kp (id INT PRIMARY KEY, pad VARCHAR(40))", "CALL msrc('SYSDBA', 'KP')",
                          "CALL csub('sub1', 'SYSDBA')"})
    ASSERT_TRUE(node.client().exec(sql).ok()) << sql;
  const std::string stream = poll_sql("'sub1', 0, 'ACTION = 1', 0, TRUE, -1, 0, 1");
  std::set<int64_t> acked;
  std::map<std::pair<std::string, std::string>, int64_t> got;  // (FNO, FPOS) -> id
  std::mt19937 rng((uint32_t)soak_seed("MODI_POLL_KILL"));
  int64_t next = 1;
  int saved_calls = 0;  // streaming calls ended by '.'
  std::set<std::pair<std::string, std::string>> in_whole;  // received by a call that saved
  // Takes a call's rows: no item comes in two calls that both saved.
  auto take = [&](const ZmResult &r, bool whole) {
    for (size_t i = 0; i < r.rows.size(); ++i) {
      if (r.rows[i].size() != r.cols.size()) continue;  // cut by the kill mid-row
      auto key = std::make_pair(r.text(i, C_FNO), r.text(i, C_FPOS));
      int64_t id = id_of(r.rows[i][C_SQL]);
      auto it = got.emplace(key, id).first;
      EXPECT_EQ(it->second, id) << "two items at one position";
      if (whole) {
        EXPECT_TRUE(in_whole.insert(key).second) << "item " << id << " repeated after a save";
      }
    }
  };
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
        if (!node.client().exec("INSERT INTO kp VALUES (" + std::to_string(id) + ", 'row')").ok()) return;
        std::lock_guard<std::mutex> g(mu);
        acked.insert(id);
      }
    });
    std::thread poller([&] {
      ZmClient c;
      c.set_timeout(600);
      if (!sql_connect(c, dir.path())) return;
      while (!stop.load()) {
        if (!send_request(c, stream) || !c.put(".")) return;
        ZmResult r = c.read_reply();
        const bool whole = r.ok();
        take(r, whole);
        if (!whole) return;  // the kill
        ++saved_calls;
      }
    });
    // Enough rows first for a streaming call to end on its '.' (a slow
    // build commits few), then a kill at a random moment.
    size_t at_start;
    {
      std::lock_guard<std::mutex> g(mu);
      at_start = acked.size();
    }
    wait_until(
        [&] {
          std::lock_guard<std::mutex> g(mu);
          return acked.size() >= at_start + 250;
        },
        120000);
    node.kill_after((int)(rng() % 600));
    stop = true;
    writer.join();
    poller.join();
    ASSERT_TRUE(node.start());
    if (HasFailure()) break;
  }
  // The rest, to the end of the data, from the saved position.
  ZmClient c;
  ASSERT_TRUE(sql_connect(c, dir.path()));
  ZmResult r = c.exec(poll_sql("'sub1', 0, 'ACTION = 1', 1000000000000, TRUE, -1, 0, 1"));
  ASSERT_TRUE(r.ok()) << r.error;
  take(r, true);
  std::set<int64_t> received, committed;
  for (const auto &[pos, id] : got) EXPECT_TRUE(received.insert(id).second) << "row " << id << " logged twice";
  ZmResult t = c.exec("SELECT id FROM kp");
  ASSERT_TRUE(t.ok()) << t.error;
  for (size_t i = 0; i < t.rows.size(); ++i) committed.insert(std::stoll(t.text(i, 0)));
  EXPECT_EQ(received, committed);
  for (int64_t id : acked) EXPECT_TRUE(received.count(id)) << "acknowledged row " << id << " not received";
  EXPECT_GT(acked.size(), (size_t)rounds) << "too few commits to judge";
  EXPECT_GT(saved_calls, 0) << "no streaming call ever ended on its '.'";
  c.close();
  node.srv().signal(SIGTERM);
  node.srv().wait_exit();
}

}  // namespace modi_poll_test
