// RESTORE TABLE / SCHEMA / USER / DATABASE from dumps over the wire: each
// BACKUP kind then its RESTORE, the restored tables equal to the originals
// (rows with their LOBs, index answers, keys and constraints), and the
// refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace dump_restore_server_test {

int code_of(int no) { return err_info_tab[no].code; }

// Every column, LOBs whole.
const char *kRowsOf = "SELECT a, b, n, d, LENGTH(c), c, l FROM %s ORDER BY a";

class DumpRestore : public ::testing::Test {
 protected:
  TempDir dir{false};
  SqlServer s{dir.path()};
  std::string file(const std::string &name) { return dir.path() + "/XHOME/BACKUP/" + name; }
  std::string rows_of(const std::string &t) {
    char q[512];
    snprintf(q, sizeof q, kRowsOf, t.c_str());
    return s.rows(q);
  }
  // A table with a key, a unique constraint, an index, a check, NULLs, a
  // CLOB over the short lengths and a BLOB.
  void make_table(const std::string &name) {
    s.ok("CREATE TABLE " + name +
         " (a INT PRIMARY KEY, b VARCHAR(100), n NUMERIC(12,2), d DATE, c CLOB, l BLOB, CHECK (a > 0))");
    s.ok("ALTER TABLE " + name + " ADD CONSTRAINT " + key_name(name) + " UNIQUE(b)");
    s.ok("CREATE INDEX " + key_name(name) + "_n ON " + name + "(n)");
    s.ok("INSERT INTO " + name + " VALUES (1, 'one', 1.25, '2024-02-29', 'first clob', HEXTORAW('00FF10'))");
    s.ok("INSERT INTO " + name + " VALUES (2, NULL, NULL, NULL, NULL, NULL)");
    s.ok("INSERT INTO " + name + " VALUES (3, 'it''s', -7.5, '1999-12-31', RPAD('x', 40000, 'yz'), NULL)");
    s.ok("INSERT INTO " + name + " VALUES (4, 'four', 7.5, '2000-01-01', '', HEXTORAW(''))");
  }
  static std::string key_name(const std::string &t) {
    std::string k = "K_";
    for (char c : t) k += c == '.' ? '_' : c;
    return k;
  }
  // Index answers, the key and the check of a restored table.
  void expect_keys_work(const std::string &t) {
    EXPECT_EQ(s.rows("SELECT a FROM " + t + " WHERE b = 'four'"), "4;");
    EXPECT_EQ(s.rows("SELECT a FROM " + t + " WHERE n = -7.5"), "3;");
    EXPECT_EQ(s.rows("SELECT a FROM " + t + " WHERE a = 3"), "3;");
    EXPECT_NE(s.err("INSERT INTO " + t + " VALUES (1, 'dup key', 0, NULL, NULL, NULL)"), 0);
    EXPECT_NE(s.err("INSERT INTO " + t + " VALUES (9, 'one', 0, NULL, NULL, NULL)"), 0);
    EXPECT_NE(s.err("INSERT INTO " + t + " VALUES (-1, 'neg', 0, NULL, NULL, NULL)"), 0);
  }
  void SetUp() override { ASSERT_TRUE(s.open()); }
};

TEST_F(DumpRestore, Table_RenamedDroppedAndAppended) {
  make_table("t");
  const std::string want = rows_of("t");
  ASSERT_EQ(want.substr(0, 2), "1 ");
  struct Case {
    const char *id;
    const char *backup_opts, *restore_opts;
  } cases[] = {
      {"plain", " NOCOMPRESS", ""},
      {"enciphered and compressed", " ENCRYPTOR IS 'pw_1234' COMPRESS", " ENCRYPTOR IS 'pw_1234'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    s.ok("DROP TABLE IF EXISTS t2");
    ZmResult r = s.c.exec(std::string("BACKUP TABLE t TO '/BACKUP/t.dmp'") + c.backup_opts);
    ASSERT_TRUE(r.ok()) << r.error;
    r = s.c.exec(std::string("RESTORE TABLE t RENAME TO t2 FROM '/BACKUP/t.dmp'") + c.restore_opts);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], "restore table SYSDBA.T " + std::string(54, '-') + " data rows 4 successs");
    EXPECT_EQ(rows_of("t2"), want);
    expect_keys_work("t2");
  }
  // After DROP, under its own name.
  s.ok("DROP TABLE t");
  ASSERT_TRUE(s.c.exec("RESTORE TABLE sysdba.t FROM '/BACKUP/t.dmp' ENCRYPTOR IS 'pw_1234'").ok());
  EXPECT_EQ(rows_of("t"), want);
  expect_keys_work("t");

  // Into an existing table: rows added, its indexes rebuilt over them all.
  s.ok("CREATE TABLE w (x INT, y VARCHAR(20))");
  s.ok("CREATE INDEX w_x ON w(x)");
  s.ok("INSERT INTO w VALUES (1, 'a')");
  s.ok("INSERT INTO w VALUES (2, 'b')");
  ASSERT_TRUE(s.c.exec("BACKUP TABLE w TO '/BACKUP/w.dmp'").ok());
  ZmResult r = s.c.exec("RESTORE TABLE w FROM '/BACKUP/w.dmp'");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(s.rows("SELECT x, y FROM w ORDER BY x, y"), "1 a;1 a;2 b;2 b;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM w WHERE x = 2"), "2;");
}

