// The administration packages over the wire: backup plans and their
// consistency checks, AES, kills, the file listing and row-level policies.
#include <dirent.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace admin_bldin_server_test {

namespace fs = std::filesystem;

int code_of(int no) { return err_info_tab[no].code; }

// A made home with the extra mount "/BK" over <home>/BK.
testing::AssertionResult home_with_bk(const std::string &dir) {
  if (auto r = use_made_home(dir); !r) return r;
  fs::create_directories(dir + "/BK");
  std::string ini = read_file(dir + "/SETUP/mount.ini");
  if (!ini.empty() && ini.back() != '\n') ini += "\n";
  write_file(dir + "/SETUP/mount.ini", ini + "/BK ./BK\n");
  return testing::AssertionSuccess();
}

std::string block(const std::string &body) { return "BEGIN " + body + "; END"; }

const char kStart[] = "CAST('2026-01-01 00:00:00' AS DATETIME)";

TEST(AdminBldinServer, BackupPlans_ChecksBeforeRows) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(home_with_bk(dir.path()));
  ASSERT_TRUE(s.open());
  write_file(dir.path() + "/BK/there.dmp", "x");
  const std::string st = kStart;
  struct Step {
    std::string call;
    int err;
  } steps[] = {
      {"ZM_BACKUP.CREATE_PLAN('p1', 'bak', '/BK', " + st + ", 5)", 0},
      {"ZM_BACKUP.CREATE_PLAN('p1', 'BAK', '/BK', " + st + ", 20)", 1183},
      {"ZM_BACKUP.CREATE_PLAN('p2', 'cmd', '/BK', " + st + ", 20)", 1180},
      {"ZM_BACKUP.CREATE_PLAN('p2', 'BAK', '/NOPE', " + st + ", 20)", ERR_DIR_NO_EXIST},
      {"ZM_BACKUP.CREATE_PLAN('p2', 'BAK', '/BK/../..', " + st + ", 20)", 578},
      {"ZM_BACKUP.CREATE_PLAN('', 'BAK', '/BK', " + st + ", 20)", 1179},
      {"ZM_BACKUP.ADD_BAK_ITEM('p1', 'full.bak', 10)", 1187},
      {"ZM_BACKUP.ADD_INC_ITEM('p1', 5, 3)", 1192},
      {"ZM_BACKUP.ADD_BAK_ITEM('p1', 'a/b.bak', 1)", 578},
      {"ZM_BACKUP.ADD_BAK_ITEM('p1', '..', 1)", 578},
      {"ZM_BACKUP.ADD_BAK_ITEM('nope', 'full.bak', 1)", 1182},
      {"ZM_BACKUP.ADD_BAK_ITEM('p1', 'full.bak', 2)", 0},
      {"ZM_BACKUP.ADD_BAK_ITEM('p1', 'full2.bak', 3)", 1188},
      {"ZM_BACKUP.ADD_INC_ITEM('p1', 2, 3)", 1193},
      {"ZM_BACKUP.ADD_INC_ITEM('p1', 9, 10)", 1191},
      {"ZM_BACKUP.ADD_INC_ITEM('p1', 9, 0)", 0},  // offset period - 1
      {"ZM_BACKUP.ADD_INC_ITEM('p1', 8, 2)", 1189},
      {"ZM_BACKUP.DROP_ITEM('p1', 1)", 1197},
      {"ZM_BACKUP.CREATE_PLAN('p2', 'BAK', '/BK', " + st + ", 20)", 0},
      {"ZM_BACKUP.MODIFY_PLAN_STATE('p1', TRUE)", 0},
      {"ZM_BACKUP.MODIFY_PLAN_STATE('p2', TRUE)", 1184},
      {"ZM_BACKUP.MODIFY_PLAN_STATE('p1', TRUE)", 1184},
      {"ZM_BACKUP.DROP_PLAN('p1')", 1185},
      {"ZM_BACKUP.CREATE_PLAN('e1', 'exp', '/BK', " + st + ", 60)", 0},
      {"ZM_BACKUP.MODIFY_PLAN_STATE('e1', TRUE)", 0},  // no one-enabled rule for exports
      {"ZM_BACKUP.ADD_BAK_ITEM('e1', 'full.bak', 1)", 1186},
      {"ZM_BACKUP.ADD_EXP_ITEM('e1', 'T1', 'table', 'x.dmp', 59)", 0},
      {"ZM_BACKUP.ADD_EXP_ITEM('e1', 'T2', 'TABLE', 'X.DMP', 1)", 1194},
      {"ZM_BACKUP.ADD_EXP_ITEM('e1', 'T2', 'VIEW', 'y.dmp', 1)", 1180},
      {"ZM_BACKUP.ADD_EXP_ITEM('e1', 'D', 'database', 'y.dmp', 30)", 0},
      {"ZM_BACKUP.ADD_FILE_ITEM('e1', 'x.dmp', 3, 'move', '/bk')", 1195},
      {"ZM_BACKUP.ADD_FILE_ITEM('e1', 'x.dmp', 3, 'move')", 1180},
      {"ZM_BACKUP.ADD_FILE_ITEM('e1', 'x.dmp', 3, 'copy')", 1180},
      {"ZM_BACKUP.ADD_FILE_ITEM('e1', 'z.dmp', 3, 'delete')", 1196},
      {"ZM_BACKUP.ADD_FILE_ITEM('e1', 'x.dmp', 3, 'delete')", 0},
      {"ZM_BACKUP.DROP_ITEM('e1', 'table', 'T1')", 1198},  // the type as stored
      {"ZM_BACKUP.DROP_ITEM('e1', 'DATABASE', 'D')", 0},
      {"ZM_BACKUP.MODIFY_PLAN_CURR_ITEM('e1', 7)", 0},
      {"ZM_BACKUP.MODIFY_PLAN_CURR_ITEM('e9', 7)", 1182},
      {"ZM_BACKUP.MODIFY_ITEM_RUN_TIME('p1', 5, " + st + ", NULL)", 1198},
      {"ZM_BACKUP.DROP_PLAN('ghost')", 0},
  };
  for (const Step &p : steps) {
    ZmResult r = s.c.exec(block(p.call));
    EXPECT_EQ(r.code, p.err ? code_of(p.err) : 0) << p.call << ": " << r.error;
  }
  // Periods, offsets and sub-periods count minutes; run times are START_T
  // plus the offset.
  EXPECT_EQ(s.rows("SELECT PLAN_NAME, PTYPE, CAST(PERIOD AS VARCHAR(20)), ENABLE, PATH, CURR_ITEM FROM "
                   "SYS_BACKUP_PLANS ORDER BY PLAN_NAME"),
            "e1 EXP 0 01:00 T /BK 7;p1 BAK 0 00:10 T /BK 1;p2 BAK 0 00:20 F /BK 1;");
  EXPECT_EQ(s.rows("SELECT PLAN_NAME, ITEM_NO, OBJ_NAME, OBJ_TYPE, OP_TYPE, FILE_NAME, LENGTH(FILE_OP), FILE_KEEP_CNT, "
                   "CAST(TIME_OFF AS VARCHAR(20)), CAST(NEXT_RUN_T AS VARCHAR(30)), CAST(IPERIOD AS VARCHAR(20)), "
                   "CAST(ISTART_T AS VARCHAR(30)) FROM SYS_BACKUP_ITEMS ORDER BY PLAN_NAME, ITEM_NO"),
            "e1 1 T1 TABLE EXPORT x.dmp 6 3 0 00:59 2026-01-01 00:59:00 NULL NULL;"
            "p1 1 SYSTEM SYSTEM BACKUP full.bak 0 0 0 00:02 2026-01-01 00:02:00 NULL NULL;"
            "p1 2 SYSTEM SYSTEM BACKUP_INC full.bak 0 0 0 00:09 2026-01-01 00:09:00 0 00:01 2026-01-01 00:00:00;");
  EXPECT_EQ(s.rows("SELECT FILE_OP FROM SYS_BACKUP_ITEMS WHERE PLAN_NAME = 'e1'"), "DELETE;");

  // The existing file is named by its database path only.
  ZmResult r = s.c.exec(block("ZM_BACKUP.ADD_EXP_ITEM('e1', 'T3', 'TABLE', 'there.dmp', 5)"));
  EXPECT_EQ(r.code, code_of(1190));
  EXPECT_NE(r.error.find("/BK/there.dmp"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find(dir.path()), std::string::npos) << r.error;

  // A run time in the past stores the server's clock.
  s.ok(block("ZM_BACKUP.MODIFY_ITEM_RUN_TIME('p1', 2, CAST('2000-01-01 00:00:00' AS DATETIME), " + st + ")"));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_BACKUP_ITEMS WHERE ITEM_NO = 2 AND PLAN_NAME = 'p1' AND NEXT_RUN_T > "
                   "CAST('2026-01-01 00:00:00' AS DATETIME)"),
            "1;");

  // The incremental item first, then the full one; a disabled plan drops
  // with its items.
  s.ok(block("ZM_BACKUP.DROP_ITEM('p1', 2)"));
  s.ok(block("ZM_BACKUP.DROP_ITEM('p1', 1)"));
  s.ok(block("ZM_BACKUP.MODIFY_PLAN_STATE('e1', FALSE)"));
  s.ok(block("ZM_BACKUP.DROP_PLAN('e1')"));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_BACKUP_ITEMS"), "0;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_BACKUP_PLANS WHERE PLAN_NAME = 'e1'"), "0;");
}

