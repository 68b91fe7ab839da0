// A dump's row images back into records, and the checks of the DDL text a
// dump restore runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/table.h"
#include "common/test_dir.h"
#include "common/types_init.h"
#include "storage/heap/row_image.h"
#include "text/charset.h"
#include "tools/import/dump_rec.h"
#include "tools/import/dump_restore.h"
#include "tools/import/text2rec.h"
#include "types/lob_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace dump_rec_test {

// Each test feeds dat2record a hand-built row image, or calls the text helpers directly. Error
// state is cleared before and after each test, so a failure raised in one cannot show up in the
// next.
class DumpRec : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    init_charsets();
    clear_error();
    // The character set test expects GBK input to come back as UTF-8, so the thread's database
    // character set is fixed here and not left to a default.
    curr_thd->db_cs = &zm_charset_utf8_general_ci;
  }
  void TearDown() override { clear_error(); }
  // As a member it is built before SetUp runs and destroyed after TearDown, so it covers the use
  // of curr_thd in the hooks as well as in the test body.
  ThdScope thd_;
};

// Turns a thrown ZMEx into its error number and gives 0 when nothing is thrown, so one table of
// cases can hold both passing and failing input. Exceptions of other types pass through and fail
// the test.
template <class F>
int err_of(F f) {
  try {
    f();
  } catch (ZMEx &e) {
    clear_error();
    return e.no;
  }
  return 0;
}

// One value of a row image: null, or bytes with a 2- or 4-byte length.
struct Val {
  bool null;
  std::string bytes;
  bool long_len = false;
};
Val nul() { return {true, "", false}; }
Val v(const std::string &b, bool long_len = false) { return {false, b, long_len}; }

// The image the dump writer makes of these taken columns.
std::string image(const std::vector<Val> &vals) {
  // Two bits per column, four columns to a byte, rounded up: 7 columns give (7 + 3) / 4 = 2 bytes.
  // The low bit of a pair means null, the high bit a 4-byte length. A null adds nothing to the
  // body.
  std::string bitmap((vals.size() + 3) / 4, '\0'), body;
  for (size_t k = 0; k < vals.size(); ++k) {
    const Val &x = vals[k];
    if (x.null) {
      bitmap[k / 4] = (char)(bitmap[k / 4] | 1 << (k % 4) * 2);
      continue;
    }
    int w = x.long_len ? 4 : 2;
    if (x.long_len) bitmap[k / 4] = (char)(bitmap[k / 4] | 2 << (k % 4) * 2);
    // The length goes out low byte first: 40000 (0x9C40) with a 4-byte length becomes 40 9C 00 00.
    // The caller picks the width, and a 2-byte length can hold at most 65535.
    for (int b = 0; b < w; ++b) body += (char)(x.bytes.size() >> (8 * b));
    body += x.bytes;
  }
  return bitmap + body;
}

template <class T>
std::string raw(T x) {
  return std::string((const char *)&x, sizeof x);
}

// The marker text keeps a missing LOB record distinct from an empty LOB in a failed comparison.
std::string lob_bytes(const ZMVar *c) {
  const uint8_t *r = lob_record(c);
  return r ? lob_rec_bytes(r) : std::string("<none>");
}

// INT, BOOLEAN, NUMERIC, CHAR, a dropped INT, CLOB, BLOB, ROWVERSION.
struct Tab {
  // tab points into f, and rec into vals, so a Tab must not be copied and vals must not be resized
  // after construction.
  FieldInfo f[8] = {};
  Table tab{};
  std::vector<ZMVar> vals;
  Record rec;
  DumpLobRecs lobs;
  Tab() {
    const int types[8] = {TID_I4, TID_BOOL, TID_NUM, TID_CHAR, TID_I4, TID_CLOB, TID_BLOB, TID_ROWVER};
    for (int i = 0; i < 8; ++i) f[i].type_id = types[i];
    // The dropped column has no place in the image: eight fields take seven values. From here on
    // the positions differ by one, so image value 4 lands in field 5, the CLOB.
    f[4].deleted = 1;
    tab.field_num = 8;
    tab.fields = f;
    vals.assign(8, ZMVar{});
    rec = Record(8, vals.data());
  }
  ~Tab() { clear_record(&rec); }
  int run(const std::string &img, const CharSet *cs = &zm_charset_utf8_general_ci) {
    return err_of([&] { dat2record(&tab, (const uint8_t *)img.data(), (int64_t)img.size(), &rec, cs, lobs); });
  }
  std::string bytes(int i) const { return std::string(var_ptr(&vals[i]), var_len(&vals[i])); }
};

