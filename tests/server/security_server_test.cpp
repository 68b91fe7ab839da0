// Rights and account state over TCP against the real server: a user
// refused SELECT and INSERT on another user's table until a GRANT, and
// again after REVOKE ... CASCADE (with what it had passed on), and DROP
// SESSION, CREATE SYNONYM and COMMENT on what is not its own; a user
// changing its own password but nothing else about itself; a locked
// account refused at login until it is unlocked; AUDIT only by the
// auditor (the first one making the result tables), a user's refused
// login recorded under its id, policies only by the security officer,
// column rights on a view, and the separation of the administrator,
// auditor and security-officer rights, also for SET; LOCK TABLE's right
// and audit and a cursor quota; encryptors made by the security officer
// only and attached to a table, to a user's tables (CASCADE, FORCE) and
// to the database, no key reaching a log.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

constexpr int kNoAuth = 18012;   // 168: the right is missing
constexpr int kRegrant = 18013;  // 169: no right to pass it on
constexpr int kUserNoExist = 18002, kSsoOnly = 18036, kTwoOfficers = 18047, kBadLevel = 16030,
              kAuditKind = 16031, kNoTable = 5021, kSysTable = 5103,
              kNoTabPolicy = 16016, kEncryLength = 16040, kEncryNameUsed = 16041, kEncryNoName = 16039,
              kUserOrRoleNoExist = 18032, kNoColumn = 19104, kCursorQuota = 10108;

class SecurityServer : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "SETUP");
    write_file(dir_ / "SETUP/zamo.ini",
               "syssso_init_pass = Sso_12345;\r\nsysauditor_init_pass = Aud_12345;\r\nenable_audit = TRUE;\r\n");
    srv_ = std::make_unique<ServerProc>(dir_.path());
    ASSERT_TRUE(start_child(*srv_));
    ASSERT_TRUE(srv_->wait_for("Listening at port")) << srv_->output();
    port_ = listen_port_of(dir_.path());
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(dba_.connect(port_));
    ASSERT_TRUE(sysdba_login(dba_, dir_.path())) << dba_.refusal();
  }
  void TearDown() override {
    dba_.close();
    if (srv_ && !srv_->running().empty()) {
      EXPECT_TRUE(stop_clean(*srv_));
    }
  }
  void dba(const std::string &sql) {
    ZmResult r = dba_.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  std::unique_ptr<ZmClient> user(const std::string &name, const std::string &pass) {
    auto c = std::make_unique<ZmClient>();
    EXPECT_TRUE(c->connect(port_));
    EXPECT_TRUE(c->login(name, pass)) << name << ": " << c->refusal();
    return c;
  }

  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  int port_ = 0;
  ZmClient dba_;
};

