// The system packages over the built-in routines, over the wire: what the
// start-up script made, server output, who may declare a LANGUAGE "C"
// routine, and large-object reads through the package.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace bldin_server_test {

int code_of(int no) { return err_info_tab[no].code; }

TEST(BldinServer, SystemPackages_MadeValidByTheStartupScript) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.rows("SELECT PACK_NAME, IS_SYS, VALID, ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME LIKE 'ZM\\_%' ESCAPE "
                   "'\\' ORDER BY PACK_NAME"),
            "ZM_ADMIN T T T;ZM_BACKUP T T T;ZM_CRYPTO T T T;ZM_DIAG T T T;ZM_FILE T T T;ZM_JOB T T T;ZM_LOB T T T;ZM_METADATA T T "
            "T;ZM_OUTPUT T T T;ZM_RAW T T T;ZM_RLS T T T;ZM_SESSION T T T;ZM_SQL T T T;ZM_STATS T T T;")
      << read_file(dir.path() + "/ZMLOG/ERROR.LOG");
  // A member reaches its handler: a job that does not exist is 497, named.
  ZmResult r = s.c.exec("BEGIN ZM_JOB.DROP_JOB('j'); END");
  EXPECT_EQ(r.code, code_of(497));
  EXPECT_NE(r.error.find("j"), std::string::npos) << r.error;
}

TEST(BldinServer, PutLine_SendsServerOutput) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  ZmResult r = s.c.exec("BEGIN ZM_OUTPUT.PUT_LINE('hello'); ZM_OUTPUT.PUT_LINE(NULL); END");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0], "hello");
  EXPECT_EQ(r.messages[1], "NULL");
  // The session context: no part may be NULL or empty; SYS_CONTEXT reads
  // an entry in later requests, names in any case, the latest value of a
  // pair; another session has entries of its own.
  s.ok("BEGIN ZM_SESSION.SET_CONTEXT('app', 'role', 'clerk'); END");
  EXPECT_EQ(s.err("BEGIN ZM_SESSION.SET_CONTEXT('app', NULL, 'x'); END"), code_of(1179));
  EXPECT_EQ(s.err("BEGIN ZM_SESSION.SET_CONTEXT('app', 'role', ''); END"), code_of(1179));
  EXPECT_EQ(s.rows("SELECT SYS_CONTEXT('APP', 'Role'), SYS_CONTEXT('app', 'other'), SYS_CONTEXT('x', 'role')"),
            "clerk NULL NULL;");
  s.ok("BEGIN ZM_SESSION.SET_CONTEXT('App', 'ROLE', 'manager'); END");
  EXPECT_EQ(s.rows("SELECT SYS_CONTEXT('app', 'role'), SYS_CONTEXT(NULL, 'role')"), "manager NULL;");
  ZmClient other;
  ASSERT_NO_FATAL_FAILURE(sql_login(other, dir.path()));
  EXPECT_EQ(sql_text(other, "SELECT SYS_CONTEXT('app', 'role')"), "NULL");
}

// The built-ins reach the server's internals: only SYSDBA (or the
// start-up script) declares a routine over one; others call the packages.
TEST(BldinServer, LanguageC_OnlySysdbaDeclares) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE USER u_a IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT CREATE PROCEDURE, CREATE PACKAGE TO u_a");
  ZmClient a;
  ASSERT_TRUE(a.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(a.login("U_A", "Abc_12345")) << a.refusal();
  const int no_auth = code_of(ERR_NO_AUTH);
  EXPECT_EQ(a.exec("CREATE FUNCTION f(r RAW) RETURN INT IS LANGUAGE \"C\" NAME \"BLDIN_RAW_LENGTH\"").code, no_auth);
  EXPECT_EQ(a.exec("CREATE PACKAGE pk IS FUNCTION f(r RAW) RETURN INT; END").code, 0);
  EXPECT_EQ(a.exec("CREATE PACKAGE BODY pk IS FUNCTION f(r RAW) RETURN INT IS LANGUAGE c NAME bldin_raw_length; END")
                .code,
            no_auth);
  // Plain PL stays open to them; a system package once it is granted.
  EXPECT_EQ(a.exec("CREATE FUNCTION g(r RAW) RETURN INT IS BEGIN RETURN ZM_RAW.LENGTH(r); END").code, 0);
  EXPECT_EQ(a.exec("SELECT g(HEXTORAW('010203'))").code, no_auth);
  s.ok("GRANT EXECUTE ON ZM_RAW TO u_a");
  ZmResult r = a.exec("SELECT g(HEXTORAW('010203'))");
  ASSERT_TRUE(r.ok()) << r.error << read_file(dir.path() + "/ZMLOG/ERROR.LOG");
  EXPECT_EQ(r.text(0, 0), "3");
  s.ok("CREATE FUNCTION f(r RAW) RETURN INT IS LANGUAGE c NAME bldin_raw_length");
  EXPECT_EQ(s.rows("SELECT f(HEXTORAW('0102'))"), "2;");
}

