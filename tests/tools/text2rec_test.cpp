// Streamed records into typed cells: one table of field conversions, the
// two record forms over a small table, and the statement node's readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/table/table.h"
#include "common/test_dir.h"
#include "common/types_init.h"
#include "sql/nodes/nodes.h"
#include "storage/heap/row_image.h"
#include "text/charset.h"
#include "tools/import/imp_stmt.h"
#include "tools/import/text2rec.h"
#include "types/lob_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// Types and charsets are set up before each test because the conversions depend on them. The error
// state is cleared on both sides, so an error left by one test cannot show up in the next.
class ImportConv : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    init_charsets();
    clear_error();
  }
  void TearDown() override { clear_error(); }
  ThdScope thd_;
};

// The error number a call raised, 0 when none.
template <class F>
int err_of(F f) {
  try {
    f();
  } catch (ZMEx &e) {
    // The error is cleared before returning, so the next case in a table starts with none pending.
    clear_error();
    return e.no;
  }
  return 0;
}

// Copies by length, not up to a zero byte, so binary cells and integers with zero bytes compare
// whole.
std::string bytes_of(const ZMVar *v) { return std::string(var_ptr(v), var_len(v)); }

std::string lob_bytes(const ZMVar *v) {
  const uint8_t *r = lob_record(v);
  return r ? lob_rec_bytes(r) : std::string("<none>");
}

// The bytes of x in host order and at the width of T, as the cell should hold them:
// raw<int16_t>(1234) is two bytes, raw<int64_t> eight. T must be named so that the width is that
// of the type id.
template <class T>
std::string raw(T x) {
  return std::string((const char *)&x, sizeof x);
}

// One byte for each pair of digits, in text order: the leading groups are not byte-swapped.
const std::string kGuid = std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16);

