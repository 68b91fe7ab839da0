// Exports over the wire: EXPORT DATABASE as one result set per table, and
// a client's "." stopping a SQL-text dump at the next 200 statements.
#include <gtest/gtest.h>

#include <string>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace export_wire_server_test {

class ExportWire : public ::testing::Test {
 protected:
  TempDir dir{false};
  SqlServer s{dir.path()};
  void SetUp() override { ASSERT_TRUE(s.open()); }
};

TEST_F(ExportWire, Database_OneResultSetPerTable) {
  s.ok("CREATE TABLE e1 (a INT, b VARCHAR(10))");
  s.ok("CREATE TABLE e2 (x BIGINT)");
  s.ok("INSERT INTO e1 VALUES (1, 'one')");
  s.ok("INSERT INTO e1 VALUES (2, 'two')");
  s.ok("INSERT INTO e2 VALUES (7)");
  ZmResult r = s.c.exec("EXPORT DATABASE");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.heads.size(), 2u);
  // "#F1", "#F2" and the live columns, named schema.table.column.
  std::string names[2];
  for (int i = 0; i < 2; ++i)
    for (const ZmCol &c : r.heads[(size_t)i]) names[i] += c.name + ";";
  EXPECT_EQ(names[0] + names[1], "#F1;#F2;SYSDBA.E1.A;SYSDBA.E1.B;#F1;#F2;SYSDBA.E2.X;");
  // The last set's rows: the one live row of E2.
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, 0), "T");
  EXPECT_EQ(r.text(0, 2), "7");
}

TEST_F(ExportWire, SqlDump_StoppedByTheClientsDot) {
  s.ok("CREATE PROCEDURE dump_p(t VARCHAR, c VARCHAR, f VARCHAR, cl BOOLEAN, d BOOLEAN) "
       "IS LANGUAGE C NAME BLDIN_DUMP_TABLE");
  s.ok("CREATE TABLE big (id INT)");
  s.ok("INSERT INTO big VALUES (1)");
  for (int i = 0; i < 10; ++i) s.ok("INSERT INTO big SELECT id FROM big");
  // Without a stop every row comes.
  ZmResult all = s.c.exec("dump_p('big', NULL, NULL, TRUE, FALSE)");
  ASSERT_TRUE(all.ok()) << all.error;
  EXPECT_EQ(all.rows.size(), 1024u);
  // The "." waits in the connection: the dump ends at its first look.
  const std::string sql = "dump_p('big', NULL, NULL, TRUE, FALSE)";
  ASSERT_TRUE(s.c.put("?" + ZmClient::be32((uint32_t)sql.size()) + sql + std::string(1, '\0') +
                      ZmClient::be32(0) + "."));
  ZmResult cut = s.c.read_reply();
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(cut.rows.size(), 200u);
  // The session goes on.
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM big"), "1024;");
}

}  // namespace export_wire_server_test
