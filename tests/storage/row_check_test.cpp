// Value checks of rows entering a table: CHAR trimming, cutting and
// padding, the length limit, NUMERIC rescaling and range, NULL refusal,
// and the security-label column's rules on insert and update.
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

// Type codes for the second field of RowColDef; the label column further down uses 6 there.
constexpr int32_t kChar = 30, kNum = 7;

// One column value for the check. A null pointer leaves the zeroed ZMVar, which reads as NULL, and
// the destructor releases whatever the cell holds at the end.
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
  // Taken before the test body runs, because CharValues changes this global and TearDown must put
  // it back for later tests.
  uint8_t saved_warn = str_trunc_warning;
  void SetUp() override { curr_thd->db_cs = &zm_charset_utf8_general_ci; }
  void TearDown() override { str_trunc_warning = saved_warn; }

  // The error of checking one column holding `val` (null: NULL); the cell
  // afterwards in *out.
  int check1(const RowColDef &c, const std::string *val, std::string *out = nullptr, bool transfer = false) {
    CheckCell cell(val);
    // The record points at the cell itself, so trimming, padding or rescaling done by the check
    // shows up in `cell` afterwards.
    Record rec{1, &cell.v};
    RowTabDef tab{1, &c, transfer};
    try {
      check_insert_record(&tab, &rec);
    } catch (ZMEx &e) {
      // On an error *out is left untouched, so callers compare the error before they look at the
      // text.
      return e.no;
    }
    if (out) *out = var_is_null(&cell.v) ? "<null>" : cell.str();
    return 0;
  }
};

TEST_F(RowCheckTest, CharValues) {
  // The explicit length 4 keeps the zero byte inside `abz`. `han` is two three-byte characters and
  // an x: 7 bytes but 3 characters, so a cut to 2 characters leaves 6 bytes.
  const std::string ab = "ab  ", abz = std::string("ab\0 ", 4), longv = "abcdef", han = "\xE4\xB8\xAD\xE6\x96\x87x";
  // After the type come varying, not null, serial and deleted, then the declared length and the
  // preset length. A preset of 4 pads the value; 0 leaves it at its own length.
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
  // The last case above left str_trunc_warning on, so this also shows that the setting does not
  // turn the row limit into a cut. The declared length 0 sets no column limit of its own.
  const std::string huge(ROW_MAX_LEN + 1, 'x');
  RowColDef var_any{"B", kChar, true, false, false, false, 0, 0};
  EXPECT_EQ(check1(var_any, &huge), 1213);
}