TEST(AdminBldinServer, BackupPlans_SystemDatabaseAndRights) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(home_with_bk(dir.path()));
  ASSERT_TRUE(s.open());
  const std::string st = kStart;
  s.ok("CREATE DATABASE d2");
  ZmClient d;
  d.set_timeout(60);
  ASSERT_TRUE(d.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(d, dir.path(), "D2")) << d.refusal();
  EXPECT_EQ(d.exec(block("ZM_BACKUP.CREATE_PLAN('p', 'bak', '/BK', " + st + ", 20)")).code, code_of(1181));
  ZmResult r = d.exec(block("ZM_BACKUP.CREATE_PLAN('p', 'exp', '/BK', " + st + ", 20)"));
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_BACKUP_PLANS WHERE PLAN_NAME = 'p' AND DB_ID <> 1"), "1;");

  // A plan is the backup right's, as the BACKUP statement is.
  s.ok("CREATE USER u_b IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT EXECUTE ON ZM_BACKUP TO u_b");
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_B", "Abc_12345")) << u.refusal();
  EXPECT_EQ(u.exec(block("ZM_BACKUP.CREATE_PLAN('q', 'exp', '/BK', " + st + ", 20)")).code, code_of(ERR_NO_AUTH));
  EXPECT_EQ(u.exec(block("ZM_BACKUP.DROP_PLAN('q')")).code, code_of(ERR_NO_AUTH));
}