// Rows the target refuses are skipped; the message counts the stored ones.
TEST_F(DumpRestore, Table_RefusedRowsSkippedAndNotCounted) {
  s.ok("CREATE TABLE w (x INT, y VARCHAR(20))");
  s.ok("INSERT INTO w VALUES (1, 'a')");
  s.ok("INSERT INTO w VALUES (NULL, 'b')");
  s.ok("INSERT INTO w VALUES (NULL, 'c')");
  s.ok("INSERT INTO w VALUES (4, 'd')");
  ASSERT_TRUE(s.c.exec("BACKUP TABLE w TO '/BACKUP/w.dmp'").ok());
  s.ok("DROP TABLE w");
  s.ok("CREATE TABLE w (x INT NOT NULL, y VARCHAR(20))");
  ZmResult r = s.c.exec("RESTORE TABLE w FROM '/BACKUP/w.dmp'");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "restore table SYSDBA.W " + std::string(54, '-') + " data rows 2 successs");
  EXPECT_EQ(s.rows("SELECT x, y FROM w ORDER BY x"), "1 a;4 d;");
}

// An append into a keyed table holding rows: a dump row whose key (primary
// or unique) the table holds already is refused as a bad row is; the rest
// are stored, the keys stay unique and every index answers what a scan
// does.
TEST_F(DumpRestore, Table_AppendIntoKeyedTableRefusesDuplicates) {
  make_table("t");
  ASSERT_TRUE(s.c.exec("BACKUP TABLE t TO '/BACKUP/t.dmp'").ok());
  // Rows 1 and 3 stay; row 2 goes; row 4 goes and row 5 takes its b.
  s.ok("DELETE FROM t WHERE a IN (2, 4)");
  s.ok("INSERT INTO t VALUES (5, 'four', 5.5, NULL, 'fifth', NULL)");
  ZmResult r = s.c.exec("RESTORE TABLE t FROM '/BACKUP/t.dmp'");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "restore table SYSDBA.T " + std::string(54, '-') + " data rows 1 successs");
  EXPECT_EQ(s.rows("SELECT a, b, LENGTH(c) FROM t ORDER BY a"), "1 one 10;2 NULL NULL;3 it's 40000;5 four 5;");
  // Index paths against the scan.
  for (int a = 1; a <= 5; ++a) {
    SCOPED_TRACE(a);
    const std::string k = std::to_string(a);
    EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t WHERE a = " + k),
              s.rows("SELECT COUNT(*) FROM t WHERE a + 0 = " + k));
  }
  EXPECT_EQ(s.rows("SELECT a FROM t WHERE b = 'four'"), "5;");
  EXPECT_EQ(s.rows("SELECT a FROM t WHERE n = 1.25"), "1;");
  // The keys still refuse.
  EXPECT_NE(s.err("INSERT INTO t VALUES (3, 'new', 0, NULL, NULL, NULL)"), 0);
  EXPECT_NE(s.err("INSERT INTO t VALUES (8, 'one', 0, NULL, NULL, NULL)"), 0);
  s.ok("INSERT INTO t VALUES (4, 'four again', 0, NULL, NULL, NULL)");
  // A second restore finds every row there.
  r = s.c.exec("RESTORE TABLE t FROM '/BACKUP/t.dmp'");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "restore table SYSDBA.T " + std::string(54, '-') + " data rows 0 successs");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t"), "5;");

  // Over several hundred rows: clashes far apart, the rows between them
  // stored once.
  s.ok("CREATE TABLE big (a INT PRIMARY KEY, b VARCHAR(20))");
  s.ok("BEGIN FOR i IN 1..700 LOOP INSERT INTO big VALUES (i, 'v' || i); END LOOP; END");
  ASSERT_TRUE(s.c.exec("BACKUP TABLE big TO '/BACKUP/big.dmp'").ok());
  s.ok("DELETE FROM big WHERE a NOT IN (5, 300, 650)");
  r = s.c.exec("RESTORE TABLE big FROM '/BACKUP/big.dmp'");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "restore table SYSDBA.BIG " + std::string(52, '-') + " data rows 697 successs");
  EXPECT_EQ(s.rows("SELECT COUNT(*), COUNT(DISTINCT a), MIN(a), MAX(a) FROM big"), "700 700 1 700;");
  EXPECT_EQ(s.rows("SELECT b FROM big WHERE a = 650"), "v650;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM big WHERE a BETWEEN 250 AND 350"), "101;");
}

