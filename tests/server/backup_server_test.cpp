// BACKUP over the wire: the dump files it leaves, read by a reader of
// their raw bytes (tests/tools/raw_dump.h), appends, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"
#include "tests/tools/raw_dump.h"

namespace backup_server_test {

// Runs BACKUP, EXPORT and the table-to-text built-in on a live server, and judges them by the
// bytes they leave on disk and the rows they send. The fixture gives every test its own directory,
// server and three-row table t. Statements go in through `s`. A dump is then read from the
// directory and split by `rawdump::entries`, its data is restored by `plain_data` where it is
// packed, and `table_entry` parses it into rows. Expected errors are written as indexes into
// `err_info_tab`, and `code_of` turns them into the codes that `s.err` returns. Steps within a
// test build on each other, since later statements append to or compare with files made earlier.
int code_of(int no) { return err_info_tab[no].code; }

using rawdump::le;

using rawdump::TabEntry;
using rawdump::table_entry;

// Keeps the order of the entries in the file, so comparing the whole vector checks their position
// and also fails on an extra or repeated entry.
std::vector<std::string> names(const std::vector<rawdump::Entry> &es) {
  std::vector<std::string> out;
  for (const rawdump::Entry &e : es) out.push_back(e.name);
  return out;
}

using rawdump::plain_data;

// Narrowing to 32 bits restores the sign of an INT column: four bytes of 0xFF read as -1, not
// 4294967295.
int32_t i4_of(const std::string &b) { return (int32_t)le(b, 0, 4); }

class BackupServer : public ::testing::Test {
 protected:
  // Must stay declared before `s`: the server is built from this path, and members are destroyed
  // in reverse order, so the server object goes before its directory does.
  TempDir dir{false};
  SqlServer s{dir.path()};
  // Maps a name to its place on disk: what a statement calls '/BACKUP/t.dmp' lies under
  // XHOME/BACKUP in the test's directory.
  std::string file(const std::string &name) { return dir.path() + "/XHOME/BACKUP/" + name; }
  void SetUp() override {
    ASSERT_TRUE(s.open());
    s.ok("CREATE TABLE t (a INT, b VARCHAR(100), c CLOB)");
    // The three rows cover a full row, a row of NULLs, and a row with a quote and an empty CLOB.
    // The tests below count on exactly these three, so a row added here changes their expected
    // numbers.
    s.ok("INSERT INTO t VALUES (1, 'one', 'first clob')");
    s.ok("INSERT INTO t VALUES (2, NULL, NULL)");
    s.ok("INSERT INTO t VALUES (3, 'it''s', '')");
    s.ok("CREATE INDEX t_a ON t(a)");
  }
};

TEST_F(BackupServer, TableDump_ReadByItsRawBytes) {
  struct Case {
    const char *id;
    const char *opts;
    std::string pw;
    bool compressed;
  } cases[] = {
      {"plain", "NOCOMPRESS", "", false},
      {"compressed", "COMPRESS", "", true},
      {"enciphered and compressed", "ENCRYPTOR IS 'pw_1234' COMPRESS", "pw_1234", true},
  };
  // All three cases write the same path without APPEND, so each dump has to replace the one before
  // it. If entries piled up, the check for exactly three names would fail from the second case on.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    ZmResult r = s.c.exec(std::string("BACKUP TABLE t TO '/BACKUP/t.dmp' ") + c.opts);
    ASSERT_TRUE(r.ok()) << r.error << read_file(dir.path() + "/ZMLOG/ERROR.LOG");
    // Stops here on an empty list, as the next check indexes it. In that text SYSDBA.T takes 8
    // characters, the space 1 and the dashes 54, which makes the 63.
    ASSERT_EQ(r.messages.size(), 1u);
    // The entry name padded with "-" to 63 characters.
    EXPECT_EQ(r.messages[0], "backup table SYSDBA.T " + std::string(54, '-') + " data rows 3 successs");
    std::vector<rawdump::Entry> es = rawdump::entries(read_file(file("t.dmp")));
    ASSERT_EQ(names(es), (std::vector<std::string>{"ZaMo Dump File", "ZaMo Dump Attr", "SYSDBA.T"}));
    // The attribute entry is 21 bytes longer when a password was given; compression alone leaves
    // it at 35.
    EXPECT_EQ(es[1].len, c.pw.empty() ? 35u : 56u);
    // The last argument is the number of columns to read per row, so it has to follow the CREATE
    // TABLE in `SetUp`.
    TabEntry t = table_entry(plain_data(es[2].data, c.pw, c.compressed), 3);
    EXPECT_EQ(t.charset, "utf8");
    EXPECT_NE(t.ddl.find("CREATE TABLE %s"), std::string::npos) << t.ddl;
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(i4_of(t.rows[0][0].bytes), 1);
    EXPECT_EQ(t.rows[0][1].bytes, "one");
    EXPECT_EQ(t.rows[0][2].bytes, "first clob");
    EXPECT_TRUE(t.rows[1][1].null);
    EXPECT_TRUE(t.rows[1][2].null);
    EXPECT_EQ(t.rows[2][1].bytes, "it's");
    // An empty CLOB must stay distinct from the NULL in row 2: the null flag is off and the length
    // is zero.
    EXPECT_FALSE(t.rows[2][2].null);
    EXPECT_EQ(t.rows[2][2].bytes, "");
    EXPECT_EQ(t.index_count, 1);
    EXPECT_NE(t.index_text.find("\"T_A\""), std::string::npos) << t.index_text;
  }
  // The last dump has finished by now, so no temporary file may remain beside it.
  EXPECT_FALSE(std::filesystem::exists(file("t.dmp.tmp")));
}