TEST(AdminBldinServer, Crypto_OverTheWire) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  // 6 | CBC | count padding = 4358; 6 | ECB | zero padding = 13062.
  const std::string key = "HEXTORAW('000102030405060708090A0B0C0D0E0F')";
  EXPECT_EQ(s.rows("SELECT ZM_RAW.LENGTH(ZM_CRYPTO.ENCRYPT(HEXTORAW('00112233445566778899AABBCCDDEEFF'), 4358, " + key +
                   ")), RAWTOHEX(ZM_CRYPTO.DECRYPT(ZM_CRYPTO.ENCRYPT(HEXTORAW('0102030405'), 13062, " + key +
                   "), 13062, " + key + ")), ZM_CRYPTO.ENCRYPT(NULL, 4358, NULL)"),
            "32 0102030405 NULL;");
  // FIPS-197's AES-128 example block.
  EXPECT_EQ(s.rows("SELECT RAWTOHEX(ZM_CRYPTO.ENCRYPT(HEXTORAW('00112233445566778899AABBCCDDEEFF'), 13062, " + key +
                   "))"),
            "69C4E0D86A7B0430D8CDB78070B4C55A;");
  EXPECT_EQ(s.err("SELECT ZM_CRYPTO.ENCRYPT(HEXTORAW('01'), 6, " + key + ")"), code_of(578));
}

// The session id of the only session of `user`.
std::string sess_of(ZmClient &c, const std::string &user) {
  return sql_text(c, "SELECT SESSION_ID FROM SYS_SESSIONS WHERE USER_NAME = '" + user + "'");
}

