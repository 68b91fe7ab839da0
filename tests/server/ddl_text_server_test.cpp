// The DDL text a dump stores: a table's CREATE TABLE and index text, run
// after the table is dropped, make a table whose catalog rows (columns,
// partitions, index keys and kinds) equal the source's. Index names are
// not compared: a key's index takes a generated name when it is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace ddl_text_server_test {

// The catalog rows that define table `name` (upper case), ids left out.
std::string catalog_of(SqlServer &s, const std::string &name) {
  // The id is looked up by name inside each query, so the same call works before the drop and
  // after the table is made again, when TABLE_ID may differ. The name goes into the literal as it
  // is, without quoting.
  const std::string id = "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + name + "')";
  // The result is compared as one string, so each query that can return several rows has an ORDER
  // BY. Indexes sort by flags and keys because their names may change. The labels show which
  // catalog table a mismatch comes from.
  return "table: " +
         s.rows("SELECT PARTI_TYPE, PARTI_NUM, PARTI_KEY, SUBPARTI_TYPE, SUBPARTI_NUM, SUBPARTI_KEY, FIELD_NUM "
                "FROM SYS_TABLES WHERE TABLE_NAME = '" + name + "'") +
         "\ncolumns: " +
         s.rows("SELECT COL_NO, COL_NAME, TYPE_NAME, SCALE, \"VARYING\", NOT_NULL, IS_SERIAL, TIMESTAMP_T, DEF_VAL "
                "FROM SYS_COLUMNS WHERE TABLE_ID = " + id + " ORDER BY COL_NO") +
         "\npartitions: " +
         s.rows("SELECT PARTI_NO, PARTI_NAME, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = " + id +
                " ORDER BY PARTI_NO") +
         "\nsub-partitions: " +
         s.rows("SELECT SUBPARTI_NO, SUBPARTI_NAME, SUBPARTI_VAL FROM SYS_SUBPARTIS WHERE TABLE_ID = " + id +
                " ORDER BY SUBPARTI_NO") +
         "\nindexes: " +
         s.rows("SELECT INDEX_TYPE, IS_PRIMARY, IS_UNIQUE, IS_LOCAL, KEYS FROM SYS_INDEXES WHERE TABLE_ID = " + id +
                " ORDER BY IS_PRIMARY, IS_UNIQUE, KEYS");
}

// Each case goes through create, snapshot, fetch text, drop, run text and compare. The cases use
// different table names because the re-created tables stay in place.
TEST(DdlTextServer, TextRecreatesTheSameCatalogRows) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  struct Case {
    const char *name;
    std::vector<std::string> ddl;
  } cases[] = {
      {"KINDS",
       {"CREATE TABLE kinds (id INT IDENTITY(5, 2), t1 TINYINT, t2 SMALLINT, t8 BIGINT NOT NULL, "
        "n NUMERIC(10,2) DEFAULT 1.5, f FLOAT, d DOUBLE, c CHAR(5), v VARCHAR(30) NOT NULL DEFAULT 'x''y', "
        "dt DATE, tm TIME, ts DATETIME, iy INTERVAL YEAR(2), ids INTERVAL DAY(3) TO SECOND(2), "
        "bo BOOLEAN, bi BINARY, bl BLOB, cl CLOB, g GUID, CHECK (n > 0)) "
        "PARTITION BY RANGE(id) PARTITIONS (p1 VALUES LESS THAN(100), p2 VALUES LESS THAN(MAXVALUES))",
        "CREATE INDEX kinds_i ON kinds(n, dt)"}},
      {"KEYED",
       {"CREATE TABLE keyed (a INT NOT NULL, b VARCHAR(8), c DATE, CONSTRAINT keyed_pk PRIMARY KEY (a))",
        "CREATE UNIQUE INDEX keyed_u ON keyed(b, c)", "CREATE INDEX keyed_i ON keyed(c)"}},
      {"LISTED",
       {"CREATE TABLE listed (k INTEGER PRIMARY KEY, v VARCHAR(5)) "
        "PARTITION BY LIST (k) PARTITIONS (k1 VALUES (1), k5 VALUES (5), ko VALUES (OTHERVALUES))"}},
      {"HASHED",
       {"CREATE TABLE hashed (a INT, b VARCHAR(8), PRIMARY KEY (a, b)) PARTITION BY HASH (a) PARTITIONS 3",
        "CREATE INDEX hashed_b ON hashed(b)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &sql : c.ddl) s.ok(sql);
    // The snapshot and both DDL texts have to be taken while the source table still exists.
    std::string before = catalog_of(s, c.name);
    std::string table = sql_text(s.c, std::string("SELECT ZM_METADATA.GET_DDL('TABLE', '") + c.name + "')");
    ZmResult ir = s.c.exec(std::string("SELECT ZM_METADATA.GET_DDL('INDEX', '") + c.name + "')");
    ASSERT_TRUE(ir.ok()) << ir.error;
    // A NULL value reads as the text NULL, which the check below skips instead of running it as
    // SQL.
    std::string index = ir.text(0, 0);
    s.ok(std::string("DROP TABLE ") + c.name);
    // The table comes first, since the index statements name it.
    s.ok(table);
    // One statement a line.
    if (index != "NULL")
      for (size_t at = 0; at < index.size();) {
        // For the text "X\nY", the first pass runs X and sets at to 2. The second finds no
        // newline, takes the size 3 as the end, runs Y and sets at to 4, which ends the loop.
        size_t nl = index.find('\n', at);
        if (nl == std::string::npos) nl = index.size();
        // Empty lines are passed over. A statement that itself held a newline would be cut in two
        // here.
        if (nl > at) s.ok(index.substr(at, nl - at));
        at = nl + 1;
      }
    // A mismatch prints both texts and lets the remaining cases run.
    EXPECT_EQ(catalog_of(s, c.name), before) << table << index;
  }
}

}  // namespace ddl_text_server_test