TEST_F(BackupServer, LongValues_TakeFourByteLengths) {
  s.ok("CREATE TABLE big (id INT, c CLOB)");
  // 40,000 bytes: above the two-byte lengths' 32,767.
  s.ok("INSERT INTO big VALUES (1, RPAD('x', 40000, 'yz'))");
  // Exactly 32,767 bytes, the largest size that still fits the two-byte form, so the two rows sit
  // on either side of the switch.
  s.ok("INSERT INTO big VALUES (2, RPAD('q', 32767, 'q'))");
  ASSERT_TRUE(s.c.exec("BACKUP TABLE big TO '/BACKUP/big.dmp' NOCOMPRESS").ok());
  std::vector<rawdump::Entry> es = rawdump::entries(read_file(file("big.dmp")));
  ASSERT_EQ(es.size(), 3u);
  // The entry is parsed without `plain_data` because the dump was made with NOCOMPRESS and no
  // password.
  TabEntry t = table_entry(es[2].data, 2);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][1].bytes.size(), 40000u);
  EXPECT_EQ(t.rows[0][1].bytes.substr(0, 3), "xyz");
  EXPECT_EQ(t.rows[1][1].bytes, std::string(32767, 'q'));
}

TEST_F(BackupServer, Append_KeepsOneEntryPerTableAtTheEnd) {
  s.ok("CREATE TABLE u (x INT)");
  s.ok("INSERT INTO u VALUES (7)");
  ASSERT_TRUE(s.c.exec("BACKUP TABLE t TO '/BACKUP/a.dmp'").ok());
  ASSERT_TRUE(s.c.exec("BACKUP TABLE u APPEND TO '/BACKUP/a.dmp'").ok());
  // The fourth row tells the new entry of t from the old one: 4 rows if it was replaced, 3 if the
  // old entry survived.
  s.ok("INSERT INTO t VALUES (4, 'four', NULL)");
  ZmResult r = s.c.exec("BACKUP TABLE t APPEND TO '/BACKUP/a.dmp'");
  ASSERT_TRUE(r.ok()) << r.error;
  std::vector<rawdump::Entry> es = rawdump::entries(read_file(file("a.dmp")));
  // T was written first but is now last: appending it again dropped its old entry and put the new
  // one after U.
  ASSERT_EQ(names(es),
            (std::vector<std::string>{"ZaMo Dump File", "ZaMo Dump Attr", "SYSDBA.U", "SYSDBA.T"}));
  // Neither statement named a mode, and the data is unpacked as compressed, so COMPRESS is the
  // default.
  EXPECT_EQ(table_entry(plain_data(es[3].data, "", true), 3).rows.size(), 4u);
  EXPECT_EQ(table_entry(plain_data(es[2].data, "", true), 1).rows.size(), 1u);
  // Appending where no file is makes a new dump.
  ASSERT_TRUE(s.c.exec("BACKUP TABLE u APPEND TO '/BACKUP/new.dmp'").ok());
  EXPECT_EQ(names(rawdump::entries(read_file(file("new.dmp")))),
            (std::vector<std::string>{"ZaMo Dump File", "ZaMo Dump Attr", "SYSDBA.U"}));
}