TEST(AdminBldinServer, Kills_ChecksAndAnotherSessionsTransaction) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE t (a INT)");
  s.ok("CREATE USER u_k IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT INSERT ON t TO u_k");
  s.ok("GRANT EXECUTE ON ZM_ADMIN TO u_k");
  ZmClient b;
  ASSERT_TRUE(b.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(b.login("U_K", "Abc_12345", "SYSTEM", "AUTO_COMMIT=OFF")) << b.refusal();
  const std::string own = sess_of(s.c, "SYSDBA"), other = sess_of(s.c, "U_K");
  ASSERT_NE(own, "?");
  ASSERT_NE(other, "?");
  struct Case {
    std::string call;
    int err;
  } cases[] = {
      {"ZM_ADMIN.KILL_SESSION(1, " + own + ")", 55},
      {"ZM_ADMIN.KILL_SESSION_TRANS(1, " + own + ")", 55},
      {"ZM_ADMIN.KILL_SESSION(0, " + other + ")", 578},
      {"ZM_ADMIN.KILL_SESSION(9, " + other + ")", 578},
      {"ZM_ADMIN.KILL_SESSION(1, NULL)", 578},
      {"ZM_ADMIN.KILL_TRANS(1, 123456789)", 38},
  };
  for (const Case &c : cases) EXPECT_EQ(s.err(block(c.call)), code_of(c.err)) << c.call;
  EXPECT_EQ(b.exec(block("ZM_ADMIN.KILL_SESSION(1, " + own + ")")).code, code_of(ERR_NO_AUTH));

  // Another database first refuses with 188, before anything else.
  s.ok("CREATE DATABASE d3");
  ZmClient d;
  d.set_timeout(60);
  ASSERT_TRUE(d.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(d, dir.path(), "D3")) << d.refusal();
  EXPECT_EQ(d.exec(block("ZM_ADMIN.KILL_SESSION(0, NULL)")).code, code_of(ERR_NEED_SYS_DB));

  // The other session's transaction is killed: its next statement says so.
  ASSERT_TRUE(b.exec("INSERT INTO SYSDBA.t VALUES (1)").ok());
  s.ok(block("ZM_ADMIN.KILL_SESSION_TRANS(1, " + other + ")"));
  EXPECT_EQ(b.exec("INSERT INTO SYSDBA.t VALUES (2)").code, code_of(ERR_ABORT));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t"), "0;");
  // The session lives on.
  EXPECT_TRUE(b.exec("INSERT INTO SYSDBA.t VALUES (3)").ok());
  EXPECT_TRUE(b.exec("COMMIT").ok());
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t"), "1;");
  s.ok(block("ZM_ADMIN.KILL_SESSION(1, " + other + ")"));
  EXPECT_TRUE(wait_until([&] { return sess_of(s.c, "U_K") == "?"; }));
}

// With enable_stream_import off (the default) the stream import refuses;
// so does the IMPORT statement.
TEST(AdminBldinServer, ImportRefusedWhileStreamImportIsOff) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.rows("SELECT ZM_ADMIN.IMPORT_TABLE_FROM_NET('T', 3, TRUE), ZM_ADMIN.IMPORT_TABLE_FROM_TXT(NULL, 0, ',', "
                   "TRUE)"),
            "0 0;");
  ZmResult r = s.c.exec("SELECT ZM_ADMIN.IMPORT_TABLE_FROM_NET('T', 0, TRUE)");
  EXPECT_EQ(r.code, code_of(ERR_NO_SUPPORT));
  s.ok("CREATE TABLE imp_off (a INTEGER)");
  EXPECT_EQ(s.c.stream_import("IMPORT TABLE imp_off FROM STREAM", 0, {"1"}).result.code, code_of(ERR_NO_SUPPORT));
  EXPECT_EQ(s.c.stream_load("LOAD TABLE imp_off FROM STREAM", 0, {"1"}, 1).result.code, code_of(ERR_NO_SUPPORT));
}