TEST_F(DumpRestore, Table_Refusals) {
  make_table("t");
  ASSERT_TRUE(s.c.exec("BACKUP TABLE t TO '/BACKUP/p.dmp' ENCRYPTOR IS 'secret1'").ok());
  std::filesystem::copy_file(file("p.dmp"), file("head.dmp"));
  std::filesystem::resize_file(file("head.dmp"), 48);
  write_file(file("junk.dmp"), std::string(40, 'J'));
  ASSERT_TRUE(s.c.exec("BACKUP SYSTEM TO '/BACKUP/sys.bak'").ok());
  struct Case {
    const char *sql;
    int no;
  } cases[] = {
      {"RESTORE TABLE t RENAME TO t3 FROM '/BACKUP/p.dmp'", 1121},
      {"RESTORE TABLE t RENAME TO t3 FROM '/BACKUP/p.dmp' ENCRYPTOR IS 'wrong12'", 1121},
      {"RESTORE TABLE nope FROM '/BACKUP/p.dmp' ENCRYPTOR IS 'secret1'", 1176},
      {"RESTORE TABLE t RENAME TO t3 FROM '/BACKUP/head.dmp'", 1176},
      {"RESTORE TABLE t FROM '/BACKUP/junk.dmp'", 835},
      {"RESTORE TABLE t FROM '/BACKUP/sys.bak'", 835},
      {"RESTORE TABLE t FROM '/BACKUP/absent.dmp'", 839},
      {"RESTORE TABLE t FROM '/BACKUP/../p.dmp'", ERR_PATH},
      {"RESTORE TABLE a.b.c FROM '/BACKUP/p.dmp' ENCRYPTOR IS 'secret1'", OBJ_NAME_ERR},
  };
  for (const Case &c : cases) EXPECT_EQ(s.err(c.sql), code_of(c.no)) << c.sql;
  // No refusal made a table.
  EXPECT_NE(s.err("SELECT COUNT(*) FROM t3"), 0);
}

TEST_F(DumpRestore, Schema_RenamedWithItsForeignKeys) {
  s.ok("CREATE SCHEMA s1");
  make_table("s1.p");
  s.ok("CREATE TABLE s1.ch (id INT, pa INT, FOREIGN KEY (pa) REFERENCES s1.p(a))");
  s.ok("INSERT INTO s1.ch VALUES (10, 1)");
  s.ok("INSERT INTO s1.ch VALUES (11, 3)");
  s.ok("CREATE TABLE other (z INT)");
  const std::string want = rows_of("s1.p");
  ZmResult r = s.c.exec("BACKUP SCHEMA s1 TO '/BACKUP/s.dmp' ENCRYPTOR IS 'pw_1234' COMPRESS");
  ASSERT_TRUE(r.ok()) << r.error;
  r = s.c.exec("RESTORE SCHEMA s1 RENAME TO s2 FROM '/BACKUP/s.dmp' ENCRYPTOR IS 'pw_1234'");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 2u) << r.messages.back();
  EXPECT_EQ(rows_of("s2.p"), want);
  expect_keys_work("s2.p");
  EXPECT_EQ(s.rows("SELECT id, pa FROM s2.ch ORDER BY id"), "10 1;11 3;");
  // The key of the copy names the copied parent.
  EXPECT_NE(s.err("INSERT INTO s2.ch VALUES (12, 99)"), 0);
  s.ok("INSERT INTO s2.ch VALUES (12, 4)");
  EXPECT_EQ(s.err("RESTORE SCHEMA s1 RENAME TO s2 FROM '/BACKUP/s.dmp' ENCRYPTOR IS 'pw_1234'"), code_of(461));
  EXPECT_EQ(s.err("RESTORE SCHEMA s1 FROM '/BACKUP/s.dmp' ENCRYPTOR IS 'pw_1234'"), code_of(461));
  // After DROP, under its own name.
  s.ok("DROP TABLE s1.ch");
  s.ok("DROP TABLE s1.p");
  s.ok("DROP SCHEMA s1");
  r = s.c.exec("RESTORE SCHEMA s1 FROM '/BACKUP/s.dmp' ENCRYPTOR IS 'pw_1234'");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(rows_of("s1.p"), want);
  expect_keys_work("s1.p");
}