TEST_F(ImportConv, Str2var_FieldsByTypeId) {
  // The form matters for empty text: an empty CHAR is NULL in a delimited line but a zero-length
  // value when prefixed, while an empty prefixed integer is NULL. Bad input does not always raise:
  // "yes" as BOOL gives false and "x" as DOUBLE gives 0.0, yet "abc" as INTEGER is a format error
  // and 300 as TINYINT, past 127, a length error.
  struct Case {
    const char *id;
    int tid;
    const char *text;
    int form;
    int err;             // expected error, 0 none
    bool null;
    std::string value;   // the cell's bytes when not NULL
  } cases[] = {
      {"null-any-case", TID_I4, "nULl", FIELD_DELIMITED, 0, true, ""},
      {"null-char", TID_CHAR, "NULL", FIELD_PREFIXED, 0, true, ""},
      {"nulls-is-text", TID_CHAR, "NULLS", FIELD_DELIMITED, 0, false, "NULLS"},
      {"empty-char-delim", TID_CHAR, "", FIELD_DELIMITED, 0, true, ""},
      {"empty-char-prefixed", TID_CHAR, "", FIELD_PREFIXED, 0, false, ""},
      {"empty-int-prefixed", TID_I4, "", FIELD_PREFIXED, 0, true, ""},
      {"bool-t", TID_BOOL, "t", FIELD_DELIMITED, 0, false, std::string("\x01", 1)},
      {"bool-true", TID_BOOL, "True", FIELD_DELIMITED, 0, false, std::string("\x01", 1)},
      {"bool-yes", TID_BOOL, "yes", FIELD_DELIMITED, 0, false, std::string("\x00", 1)},
      {"tinyint", TID_I1, "-7", FIELD_DELIMITED, 0, false, raw<int8_t>(-7)},
      {"tinyint-range", TID_I1, "300", FIELD_DELIMITED, ERR_DATA_LEN, false, ""},
      {"smallint", TID_I2, "1234", FIELD_DELIMITED, 0, false, raw<int16_t>(1234)},
      {"int", TID_I4, "42", FIELD_DELIMITED, 0, false, raw<int32_t>(42)},
      {"int-abc", TID_I4, "abc", FIELD_DELIMITED, ERR_DATA_FORMAT, false, ""},
      {"int-range", TID_I4, "99999999999", FIELD_DELIMITED, ERR_DATA_LEN, false, ""},
      {"bigint", TID_I8, "99999999999", FIELD_DELIMITED, 0, false, raw<int64_t>(99999999999LL)},
      {"numeric-bad", TID_NUM, "1.2.3", FIELD_DELIMITED, ERR_DATA_FORMAT, false, ""},
      {"double", TID_R8, "2.5", FIELD_DELIMITED, 0, false, raw<double>(2.5)},
      {"double-not-number", TID_R8, "x", FIELD_DELIMITED, 0, false, raw<double>(0.0)},
      {"float", TID_R4, "0.5", FIELD_DELIMITED, 0, false, raw<float>(0.5f)},
      {"date-mismatch", TID_DATE, "not a date", FIELD_DELIMITED, 608, false, ""},
      {"datetime-mismatch", TID_DT, "2024-99-99 xx", FIELD_DELIMITED, 608, false, ""},
      {"guid-plain", TID_GUID, "123456789ABCDEF00123456789abcdef", FIELD_DELIMITED, 0, false, kGuid},
      {"guid-dashes", TID_GUID, "12345678-9abc-def0-0123-456789ABCDEF", FIELD_DELIMITED, 0, false, kGuid},
      {"guid-bad-char", TID_GUID, "1234x678", FIELD_DELIMITED, ERR_DATA_FORMAT, false, ""},
      {"guid-33-digits", TID_GUID, "123456789ABCDEF00123456789abcdef0", FIELD_DELIMITED, ERR_DATA_FORMAT, false, ""},
      {"binary-raw", TID_BIN, "a\x01z", FIELD_PREFIXED, 0, false, "a\x01z"},
      {"other-type", TID_POINT, "1", FIELD_DELIMITED, 0, true, ""},
  };
  for (const Case &c : cases) {
    std::string buf = c.text;
    // The zero lies just past the end given to str2var, so it is no part of the field.
    buf.push_back('\0');
    ZMVar v = {};
    int err = err_of([&] { str2var(c.tid, 0, buf.data(), buf.data() + strlen(c.text), &v, c.form); });
    EXPECT_EQ(err, c.err) << c.id;
    // The cell is looked at only when the conversion succeeded as expected; after an error its
    // contents are not specified here.
    if (err == 0 && c.err == 0) {
      EXPECT_EQ(var_is_null(&v), c.null) << c.id;
      if (!c.null) {
        EXPECT_EQ(bytes_of(&v), c.value) << c.id;
      }
    }
    // Also reached after a failed conversion, which is why v starts zeroed.
    var_release(&v);
  }
}

// NUMERIC, dates, times and intervals come out in their types' widths.
TEST_F(ImportConv, Str2var_TemporalAndNumericAreNotNull) {
  struct Case {
    int tid;
    const char *text;
    // Expected width in bytes; 0 leaves it unchecked, as for NUMERIC.
    uint32_t len;
  } cases[] = {{TID_NUM, "-12.50", 0}, {TID_DATE, "2024-02-29", 4}, {TID_DT, "2024-02-29 10:11:12", 8},
               {TID_TIME, "10:11:12", 4}, {TID_D, "3", 4}, {TID_D2S, "1 02:03:04", 8}};
  for (const auto &c : cases) {
    std::string buf = c.text;
    ZMVar v = {};
    str2var(c.tid, 0, buf.data(), buf.data() + buf.size(), &v, FIELD_DELIMITED);
    EXPECT_FALSE(var_is_null(&v)) << c.text;
    if (c.len) {
      EXPECT_EQ(var_len(&v), c.len) << c.text;
    }
    var_release(&v);
  }
}