// With enable_stream_import on, both forms import what the client streams
// over the session's own connection, a record a piece, and answer the rows
// received: the TXT form splits fields at its delimiter. A user without the restore right is refused (168) before
// any row is read, and a NULL argument or a mode past 2 answers 0.
TEST(AdminBldinServer, ImportBuiltIns_LoadWhatTheClientStreams) {
  TempDir dir(false);
  std::filesystem::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "enable_stream_import = TRUE;\r\n");
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE imp_t (a INTEGER, b VARCHAR(10))");
  s.ok("CREATE INDEX imp_t_a ON imp_t (a)");
  s.ok("CREATE TABLE imp_n (n BIGINT)");
  // From a block, whose reply begins only when it ends: the stream comes
  // first on the connection.
  ZmStream st = s.c.stream_import("DECLARE n BIGINT; BEGIN n := ZM_ADMIN.IMPORT_TABLE_FROM_TXT('IMP_T', 0, ';', FALSE); "
                                  "INSERT INTO imp_n VALUES (n); END",
                                  0, {"1;one", "2;two", "3;three"});
  ASSERT_TRUE(st.result.ok()) << st.result.error;
  EXPECT_EQ(s.rows("SELECT n FROM imp_n"), "3;");
  EXPECT_EQ(s.rows("SELECT a, b FROM imp_t ORDER BY a"), "1 one;2 two;3 three;");
  EXPECT_EQ(s.rows("SELECT b FROM imp_t WHERE a = 2"), "two;");
  EXPECT_EQ(s.rows("SELECT ZM_ADMIN.IMPORT_TABLE_FROM_TXT('IMP_T', 3, ';', FALSE), "
                   "ZM_ADMIN.IMPORT_TABLE_FROM_NET(NULL, 0, FALSE)"),
            "0 0;");
  s.ok("CREATE USER u_imp IDENTIFIED BY \"Imp_1234x\"");
  s.ok("GRANT SELECT ON imp_t TO u_imp");
  ZmClient u;
  u.set_timeout(60);
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_IMP", "Imp_1234x")) << u.refusal();
  EXPECT_EQ(u.exec("SELECT ZM_ADMIN.IMPORT_TABLE_FROM_TXT('SYSDBA.IMP_T', 0, ';', FALSE)").code, code_of(ERR_NO_AUTH));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM imp_t"), "3;");
}

// Whether the listing of each path holds something: "Y", or "N" for NULL.
// (The entries themselves are the handler tests'.)
std::string listed(ZmClient &c, const std::vector<std::string> &paths) {
  std::string out;
  for (const std::string &p : paths) out += sql_text(c, "SELECT CASE WHEN ZM_FILE.LIST('" + p + "') IS NULL THEN 'N' ELSE 'Y' END");
  return out;
}

TEST(AdminBldinServer, FileList_InsideTheMountsForListers) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(home_with_bk(dir.path()));
  fs::create_directories(dir.path() + "/BK/empty");
  fs::create_directories(dir.path() + "/BK/full/sub");
  write_file(dir.path() + "/BK/full/a.txt", "a");
  ASSERT_TRUE(s.open());
  const std::vector<std::string> paths = {"/", "/BK/full", "/BK/full/", "abc", "/BK/empty", "/BK/full/../..",
                                          "/NOPE", "/BK/full/a.txt"};
  EXPECT_EQ(listed(s.c, paths), "YYYNNNNN");
  EXPECT_EQ(sql_text(s.c, "SELECT CASE WHEN ZM_FILE.LIST(NULL) IS NULL THEN 'N' ELSE 'Y' END"), "N");

  // The records as rows, in the directory's own order: the flag, the
  // database path and the operating-system path (as the mount file names
  // it); the root lists the mounts, with flag 0.
  std::string want;
  DIR *d = opendir((dir.path() + "/BK/full").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    want += std::string(n == "sub" ? "T" : "F") + " /BK/full/" + n + " ./BK/full/" + n + ";";
  }
  closedir(d);
  EXPECT_EQ(s.rows("SELECT * FROM TABLE(ZM_FILE.LIST('/BK/full'))"), want);
  EXPECT_EQ(s.rows("SELECT DB_PATH, IS_DIR FROM TABLE(ZM_FILE.LIST('/')) WHERE DB_PATH = '/BK'"), "/BK F;");

  // The listing is SHOW DIRECTORY's: without its rights nothing is listed.
  s.ok("CREATE USER u_f IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT EXECUTE ON ZM_FILE TO u_f");
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_F", "Abc_12345")) << u.refusal();
  EXPECT_EQ(listed(u, {"/", "/BK/full"}), "NN");
}