TEST_F(DumpRestore, User_FailingTableReportedOthersRestored) {
  make_table("t");
  s.ok("CREATE TABLE keep (k INT)");
  s.ok("INSERT INTO keep VALUES (5)");
  const std::string want = rows_of("t");
  ASSERT_TRUE(s.c.exec("BACKUP USER sysdba TO '/BACKUP/u.dmp'").ok());
  s.ok("DROP TABLE t");
  ZmResult r = s.c.exec("RESTORE USER sysdba FROM '/BACKUP/u.dmp'");
  ASSERT_TRUE(r.ok()) << r.error;
  // KEEP still exists: its CREATE fails, is reported, and the rest goes on.
  bool reported = false;
  for (const std::string &m : r.messages)
    if (m.rfind("restore table \"SYSDBA\".\"KEEP\" ", 0) == 0 && m.find(" failed,") != std::string::npos)
      reported = true;
  EXPECT_TRUE(reported) << (r.messages.empty() ? "" : r.messages[0]);
  EXPECT_EQ(rows_of("t"), want);
  expect_keys_work("t");
  EXPECT_EQ(s.rows("SELECT k FROM keep"), "5;");
}

// A session of `s`'s server logged into database `db`.
testing::AssertionResult login_to(ZmClient &c, const std::string &dir, const std::string &db) {
  c.set_timeout(120);
  if (!c.connect(listen_port_of(dir))) return testing::AssertionFailure() << "no connection";
  if (!sysdba_login(c, dir, db)) return testing::AssertionFailure() << c.refusal();
  return testing::AssertionSuccess();
}

std::string rows_on(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  std::string out;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    for (size_t j = 0; j < r.rows[i].size(); ++j) out += (j ? " " : "") + r.text(i, j);
    out += ";";
  }
  return out;
}