TEST_F(SecurityServer, TableRights_RefusedUntilGrant_AndAfterRevoke) {
  dba("CREATE USER u_a IDENTIFIED BY \"Abc_12345\"");
  dba("CREATE USER u_b IDENTIFIED BY \"Abc_12345\"");
  dba("CREATE TABLE SYSDBA.t (a INT)");
  dba("INSERT INTO SYSDBA.t VALUES (1)");
  auto a = user("U_A", "Abc_12345");
  auto b = user("U_B", "Abc_12345");

  struct Step {
    const char *sql;
    int want_a;  // code for u_a, 0 success
  };
  const Step refused[] = {{"SELECT a FROM SYSDBA.t", kNoAuth}, {"INSERT INTO SYSDBA.t VALUES (2)", kNoAuth}};
  for (const Step &s : refused) EXPECT_EQ(a->exec(s.sql).code, s.want_a) << "before GRANT: " << s.sql;

  dba("GRANT SELECT, INSERT ON SYSDBA.t TO u_a WITH GRANT OPTION");
  EXPECT_TRUE(a->exec("INSERT INTO SYSDBA.t VALUES (2)").ok());
  ZmResult r = a->exec("SELECT COUNT(*) FROM SYSDBA.t");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, 0), "2");

  // u_a passes SELECT on: u_b reads, but may not pass it further.
  EXPECT_EQ(b->exec("SELECT a FROM SYSDBA.t").code, kNoAuth);
  r = a->exec("GRANT SELECT ON SYSDBA.t TO u_b");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(b->exec("SELECT a FROM SYSDBA.t").ok());
  EXPECT_EQ(b->exec("GRANT SELECT ON SYSDBA.t TO u_a").code, kNoAuth);
  EXPECT_EQ(b->exec("INSERT INTO SYSDBA.t VALUES (3)").code, kNoAuth);
  // A right held only through the grant option cannot be given with it.
  EXPECT_EQ(a->exec("GRANT SELECT ON SYSDBA.t TO u_b WITH GRANT OPTION").code, kRegrant);

  dba("REVOKE SELECT, INSERT ON SYSDBA.t FROM u_a CASCADE");
  for (const Step &s : refused) EXPECT_EQ(a->exec(s.sql).code, s.want_a) << "after REVOKE: " << s.sql;
  EXPECT_EQ(b->exec("SELECT a FROM SYSDBA.t").code, kNoAuth) << "the cascade reaches what u_a passed on";

  // A fresh session sees the same.
  auto a2 = user("U_A", "Abc_12345");
  EXPECT_EQ(a2->exec("SELECT a FROM SYSDBA.t").code, kNoAuth);

  // Without the DBA right: no other session closed, no synonym in another
  // user's schema, no comment on another user's table; one's own table
  // takes a comment.
  dba("CREATE TABLE U_A.own (a INT)");
  r = dba_.exec("SELECT session_id FROM SYS_SESSIONS WHERE user_name = 'SYSDBA'");
  ASSERT_TRUE(r.ok() && !r.rows.empty()) << r.error;
  const std::string dba_session = r.text(0, 0);
  const Step plain[] = {{"DROP SESSION 0", kNoAuth},
                        {"CREATE SYNONYM SYSDBA.syn_t FOR SYSDBA.t", kNoAuth},
                        {"COMMENT ON TABLE SYSDBA.t IS 'not yours'", kNoAuth},
                        {"COMMENT ON TABLE U_A.own IS 'mine'", 0}};
  for (const Step &s : plain) EXPECT_EQ(a2->exec(s.sql).code, s.want_a) << s.sql;
  EXPECT_EQ(a2->exec("DROP SESSION " + dba_session).code, kNoAuth);
  EXPECT_TRUE(dba_.exec("SELECT 1 FROM DUAL").ok()) << "a plain user's DROP SESSION closed the DBA's session";
  r = dba_.exec("SELECT NVL(comments, '-') FROM SYS_TABLES WHERE table_name = 'T'");
  ASSERT_TRUE(r.ok() && r.rows.size() == 1u) << r.error;
  EXPECT_EQ(r.text(0, 0), "-");
  EXPECT_EQ(dba_.exec("SELECT 1 FROM SYS_SYNONYMS WHERE syno_name = 'SYN_T'").rows.size(), 0u);
}