// CHAR and CLOB text from a GBK client into a UTF-8 session; BLOB bytes
// point at the field where it lies.
TEST_F(ImportConv, Str2var_CharsetAndLargeObjects) {
  // The two-byte GBK character takes three bytes in UTF-8, so the text grows from 3 bytes to 4 and
  // the result cannot fit in the field it came from.
  const std::string gbk = "\xD6\xD0x", utf8 = "\xE4\xB8\xADx";
  thd_->client_cs = &zm_charset_gbk_chinese_ci;
  thd_->db_cs = &zm_charset_utf8_general_ci;
  // Each conversion gets its own buffer, since str2var takes writable text.
  std::string a = gbk, b = gbk;
  ZMVar c = {}, l = {};
  str2var(TID_CHAR, 0, a.data(), a.data() + a.size(), &c, FIELD_DELIMITED);
  str2var(TID_CLOB, 0, b.data(), b.data() + b.size(), &l, FIELD_DELIMITED);
  EXPECT_EQ(bytes_of(&c), utf8);
  EXPECT_EQ(lob_bytes(&l), utf8);
  // Converted text lives in memory the record owns, unlike the unconverted values below.
  EXPECT_EQ(lob_rec_kind(lob_record(&l)), BLOB_BY_PTR_OWNED);
  var_release(&c);
  var_release(&l);

  // With both charsets equal there is nothing to convert, so the CLOB can point at its field just
  // as the BLOB does.
  thd_->client_cs = thd_->db_cs = &zm_charset_utf8_general_ci;
  // The explicit length is needed: the first byte is zero, and a plain literal would give an empty
  // string.
  std::string blob("\x00\x01\x02", 3), clob = "abc";
  ZMVar x = {}, y = {};
  str2var(TID_BLOB, 0, blob.data(), blob.data() + 3, &x, FIELD_PREFIXED);
  str2var(TID_CLOB, 0, clob.data(), clob.data() + 3, &y, FIELD_DELIMITED);
  EXPECT_EQ(lob_rec_kind(lob_record(&x)), BLOB_BY_PTR);
  EXPECT_EQ(LobDPtr(&x), blob.data());   // not copied
  EXPECT_EQ(LobDPtr(&y), clob.data());
  EXPECT_EQ(lob_bytes(&x), blob);
}

// A table (INTEGER, CHAR, a dropped INTEGER column when asked).
struct SmallTab {
  // tab points into f and rec into vals, so a SmallTab must not be copied, nor vals resized once
  // rec is built.
  FieldInfo f[3] = {};
  Table tab{};
  std::vector<ZMVar> vals;
  Record rec;
  explicit SmallTab(bool dropped_last) {
    f[0].type_id = TID_I4;
    f[1].type_id = TID_CHAR;
    f[2].type_id = TID_I4;
    f[2].deleted = dropped_last;
    tab.field_num = dropped_last ? 3 : 2;
    tab.fields = f;
    vals.assign((size_t)tab.field_num, ZMVar{});
    rec = Record((uint16_t)tab.field_num, vals.data());
  }
  ~SmallTab() { clear_record(&rec); }
  // Takes the text by value, giving text2record a writable copy. The added zero is left out of the
  // length; a delim of 0 selects the length-prefixed form.
  int run(std::string text, char delim) {
    text.push_back('\0');
    return err_of([&] { text2record(&tab, text.data(), (int)text.size() - 1, delim, &rec); });
  }
};

TEST_F(ImportConv, Text2record_DelimitedLines) {
  // Every field, the last included, must end in a delimiter: "1,abc," has two fields, while "1,"
  // lacks the end of the second. An empty second field, as in "1,,", is NULL.
  struct Case {
    const char *line;
    bool dropped;
    int err;
    const char *second;   // CHAR value, null for NULL
  } cases[] = {
      {"1,abc,", false, 0, "abc"},
      {"1,,", false, 0, nullptr},
      {"1,", false, ERR_STREAM_FORMAT, nullptr},
      {"1", false, ERR_STREAM_FORMAT, nullptr},
      {"1,abc,", true, ERR_STREAM_FORMAT, nullptr},   // the dropped column needs its delimiter
      {"1,abc,,", true, 0, "abc"},
      {"x,abc,", false, ERR_DATA_FORMAT, nullptr},
  };
  for (const Case &c : cases) {
    // A fresh table for each case, so no cell is left over from the line before.
    SmallTab t(c.dropped);
    EXPECT_EQ(t.run(c.line, ','), c.err) << c.line;
    if (c.err != 0) continue;
    EXPECT_EQ(var_get<int32_t>(&t.vals[0]), 1) << c.line;
    if (c.second == nullptr) {
      EXPECT_TRUE(var_is_null(&t.vals[1])) << c.line;
    } else {
      EXPECT_EQ(bytes_of(&t.vals[1]), c.second) << c.line;
    }
  }
  // The line is given back as it came.
  SmallTab t(false);
  std::string line = "7|q|";
  std::string copy = line;
  line.push_back('\0');
  // Called directly because run() works on a copy, where a change to the line would go unseen.
  // Length 4 covers "7|q|" without the added zero.
  text2record(&t.tab, line.data(), 4, '|', &t.rec);
  EXPECT_EQ(line.substr(0, 4), copy);
}