TEST(AdminBldinServer, Policies_AddAndDropThroughTheCatalog) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE t (a INT)");
  s.ok("INSERT INTO t VALUES (1), (2)");
  s.ok("CREATE TABLE w (a INT)");
  s.ok("CREATE FUNCTION pf RETURN VARCHAR IS BEGIN RETURN 'a = 1'; END");
  ZmClient c;
  ASSERT_TRUE(c.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(c, dir.path(), "SYSTEM", "AUTO_COMMIT=OFF")) << c.refusal();

  // An empty argument is refused before the catalog commits anything.
  ASSERT_TRUE(c.exec("INSERT INTO w VALUES (1)").ok());
  EXPECT_EQ(c.exec(block("ZM_RLS.ADD_POLICY('SYSDBA', 'T', 'P1', 'SYSDBA', '')")).code, code_of(1179));
  EXPECT_EQ(c.exec(block("ZM_RLS.DROP_POLICY('SYSDBA', 'T', '')")).code, code_of(1179));
  EXPECT_EQ(c.exec(block("ZM_RLS.ENABLE_POLICY('SYSDBA', 'T', 'P1', NULL)")).code, code_of(1179));
  ASSERT_TRUE(c.exec("ROLLBACK").ok());
  EXPECT_EQ(sql_text(c, "SELECT COUNT(*) FROM w"), "0");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_VPD_POLICIES"), "0;");

  s.ok(block("ZM_RLS.ADD_POLICY('SYSDBA', 'T', 'P1', 'SYSDBA', 'PF', 'SELECT', FALSE, FALSE)"));
  EXPECT_EQ(s.rows("SELECT POLICY_NAME, \"FUNCTION\", SEL, INS, ENABLE FROM SYS_VPD_POLICIES"), "P1 PF YES NO F;");
  EXPECT_EQ(s.err(block("ZM_RLS.ADD_POLICY('NOSCHEMA', 'T', 'P2', 'SYSDBA', 'PF')")), code_of(280));
  EXPECT_EQ(s.err(block("ZM_RLS.DROP_POLICY('SYSDBA', 'T', 'NO_SUCH')")), code_of(438));
  EXPECT_EQ(s.err(block("ZM_RLS.ENABLE_POLICY('SYSDBA', 'T', 'NO_SUCH', TRUE)")), code_of(438));

  s.ok("CREATE USER u_p IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT SELECT ON t TO u_p");
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_P", "Abc_12345")) << u.refusal();
  // Disabled, the policy filters nothing; enabled, every reader's SELECT
  // is filtered, the owner's too, and the function needs no right of the
  // reader's. The ENABLE column follows.
  EXPECT_EQ(sql_text(u, "SELECT COUNT(*) FROM SYSDBA.t"), "2");
  s.ok(block("ZM_RLS.ENABLE_POLICY('SYSDBA', 'T', 'P1', TRUE)"));
  EXPECT_EQ(s.rows("SELECT ENABLE FROM SYS_VPD_POLICIES"), "T;");
  EXPECT_EQ(sql_text(u, "SELECT COUNT(*) FROM SYSDBA.t"), "1");
  EXPECT_EQ(s.rows("SELECT a FROM t WHERE a > 0"), "1;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t x JOIN t y ON x.a <= y.a"), "1;");
  s.ok(block("ZM_RLS.ENABLE_POLICY('SYSDBA', 'T', 'P1', FALSE)"));
  EXPECT_EQ(sql_text(u, "SELECT COUNT(*) FROM SYSDBA.t"), "2");

  // Through the package a policy is still its table owner's (or the
  // policy right's): the package's own rights do not count.
  s.ok("GRANT EXECUTE ON ZM_RLS TO u_p");
  EXPECT_EQ(u.exec(block("ZM_RLS.DROP_POLICY('SYSDBA', 'T', 'P1')")).code, code_of(ERR_NO_AUTH));
  EXPECT_EQ(u.exec(block("ZM_RLS.ENABLE_POLICY('SYSDBA', 'T', 'P1', TRUE)")).code, code_of(ERR_NO_AUTH));
  EXPECT_EQ(u.exec(block("ZM_RLS.ADD_POLICY('SYSDBA', 'T', 'P3', 'SYSDBA', 'PF')")).code, code_of(ERR_NO_AUTH));
  EXPECT_EQ(s.rows("SELECT ENABLE FROM SYS_VPD_POLICIES"), "F;");

  s.ok(block("ZM_RLS.DROP_POLICY('SYSDBA', 'T', 'P1')"));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_VPD_POLICIES"), "0;");
  EXPECT_EQ(sql_text(u, "SELECT COUNT(*) FROM SYSDBA.t"), "2");
}