// Changing rows through a view takes the right on the view, and the
// view's owner must hold it on the table below: SELECT on a table and a
// view of one's own give no DELETE on the table. OR REPLACE drops the
// view's grants; SHOW DIR lists nothing to a user without the rights.
TEST_F(SecurityServer, ViewRights_OnTheViewAndOfItsOwnerBelow) {
  dba("CREATE USER u_v IDENTIFIED BY \"Abc_12345\"");
  dba("CREATE USER u_w IDENTIFIED BY \"Abc_12345\"");
  dba("CREATE TABLE SYSDBA.vt (a INT, b INT)");
  dba("INSERT INTO SYSDBA.vt VALUES (1, 1), (2, 2), (3, 3)");
  dba("CREATE VIEW SYSDBA.vv AS SELECT a, b FROM SYSDBA.vt WHERE a > 1");
  auto v = user("U_V", "Abc_12345");
  const char *through[] = {"INSERT INTO SYSDBA.vv VALUES (4, 4)", "UPDATE SYSDBA.vv SET b = 9 WHERE a = 4",
                           "DELETE FROM SYSDBA.vv WHERE a = 4"};
  for (const char *sql : through) EXPECT_EQ(v->exec(sql).code, kNoAuth) << "before GRANT: " << sql;
  dba("GRANT SELECT, INSERT, UPDATE, DELETE ON SYSDBA.vv TO u_v");
  for (const char *sql : through) EXPECT_TRUE(v->exec(sql).ok()) << "through the view alone: " << sql;
  EXPECT_EQ(v->exec("DELETE FROM SYSDBA.vt").code, kNoAuth) << "the table itself stays closed";

  // u_w reads the table and owns a view over it.
  dba("GRANT SELECT ON SYSDBA.vt TO u_w");
  dba("GRANT CREATE VIEW TO u_w");
  auto w = user("U_W", "Abc_12345");
  ZmResult r = w->exec("CREATE VIEW wv AS SELECT a, b FROM SYSDBA.vt");
  ASSERT_TRUE(r.ok()) << r.error;
  r = w->exec("SELECT a FROM wv");
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(w->exec("DELETE FROM wv").code, kNoAuth);
  EXPECT_EQ(w->exec("UPDATE wv SET b = 0").code, kNoAuth);
  EXPECT_EQ(w->exec("INSERT INTO wv VALUES (5, 5)").code, kNoAuth);
  dba("GRANT DELETE ON SYSDBA.vt TO u_w");
  EXPECT_TRUE(w->exec("DELETE FROM wv WHERE a = 1").ok());
  r = dba_.exec("SELECT COUNT(*) FROM SYSDBA.vt");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.text(0, 0), "2");

  // OR REPLACE keeps the view and drops what was granted on it.
  dba("CREATE OR REPLACE VIEW SYSDBA.vv AS SELECT a, b FROM SYSDBA.vt WHERE a > 0");
  EXPECT_EQ(v->exec("DELETE FROM SYSDBA.vv WHERE a = 2").code, kNoAuth);
  EXPECT_EQ(v->exec("SELECT a FROM SYSDBA.vv").code, kNoAuth);

  // A column right on the view: recorded with the view-column kind, it
  // opens that column and no other; REVOKE closes it again.
  EXPECT_EQ(dba_.exec("GRANT SELECT (nope) ON SYSDBA.vv TO u_v").code, kNoColumn);
  dba("GRANT SELECT (b) ON SYSDBA.vv TO u_v");
  r = dba_.exec("SELECT COUNT(*) FROM SYS_ACLS WHERE object_type = 28");
  ASSERT_TRUE(r.ok() && r.rows.size() == 1u) << r.error;
  EXPECT_EQ(r.text(0, 0), "1");
  r = v->exec("SELECT b FROM SYSDBA.vv WHERE b = 3");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(v->exec("SELECT a FROM SYSDBA.vv").code, kNoAuth);
  dba("REVOKE SELECT (b) ON SYSDBA.vv FROM u_v");
  EXPECT_EQ(v->exec("SELECT b FROM SYSDBA.vv").code, kNoAuth);

  // Without the listing rights: the three columns and no row.
  r = v->exec("SHOW DIR '/'");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.cols.size(), 3u);
  EXPECT_TRUE(r.rows.empty());
  r = dba_.exec("SHOW DIR '/'");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.rows.empty());
}