TEST_F(BackupServer, Refusals_LeaveFilesAsTheyWere) {
  ASSERT_TRUE(s.c.exec("BACKUP TABLE t TO '/BACKUP/p.dmp' ENCRYPTOR IS 'secret1'").ok());
  ASSERT_TRUE(s.c.exec("BACKUP TABLE t TO '/BACKUP/n.dmp' NOCOMPRESS").ok());
  write_file(file("junk.dmp"), std::string(40, 'J'));
  // Taken before any refusal runs, so the files can be compared byte for byte afterwards.
  std::string p = read_file(file("p.dmp")), n = read_file(file("n.dmp"));
  // Each append to p.dmp or n.dmp differs from its file in one respect only. The first three have
  // a missing, wrong or needless password (2043); the fourth omits NOCOMPRESS, so only the mode
  // clashes (2044). Keep it that way, or a case may pass for another reason.
  struct Case {
    const char *sql;
    int no;
  } cases[] = {
      {"BACKUP TABLE t APPEND TO '/BACKUP/p.dmp'", ERR_2043},
      {"BACKUP TABLE t APPEND TO '/BACKUP/p.dmp' ENCRYPTOR IS 'other12'", ERR_2043},
      {"BACKUP TABLE t APPEND TO '/BACKUP/n.dmp' ENCRYPTOR IS 'secret1' NOCOMPRESS", ERR_2043},
      {"BACKUP TABLE t APPEND TO '/BACKUP/n.dmp'", ERR_2044},
      {"BACKUP TABLE t APPEND TO '/BACKUP/junk.dmp'", 835},
      {"BACKUP TABLE t TO '/BACKUP/../x.dmp'", ERR_PATH},
      {"BACKUP TABLE t TO '/NOPE/x.dmp'", ERR_PATH},
      {"BACKUP TABLE t TO '/BACKUP/zamo.ini'", 996},
      {"BACKUP TABLE t TO '/BACKUP/x.dmp' ENCRYPTOR IS 'abc'", ERR_PASS_SAMPLE},
      {"BACKUP TABLE nope TO '/BACKUP/x.dmp'", ERR_TAB_NO_EXIST},
      {"BACKUP TABLE sys_tables TO '/BACKUP/x.dmp'", 1001},
      {"BACKUP USER nobody TO '/BACKUP/x.dmp'", ERR_USER_NO_EXIST},
      {"BACKUP SCHEMA nosuch TO '/BACKUP/x.dmp'", SCHEMA_NOT_EXIST},
  };
  for (const Case &c : cases) EXPECT_EQ(s.err(c.sql), code_of(c.no)) << c.sql;
  // The refused statements are logged without their passwords.
  std::string log = read_file(dir.path() + "/ZMLOG/ERROR.LOG");
  EXPECT_NE(log.find("ENCRYPTOR IS ******"), std::string::npos);
  EXPECT_EQ(log.find("other12"), std::string::npos);
  // These comparisons have to come before the successful append at the end, which changes p.dmp.
  EXPECT_EQ(read_file(file("p.dmp")), p);
  EXPECT_EQ(read_file(file("n.dmp")), n);
  EXPECT_EQ(read_file(file("junk.dmp")), std::string(40, 'J'));
  // Several refused statements name x.dmp as their target; none of them may leave even an empty
  // file.
  EXPECT_FALSE(std::filesystem::exists(file("x.dmp")));
  // The right password and mode append.
  EXPECT_TRUE(s.c.exec("BACKUP TABLE t APPEND TO '/BACKUP/p.dmp' ENCRYPTOR IS 'secret1'").ok());
}