// The predicates join each statement kind's rows as the kinds text says:
// SELECT by one policy, UPDATE and DELETE by another; INSERT adds rows
// unfiltered. The function is the one of its own schema, whatever the
// reader's schema holds of that name.
TEST(AdminBldinServer, Policies_FilterQueriesAndChanges) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE t (a INT, b INT)");
  s.ok("INSERT INTO t VALUES (1, 0), (2, 0), (3, 0), (4, 0)");
  s.ok("CREATE FUNCTION pf_sel RETURN VARCHAR IS BEGIN RETURN 'a <= 3 OR CURRENT_USERID = 1'; END");
  s.ok("CREATE FUNCTION pf_dml RETURN VARCHAR IS BEGIN RETURN 'a >= 2'; END");
  s.ok(block("ZM_RLS.ADD_POLICY('SYSDBA', 'T', 'PS', 'SYSDBA', 'PF_SEL', 'SELECT')"));
  s.ok(block("ZM_RLS.ADD_POLICY('SYSDBA', 'T', 'PD', 'SYSDBA', 'PF_DML', 'UPDATE,DELETE')"));
  s.ok("CREATE USER u_q IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT SELECT, INSERT, UPDATE, DELETE ON t TO u_q");
  s.ok("GRANT CREATE PROCEDURE TO u_q");
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_Q", "Abc_12345")) << u.refusal();
  // A function of the same name in the reader's schema is not called.
  ASSERT_TRUE(u.exec("CREATE FUNCTION pf_sel RETURN VARCHAR IS BEGIN RETURN '1 = 1'; END").ok());

  EXPECT_EQ(sql_text(u, "SELECT COUNT(*) FROM SYSDBA.t"), "3");
  EXPECT_EQ(sql_text(u, "SELECT MAX(a) FROM SYSDBA.t WHERE b = 0"), "3");
  EXPECT_EQ(sql_text(u, "SELECT COUNT(*) FROM (SELECT a FROM SYSDBA.t) v"), "3");
  ZmResult r = u.exec("UPDATE SYSDBA.t SET b = 1");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(s.rows("SELECT a, b FROM t ORDER BY a"), "1 0;2 1;3 1;4 1;");
  r = u.exec("DELETE FROM SYSDBA.t WHERE a <= 2");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.count, 1);
  ASSERT_TRUE(u.exec("INSERT INTO SYSDBA.t VALUES (9, 9)").ok());
  EXPECT_EQ(s.rows("SELECT a, b FROM t ORDER BY a"), "1 0;3 1;4 1;9 9;");
  EXPECT_EQ(sql_text(u, "SELECT COUNT(*) FROM SYSDBA.t"), "2");

  // A function that returns NULL is an error, never an unfiltered read.
  s.ok("CREATE OR REPLACE FUNCTION pf_dml RETURN VARCHAR IS BEGIN RETURN NULL; END");
  EXPECT_NE(u.exec("DELETE FROM SYSDBA.t").code, 0);
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t"), "4;");
}