// Giving a table away takes its ownership or ALTER ANY TABLE: a grantee
// of ALTER on the table may change its columns but not its owner. The
// table moves into the new owner's schema with the old owner's grants.
TEST_F(SecurityServer, TableOwnerChange_OwnerOrAlterAnyTableOnly) {
  for (const char *u : {"u_o", "u_g", "u_any", "u_new"})
    dba(std::string("CREATE USER ") + u + " IDENTIFIED BY \"Abc_12345\"");
  dba("GRANT CREATE TABLE TO u_o");
  auto o = user("U_O", "Abc_12345");
  ZmResult r = o->exec("CREATE TABLE ot (a INT)");
  ASSERT_TRUE(r.ok()) << r.error;
  dba("GRANT ALTER ON U_O.ot TO u_g");
  dba("GRANT ALTER ANY TABLE TO u_any");
  r = o->exec("GRANT SELECT ON ot TO u_g");
  ASSERT_TRUE(r.ok()) << r.error;
  auto g = user("U_G", "Abc_12345");
  auto any = user("U_ANY", "Abc_12345");
  auto nu = user("U_NEW", "Abc_12345");
  auto owner_of = [&] {
    ZmResult q = dba_.exec(
        "SELECT u.user_name FROM SYS_OBJECTS o, SYS_USERS u WHERE o.obj_name = 'OT' AND u.user_id = o.user_id");
    return q.ok() && q.rows.size() == 1u ? q.text(0, 0) : "? " + q.error;
  };

  r = g->exec("ALTER TABLE U_O.ot ADD COLUMN b INT");
  EXPECT_TRUE(r.ok()) << "ALTER granted: a column change " << r.error;
  EXPECT_EQ(g->exec("ALTER TABLE U_O.ot OWNER TO u_g").code, kNoAuth);
  EXPECT_EQ(nu->exec("ALTER TABLE U_O.ot OWNER TO u_new").code, kNoAuth);
  EXPECT_EQ(owner_of(), "U_O");

  r = any->exec("ALTER TABLE U_O.ot OWNER TO u_new");
  ASSERT_TRUE(r.ok()) << "ALTER ANY TABLE: " << r.error;
  EXPECT_EQ(owner_of(), "U_NEW");
  // The owner's grant is now the new owner's; the DBA's stays the DBA's.
  ZmResult acl = dba_.exec(
      "SELECT u.user_name FROM SYS_ACLS a, SYS_USERS u, SYS_OBJECTS o WHERE o.obj_name = 'OT' AND "
      "a.object_id = o.obj_id AND u.user_id = a.grantor_id ORDER BY 1");
  ASSERT_TRUE(acl.ok()) << acl.error;
  ASSERT_EQ(acl.rows.size(), 2u);
  EXPECT_EQ(acl.text(0, 0) + " " + acl.text(1, 0), "SYSDBA U_NEW");
  // The table moved into its new owner's schema.
  EXPECT_EQ(g->exec("SELECT a FROM U_O.ot").code, kNoTable);
  r = g->exec("SELECT a FROM U_NEW.ot");
  EXPECT_TRUE(r.ok()) << "the moved grant still reads: " << r.error;
  EXPECT_EQ(o->exec("ALTER TABLE U_NEW.ot OWNER TO u_o").code, kNoAuth) << "the old owner gave it away";
  r = nu->exec("ALTER TABLE U_NEW.ot OWNER TO u_o");
  ASSERT_TRUE(r.ok()) << "the owner: " << r.error;
  EXPECT_EQ(owner_of(), "U_O");
}

// SET CACHE BY with auditing on: the key columns are stored and the
// change is recorded for a user whose table statements are audited (it
// answered 245 whenever auditing was on).
TEST_F(SecurityServer, SetCacheBy_UnderAuditing_StoredAndRecorded) {
  dba("CREATE USER u_h IDENTIFIED BY \"Abc_12345\"");
  dba("GRANT CREATE TABLE TO u_h");
  auto aud = user("SYSAUDITOR", "Aud_12345");
  ZmResult r = aud->exec("AUDIT TABLE BY u_h");
  ASSERT_TRUE(r.ok()) << r.error;
  auto h = user("U_H", "Abc_12345");
  r = h->exec("CREATE TABLE ct (a INT, b INT)");
  ASSERT_TRUE(r.ok()) << r.error;
  r = h->exec("ALTER TABLE ct SET CACHE BY (b, a)");
  ASSERT_TRUE(r.ok()) << r.error;
  r = dba_.exec("SELECT cache_hash_key FROM SYS_TABLES WHERE table_name = 'CT'");
  ASSERT_TRUE(r.ok() && r.rows.size() == 1u) << r.error;
  EXPECT_EQ(r.text(0, 0), "\"B\",\"A\"");
  r = dba_.exec("SELECT user_id FROM SYS_USERS WHERE user_name = 'U_H'");
  ASSERT_TRUE(r.ok() && r.rows.size() == 1u) << r.error;
  r = aud->exec("SELECT COUNT(*) FROM SYS_AUDIT_RESULTS WHERE audit_type = 6 AND action = 26 AND user_id = " +
                r.text(0, 0) + " AND obj_name = 'CT'");
  ASSERT_TRUE(r.ok() && r.rows.size() == 1u) << r.error;
  // One record by the ALTER TABLE statement, one by the key's writer.
  EXPECT_EQ(r.text(0, 0), "2");
}