TEST_F(ImportConv, Text2record_LengthPrefixedRecords) {
  // Two flag bits per column, lowest first: the low one means NULL, with no length or bytes
  // following, the high one a 4-byte length instead of 2. Lengths have their high byte first. So
  // 0x09, binary 1001, is NULL for column 0 and a 4-byte length for column 1: 00 00 00 02, then
  // "xy". The std::string sizes are spelled out because the records hold zero bytes.
  struct Case {
    const char *id;
    std::string rec;
    int err;
    bool null0;
    std::string second;
  } cases[] = {
      // flags: column 0 u16 length, column 1 u16 length
      {"both-u16", std::string("\x00\x00\x02" "12\x00\x03" "abc", 10), 0, false, "abc"},
      // column 0 NULL (bit 0), column 1 u32 length (bit 3)
      {"null-and-u32", std::string("\x09\x00\x00\x00\x02" "xy", 7), 0, true, "xy"},
      {"empty-char", std::string("\x01\x00\x00", 3), 0, true, ""},
      {"value-past-end", std::string("\x00\x00\x09" "12", 5), ERR_STREAM_FORMAT, false, ""},
      {"length-cut", std::string("\x01\x00", 2), ERR_STREAM_FORMAT, false, ""},
      {"no-flags", std::string(), ERR_STREAM_FORMAT, false, ""},
  };
  for (const Case &c : cases) {
    SmallTab t(false);
    EXPECT_EQ(t.run(c.rec, 0), c.err) << c.id;
    if (c.err != 0) continue;
    EXPECT_EQ(var_is_null(&t.vals[0]), c.null0) << c.id;
    if (!c.null0) {
      // The integer travels as the digits "12", not as binary.
      EXPECT_EQ(var_get<int32_t>(&t.vals[0]), 12) << c.id;
    }
    // An empty prefixed CHAR must be a value, not NULL. ASSERT stops here, before bytes_of reads a
    // NULL cell.
    ASSERT_FALSE(var_is_null(&t.vals[1])) << c.id;
    EXPECT_EQ(bytes_of(&t.vals[1]), c.second) << c.id;
  }
}

TEST_F(ImportConv, ImportStmt_FieldReaders) {
  ImportStmt n{};
  // No terminator gives 0, the delimiter that selects length-prefixed records.
  EXPECT_EQ(import_delim(&n), 0);
  char term[] = "|x";
  n.field_term = term;
  // Only the first character of the terminator counts.
  EXPECT_EQ(import_delim(&n), '|');
  struct {
    int given, used;
  } choices[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 1}, {-1, 1}};
  for (auto c : choices) {
    // Choices 0 to 3 stand as given; anything outside, such as 7 or -1, becomes 1.
    n.import_mode = c.given;
    EXPECT_EQ(import_choice(&n), c.used) << c.given;
  }
  // The high 16 bits hold the parse tasks, kept within 1 to 32, and the low 16 the insert tasks,
  // within 1 to 16. So (40 << 16) + 20 is cut to 32 and 16, and 0 is raised to 1 and 1. For -1
  // both halves are all ones and count as large numbers, not negative ones, giving the two
  // maximums.
  struct {
    int32_t word;
    int parse, insert;
  } words[] = {{0, 1, 1}, {(40 << 16) + 20, 32, 16}, {(4 << 16) + 2, 4, 2}, {-1, 32, 16}};
  for (auto w : words) {
    EXPECT_EQ(load_parse_tasks(w.word), w.parse) << w.word;
    EXPECT_EQ(load_insert_tasks(w.word), w.insert) << w.word;
  }
}

}  // namespace