TEST_F(BackupServer, SchemaUserAndDatabase_ListTheirTables) {
  s.ok("CREATE SCHEMA s2");
  s.ok("CREATE TABLE s2.w (k INT)");
  s.ok("INSERT INTO s2.w VALUES (5)");
  ASSERT_TRUE(s.c.exec("BACKUP SCHEMA s2 TO '/BACKUP/s.dmp'").ok());
  EXPECT_EQ(names(rawdump::entries(read_file(file("s.dmp")))),
            (std::vector<std::string>{"ZaMo Dump File", "ZaMo Dump Attr", "$USER_TABLES", "S2.W"}));
  ZmResult r = s.c.exec("BACKUP USER sysdba TO '/BACKUP/u.dmp'");
  ASSERT_TRUE(r.ok()) << r.error;
  std::vector<std::string> un = names(rawdump::entries(read_file(file("u.dmp"))));
  // Searched for rather than compared as a full list, so the test does not depend on what else the
  // user owns or on the order.
  EXPECT_NE(std::find(un.begin(), un.end(), "SYSDBA.T"), un.end());
  EXPECT_NE(std::find(un.begin(), un.end(), "S2.W"), un.end());
  // NOCOMPRESS lets the walk further down read the entry's data directly.
  r = s.c.exec("BACKUP DATABASE TO '/BACKUP/d.dmp' NOCOMPRESS");
  ASSERT_TRUE(r.ok()) << r.error << read_file(dir.path() + "/ZMLOG/ERROR.LOG");
  std::vector<rawdump::Entry> es = rawdump::entries(read_file(file("d.dmp")));
  std::vector<std::string> dn = names(es);
  // Four leading entries plus the two tables made here; it also guards the indexing below.
  ASSERT_GE(dn.size(), 6u);
  EXPECT_EQ(dn[2], "$SYS_TABLES");
  EXPECT_EQ(dn[3], "$USER_TABLES");
  EXPECT_EQ(es[3].len, 25u);
  EXPECT_NE(std::find(dn.begin(), dn.end(), "SYSDBA.T"), dn.end());
  EXPECT_NE(std::find(dn.begin(), dn.end(), "S2.W"), dn.end());
  // "$SYS_TABLES": numbers 0 to 42 but 24, each with its rows; SYS_TABLES
  // (6) holds a row for each of the two tables at least.
  const std::string &d = es[2].data;
  size_t at = 0;
  std::vector<int> nums;
  int tables_rows = 0;
  // Each block is a 4-byte table number, a 4-byte row count, then the rows, each an 8-byte length
  // followed by that many bytes. A first row of 20 bytes starts at offset 8 and moves `at` to 8 +
  // 8 + 20 = 36.
  while (at < d.size()) {
    int j = (int)le(d, at, 4), rows = (int)le(d, at + 4, 4);
    at += 8;
    nums.push_back(j);
    if (j == 6) tables_rows = rows;
    for (int k = 0; k < rows; ++k) at += 8 + (size_t)le(d, at, 8);
  }
  // Ending exactly at the end shows that the counts and lengths add up; a wrong one would leave
  // the walk short or past it.
  EXPECT_EQ(at, d.size());
  ASSERT_EQ(nums.size(), 42u);
  // Position 23 holds 23, position 24 holds 25, and the last, 41, holds 42.
  for (size_t i = 0; i < nums.size(); ++i) EXPECT_EQ(nums[i], (int)(i < 24 ? i : i + 1));
  EXPECT_GE(tables_rows, 2);
  // The server's own reader of dump files tells the kinds apart.
  EXPECT_EQ(s.rows("SELECT BACKFILE_TYPE('/BACKUP/d.dmp'), BACKFILE_TYPE('/BACKUP/s.dmp'), "
                   "BACKFILE_TYPE('/BACKUP/none.dmp')"),
            "db_exp tab_exp unknown;");
}