// A procedure's statements are planned once and shared by every session;
// a policy's predicate is its function's answer for one session. Two
// users whose package state gives them different predicates each read
// through their own when they call the same procedure, in either order and
// again after the other. (The first caller's predicate stayed in the kept
// plan and filtered the other user's reads and changes.)
TEST(AdminBldinServer, Policies_ProcedurePlansFollowTheCaller) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE t (a INT, b INT, c INT)");
  s.ok("INSERT INTO t VALUES (1, 1, 0), (2, 3, 0), (3, 3, 0), (4, 3, 0)");
  s.ok("CREATE PACKAGE ctx IS lim INT := 0; END ctx");
  // A session that set nothing (the checks below) reads every row.
  s.ok("CREATE FUNCTION pf RETURN VARCHAR IS BEGIN IF ctx.lim = 0 THEN RETURN '1 = 1'; END IF; "
       "RETURN 'b = ' || ctx.lim; END");
  s.ok(block("ZM_RLS.ADD_POLICY('SYSDBA', 'T', 'PP', 'SYSDBA', 'PF', 'SELECT,UPDATE')"));
  s.ok("CREATE FUNCTION cnt RETURN INT IS n INT; BEGIN SELECT COUNT(*) INTO n FROM t; RETURN n; END");
  s.ok("CREATE FUNCTION bump RETURN INT IS BEGIN UPDATE t SET c = c + 1; RETURN SQL%ROWCOUNT; END");
  s.ok("CREATE USER u_r IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT EXECUTE ON cnt TO u_r");
  s.ok("GRANT EXECUTE ON bump TO u_r");
  s.ok("GRANT EXECUTE ON ctx TO u_r");
  ZmClient a, u;
  ASSERT_TRUE(a.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(a, dir.path(), "SYSTEM")) << a.refusal();
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_R", "Abc_12345")) << u.refusal();
  ASSERT_TRUE(a.exec(block("SYSDBA.ctx.lim := 1")).ok());
  ASSERT_TRUE(u.exec(block("SYSDBA.ctx.lim := 3")).ok());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(sql_text(a, "SELECT SYSDBA.cnt()"), "1") << round;
    EXPECT_EQ(sql_text(u, "SELECT SYSDBA.cnt()"), "3") << round;
  }
  EXPECT_EQ(sql_text(u, "SELECT SYSDBA.bump()"), "3");
  EXPECT_EQ(sql_text(a, "SELECT SYSDBA.bump()"), "1");
  EXPECT_EQ(s.rows("SELECT a, c FROM t ORDER BY a"), "1 1;2 1;3 1;4 1;");
  // A session whose state changes reads through its new predicate.
  ASSERT_TRUE(u.exec(block("SYSDBA.ctx.lim := 1")).ok());
  EXPECT_EQ(sql_text(u, "SELECT SYSDBA.cnt()"), "1");
}

}  // namespace admin_bldin_server_test
namespace admin_bldin_server_test {

// The kills of another node go there by a remote call: a session logged
// in on node 2 loses its transaction (its next statement says so) and
// then itself, at node 1's word; a transaction that is no root there is
// looked for as a proxy here (its 38 tolerated) rather than refused, and a
// node that is gone answers with the remote call's error.
TEST(AdminBldinCluster, RemoteKillsReachTheOtherNode) {
  constexpr int kWaitMs = 180000;
  ClusterOpts o;
  o.zamo = true;
  o.nodes = 2;
  o.roles = {"MSQW", "QW"};
  Cluster c(o);
  c.start_all();
  for (int k = 1; k <= 2; ++k) ASSERT_TRUE(c.wait_for(k, "All service started.", kWaitMs)) << c.out(k);
  for (int k = 1; k <= 2; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", kWaitMs)) << c.out(k);
  ZmClient one;
  one.set_timeout(60);
  ASSERT_TRUE(one.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(one, c.home(1))) << one.refusal();
  ASSERT_TRUE(one.exec("CREATE TABLE t_k (a INT)").ok());
  ASSERT_TRUE(one.exec("COMMIT").ok());
  ZmClient two;
  two.set_timeout(60);
  ASSERT_TRUE(two.connect(c.listen_port(2)));
  ASSERT_TRUE(sysdba_login(two, c.home(2), "SYSTEM", "AUTO_COMMIT=OFF")) << two.refusal() << c.out(2);
  const std::string sid =
      sql_text(one, "SELECT SESSION_ID FROM SYS_ALL_SESSIONS WHERE NODEID = 2 AND USER_NAME = 'SYSDBA' AND "
                    "AUTO_COMMIT = FALSE");
  ASSERT_NE(sid, "?");

  ZmResult r = two.exec("INSERT INTO t_k VALUES (1)");
  ASSERT_TRUE(r.ok()) << r.error;
  r = one.exec(block("ZM_ADMIN.KILL_SESSION_TRANS(2, " + sid + ")"));
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(two.exec("INSERT INTO t_k VALUES (2)").code, code_of(ERR_ABORT));
  EXPECT_EQ(sql_text(one, "SELECT COUNT(*) FROM t_k"), "0");
  // The session lives on, and its next transaction commits.
  r = two.exec("INSERT INTO t_k VALUES (3)");
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(two.exec("COMMIT").ok());
  EXPECT_EQ(sql_text(one, "SELECT COUNT(*) FROM t_k"), "1");

  r = one.exec(block("ZM_ADMIN.KILL_SESSION(2, " + sid + ")"));
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(wait_until([&] {
    return sql_text(one, "SELECT COUNT(*) FROM SYS_ALL_SESSIONS WHERE NODEID = 2 AND SESSION_ID = " + sid) == "0";
  }));
  EXPECT_FALSE(two.exec("SELECT 1").ok());

  EXPECT_EQ(one.exec(block("ZM_ADMIN.KILL_TRANS(1, 123456789)")).code, code_of(38));
  r = one.exec(block("ZM_ADMIN.KILL_TRANS(2, 123456789)"));
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(one.exec(block("ZM_ADMIN.KILL_SESSION(3, 1)")).code, code_of(578));
  c.kill9(2);
  EXPECT_TRUE(wait_until([&] { return one.exec(block("ZM_ADMIN.KILL_SESSION(2, 987654)")).code == code_of(1125); },
                         60000));
}

}  // namespace admin_bldin_server_test