TEST_F(SecurityServer, AlterUser_OwnPasswordOnly_AndLockedAccountRefusedAtLogin) {
  dba("CREATE USER u_c IDENTIFIED BY \"Abc_12345\"");
  dba("CREATE USER u_d IDENTIFIED BY \"Abc_12345\"");
  auto c = user("U_C", "Abc_12345");
  ASSERT_TRUE(c->connected());
  ZmResult r = c->exec("ALTER USER u_c IDENTIFIED BY \"Xyz_67890\"");
  EXPECT_TRUE(r.ok()) << r.error;
  const char *need_right[] = {"ALTER USER u_c QUOTA 5 ON CURSOR", "ALTER USER u_c ACCOUNT UNLOCK",
                              "ALTER USER u_c RENAME TO u_e", "ALTER USER u_d IDENTIFIED BY \"Xyz_67890\""};
  for (const char *sql : need_right) EXPECT_EQ(c->exec(sql).code, kNoAuth) << sql;
  c->close();

  {
    ZmClient old;
    ASSERT_TRUE(old.connect(port_));
    EXPECT_FALSE(old.login("U_C", "Abc_12345")) << "the old password still logs in";
  }
  auto c2 = user("U_C", "Xyz_67890");

  dba("ALTER USER u_c ACCOUNT LOCK");
  {
    ZmClient locked;
    ASSERT_TRUE(locked.connect(port_));
    EXPECT_FALSE(locked.login("U_C", "Xyz_67890")) << "a locked account logged in";
  }
  dba("ALTER USER u_c ACCOUNT UNLOCK");
  auto c3 = user("U_C", "Xyz_67890");
  EXPECT_TRUE(c3->exec("SELECT 1 FROM DUAL").ok());

  // No password text reaches a log, a trace or a small file (the large
  // data files are skipped: reading them costs the sanitizer runs dearly).
  c3->close();
  c2->close();
  dba_.close();
  ASSERT_TRUE(stop_clean(*srv_));
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (!e.is_regular_file() || e.file_size() > (16u << 20)) continue;
    std::string body = read_file(e.path().string());
    for (const char *pw : {"Abc_12345", "Xyz_67890"})
      EXPECT_EQ(body.find(pw), std::string::npos) << pw << " in " << e.path();
  }
}