TEST(BldinServer, LobRead_OfStoredValues) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE t (b BLOB, c CLOB)");
  s.ok("INSERT INTO t VALUES (HEXTORAW('00010203040506070809'), 'abcdef')");
  s.ok("CREATE FUNCTION rb(l BLOB, amount INT, pos INT) RETURN RAW IS x RAW(20); ok BOOLEAN; BEGIN "
       "ok := ZM_LOB.READ(l, amount, pos, x); RETURN x; END");
  s.ok("CREATE FUNCTION rc(l CLOB, amount INT, pos INT) RETURN VARCHAR IS x VARCHAR(20); ok BOOLEAN; BEGIN "
       "ok := ZM_LOB.READ(l, amount, pos, x); RETURN x; END");
  EXPECT_EQ(s.rows("SELECT RAWTOHEX(rb(b, 4, 9)), rb(b, 4, 11), RAWTOHEX(rb(b, 2, 0)), RAWTOHEX(rb(b, 2, 1)), "
                   "rc(c, 2, 2), ZM_LOB.GETLENGTH(b), ZM_LOB.GETLENGTH(c) FROM t"),
            "0809 NULL 0001 0001 bc 10 6;");
  EXPECT_EQ(s.rows("SELECT ZM_LOB.SUBSTR(c, 2, 3), ZM_LOB.INSTR(c, 'cd'), ZM_LOB.RTRIM(c, 'fe') FROM t"),
            "bcd 3 abcd;");
  // A package variable as the target keeps what was read past the statement
  // (the bytes in the statement's memory were freed under it), read after
  // other statements have reused that memory.
  s.ok("CREATE PACKAGE lp IS x VARCHAR(20); FUNCTION rd(n INT) RETURN INT; FUNCTION gx RETURN VARCHAR; END");
  s.ok("CREATE PACKAGE BODY lp IS FUNCTION rd(n INT) RETURN INT IS ok BOOLEAN; l CLOB; BEGIN "
       "SELECT c INTO l FROM t; ok := ZM_LOB.READ(l, n, 1, x); RETURN 1; END; "
       "FUNCTION gx RETURN VARCHAR IS BEGIN RETURN x; END; END");
  EXPECT_EQ(s.rows("SELECT lp.rd(5)"), "1;");
  EXPECT_EQ(s.rows("SELECT ZM_LOB.SUBSTR(c, 1, 6), rc(c, 6, 1) FROM t"), "abcdef abcdef;");
  EXPECT_EQ(s.rows("SELECT lp.gx()"), "abcde;");
  EXPECT_EQ(s.rows("SELECT lp.rd(6)"), "1;");
  EXPECT_EQ(s.rows("SELECT lp.gx()"), "abcdef;");
}

}  // namespace bldin_server_test
namespace bldin_server_test {


// An in-memory CLOB of a UTF-8 database is read by characters: from the
// second character, two of them, the second taking three bytes.
TEST(BldinServer, LobRead_InMemoryClobOfAUtf8Database) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE DATABASE du CHARACTER SET utf8");
  ZmClient u;
  u.set_timeout(60);
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(sysdba_login(u, dir.path(), "DU")) << u.refusal();
  ASSERT_NO_FATAL_FAILURE(sql_ok(u, "CREATE FUNCTION rc(amount INT, pos INT) RETURN VARCHAR IS c CLOB; x VARCHAR(20); "
                                    "ok BOOLEAN; BEGIN c := ZM_RAW.CAST_TO_VARCHAR2(HEXTORAW('61E4B8AD6263')); "
                                    "ok := ZM_LOB.READ(c, amount, pos, x); RETURN RAWTOHEX(ZM_RAW.CAST_TO_RAW(x)); END"));
  EXPECT_EQ(sql_text(u, "SELECT rc(2, 2)"), "E4B8AD62");
  EXPECT_EQ(sql_text(u, "SELECT rc(1, 1)"), "61");
  EXPECT_EQ(sql_text(u, "SELECT rc(9, 3)"), "6263");
}