TEST_F(DumpRec, Dat2record_ValuesByType) {
  Tab t;
  // The explicit length is needed because the bytes start with a zero, where a plain C string
  // would end.
  const std::string blob("\x00\xff\x10", 3), clob(40000, 'c');
  std::string img = image({v(raw<int32_t>(7)), v("\x01"), v(std::string(17, '\x05')), v("abc"), v(clob, true),
                           v(blob), v("12345678")});
  ASSERT_EQ(t.run(img), 0);
  EXPECT_EQ(var_get<int32_t>(&t.vals[0]), 7);
  EXPECT_EQ(t.bytes(1), "\x01");
  EXPECT_EQ(t.bytes(2), std::string(17, '\x05'));
  EXPECT_EQ(t.bytes(3), "abc");
  EXPECT_TRUE(var_is_null(&t.vals[4]));
  EXPECT_EQ(lob_bytes(&t.vals[5]), clob);
  EXPECT_EQ(lob_bytes(&t.vals[6]), blob);
  // A row version is the server's own: the stored row gets a new one.
  EXPECT_TRUE(var_is_null(&t.vals[7]));

  // The next row clears what the last one held.
  ASSERT_EQ(t.run(image({nul(), nul(), nul(), nul(), nul(), nul(), nul()})), 0);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(var_is_null(&t.vals[i])) << i;
}

TEST_F(DumpRec, Dat2record_RefusesWhatNoWriterMakes) {
  // The last case shows that widths are upper limits: a 2-byte INT and an empty BOOLEAN are
  // accepted. In the cut bitmap case, one byte is given where seven columns need two.
  struct Case {
    const char *id;
    std::string img;
    int err;
  } cases[] = {
      {"BOOLEAN of 2 bytes", image({nul(), v("\x01\x01"), nul(), nul(), nul(), nul(), nul()}), ERR_DATA_FORMAT},
      {"NUMERIC of 18 bytes", image({nul(), nul(), v(std::string(18, '\x01')), nul(), nul(), nul(), nul()}),
       ERR_DATA_FORMAT},
      // Columns 1-6 NULL, then a length of 9 over 2 bytes.
      {"length past the image", std::string("\x54\x15\x09\x00" "ab", 6), ERR_DATA_FORMAT},
      {"bitmap cut short", std::string("\x00", 1), ERR_DATA_FORMAT},
      {"short values pass", image({v("\x01\x02"), v(""), v("\x01"), v(""), v(""), v(""), nul()}), 0},
  };
  for (const Case &c : cases) {
    // A fresh table and record per case, so a row refused halfway leaves nothing behind for the
    // next.
    Tab t;
    EXPECT_EQ(t.run(c.img), c.err) << c.id;
  }
}

TEST_F(DumpRec, Dat2record_NullInFifthColumnTakesTwoBitmapBytes) {
  Tab t;
  std::string img = image({v(raw<int32_t>(1)), v("\x01"), v("\x02"), v("x"), nul(), nul(), nul()});
  // Image columns 4, 5 and 6 set bits 0, 2 and 4 of the second byte: 1 + 4 + 16 = 0x15.
  ASSERT_EQ(img[1], '\x15');  // columns 4, 5 and 6 of the second byte NULL
  ASSERT_EQ(t.run(img), 0);
  EXPECT_EQ(t.bytes(3), "x");
  EXPECT_TRUE(var_is_null(&t.vals[5]));
}

