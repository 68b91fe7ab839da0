// The CREATE TABLE text of a table record: column type texts by type id,
// the varying prefix, precision halves, deleted columns, the clause order
// and temporary kinds (no catalog rows: no defaults, no partitions).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/table/table.h"
#include "common/test_dir.h"
#include "pl/builtins/bldin_ddl.h"
#include "types/ttype.h"

namespace bldin_ddl_test {

// Hand-filled column records are placed in a stack table record, passed to table2sql, and the
// whole returned text is compared, so quotes, spaces and newlines count as much as the type names.
// Precision travels in a column's scale, either as a plain number, as -1 for none given, or as two
// packed 16-bit halves. One test varies the column type, the other the table's clauses and
// temporary kind.
FieldInfo col(const char *name, const char *type_name, int32_t type_id, int32_t scale, bool varying = false,
              char ts = 'n') {
  FieldInfo f{};
  f.name = name;
  f.type_name = type_name;
  f.type_id = type_id;
  f.scale = scale;
  f.varying = varying;
  f.ts_kind = ts;
  return f;
}

// Packs two numbers into one scale, high in the upper 16 bits: halves(10, 2) is 0x000A0002. The
// casts through uint16_t keep a negative low half from spreading its sign bits over the high one.
int32_t halves(int high, int low) { return (int32_t)((uint32_t)(uint16_t)high << 16 | (uint16_t)low); }

// A second half of 0 is treated by type: NUMERIC prints it, as in (10,0), while the SECOND
// intervals drop it, so halves(5, 0) gives INTERVAL SECOND(5).
TEST(BldinDdl, TypeTexts_ByTypeId) {
  ThdScope thd;
  struct Case {
    FieldInfo f;
    const char *want;
  } cases[] = {
      {col("C", "CHAR", TID_CHAR, 20, true), "VARCHAR(20)"},
      {col("C", "varchar", TID_CHAR, 20, true), "varchar(20)"},
      {col("C", "CHAR", TID_CHAR, 20), "CHAR(20)"},
      {col("C", "CHAR", TID_CHAR, -1, true), "VARCHAR"},
      {col("N", "NUMERIC", TID_NUM, halves(10, 2)), "NUMERIC(10,2)"},
      {col("N", "NUMERIC", TID_NUM, halves(10, 0)), "NUMERIC(10,0)"},
      {col("N", "NUMERIC", TID_NUM, -1), "NUMERIC"},
      {col("D", "DATETIME", TID_DT, -1), "DATETIME"},
      {col("D", "DATETIME", TID_DT, -1, false, 'i'), "TIMESTAMP"},
      {col("I", "INTERVAL YEAR", TID_Y, halves(4, 0)), "INTERVAL YEAR(4)"},
      {col("I", "x", TID_Y2M, halves(3, 0)), "INTERVAL YEAR(3) TO MONTH"},
      {col("I", "x", TID_D2H, halves(2, 0)), "INTERVAL DAY(2) TO HOUR"},
      {col("I", "x", TID_D2S, halves(2, 6)), "INTERVAL DAY(2) TO SECOND(6)"},
      {col("I", "x", TID_D2S, halves(2, 0)), "INTERVAL DAY(2) TO SECOND"},
      {col("I", "x", TID_M2S, halves(5, 3)), "INTERVAL MINUTE(5) TO SECOND(3)"},
      {col("I", "INTERVAL SECOND", TID_S, halves(5, 3)), "INTERVAL SECOND(5,3)"},
      {col("I", "INTERVAL SECOND", TID_S, halves(5, 0)), "INTERVAL SECOND(5)"},
      {col("B", "BIGINT", TID_I8, 19), "BIGINT"},
  };
  // The reference is not const because the table record points straight at the case's own field.
  for (Case &k : cases) {
    SCOPED_TRACE(k.want);
    Table t{};
    t.name = const_cast<char *>("T");
    t.field_num = 1;
    t.fields = &k.f;
    EXPECT_EQ(std::string(table2sql(&t, false)), std::string("CREATE TABLE \"T\" (\n\"") + k.f.name + "\" " +
                                                      k.want + "\n)\n\n");
  }
}

TEST(BldinDdl, Columns_DeletedSkippedClausesInOrder) {
  ThdScope thd;
  std::vector<FieldInfo> f = {col("A", "INTEGER", TID_I4, -1), col("GONE", "INTEGER", TID_I4, -1),
                              col("B\"C", "INTEGER", TID_I4, -1)};
  f[0].not_null = 1;
  // The deleted column sits in the middle, so the text must also join its two neighbours with a
  // single comma.
  f[1].deleted = 1;
  Table t{};
  t.name = const_cast<char *>("T");
  t.field_num = 3;
  t.fields = f.data();
  t.temp_type = 2;
  EXPECT_EQ(std::string(table2sql(&t, false)),
            "CREATE GLOBAL TEMP TABLE \"T\" (\n\"A\" INTEGER NOT NULL ,\n\"B\"\"C\" INTEGER\n)\n\n");
  // The same record is used again with only the kind changed. Passing true puts a literal %s where
  // the quoted table name stood.
  t.temp_type = 1;
  EXPECT_EQ(std::string(table2sql(&t, true)),
            "CREATE LOCAL TEMP TABLE %s (\n\"A\" INTEGER NOT NULL ,\n\"B\"\"C\" INTEGER\n)\n\n");
}

}  // namespace bldin_ddl_test
