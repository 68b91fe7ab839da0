// DDL acknowledged before a SIGKILL survives the restart: a dropped table
// stays gone and its name is free, an index built over rows is there and
// still enforced (a function key too: its KEYS text compiled again), a
// truncated table stays empty with usable indexes.
// Temporary tables between two sessions: a local one is seen by its own
// session only and ends with it; a global one's rows are each session's
// own, and its definition cannot be dropped while another session keeps
// rows in it. With reg_ddl on, DDL that took effect reaches the command
// log and a refused one does not. The aliases of a site's own types.ini
// that name type words the grammar reads as keywords give those types.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/logic_run.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {


TEST(DdlServer, AcknowledgedDdlSurvivesKill) {
  TempDir dir(false);
  {
    SqlServer s(dir.path());
    ASSERT_TRUE(s.open());
    s.ok("CREATE TABLE gone (a INTEGER PRIMARY KEY)");
    s.ok("INSERT INTO gone VALUES (1)");
    s.ok("CREATE TABLE kept (a INTEGER, b VARCHAR(10))");
    s.ok("INSERT INTO kept VALUES (1, 'one'), (2, 'two')");
    s.ok("CREATE UNIQUE INDEX kept_b ON kept (b)");
    s.ok("CREATE UNIQUE INDEX kept_up ON kept (UPPER(b))");
    s.ok("CREATE TABLE emptied (a INTEGER)");
    s.ok("INSERT INTO emptied VALUES (1), (2)");
    s.ok("CREATE UNIQUE INDEX emptied_a ON emptied (a)");
    s.ok("TRUNCATE TABLE emptied");
    s.ok("DROP TABLE gone");
    s.kill();
  }
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.err("SELECT a FROM gone"), slt_code_of_err(ERR_TAB_NO_EXIST));
  s.ok("CREATE TABLE gone (x VARCHAR(5))");
  s.ok("INSERT INTO gone VALUES ('new')");
  EXPECT_EQ(s.rows("SELECT x FROM gone"), "new;");
  EXPECT_EQ(s.err("INSERT INTO kept VALUES (3, 'one')"), slt_code_of_err(ERR_DUP_VAL_ON_INDEX));
  s.ok("INSERT INTO kept VALUES (3, 'three')");
  EXPECT_EQ(s.err("CREATE INDEX kept_b ON kept (a)"), slt_code_of_err(ERR_IDX_EXIST));
  EXPECT_EQ(s.err("INSERT INTO kept VALUES (4, 'ONE')"), slt_code_of_err(ERR_DUP_VAL_ON_INDEX));
  EXPECT_NE(s.rows("EXPLAIN SELECT /*+ INDEX(kept KEPT_UP) */ a FROM kept WHERE UPPER(b) = 'TWO'").find("index=KEPT_UP"),
            std::string::npos);
  EXPECT_EQ(s.rows("SELECT /*+ INDEX(kept KEPT_UP) */ a FROM kept WHERE UPPER(b) = 'TWO'"), "2;");
  EXPECT_EQ(s.rows("SELECT a FROM emptied"), "");
  s.ok("INSERT INTO emptied VALUES (1)");
  EXPECT_EQ(s.err("INSERT INTO emptied VALUES (1)"), slt_code_of_err(ERR_DUP_VAL_ON_INDEX));
  EXPECT_TRUE(s.stop());
}

