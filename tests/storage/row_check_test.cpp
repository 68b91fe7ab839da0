// Value checks of rows entering a table: CHAR trimming, cutting and
// padding, the length limit, NUMERIC rescaling and range, NULL refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "common/test_dir.h"
#include "storage/heap/row_check.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/zm_var.h"

namespace {

constexpr int32_t kChar = 30, kNum = 7;

struct CheckCell {
  ZMVar v{};
  explicit CheckCell(const std::string *s) {
    if (s) SetData(&v, s->data(), (uint32_t)s->size());
  }
  ~CheckCell() { var_release(&v); }
  std::string str() const { return std::string(var_ptr(&v), var_len(&v)); }
};

class RowCheckTest : public ::testing::Test {
 protected:
  ThdScope thd;
  uint8_t saved_warn = str_trunc_warning;
  void SetUp() override { curr_thd->db_cs = &zm_charset_utf8_general_ci; }
  void TearDown() override { str_trunc_warning = saved_warn; }

  // The error of checking one column holding `val` (null: NULL); the cell
  // afterwards in *out.
  int check1(const RowColDef &c, const std::string *val, std::string *out = nullptr, bool transfer = false) {
    CheckCell cell(val);
    Record rec{1, &cell.v};
    RowTabDef tab{1, &c, transfer};
    try {
      check_insert_record(&tab, &rec);
    } catch (ZMEx &e) {
      return e.no;
    }
    if (out) *out = var_is_null(&cell.v) ? "<null>" : cell.str();
    return 0;
  }
};

TEST_F(RowCheckTest, CharValues) {
  const std::string ab = "ab  ", abz = std::string("ab\0 ", 4), longv = "abcdef", han = "\xE4\xB8\xAD\xE6\x96\x87x";
  RowColDef fixed4{"C", kChar, false, false, false, false, 4, 4};
  RowColDef var4{"V", kChar, true, false, false, false, 4, 0};
  RowColDef var2{"H", kChar, true, false, false, false, 2, 0};
  struct Case {
    const RowColDef *col;
    const std::string *val;
    bool warn;
    int err;
    std::string want;
  } cases[] = {
      {&fixed4, &ab, false, 0, std::string("ab\0\0", 4)},   // trimmed, then zero-padded
      {&var4, &abz, false, 0, "ab"},                        // zero bytes trimmed too
      {&var4, &longv, false, 1213, ""},                     // too long, setting off
      {&var4, &longv, true, 0, "abcd"},                     // too long, setting on: cut
      {&var2, &han, true, 0, "\xE4\xB8\xAD\xE6\x96\x87"},  // cut by characters, not bytes
  };
  for (const Case &c : cases) {
    str_trunc_warning = c.warn;
    std::string out;
    EXPECT_EQ(check1(*c.col, c.val, &out), c.err) << c.col->name << " " << *c.val;
    if (!c.err) {
      EXPECT_EQ(out, c.want) << c.col->name << " " << *c.val;
    }
  }
  const std::string huge(ROW_MAX_LEN + 1, 'x');
  RowColDef var_any{"B", kChar, true, false, false, false, 0, 0};
  EXPECT_EQ(check1(var_any, &huge), 1213);
}

TEST_F(RowCheckTest, NumericRescaledOrRefused) {
  Decimal d;
  ASSERT_EQ(str2numeric("12.5", 4, &d, DEC_UNCONSTRAINED), DEC_OK);
  const std::string v((const char *)&d, DEC_LEN);
  RowColDef n52{"N", kNum, false, false, false, false, dec_word(5, 2), 0};
  std::string out;
  ASSERT_EQ(check1(n52, &v, &out), 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ((uint8_t)out[0] & DEC_SCALE_MASK, 2);  // stored at the column's scale
  char text[DEC_TEXT_MAX];
  numeric2str(out.data(), (int)out.size(), text);
  EXPECT_EQ(std::string(text).substr(0, 4), "12.5");
  RowColDef n21{"M", kNum, false, false, false, false, dec_word(2, 1), 0};
  EXPECT_EQ(check1(n21, &v), 1212);
}

TEST_F(RowCheckTest, NullsInRequiredColumns) {
  struct Case {
    bool not_null, serial, deleted, transfer;
    int err;
  } cases[] = {
      {true, false, false, false, 134}, {false, true, false, false, 134}, {true, false, true, false, 0},
      {true, false, false, true, 0},    {false, false, false, false, 0},
  };
  for (const Case &c : cases) {
    RowColDef col{"K", kChar, true, c.not_null, c.serial, c.deleted, 10, 0};
    EXPECT_EQ(check1(col, nullptr, nullptr, c.transfer), c.err)
        << c.not_null << c.serial << c.deleted << c.transfer;
  }
}

}  // namespace