TEST_F(BackupServer, Export_LiveRowsAndDeletionsOfTheWindow) {
  ZmResult all = s.c.exec("EXPORT TABLE t");
  ASSERT_TRUE(all.ok()) << all.error << read_file(dir.path() + "/ZMLOG/ERROR.LOG");
  // Two leading columns, #F1 and #F2, then the three of t.
  ASSERT_EQ(all.cols.size(), 5u);
  EXPECT_EQ(all.cols[0].name, "#F1");
  EXPECT_EQ(all.cols[1].name, "#F2");
  EXPECT_EQ(all.cols[2].name, "SYSDBA.T.A");
  EXPECT_EQ(all.cols[4].name, "SYSDBA.T.C");
  ASSERT_EQ(all.rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(all.text(i, 0), "T");

  auto trans_id = [&] {
    ZmResult r = s.c.exec("SELECT TRANS_ID FROM SYS_CTL_VARS");
    EXPECT_TRUE(r.ok()) << r.error;
    return r.text(0, 0);
  };
  // Read before the two changes, and `b` after them, so the window encloses both while the rows
  // from `SetUp` stay outside it.
  std::string a = trans_id();
  s.ok("INSERT INTO t VALUES (10, 'ten', NULL)");
  s.ok("DELETE FROM t WHERE a = 1");
  std::string b = trans_id();
  ZmResult w = s.c.exec("EXPORT TABLE t TRANSACTION BETWEEN " + a + " AND " + b);
  ASSERT_TRUE(w.ok()) << w.error;
  std::vector<std::string> got;
  for (size_t i = 0; i < w.rows.size(); ++i) {
    std::string row = w.text(i, 0);
    // Starts at 2 to leave #F2 out of the comparison.
    for (size_t j = 2; j < w.cols.size(); ++j) row += " " + w.text(i, j);
    got.push_back(row);
  }
  // Sorting makes the check independent of the order in which the server sends live rows and
  // deletions.
  std::sort(got.begin(), got.end());
  // The deleted row's columns come as zero lengths.
  EXPECT_EQ(got, (std::vector<std::string>{"F NULL NULL NULL", "T 10 ten NULL"})) << a << ".." << b;
  EXPECT_EQ(s.err("EXPORT TABLE nope"), code_of(ERR_TAB_NO_EXIST));
}

// The rows as INSERT text, the file replayed after the table is dropped.
TEST_F(BackupServer, DumpTable_TextReplaysToTheSameRows) {
  s.ok("CREATE FUNCTION dump_t(t VARCHAR, c VARCHAR, f VARCHAR, cl BOOLEAN, d BOOLEAN) RETURN BOOLEAN "
       "IS LANGUAGE C NAME BLDIN_DUMP_TABLE");
  s.ok("CREATE TABLE lit (id INT, c_s VARCHAR(20), c_g GUID, c_b BINARY, c_n NUMERIC(12,3), "
       "c_iv INTERVAL DAY(3), c_bl BLOB, c_d DATE, c_ts DATETIME, c_tm TIME, c_bo BOOLEAN, c_r8 DOUBLE, "
       "c_i8 BIGINT, c_cl CLOB)");
  s.ok("INSERT INTO lit VALUES (1, 'it''s', '0F0E0D0C0B0A09080706050403020100', HEXTORAW('AB01'), "
       "-12.5, INTERVAL '-3' DAY, HEXTORAW('0102'), '2024-02-29', '2024-02-29 13:14:15.5', "
       "'08:05:07', TRUE, 0.1, -9223372036854775807, 'a ''clob''')");
  s.ok("INSERT INTO lit VALUES (2, NULL, NULL, NULL, 7, INTERVAL '44' DAY, NULL, NULL, NULL, NULL, FALSE, "
       "-1e300, 0, '')");
  // Leaves out c_bl, which the text writes as NULL and so cannot match. ORDER BY makes the two
  // results comparable as strings.
  const std::string cols =
      "SELECT id, c_s, c_g, c_b, c_n, c_iv, c_d, c_ts, c_tm, c_bo, c_r8, c_i8, c_cl FROM lit ORDER BY id";
  std::string before = s.rows(cols);
  ZmResult r = s.c.exec("SELECT dump_t('lit', 'id > 0', '/BACKUP/lit.sql', FALSE, TRUE)");
  ASSERT_TRUE(r.ok()) << r.error << read_file(dir.path() + "/ZMLOG/ERROR.LOG");
  std::string text = read_file(file("lit.sql"));
  EXPECT_NE(text.find("'it''s'"), std::string::npos) << text;
  EXPECT_NE(text.find("'0F0E0D0C0B0A09080706050403020100'"), std::string::npos) << text;
  EXPECT_NE(text.find("HEXTORAW('AB01')"), std::string::npos) << text;
  // The comma directly before the sign shows that the number is written without quotes.
  EXPECT_NE(text.find(",-12.5"), std::string::npos) << text;
  EXPECT_NE(text.find("'-3'"), std::string::npos) << text;
  EXPECT_NE(text.find("'-3',NULL,"), std::string::npos) << text;  // the BLOB
  // A file that exists is left alone.
  EXPECT_EQ(s.err("SELECT dump_t('lit', NULL, '/BACKUP/lit.sql', FALSE, FALSE)"), code_of(ERR_FILE_EXIST));
  // The refused call must not have truncated or rewritten the file.
  EXPECT_EQ(read_file(file("lit.sql")), text);
  struct Case {
    const char *sql;
    int no;
  } cases[] = {
      {"SELECT dump_t(NULL, NULL, NULL, FALSE, FALSE)", 1179},
      {"SELECT dump_t('nope', NULL, NULL, FALSE, FALSE)", ERR_TAB_NO_EXIST},
      {"SELECT dump_t('lit', '1=1; DROP TABLE lit', '/BACKUP/x.sql', FALSE, FALSE)", ERR_DATA_FORMAT},
      {"SELECT dump_t('lit', 'id IN (SELECT id FROM lit)', '/BACKUP/x.sql', FALSE, FALSE)", ERR_DATA_FORMAT},
      {"SELECT dump_t('lit', NULL, '/BACKUP/../x.sql', FALSE, FALSE)", ERR_PATH},
  };
  for (const Case &c : cases) EXPECT_EQ(s.err(c.sql), code_of(c.no)) << c.sql;
  // Both rows are still there, so the DROP TABLE placed inside the condition did not run.
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM lit"), "2;");

  s.ok("DROP TABLE lit");
  // The DDL text first (it spans lines), then one INSERT a line.
  size_t first_insert = text.find("INSERT INTO");
  // Without an INSERT there would be no split point, and the whole text would be sent as the DDL.
  ASSERT_NE(first_insert, std::string::npos);
  s.ok(text.substr(0, first_insert));
  // Each pass sends one line without its newline and steps past it. This works only while no value
  // in lit contains a line break, which would cut a statement in two.
  for (size_t at = first_insert; at < text.size();) {
    size_t nl = text.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    s.ok(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::string after = s.rows(cols);
  // The BLOB comes back NULL; every other column as it was.
  EXPECT_EQ(after, before);
  // Row 1 had a BLOB of two bytes before the dump, so both rows count now.
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM lit WHERE c_bl IS NULL"), "2;");

  // To the client: one "SQL" column, a row per statement.
  s.ok("CREATE PROCEDURE dump_p(t VARCHAR, c VARCHAR, f VARCHAR, cl BOOLEAN, d BOOLEAN) "
       "IS LANGUAGE C NAME BLDIN_DUMP_TABLE");
  // With NULL as the file the statements come back as rows. The condition picks one row and the
  // last argument turns the DDL off, hence a single INSERT.
  ZmResult sent = s.c.exec("dump_p('lit', 'id = 2', NULL, TRUE, FALSE)");
  ASSERT_TRUE(sent.ok()) << sent.error;
  ASSERT_EQ(sent.cols.size(), 1u);
  EXPECT_EQ(sent.cols[0].name, "SQL");
  ASSERT_EQ(sent.rows.size(), 1u);
  EXPECT_EQ(sent.text(0, 0).substr(0, 19), "INSERT INTO \"LIT\" (");
}

}  // namespace backup_server_test