TEST(BldinServer, GetDdl_TablesAndTheirIndexes) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE t1 (id INT IDENTITY(5, 2), a VARCHAR(20) NOT NULL DEFAULT 'x', n NUMERIC(10,2), d DATETIME, "
       "CHECK (n > 0)) PARTITION BY RANGE(id) PARTITIONS (p1 VALUES LESS THAN(100), "
       "p2 VALUES LESS THAN(MAXVALUES))");
  s.ok("CREATE UNIQUE INDEX u1 ON t1(a)");
  s.ok("CREATE INDEX i1 ON t1(n)");
  const std::string table =
      "CREATE TABLE \"T1\" (\n\"ID\" INTEGER IDENTITY(5,2)  NOT NULL ,\n\"A\" VARCHAR(20) NOT NULL  DEFAULT 'x',\n"
      "\"N\" NUMERIC(10,2),\n\"D\" DATETIME\n)\n PARTITION BY RANGE(\"ID\")\n PARTITIONS (\"P1\" VALUES LESS "
      "THAN(100),\"P2\" VALUES LESS THAN(MAXVALUES)) \n";
  EXPECT_EQ(sql_text(s.c, "SELECT ZM_METADATA.GET_DDL('TABLE', 'T1')"), table);
  EXPECT_EQ(sql_text(s.c, "SELECT ZM_METADATA.GET_DDL('table', 't1', 'SYSDBA')"), table);
  std::string idx = sql_text(s.c, "SELECT ZM_METADATA.GET_DDL('INDEX', 'T1')");
  EXPECT_NE(idx.find("ALTER TABLE \"SYSDBA\".\"T1\" ADD CONSTRAINT \"U1\" UNIQUE(\"A\");\n"), std::string::npos) << idx;
  EXPECT_NE(idx.find("CREATE INDEX  \"I1\" on \"SYSDBA\".\"T1\"(\"N\") INDEXTYPE IS BTREE LOCAL;\n"),
            std::string::npos)
      << idx;
  EXPECT_NE(idx.find(" CHECK((\"N\") > (0));\n"), std::string::npos) << idx;
  s.ok("CREATE TABLE t2 (id INT PRIMARY KEY)");
  EXPECT_NE(sql_text(s.c, "SELECT ZM_METADATA.GET_DDL('INDEX', 'T2')").find(" PRIMARY KEY(\"ID\");\n"), std::string::npos);
  s.ok("CREATE TABLE c2 (pid INT, CONSTRAINT fk1 FOREIGN KEY (pid) REFERENCES t2(id) ON DELETE CASCADE)");
  EXPECT_EQ(sql_text(s.c, "SELECT ZM_METADATA.GET_DDL('INDEX', 'C2')"),
            "ALTER TABLE \"SYSDBA\".\"C2\" ADD CONSTRAINT \"FK1\" FOREIGN KEY(\"PID\") REFERENCES "
            "\"SYSDBA\".\"T2\"(\"ID\") ON DELETE CASCADE;\n");
  for (const char *k : {"VIEW", "TABLES", "TRIGER", "PROCEDURE"})
    EXPECT_EQ(sql_text(s.c, std::string("SELECT ZM_METADATA.GET_DDL('") + k + "', 'T1')"), "NULL") << k;
  EXPECT_EQ(s.err("SELECT ZM_METADATA.GET_DDL('TABLE', 'NO_SUCH')"), code_of(ERR_TAB_NO_EXIST));

  // Names are quoted, inner quotes doubled: a crafted name stays a name.
  s.ok("CREATE TABLE \"x\"\" (a INT); DROP TABLE t1; --\" (\"b\"\"c\" INT)");
  s.ok("CREATE TABLE k (a INT, b INT)");
  s.ok("CREATE INDEX \"i\"\"j\" ON k(a)");
  EXPECT_EQ(sql_text(s.c, "SELECT ZM_METADATA.GET_DDL('TABLE', 'x\" (a INT); DROP TABLE t1; --')"),
            "CREATE TABLE \"x\"\" (a INT); DROP TABLE t1; --\" (\n\"b\"\"c\" INTEGER\n)\n\n");
  EXPECT_EQ(sql_text(s.c, "SELECT ZM_METADATA.GET_DDL('INDEX', 'K')"),
            "CREATE INDEX  \"i\"\"j\" on \"SYSDBA\".\"K\"(\"A\") INDEXTYPE IS BTREE GLOBAL;\n");

  // A table's definition is for its owner and whoever holds a right on it.
  s.ok("CREATE USER u_a IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT EXECUTE ON ZM_METADATA TO u_a");
  ZmClient a;
  ASSERT_TRUE(a.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(a.login("U_A", "Abc_12345")) << a.refusal();
  EXPECT_EQ(a.exec("SELECT ZM_METADATA.GET_DDL('TABLE', 'SYSDBA.K')").code, code_of(ERR_NO_AUTH));
  s.ok("GRANT SELECT ON k TO u_a");
  ZmResult r = a.exec("SELECT ZM_METADATA.GET_DDL('TABLE', 'SYSDBA.K')");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.text(0, 0), "CREATE TABLE \"K\" (\n\"A\" INTEGER,\n\"B\" INTEGER\n)\n\n");
}

}  // namespace bldin_server_test
namespace bldin_server_test {

// The statements live in the session from PARSE to CLOSE_STMT: each step
// below is a request of its own, the handle written where "H" stands.
TEST(BldinServer, DynamicSql_ParseBindExecuteFetch) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE d (a INT, b VARCHAR(10))");
  s.ok("INSERT INTO d VALUES (1, 'x')");
  s.ok("INSERT INTO d VALUES (2, 'y')");
  s.ok("CREATE FUNCTION parse_h(t VARCHAR) RETURN VARCHAR IS h VARCHAR(16); r INT; BEGIN r := ZM_SQL.PARSE(t, h); "
       "RETURN h; END");
  s.ok("CREATE FUNCTION parse_r(t VARCHAR) RETURN INT IS h VARCHAR(16); BEGIN RETURN ZM_SQL.PARSE(t, h); END");
  const std::string q = sql_text(s.c, "SELECT parse_h('SELECT a, b FROM d WHERE a >= :lo ORDER BY a')");
  const std::string u = sql_text(s.c, "SELECT parse_h('UPDATE d SET b = ? WHERE a > ?')");
  const std::string ins = sql_text(s.c, "SELECT parse_h('INSERT INTO d VALUES (3, ''w'')')");
  ASSERT_EQ(q.size(), 16u) << q;
  EXPECT_EQ(q.find_first_not_of("0123456789ABCDEF"), std::string::npos) << q;
  EXPECT_NE(q, u);
  auto with = [](std::string sql, const std::string &h) {
    for (size_t p; (p = sql.find("'H'")) != std::string::npos;) sql.replace(p + 1, 1, h);
    return sql;
  };
  struct Step {
    const char *sql;
    const std::string *h;
    int err;  // error number, 0 none
    const char *rows;
  } steps[] = {
      {"SELECT parse_r('CREATE TABLE zz (a INT)'), parse_r(NULL)", &q, 0, "0 -1;"},
      {"SELECT ZM_SQL.FETCH_ROWS('H')", &q, 578, nullptr},  // before EXECUTE
      {"SELECT ZM_SQL.BIND_BY_NAME('H', 'lo', 5, 1)", &q, 0, "0;"},
      {"SELECT ZM_SQL.BIND_BY_NAME('H', 'nosuch', 5, 1)", &q, 1229, nullptr},
      {"SELECT ZM_SQL.EXECUTE('H')", &q, 0, "0;"},
      {"SELECT ZM_SQL.COLUMN_CHAR('H', 1)", &q, 578, nullptr},  // before the first FETCH
      {"SELECT ZM_SQL.FETCH_ROWS('H')", &q, 0, "1;"},
      {"SELECT ZM_SQL.COLUMN_CHAR('H', 1), ZM_SQL.COLUMN_CHAR('H', 2)", &q, 0, "1 x;"},
      {"SELECT ZM_SQL.COLUMN_CHAR('H', 3)", &q, 1069, nullptr},
      {"SELECT ZM_SQL.FETCH_ROWS('H')", &q, 0, "1;"},
      {"SELECT ZM_SQL.COLUMN_INT('H', 1), ZM_SQL.COLUMN_CHAR('H', 2)", &q, 0, "2 y;"},
      {"SELECT ZM_SQL.FETCH_ROWS('H')", &q, 0, "0;"},
      {"SELECT ZM_SQL.EXECUTE('H')", &q, 0, "0;"},  // starts the query again
      {"SELECT ZM_SQL.FETCH_ROWS('H')", &q, 0, "1;"},
      {"SELECT ZM_SQL.DEFINE_COLUMN('H', 1, 30)", &q, 0, "1;"},
      {"SELECT ZM_SQL.DEFINE_COLUMN('H', 1, 35)", &q, 361, nullptr},
      {"SELECT ZM_SQL.DEFINE_COLUMN('H', 1, 30)", &ins, 1068, nullptr},
      {"SELECT ZM_SQL.BIND('H', 0, 30, 'z')", &u, 1229, nullptr},
      {"SELECT ZM_SQL.BIND('H', 3, 30, 'z')", &u, 1229, nullptr},
      {"SELECT ZM_SQL.BIND_BY_NAME('H', ':1', 30, 'z'), ZM_SQL.BIND('H', 2, 5, 0)", &u, 0, "0 0;"},
      {"SELECT ZM_SQL.EXECUTE('H')", &u, 0, "2;"},
      {"SELECT b FROM d ORDER BY a", &u, 0, "z;z;"},
      {"SELECT ZM_SQL.BIND('H', 2, 5, 1)", &u, 0, "0;"},
      {"SELECT ZM_SQL.EXECUTE('H')", &u, 0, "1;"},
      {"SELECT ZM_SQL.CLOSE_CURSOR('H'), ZM_SQL.CLOSE_CURSOR('H')", &q, 0, "1 -1;"},
      {"SELECT ZM_SQL.FETCH_ROWS('H')", &q, 578, nullptr},
      {"SELECT ZM_SQL.EXECUTE('H')", &q, 1124, nullptr},
      {"SELECT ZM_SQL.PARA_NAME_CMP('X', 'x'), ZM_SQL.PARA_NAME_CMP('X', 'Y')", &q, 0, "T F;"},
      {"SELECT ZM_SQL.EXEC_SQL('INSERT INTO d VALUES (9, ''q'')')", &q, 0, "0;"},
      {"SELECT COUNT(*) FROM d", &q, 0, "3;"},
  };
  for (const Step &k : steps) {
    std::string sql = with(k.sql, *k.h);
    SCOPED_TRACE(sql);
    if (k.err) {
      EXPECT_EQ(s.err(sql), code_of(k.err));
    } else {
      EXPECT_EQ(s.rows(sql), k.rows);
    }
  }
}