TEST_F(SecurityServer, Officers_AuditByAuditor_PoliciesBySso_RightsSeparated) {
  dba("CREATE USER u_f IDENTIFIED BY \"Abc_12345\"");
  dba("CREATE USER u_g IDENTIFIED BY \"Abc_12345\"");
  dba("CREATE TABLE SYSDBA.t (a INT)");
  auto aud = user("SYSAUDITOR", "Aud_12345");
  auto sso = user("SYSSSO", "Sso_12345");
  auto ug = user("u_g", "Abc_12345");
  // Open before its user gets a label: the label notice must reach it.
  auto uf = user("u_f", "Abc_12345");

  const struct {
    ZmClient *who;
    const char *sql;
    int want;
  } steps[] = {
      {&dba_, "AUDIT TABLE", kNoAuth},
      {&dba_, "CREATE POLICY p0", kNoAuth},
      {&dba_, "GRANT SSO TO u_f", kSsoOnly},
      {aud.get(), "AUDIT EXECUTE ON SYSDBA.t", kAuditKind},
      {aud.get(), "AUDIT INSERT TABLE BY u_f, nobody", kUserNoExist},
      {aud.get(), "NOAUDIT TABLE BY SYSAUDITOR", kNoAuth},
      {aud.get(), "NOAUDIT TABLE, VIEW BY u_g WHENEVER NO SUCCESSFUL", 0},
      // The first AUDIT makes the result tables (none at security_level 0).
      {aud.get(), "AUDIT TABLE, VIEW BY u_f, u_g", 0},
      {aud.get(), "AUDIT LOGIN BY u_f WHENEVER NO SUCCESSFUL", 0},
      {aud.get(), "CREATE POLICY p0", kNoAuth},
      {sso.get(), "CREATE POLICY p1 ADD LEVEL l1 AS 10, ADD LEVEL l2 AS 30001", kBadLevel},
      {sso.get(), "CREATE POLICY p1 ADD LEVEL l1 AS 30000, ADD CATEGORY c1", 0},
      {sso.get(), "ALTER POLICY p1 ADD LEVEL l2 AS 20, ADD CATEGORY c2", 0},
      {sso.get(), "ALTER USER POLICY p1 ADD u_f LEVEL l2 CATEGORY c1", 0},
      {sso.get(), "CREATE POLICY p2 ADD LEVEL l1 AS 5", 0},
      {&dba_, "DROP POLICY p2", kNoAuth},
      {sso.get(), "DROP POLICY p2", 0},
      {&dba_, "ALTER TABLE POLICY SYSDBA.t DROP p1", kNoAuth},
      {sso.get(), "ALTER TABLE POLICY SYSDBA.no_tab DROP p1", kNoTable},
      {sso.get(), "ALTER TABLE POLICY SYSDBA.SYS_USERS DROP p1", kSysTable},
      {sso.get(), "ALTER TABLE POLICY SYSDBA.t ALTER lab HIDE", kNoTabPolicy},
      {sso.get(), "GRANT SSO TO u_g", 0},
      {&dba_, "GRANT CREATE TABLE TO u_g", kTwoOfficers},
      {aud.get(), "GRANT AUDITOR TO u_g", kTwoOfficers},
      {aud.get(), "GRANT AUDITOR TO u_f", 0},
      {sso.get(), "REVOKE SSO FROM u_g", 0},
      {&dba_, "GRANT CREATE TABLE TO u_g", 0},
      // SET: settings keys and server-wide variables need the DBA rights,
      // the audit switch is the auditor's, and a session switches only to
      // a user whose rights keep the three apart.
      {ug.get(), "SET min_pass_len TO 9", kNoAuth},
      {ug.get(), "SET EXCLUDE_ERRNO TO 5", kNoAuth},
      {ug.get(), "SET ANALYZE_TIME TO '03:00:00'", kNoAuth},
      {ug.get(), "SET SESSION_USER TO u_f", kNoAuth},
      {&dba_, "SET min_pass_len TO 9", 0},
      {&dba_, "SET AUDIT ON", kNoAuth},
      {&dba_, "SET SESSION_USER TO SYSAUDITOR", kNoAuth},
      {&dba_, "SET SESSION_USER TO u_f", kTwoOfficers},
      {aud.get(), "SET SESSION_USER TO u_g", kNoAuth},
      {aud.get(), "SET AUDIT ON", 0},
  };
  for (const auto &s : steps) {
    ZmResult r = s.who->exec(s.sql);
    EXPECT_EQ(r.code, s.want) << s.sql << ": " << r.error;
  }
  ZmResult lab = uf->exec("SELECT MY_LABEL('p1')");
  ASSERT_TRUE(lab.ok()) << lab.error;
  ASSERT_EQ(lab.rows.size(), 1u);
  EXPECT_EQ(lab.text(0, 0), std::to_string(20ull << 48 | 1)) << "the open session of u_f keeps its old label";
  ZmResult r = dba_.exec("SELECT COUNT(*) FROM SYSSSO.SYS_POLICIES");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, 0), "1") << "a refused CREATE POLICY left its policy, or DROP POLICY left one";
  r = dba_.exec(
      "SELECT u.user_name, d.audit_mask FROM SYS_AUDIT_DEFS d, SYS_USERS u WHERE d.user_id = u.user_id "
      "AND d.db_id = u.db_id ORDER BY u.user_name");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.text(0, 0) + " " + r.text(0, 1), "U_F 61448");  // types 6 and 7, and failed logins
  EXPECT_EQ(r.text(1, 0) + " " + r.text(1, 1), "U_G 61440");
  EXPECT_NE(read_file(dir_ / "SETUP/zamo.ini").find("min_pass_len = 9;"), std::string::npos)
      << "SET of a settings key rewrites the settings file";

  // u_f's refused login is recorded under its own id although the check
  // gave none; its accepted login is not recorded (failures only).
  ZmClient bad;
  ASSERT_TRUE(bad.connect(port_));
  EXPECT_FALSE(bad.login("U_F", "Wrong_1234"));
  auto ok = user("U_F", "Abc_12345");
  r = dba_.exec("SELECT user_id FROM SYS_USERS WHERE user_name = 'U_F'");
  ASSERT_TRUE(r.ok() && r.rows.size() == 1u) << r.error;
  const std::string uf_id = r.text(0, 0);
  r = aud->exec(
      "SELECT r.success, r.user_id, r.ip FROM SYS_AUDIT_RESULTS r WHERE r.audit_type = 1 AND r.action = 44 "
      "AND r.obj_name = 'U_F'");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, 0) + " " + r.text(0, 1) + " " + r.text(0, 2), "F " + uf_id + " 127.0.0.1");
}