TEST_F(DumpRec, Dat2record_ConvertsTextFromTheDumpsCharacterSet) {
  Tab t;
  // "中" in GBK, then in UTF-8.
  const std::string gbk("\xd6\xd0"), utf8("\xe4\xb8\xad");
  // The same GBK bytes go to the CHAR, CLOB and BLOB columns, so any difference in the results
  // comes from the column type alone.
  std::string img = image({nul(), nul(), nul(), v(gbk), v(gbk), v(gbk), nul()});
  ASSERT_EQ(t.run(img, &zm_charset_gbk_chinese_ci), 0);
  EXPECT_EQ(t.bytes(3), utf8);
  EXPECT_EQ(lob_bytes(&t.vals[5]), utf8);
  // A BLOB is bytes, never text.
  EXPECT_EQ(lob_bytes(&t.vals[6]), gbk);
}

TEST_F(DumpRec, DdlChecks_OnlyTheTablesOwnStatements) {
  const std::string s = "S", tb = "T";
  EXPECT_EQ(quoted_name("S", "a\"b"), "\"S\".\"a\"\"b\"");
  // Just the first %s is replaced; the later %s and the bare % stay as they are, so the text is
  // not handled as a printf format.
  EXPECT_EQ(fill_name("CREATE TABLE %s (a INT) -- %s 100%", "\"S\".\"T\""),
            "CREATE TABLE \"S\".\"T\" (a INT) -- %s 100%");
  struct Case {
    const char *text;
    bool create_ok, index_ok;
  } cases[] = {
      {"CREATE TABLE \"S\".\"T\" (a INT)", true, false},
      {"CREATE TABLE \"S\".\"U\" (a INT)", false, false},
      {"CREATE TABLE \"S\".\"T\" (a INT); DROP TABLE x", false, false},
      {"DROP TABLE \"S\".\"T\"", false, false},
      {"CREATE INDEX i ON \"S\".\"T\"(a)", false, true},
      {"CREATE INDEX i ON \"S\".\"U\"(a)", false, false},
      {"ALTER TABLE \"S\".\"T\" ADD CONSTRAINT k PRIMARY KEY(a)", false, true},
      {"ALTER TABLE \"S\".\"T\" ADD CONSTRAINT c CHECK(a > 0)", false, true},
      {"ALTER TABLE \"S\".\"T\" ADD CONSTRAINT f FOREIGN KEY(a) REFERENCES \"S\".\"P\"(a)", false, true},
      {"ALTER TABLE \"S\".\"T\" ADD b INT", false, false},
      {"ALTER TABLE \"S\".\"T\" DROP COLUMN a", false, false},
      {"not sql at all", false, false},
  };
  // Every text goes through both checks, and none is accepted by both. The checks report
  // differently: check_create_text throws, while index_line_ok returns a bool.
  for (const Case &c : cases) {
    EXPECT_EQ(err_of([&] { check_create_text(c.text, s, tb); }), c.create_ok ? 0 : ERR_DATA_FORMAT) << c.text;
    EXPECT_EQ(index_line_ok(c.text, s, tb), c.index_ok) << c.text;
  }
}

TEST_F(DumpRec, MessageName_PaddedTo63) {
  // 3 name characters, a space and 59 dashes make 63. A 62-character name has room for the space
  // alone, and names of 63 or more come back unchanged, not cut.
  EXPECT_EQ(restore_msg_name("S.T"), "S.T " + std::string(59, '-'));
  EXPECT_EQ(restore_msg_name(std::string(62, 'n')), std::string(62, 'n') + " ");
  EXPECT_EQ(restore_msg_name(std::string(63, 'n')), std::string(63, 'n'));
  EXPECT_EQ(restore_msg_name(std::string(70, 'n')), std::string(70, 'n'));
}

}  // namespace dump_rec_test
