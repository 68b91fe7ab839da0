// Renumbering partition rows over real SYS_PARTIS and SYS_LOBS rows: a
// dropped partition's rows go and the later ones move down, an added one
// moves the rows at and after its place up, and only the selected table
// (and large-object column) changes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "catalog/cursor/cata_field.h"
#include "catalog/parti/parti_rows.h"
#include "tests/catalog/tab_rows_env.h"

using tab_rows_test::TabRowsEnv;

namespace {

// Both ids are seeded into the same SYS_PARTIS store, so the rows of RN_OTHER show whether a
// renumbering strays beyond the table it was given.
constexpr int32_t RN_TID = 0x100b01, RN_OTHER = 0x100b02;

// Seeds four partitions for RN_TID, two for RN_OTHER, and four large-object rows for each of
// RN_TID's columns 2 and 5. The static readers then turn what is stored into short strings that a
// case can compare whole.
struct RenumEnv : TabRowsEnv {
  RenumEnv() : TabRowsEnv({"SYS_PARTIS", "SYS_LOBS"}, 790) {
    for (int32_t p = 0; p < 4; ++p) parti(RN_TID, p);
    for (int32_t p = 0; p < 2; ++p) parti(RN_OTHER, p);
    for (int32_t col : {2, 5})
      for (int32_t p = 0; p < 4; ++p)
        add("SYS_LOBS", [&](Record *r, Table *t) {
          set_field_i4(r, t, "DB_ID", 1);
          set_field_i4(r, t, "TABLE_ID", RN_TID);
          set_field_i4(r, t, "PARTI_NO", p);
          set_field_i4(r, t, "COL_NO", col);
          // The value records the row's original column and partition: 203 is column 2, partition
          // 3. Found later as "2:203", it proves that this very row moved down by one.
          set_field_i4(r, t, "LOB_GSTOS", col * 100 + p);
        });
  }
  void parti(int32_t tid, int32_t p) {
    add("SYS_PARTIS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", tid);
      set_field_i4(r, t, "PARTI_NO", p);
      // The name keeps the number the row started with, so "1:P2" reads as the old partition 2 now
      // numbered 1.
      set_field_str(r, t, "PARTI_NAME", ("P" + std::to_string(p)).c_str());
      set_field_i4(r, t, "GSTO_NOS", 900 + p);
    });
  }
  // "no:name" of a table's partitions in PARTI_NO order.
  static std::string partis(int32_t tid) {
    // The map orders by number whatever order the scan returns. Appending with += keeps a
    // collision visible: two rows left at number 1 would give "1:P1P2" instead of one hiding the
    // other.
    std::map<int32_t, std::string> by_no;
    rows("SYS_PARTIS", "TABLE_ID", tid,
         [&](CScan *cs) { by_no[get_field_i4(cs, "PARTI_NO")] += text(cs, "PARTI_NAME"); });
    return joined(by_no);
  }
  // "no:store" of one large-object column's rows.
  static std::string lobs(int32_t col) {
    std::map<int32_t, std::string> by_no;
    rows("SYS_LOBS", "TABLE_ID", RN_TID, [&](CScan *cs) {
      // The scan selects by table alone, so the other column's rows are skipped here.
      if (get_field_i4(cs, "COL_NO") == col)
        by_no[get_field_i4(cs, "PARTI_NO")] += std::to_string(get_field_i4(cs, "LOB_GSTOS"));
    });
    return joined(by_no);
  }
  static std::string joined(const std::map<int32_t, std::string> &m) {
    std::string s;
    for (const auto &[n, v] : m) s += (s.empty() ? "" : " ") + std::to_string(n) + ":" + v;
    return s;
  }
};

TEST(PartiRowsTest, RenumberSelectedRowsOnly) {
  struct Case {
    const char *what;
    std::function<void()> op;
    // Expected strings after the operation: RN_TID's partitions, RN_OTHER's partitions, then
    // large-object columns 2 and 5.
    const char *partis, *other, *lob2, *lob5;
  };
  // The last two arguments are the column, -1 for SYS_PARTIS which has none here, and the
  // partition number. A shift only opens a gap: at 2, rows 2 and 3 become 3 and 4 and no row takes
  // number 2. At 4 nothing qualifies, so all stay.
  const Case cases[] = {
      {"drop a middle partition", [] { cut_parti_rows(1, "SYS_PARTIS", "TABLE_ID", RN_TID, -1, 1); },
       "0:P0 1:P2 2:P3", "0:P0 1:P1", "0:200 1:201 2:202 3:203", "0:500 1:501 2:502 3:503"},
      {"drop the last", [] { cut_parti_rows(1, "SYS_PARTIS", "TABLE_ID", RN_TID, -1, 3); },
       "0:P0 1:P1 2:P2", "0:P0 1:P1", "0:200 1:201 2:202 3:203", "0:500 1:501 2:502 3:503"},
      {"add before partition 2", [] { shift_parti_rows(1, "SYS_PARTIS", "TABLE_ID", RN_TID, -1, 2); },
       "0:P0 1:P1 3:P2 4:P3", "0:P0 1:P1", "0:200 1:201 2:202 3:203", "0:500 1:501 2:502 3:503"},
      {"add at the end", [] { shift_parti_rows(1, "SYS_PARTIS", "TABLE_ID", RN_TID, -1, 4); },
       "0:P0 1:P1 2:P2 3:P3", "0:P0 1:P1", "0:200 1:201 2:202 3:203", "0:500 1:501 2:502 3:503"},
      {"drop the first of one column", [] { cut_parti_rows(1, "SYS_LOBS", "TABLE_ID", RN_TID, 2, 0); },
       "0:P0 1:P1 2:P2 3:P3", "0:P0 1:P1", "0:201 1:202 2:203", "0:500 1:501 2:502 3:503"},
      {"add first to one column", [] { shift_parti_rows(1, "SYS_LOBS", "TABLE_ID", RN_TID, 5, 0); },
       "0:P0 1:P1 2:P2 3:P3", "0:P0 1:P1", "0:200 1:201 2:202 3:203", "1:500 2:501 3:502 4:503"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh rows for each case, built before the operation runs, so no renumbering carries over
    // into the next.
    RenumEnv e;
    c.op();
    EXPECT_EQ(RenumEnv::partis(RN_TID), c.partis);
    EXPECT_EQ(RenumEnv::partis(RN_OTHER), c.other);
    EXPECT_EQ(RenumEnv::lobs(2), c.lob2);
    EXPECT_EQ(RenumEnv::lobs(5), c.lob5);
  }
}

}  // namespace