TEST_F(SecurityServer, Encryptors_MadeBySso_OnTablesUsersAndDatabase) {
  dba("CREATE USER u_e IDENTIFIED BY \"Abc_12345\"");
  dba("CREATE TABLE SYSDBA.t_plain (a INT)");
  dba("CREATE TABLE U_E.t1 (a INT PRIMARY KEY, b VARCHAR(10))");
  dba("CREATE TABLE U_E.t2 (a INT)");
  dba("INSERT INTO U_E.t1 VALUES (1, 'one'), (2, 'two')");
  auto sso = user("SYSSSO", "Sso_12345");
  auto ue = user("U_E", "Abc_12345");
  const std::string long_key(65, 'k');
  const struct {
    ZmClient *who;
    std::string sql;
    int want;
  } steps[] = {
      {&dba_, "CREATE ENCRYPTOR 'e_one' BY 'Key_Secret_1'", kNoAuth},
      {sso.get(), "CREATE ENCRYPTOR 'e_one' BY '" + long_key + "'", kEncryLength},
      {sso.get(), "CREATE ENCRYPTOR 'e_one' BY 'Key_Secret_1'", 0},
      {sso.get(), "CREATE ENCRYPTOR 'e_one' BY 'Key_Secret_2'", kEncryNameUsed},
      {sso.get(), "CREATE ENCRYPTOR 'e_two' BY 'Key_Secret_2'", 0},
      {&dba_, "ENCRYPT TABLE U_E.t2 BY 'e_two'", 0},
      {ue.get(), "ENCRYPT USER U_E BY 'e_one' CASCADE", kNoAuth},
      {&dba_, "ENCRYPT USER no_user BY 'e_one'", kUserOrRoleNoExist},
      {&dba_, "ENCRYPT USER SYSSSO BY 'e_one'", kNoAuth},
      {&dba_, "ENCRYPT USER U_E BY 'no_such'", kEncryNoName},
      // t1 takes e_one; t2 keeps e_two without FORCE.
      {&dba_, "ENCRYPT USER U_E BY 'e_one' CASCADE", 0},
  };
  for (const auto &s : steps) {
    ZmResult r = s.who->exec(s.sql);
    EXPECT_EQ(r.code, s.want) << s.sql << ": " << r.error;
  }
  auto encry_of = [&](const std::string &sql) {
    ZmResult r = dba_.exec(sql);
    EXPECT_TRUE(r.ok() && r.rows.size() == 1u) << sql << ": " << r.error;
    return r.ok() && r.rows.size() == 1u ? r.text(0, 0) : std::string();
  };
  auto tab_encry = [&](const char *name) {
    return encry_of(std::string("SELECT NVL(encry_id, 0) FROM SYS_TABLES WHERE table_name = '") + name + "'");
  };
  const std::string e_one = tab_encry("T1"), e_two = tab_encry("T2");
  EXPECT_NE(e_one, "0");
  EXPECT_NE(e_two, "0");
  EXPECT_NE(e_one, e_two) << "CASCADE without FORCE replaced t2's encryptor";
  EXPECT_EQ(encry_of("SELECT encry_id FROM SYS_USERS WHERE user_name = 'U_E'"), e_one);
  EXPECT_EQ(tab_encry("T_PLAIN"), "0") << "another user's table was encrypted";
  // FORCE replaces t2's; the database form with CASCADE reaches every table.
  ASSERT_EQ(ue->exec("SELECT b FROM t1 WHERE a = 2").code, 0);
  dba("ENCRYPT USER U_E BY 'e_one' CASCADE FORCE");
  EXPECT_EQ(tab_encry("T2"), e_one);
  dba("ENCRYPT DATABASE BY 'e_two' CASCADE FORCE");
  for (const char *t : {"T1", "T2", "T_PLAIN"}) EXPECT_EQ(tab_encry(t), e_two) << t;
  EXPECT_EQ(encry_of("SELECT encry_id FROM SYS_DATABASES WHERE db_name = 'SYSTEM'"), e_two);
  EXPECT_EQ(encry_of("SELECT COUNT(*) FROM SYS_TABLES WHERE is_sys = TRUE AND NVL(encry_id, 0) <> 0"), "0");
  // The rows read back through the encrypted stores, here and after a restart.
  ZmResult r = ue->exec("SELECT b FROM t1 WHERE a = 2");
  ASSERT_TRUE(r.ok() && r.rows.size() == 1u) << r.error;
  EXPECT_EQ(r.text(0, 0), "two");
  sso->close();
  ue->close();
  dba_.close();
  ASSERT_TRUE(stop_clean(*srv_));
  ASSERT_TRUE(start_child(*srv_));
  ASSERT_TRUE(srv_->wait_for("Listening at port")) << srv_->output();
  ASSERT_TRUE(dba_.connect(port_));
  ASSERT_TRUE(sysdba_login(dba_, dir_.path())) << dba_.refusal();
  r = dba_.exec("SELECT b FROM U_E.t1 ORDER BY a");
  ASSERT_TRUE(r.ok() && r.rows.size() == 2u) << r.error;
  EXPECT_EQ(r.text(1, 0), "two");
  EXPECT_EQ(tab_encry("T1"), e_two);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (!entry.is_regular_file() || entry.path().string().find("ZMLOG") == std::string::npos) continue;
    EXPECT_EQ(read_file(entry.path().string()).find("Key_Secret"), std::string::npos) << entry.path() << " holds a key";
  }
}