TEST_F(RowCheckTest, NumericRescaledOrRefused) {
  Decimal d;
  ASSERT_EQ(str2numeric("12.5", 4, &d, DEC_UNCONSTRAINED), DEC_OK);
  // The cell carries the raw bytes of the Decimal, not its text.
  const std::string v((const char *)&d, DEC_LEN);
  RowColDef n52{"N", kNum, false, false, false, false, dec_word(5, 2), 0};
  std::string out;
  ASSERT_EQ(check1(n52, &v, &out), 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ((uint8_t)out[0] & DEC_SCALE_MASK, 2);  // stored at the column's scale
  char text[DEC_TEXT_MAX];
  numeric2str(out.data(), (int)out.size(), text);
  // Only four characters are compared, since at scale 2 the text may go on with a trailing zero.
  EXPECT_EQ(std::string(text).substr(0, 4), "12.5");
  // Precision 2 with scale 1 reaches 9.9 at most, so 12.5 is out of range.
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
  // A NULL is refused for a not-null or serial column, but passes when the column is deleted or
  // the rows are being transferred.
  for (const Case &c : cases) {
    RowColDef col{"K", kChar, true, c.not_null, c.serial, c.deleted, 10, 0};
    EXPECT_EQ(check1(col, nullptr, nullptr, c.transfer), c.err)
        << c.not_null << c.serial << c.deleted << c.transfer;
  }
}

// The label column. Labels are level << 48 | categories; the session is
// level 10 with categories {0, 2}.
constexpr uint64_t lbl(int level, uint64_t cats) { return (uint64_t)(uint16_t)level << 48 | cats; }
constexpr uint64_t kSess = lbl(10, 0x5);

struct LabelCell {
  ZMVar v{};
  explicit LabelCell(const uint64_t *x, bool changed = false) {
    if (x) var_set_scalar<int64_t>(&v, (int64_t)*x);
    // The mark tells an assigned column from one the statement left alone.
    if (changed) v.cap |= CF_CHANGED;
  }
  uint64_t get() const {
    uint64_t x = 0;
    EXPECT_TRUE(cell_label(&v, &x));
    return x;
  }
};

TEST_F(RowCheckTest, LabelOnInsert_LowerRefusedNullFilled) {
  RowColDef lab{"LAB", 6, false, false, false, false, 0, 8, true};
  RowTabDef tab{1, &lab, false, kSess};
  // A label must reach the session's in both parts: `missing` has level 20 but lacks category 2,
  // so it is refused. Level -1 must count as below 10, although its 16 bits read unsigned would be
  // 65535.
  const uint64_t same = kSess, more_cats = lbl(10, 0x7), higher = lbl(11, 0x5), lower = lbl(9, 0x5),
                 missing = lbl(20, 0x1), neg = lbl(-1, 0x5);
  struct Case {
    const uint64_t *val;
    int err;
  } cases[] = {{&same, 0}, {&more_cats, 0}, {&higher, 0}, {&lower, 369}, {&missing, 369}, {&neg, 369}, {nullptr, 0}};
  for (const Case &c : cases) {
    LabelCell cell(c.val);
    Record rec{1, &cell.v};
    int err = 0;
    try {
      check_insert_record(&tab, &rec);
    } catch (ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, c.err) << (c.val ? *c.val : 0);
    if (c.err) continue;
    EXPECT_EQ(cell.get(), c.val ? *c.val : kSess);
    EXPECT_EQ(var_len(&cell.v), 8u);
    if (!c.val) {
      EXPECT_TRUE(cell.v.cap & CF_CHANGED) << "a filled label is an assigned column";
    }
  }
}

// The update rule by mode: the new label is the assigned cell, else the
// stored row's; mode 3 also writes the session's label into the row.
TEST_F(RowCheckTest, LabelOnUpdate_ByMode) {
  RowColDef lab{"LAB", 6, false, false, false, false, 0, 8, true};
  RowTabDef tab{1, &lab, false, kSess};
  // `apart` has the session's level but only category 1, which is outside {0, 2}, so neither label
  // covers the other.
  const uint64_t same = kSess, above = lbl(12, 0x7), below = lbl(8, 0x1), apart = lbl(10, 0x2);
  struct Case {
    int mode;
    const uint64_t *assigned;  // null: column not assigned
    const uint64_t *stored;
    int err;
    uint64_t want;  // the record's label afterwards (0: left unassigned)
  } cases[] = {
      {0, &below, &same, 0, below},       {1, &same, &above, 0, same},      {1, &above, &same, 311, 0},
      {1, nullptr, &above, 311, 0},       {1, nullptr, &same, 0, 0},        {2, &above, &same, 0, above},
      {2, &below, &same, 311, 0},         {3, &below, &same, 0, kSess},     {3, &above, &same, 311, 0},
      {3, nullptr, &below, 0, kSess},     {4, &below, &same, 0, below},     {4, &apart, &same, 311, 0},
      {5, &below, &same, 0, below},
  };
  for (const Case &c : cases) {
    // With nothing assigned the new cell is NULL and unmarked, so the stored label is the one
    // judged: in mode 1 a stored `above` fails with 311 though the update never touches the
    // column.
    LabelCell now(c.assigned, c.assigned != nullptr), old(c.stored);
    Record rec{1, &now.v}, before{1, &old.v};
    int err = 0;
    try {
      check_update_label(&tab, &rec, &before, c.mode);
    } catch (ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, c.err) << "mode " << c.mode;
    if (c.err) continue;
    // 0 is free to mean "unassigned" because each label used here has a nonzero level. Unlike an
    // insert, mode 1 does not fill the empty cell.
    if (c.want == 0) {
      EXPECT_TRUE(var_is_null(&now.v)) << "mode " << c.mode;
    } else {
      EXPECT_EQ(now.get(), c.want) << "mode " << c.mode;
    }
  }
}

}  // namespace