TEST(DdlServer, TemporaryTablesBetweenSessions) {
  TempDir dir(false);
  SqlServer a(dir.path());
  ASSERT_TRUE(a.open());
  ZmClient b;
  ASSERT_TRUE(sql_connect(b, dir.path()));
  auto b_rows = [&](const std::string &sql) {
    ZmResult r = b.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i) out += r.text(i, 0) + ";";
    return out;
  };

  a.ok("CREATE TEMPORARY TABLE mine (a INTEGER PRIMARY KEY)");
  a.ok("INSERT INTO mine VALUES (1)");
  EXPECT_EQ(b.exec("SELECT a FROM mine").code, slt_code_of_err(ERR_TAB_NO_EXIST)) << "another session's";
  ASSERT_TRUE(b.exec("CREATE TEMPORARY TABLE mine (a INTEGER)").ok()) << "a name of its own";
  ASSERT_TRUE(b.exec("INSERT INTO mine VALUES (7), (8)").ok());
  EXPECT_EQ(a.rows("SELECT a FROM mine"), "1;");
  EXPECT_EQ(b_rows("SELECT COUNT(*) FROM mine"), "2;");

  a.ok("SET support_global_tab ON");
  a.ok("SET ddl_timeout TO 500");
  a.ok("CREATE GLOBAL TEMPORARY TABLE shared (a INTEGER) ON COMMIT PRESERVE ROWS");
  a.ok("INSERT INTO shared VALUES (1), (2)");
  ASSERT_TRUE(b.exec("INSERT INTO shared VALUES (3)").ok());
  EXPECT_EQ(a.rows("SELECT a FROM shared"), "1;2;");
  EXPECT_EQ(b_rows("SELECT a FROM shared"), "3;");
  // b keeps rows past its commits: the definition stays.
  EXPECT_EQ(a.err("DROP TABLE shared"), slt_code_of_err(ERR_TAB_TEMP_TAB_IN_USE));
  EXPECT_EQ(b_rows("SELECT a FROM shared"), "3;");

  // Once b's session ends its instance goes with it.
  b.close();
  bool dropped = false;
  for (int i = 0; i < 50 && !dropped; ++i) {
    dropped = a.c.exec("DROP TABLE shared").ok();
    if (!dropped) usleep(100 * 1000);
  }
  EXPECT_TRUE(dropped);
  EXPECT_EQ(a.rows("SELECT a FROM mine"), "1;");

  // The command log under reg_ddl.
  a.ok("SET reg_ddl ON");
  a.ok("CREATE TABLE logged_t (a INTEGER)");
  EXPECT_EQ(a.err("CREATE TABLE logged_t (a INTEGER)"), slt_code_of_err(364));
  a.ok("DROP TABLE logged_t");
  a.ok("SET reg_ddl OFF");
  a.ok("CREATE TABLE unlogged_t (a INTEGER)");
  std::ifstream in(dir.path() + "/ZMLOG/COMMAND.LOG");
  std::stringstream log;
  log << in.rdbuf();
  std::string text = log.str();
  size_t first = text.find("CREATE TABLE logged_t");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("CREATE TABLE logged_t", first + 1), std::string::npos) << "the refused one is not logged";
  EXPECT_NE(text.find("DROP TABLE logged_t"), std::string::npos);
  EXPECT_EQ(text.find("unlogged_t"), std::string::npos);
  EXPECT_TRUE(a.stop());
}

// Aliases of a types.ini of the site's own, each naming a type word the
// grammar reads as a keyword: the column has the type that word written
// in the alias's place gives; an alias of an alias is not followed.
TEST(DdlServer, TypeAliasesNamingKeywordTypes) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(use_made_home(dir.path()));
  write_file(dir.path() + "/SETUP/types.ini",
             "A_VC2 VARCHAR2\r\nA_NVC NVARCHAR\r\nA_CH CHARACTER\r\nA_NCH NCHAR\r\nA_NUM NUMBER\r\n"
             "A_DEC DEC\r\nA_RAW RAW\r\nA_TS TIMESTAMP\r\nA_INT INT\r\n");
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE ka (c1 A_VC2, c2 A_NVC, c3 A_CH, c4 A_NCH, c5 A_NUM, c6 A_DEC, c7 A_RAW, c8 A_TS)");
  EXPECT_EQ(s.rows("SELECT col_name, type_name, scale, \"VARYING\" FROM SYS_COLUMNS WHERE table_id = "
                   "(SELECT table_id FROM SYS_TABLES WHERE table_name = 'KA') ORDER BY col_no"),
            "C1 CHAR -1 T;C2 CHAR -1 T;C3 CHAR 1 F;C4 CHAR 1 F;C5 NUMERIC 786432 F;C6 NUMERIC 786432 F;"
            "C7 BINARY -1 F;C8 DATETIME 6 F;");
  s.ok("INSERT INTO ka (c5, c8) VALUES (12, '2024-01-02 03:04:05')");
  EXPECT_EQ(s.rows("SELECT c5, CAST('x' AS A_VC2) FROM ka"), "12 x;");
  EXPECT_EQ(s.err("CREATE TABLE kb (c A_INT)"), slt_code_of_err(ERR_TYPE_NO_EXIST));
  EXPECT_TRUE(s.stop());
}

}  // namespace