// A login definition for both outcomes records the user's accepted and
// refused logins; LOCK TABLE needs a right on the table, even to wait for
// a lock, and the auditor's LOCK TABLE definition records each lock
// statement of the user (action 20); a user's cursor quota refuses the
// cursor past it (1037).
TEST_F(SecurityServer, LoginAndLockAudit_LockRights_CursorQuota) {
  dba("CREATE USER u_l IDENTIFIED BY \"Abc_12345\" QUOTA 1 ON CURSOR");
  dba("CREATE TABLE SYSDBA.lt (a INT)");
  auto aud = user("SYSAUDITOR", "Aud_12345");
  ZmResult r = aud->exec("AUDIT LOCK TABLE, LOGIN BY u_l");
  ASSERT_TRUE(r.ok()) << r.error;
  auto ul = user("U_L", "Abc_12345");
  ZmClient bad;
  ASSERT_TRUE(bad.connect(port_));
  EXPECT_FALSE(bad.login("U_L", "Wrong_1234"));
  EXPECT_EQ(ul->exec("LOCK TABLE SYSDBA.lt IN SHARE MODE").code, kNoAuth);
  dba("GRANT SELECT ON SYSDBA.lt TO u_l");
  r = ul->exec("LOCK TABLE SYSDBA.lt IN SHARE MODE");
  EXPECT_TRUE(r.ok()) << r.error;
  r = dba_.exec("SELECT user_id FROM SYS_USERS WHERE user_name = 'U_L'");
  ASSERT_TRUE(r.ok() && r.rows.size() == 1u) << r.error;
  r = aud->exec("SELECT r.success, r.action FROM SYS_AUDIT_RESULTS r WHERE r.audit_type = 20 AND r.user_id = " +
                r.text(0, 0) + " ORDER BY r.success");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.text(0, 0) + r.text(1, 0), "FT") << "the refused and the granted lock";
  EXPECT_EQ(r.text(0, 1), "53");
  r = aud->exec(
      "SELECT r.success, r.ip FROM SYS_AUDIT_RESULTS r WHERE r.audit_type = 1 AND r.action = 44 "
      "AND r.obj_name = 'U_L' ORDER BY r.success");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.text(0, 0) + r.text(1, 0), "FT") << "the refused and the accepted login";
  EXPECT_EQ(r.text(1, 1), "127.0.0.1");

  r = ul->exec("DECLARE q1 CURSOR FOR SELECT 1");
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(ul->exec("DECLARE q2 CURSOR FOR SELECT 2").code, kCursorQuota);
  r = ul->exec("CLOSE q1");
  EXPECT_TRUE(r.ok()) << r.error;
  r = ul->exec("DECLARE q2 CURSOR FOR SELECT 2");
  EXPECT_TRUE(r.ok()) << "a closed cursor gives its place back: " << r.error;
}

}  // namespace