// PARSE describes the parameters (":" and the position for an unnamed
// one) and, for a query, the select list, as nested tables of records;
// the other kinds leave the column table NULL, a parameterless text the
// parameter table. Column names are those the client is told (table,
// column and alias). A package
// variable keeps its tables past the request, each PARSE replacing them.
TEST(BldinServer, DynamicSql_DescriptionTables) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE d (a INT, b VARCHAR(10))");
  s.ok("CREATE FUNCTION descs(t VARCHAR) RETURN VARCHAR IS h VARCHAR(16); p ZM_SQL.PARAM_DESC_TAB; "
       "c ZM_SQL.COL_DESC_TAB; r INT; o VARCHAR(2000); BEGIN r := ZM_SQL.PARSE_DESCRIBED(t, h, p, c); "
       "o := r || '|'; IF p IS NULL THEN o := o || 'NULL'; ELSE FOR i IN 1 .. p.COUNT LOOP "
       "o := o || p(i).name || ',' || p(i).pos || ',' || p(i).type_id || ',' || p(i).reserved || ';'; END LOOP; "
       "END IF; o := o || '|'; IF c IS NULL THEN o := o || 'NULL'; ELSE FOR i IN 1 .. c.COUNT LOOP "
       "o := o || c(i).name || ',' || c(i).type_id || ',' || c(i).prec || ';'; END LOOP; END IF; "
       "r := ZM_SQL.CLOSE_CURSOR(h); RETURN o; END");
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"SELECT a, b AS bb FROM d WHERE a >= :lo AND b <> ?", "1|:LO,1,5,0;:2,2,30,0;|D.A,5,-1;D.B%BB,30,10;"},
      {"UPDATE d SET b = ? WHERE a = ?", "2|:1,1,30,0;:2,2,5,0;|NULL"},
      {"DELETE FROM d", "4|NULL|NULL"},
      {"SELECT COUNT(*) FROM d", "1|NULL|EXPR1,6,-1;"},
  };
  for (const Case &c : cases) {
    std::string t = c.text;
    for (size_t p = 0; (p = t.find('\'', p)) != std::string::npos; p += 2) t.insert(p, "'");
    EXPECT_EQ(sql_text(s.c, "SELECT descs('" + t + "')"), c.want) << c.text;
  }
  s.ok("CREATE PACKAGE pk IS p ZM_SQL.PARAM_DESC_TAB; c ZM_SQL.COL_DESC_TAB; h VARCHAR(16); "
       "FUNCTION f(t VARCHAR) RETURN INT; FUNCTION g RETURN VARCHAR; END");
  s.ok("CREATE PACKAGE BODY pk IS FUNCTION f(t VARCHAR) RETURN INT IS BEGIN RETURN ZM_SQL.PARSE_DESCRIBED(t, h, p, c); "
       "END; FUNCTION g RETURN VARCHAR IS BEGIN RETURN p(p.COUNT).name || p.COUNT || c(c.COUNT).name || c.COUNT; END; "
       "END");
  EXPECT_EQ(sql_text(s.c, "SELECT pk.f('SELECT a, b FROM d WHERE a = :x')"), "1");
  EXPECT_EQ(sql_text(s.c, "SELECT pk.g()"), ":X1D.B2");
  EXPECT_EQ(sql_text(s.c, "SELECT pk.f('SELECT b FROM d WHERE a = :yy OR a = :z')"), "1");
  EXPECT_EQ(sql_text(s.c, "SELECT pk.g()"), ":Z2D.B1");
}