TEST_F(DumpRestore, Database_IntoAnEmptyDatabase) {
  s.ok("CREATE DATABASE d1");
  s.ok("CREATE DATABASE d2");
  s.ok("CREATE DATABASE d3");
  ZmClient a, b;
  ASSERT_TRUE(login_to(a, dir.path(), "D1"));
  auto ok_a = [&](const std::string &sql) {
    ZmResult r = a.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  };
  ok_a("CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(100), n NUMERIC(12,2), d DATE, c CLOB, l BLOB)");
  ok_a("CREATE INDEX t_n ON t(n)");
  ok_a("INSERT INTO t VALUES (1, 'one', 1.25, '2024-02-29', 'first clob', HEXTORAW('00FF10'))");
  ok_a("INSERT INTO t VALUES (2, NULL, NULL, NULL, NULL, NULL)");
  ok_a("INSERT INTO t VALUES (3, 'it''s', -7.5, '1999-12-31', RPAD('x', 40000, 'yz'), NULL)");
  ok_a("CREATE SCHEMA s1");
  ok_a("CREATE TABLE s1.w (x INT, y VARCHAR(10)) PARTITION BY HASH(x) PARTITIONS 3");
  for (int i = 0; i < 20; ++i) ok_a("INSERT INTO s1.w VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')");
  const std::string want_t = rows_on(a, "SELECT a, b, n, d, LENGTH(c), c, l FROM t ORDER BY a");
  const std::string want_w = rows_on(a, "SELECT x, y FROM s1.w ORDER BY x");
  ZmResult r = a.exec("BACKUP DATABASE TO '/BACKUP/d.dmp' ENCRYPTOR IS 'pw_1234' COMPRESS");
  ASSERT_TRUE(r.ok()) << r.error;

  struct Case {
    const char *db, *opts;
    bool valid;
  } cases[] = {{"D2", " WITH REINDEX", true}, {"D3", "", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.db);
    ZmClient d;
    ASSERT_TRUE(login_to(d, dir.path(), c.db));
    EXPECT_EQ(d.exec("RESTORE DATABASE x FROM '/BACKUP/d.dmp' ENCRYPTOR IS 'wrong12'").code, code_of(1121));
    r = d.exec(std::string("RESTORE DATABASE x FROM '/BACKUP/d.dmp' ENCRYPTOR IS 'pw_1234'") + c.opts);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(rows_on(d, "SELECT a, b, n, d, LENGTH(c), c, l FROM t ORDER BY a"), want_t);
    EXPECT_EQ(rows_on(d, "SELECT x, y FROM s1.w ORDER BY x"), want_w);
    // Not valid until a rebuild (the planner leaves them aside), both
    // indexes of T.
    EXPECT_EQ(s.rows(std::string("SELECT COUNT(*) FROM SYS_INDEXES WHERE VALID = FALSE AND DB_ID = "
                                 "(SELECT DB_ID FROM SYS_DATABASES WHERE DB_NAME = '") + c.db + "')"),
              c.valid ? "0;" : "2;");
    if (c.valid) {
      EXPECT_EQ(rows_on(d, "SELECT a FROM t WHERE n = -7.5"), "3;");
      EXPECT_EQ(rows_on(d, "SELECT a FROM t WHERE a = 2"), "2;");
      EXPECT_NE(d.exec("INSERT INTO t VALUES (1, 'dup', 0, NULL, NULL, NULL)").code, 0);
    }
    // New objects take ids past the restored ones.
    ZmResult m = d.exec("CREATE TABLE fresh (z INT)");
    EXPECT_TRUE(m.ok()) << m.error;
    // The database holds objects now.
    EXPECT_EQ(d.exec("RESTORE DATABASE x FROM '/BACKUP/d.dmp' ENCRYPTOR IS 'pw_1234'").code, code_of(1234));
  }
  // The source is untouched.
  EXPECT_EQ(rows_on(a, "SELECT x, y FROM s1.w ORDER BY x"), want_w);

  // The restore right alone does not let a user write a database's users
  // and grants: only its administrator restores it.
  s.ok("CREATE DATABASE d4");
  ZmClient d4, u;
  ASSERT_TRUE(login_to(d4, dir.path(), "D4"));
  ZmResult m = d4.exec("CREATE USER u_r IDENTIFIED BY \"Abc_12345\"");
  ASSERT_TRUE(m.ok()) << m.error;
  m = d4.exec("GRANT RESTORE TO u_r");
  ASSERT_TRUE(m.ok()) << m.error;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_R", "Abc_12345", "D4")) << u.refusal();
  EXPECT_EQ(u.exec("RESTORE DATABASE x FROM '/BACKUP/d.dmp' ENCRYPTOR IS 'pw_1234'").code, code_of(ERR_NO_AUTH));
  // The right itself holds: a table restore gets as far as the file.
  EXPECT_EQ(u.exec("RESTORE TABLE nope FROM '/BACKUP/d.dmp' ENCRYPTOR IS 'pw_1234'").code, code_of(1176));
  EXPECT_NE(d4.exec("SELECT COUNT(*) FROM t").code, 0);
}

// Auditing on: BACKUP DATABASE, BACKUP TABLE and RESTORE TABLE each leave
// their record when a definition covers them.
TEST(DumpRestoreAudit, BackupAndRestoreRecorded) {
  TempDir dir(false);
  std::filesystem::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini",
             "syssso_init_pass = Sso_12345;\r\nsysauditor_init_pass = Aud_12345;\r\nenable_audit = TRUE;\r\n");
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  ZmClient dba, aud;
  ASSERT_TRUE(dba.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(dba, dir.path())) << dba.refusal();
  ASSERT_TRUE(aud.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(aud.login("SYSAUDITOR", "Aud_12345")) << aud.refusal();
  auto ok = [](ZmClient &c, const std::string &sql) {
    ZmResult r = c.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    return r;
  };
  ok(dba, "CREATE TABLE t (a INT)");
  ok(dba, "INSERT INTO t VALUES (1)");
  ok(aud, "AUDIT TABLE, DATABASE BY SYSDBA");
  ok(dba, "BACKUP TABLE t TO '/BACKUP/t.dmp'");
  ok(dba, "BACKUP DATABASE TO '/BACKUP/d.dmp'");
  ok(dba, "RESTORE TABLE t RENAME TO t2 FROM '/BACKUP/t.dmp'");
  EXPECT_EQ(rows_on(aud, "SELECT audit_type, action, obj_name, success FROM SYS_AUDIT_RESULTS "
                         "WHERE action IN (41, 42) ORDER BY action, audit_type"),
            "2 41 SYSTEM T;6 41 T T;6 42 T2 T;");
  dba.close();
  aud.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace dump_restore_server_test