// Runs of one statement inside one call are commands of their own: each
// sees what the one before it wrote, so three runs of an increment add 3
// and a query run after them reads the result.
TEST(BldinServer, DynamicSql_RunsInOneCallSeeEachOther) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE d (a INT, b INT)");
  s.ok("INSERT INTO d VALUES (1, 0)");
  s.ok("CREATE FUNCTION run3 RETURN VARCHAR IS u VARCHAR(16); q VARCHAR(16); r INT; n INT := 0; BEGIN "
       "r := ZM_SQL.PARSE('UPDATE d SET b = b + 1 WHERE a = 1', u); r := ZM_SQL.PARSE('SELECT b FROM d', q); "
       "FOR k IN 1 .. 3 LOOP n := n + ZM_SQL.EXECUTE(u); END LOOP; r := ZM_SQL.EXECUTE(q); "
       "r := ZM_SQL.FETCH_ROWS(q); RETURN n || ' ' || ZM_SQL.COLUMN_CHAR(q, 1); END");
  EXPECT_EQ(s.rows("SELECT run3()"), "3 3;");
  EXPECT_EQ(s.rows("SELECT b FROM d"), "3;");
  // A one-character text is SQL (here a call of a procedure that does not
  // exist), not a text of another dialect.
  EXPECT_EQ(s.err("SELECT ZM_SQL.EXEC_SQL('x')"), code_of(330));
}

// A session's statements go when it ends.
TEST(BldinServer, DynamicSql_ClosedWithTheSession) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE d (a INT)");
  s.ok("INSERT INTO d VALUES (1)");
  s.ok("CREATE FUNCTION parse_h(t VARCHAR) RETURN VARCHAR IS h VARCHAR(16); r INT; BEGIN r := ZM_SQL.PARSE(t, h); "
       "RETURN h; END");
  {
    ZmClient other;
    ASSERT_NO_FATAL_FAILURE(sql_login(other, dir.path()));
    std::string h = sql_text(other, "SELECT parse_h('SELECT a FROM d')");
    ASSERT_EQ(sql_text(other, "SELECT ZM_SQL.EXECUTE('" + h + "')"), "0");
    ASSERT_EQ(sql_text(other, "SELECT ZM_SQL.FETCH_ROWS('" + h + "')"), "1");
    // Another session does not see it.
    EXPECT_EQ(s.err("SELECT ZM_SQL.FETCH_ROWS('" + h + "')"), code_of(578));
  }
  // The paused scan went with the session: the table can be dropped.
  s.ok("DROP TABLE d");
}

// USE closes the statements of the database the session leaves.
TEST(BldinServer, DynamicSql_ClosedAtUse) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE FUNCTION parse_h(t VARCHAR) RETURN VARCHAR IS h VARCHAR(16); r INT; BEGIN r := ZM_SQL.PARSE(t, h); "
       "RETURN h; END");
  std::string h = sql_text(s.c, "SELECT parse_h('SELECT 1')");
  ASSERT_EQ(sql_text(s.c, "SELECT ZM_SQL.EXECUTE('" + h + "')"), "0");
  s.ok("USE SYSTEM");
  EXPECT_EQ(s.err("SELECT ZM_SQL.FETCH_ROWS('" + h + "')"), code_of(578));
  EXPECT_EQ(s.rows("SELECT ZM_SQL.CLOSE_CURSOR('" + h + "')"), "-1;");
}

}  // namespace bldin_server_test
