// The character-set registry: name resolution of load_charset and
// check_charset, the registry numbers and the records' declared fields.
#include <gtest/gtest.h>

#include <string>

#include "text/charset.h"

namespace {

// The registry is filled once, before the first test of the suite; the tests only read it
// afterwards, so their order does not matter.
class CharsetReg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_charsets(); }
};

TEST_F(CharsetReg, LoadAndCheck_NameTable) {
  // Rules the rows pin down: case is ignored; a bare set name gives its _bin collation, even where
  // a _ci one exists; a bare collation name is enough; in "set.collation" both parts must belong
  // together, so big5.gbk_chinese_ci is refused. latin2 and cp1250 have no _bin record here and
  // therefore load only by collation.
  struct Case {
    const char *name;
    const CharSet *load;   // expected load_charset
    int check;
  } cases[] = {
      {"GBK", &zm_charset_gbk_bin, 1},
      {"gbk", &zm_charset_gbk_bin, 1},
      {"gBk", &zm_charset_gbk_bin, 1},
      {"gbk.gbk_chinese_ci", &zm_charset_gbk_chinese_ci, 1},
      {"GBK.GBK_BIN", &zm_charset_gbk_bin, 1},
      {"gbk_chinese_ci", &zm_charset_gbk_chinese_ci, 1},
      {"utf8.utf8_general_ci", &zm_charset_utf8_general_ci, 1},
      {"UTF8.UTF8_GENERAL_CI", &zm_charset_utf8_general_ci, 1},
      {"utf8.", nullptr, 0},
      {".utf8_bin", nullptr, 0},
      {"utf8", &zm_charset_utf8_bin, 1},
      {"latin1", &zm_charset_latin1_bin, 1},
      {"latin1_swedish_ci", &zm_charset_latin1, 1},
      {"latin1.latin1_german2_ci", &zm_charset_latin1_german2_ci, 1},
      {"latin2", nullptr, 0},
      {"latin2.latin2_czech_cs", &zm_charset_latin2_czech_cs, 1},
      {"cp1250", nullptr, 0},
      {"cp1250_czech_cs", &zm_charset_cp1250_czech_cs, 1},
      {"binary", &zm_charset_bin, 1},
      {"gb13000", &zm_charset_gb13000_bin, 1},
      {"gb13000.gb13000_chinese_ci", &zm_charset_gb13000_chinese_ci, 1},
      {"gb18030", &zm_charset_gb18030_bin, 1},
      {"gb2312", &zm_charset_gb2312_bin, 1},
      {"big5", &zm_charset_big5_bin, 1},
      {"big5.gbk_chinese_ci", nullptr, 0},
      {"ascii", nullptr, 0},
      {"", nullptr, 0},
      {nullptr, nullptr, 0},
  };
  for (const Case &c : cases) {
    const char *id = c.name ? c.name : "(null)";
    // Compares addresses: the result must be the registered record itself, not an equal copy. A
    // null name is valid input and gives nullptr here and 0 below.
    EXPECT_EQ(load_charset(c.name), c.load) << id;
    EXPECT_EQ(check_charset(c.name), c.check) << id;
  }
}

// The working buffer holds 135 bytes and the terminator; a longer name is
// unknown even when it starts like a known one.
TEST_F(CharsetReg, Load_NameOf136BytesIsUnknown) {
  // 20 characters of a valid name plus 116 blanks make 136, one more than fits.
  std::string too_long = "utf8.utf8_general_ci" + std::string(116, ' ');
  ASSERT_EQ(too_long.size(), 136u);
  EXPECT_EQ(load_charset(too_long.c_str()), nullptr);
  EXPECT_EQ(check_charset(too_long.c_str()), 0);
  // 3 + 132 = 135 characters, the longest name that fits. It is still unknown, because a known
  // name at its start is not enough.
  std::string fits = "gbk" + std::string(132, 'x');
  EXPECT_EQ(load_charset(fits.c_str()), nullptr);
}

// Every name check_charset accepts also loads.
TEST_F(CharsetReg, CheckedNamesAlwaysLoad) {
  for (const CharSet *cs : sys_charsets) {
    if (!cs) continue;
    // The three spellings a record can be asked for by. Only one direction is checked: a name that
    // check_charset refuses, such as plain "latin2", passes without being loaded.
    std::string names[] = {cs->charset_name, cs->collation_name,
                           std::string(cs->charset_name) + "." + cs->collation_name};
    for (const std::string &n : names)
      EXPECT_TRUE(!check_charset(n.c_str()) || load_charset(n.c_str())) << n;
  }
}

TEST_F(CharsetReg, RegistryNumbers_FixedSlots) {
  // Position i in this list is slot i of sys_charsets and registry number i + 1. Inserting or
  // moving a record shifts the numbers of those behind it, and this test then fails.
  const char *order[] = {"gb13000_bin",       "gb13000_chinese_ci", "gb18030_chinese_ci",
                         "gb18030_bin",       "gbk_chinese_ci",     "gbk_bin",
                         "gb2312_chinese_ci", "gb2312_bin",         "big5_chinese_ci",
                         "big5_bin",          "binary",             "latin2_czech_cs",
                         "latin1_swedish_ci", "latin1_bin",         "latin1_german2_ci",
                         "utf8_general_ci",   "utf8_bin",           "cp1250_czech_cs"};
  for (int i = 0; i < 18; ++i) {
    ASSERT_NE(sys_charsets[i], nullptr) << i;
    EXPECT_STREQ(sys_charsets[i]->collation_name, order[i]) << i;
    EXPECT_EQ(sys_charsets[i]->registry_index, (uint32_t)i + 1) << order[i];
    // charset_by_index counts from 1 while the array counts from 0: utf8_general_ci sits in slot
    // 15 and has number 16. Number 0 and the numbers past 18 give nullptr, as checked below.
    EXPECT_EQ(charset_by_index(i + 1), sys_charsets[i]) << order[i];
  }
  EXPECT_EQ(sys_charsets[18], nullptr);
  EXPECT_EQ(zm_charset_utf8_general_ci.registry_index, 16u);
  EXPECT_EQ(charset_by_index(0), nullptr);
  EXPECT_EQ(charset_by_index(19), nullptr);
  EXPECT_EQ(charset_by_index(20), nullptr);
  EXPECT_EQ(err_cset, &zm_charset_utf8_general_ci);
}

TEST_F(CharsetReg, Records_DeclaredFields) {
  // The id column is not unique: the gb13000, gb18030 and gbk records share 28 for their
  // chinese_ci collations and 87 for their _bin ones. Only the registry number tells such records
  // apart.
  struct Row {
    const CharSet *cs;
    uint32_t id, flags, mbmax, key_mult;
    // Needs 16 bits, since utf8_general_ci declares 0xFFFF; the other rows stay within a byte.
    uint16_t max_sort;
    // A blank for each row but the binary set, which has 0.
    uint8_t pad;
  } rows[] = {
      // The GB18030 and UTF-8 records declare what their encoders write.
      {&zm_charset_gb13000_bin, 87, 0x11, 4, 1, 0xFF, 0x20},
      {&zm_charset_gb13000_chinese_ci, 28, 0x61, 4, 1, 0xFF, 0x20},
      {&zm_charset_gb18030_chinese_ci, 28, 0x61, 4, 1, 0xFF, 0x20},
      {&zm_charset_gb18030_bin, 87, 0x11, 4, 1, 0xFF, 0x20},
      {&zm_charset_gbk_chinese_ci, 28, 0x61, 2, 1, 0xFF, 0x20},
      {&zm_charset_gbk_bin, 87, 0x11, 2, 1, 0xFF, 0x20},
      {&zm_charset_gb2312_chinese_ci, 24, 0x21, 2, 1, 0xFF, 0x20},
      {&zm_charset_gb2312_bin, 86, 0x11, 2, 1, 0xFF, 0x20},
      {&zm_charset_big5_chinese_ci, 1, 0x61, 2, 1, 0xFF, 0x20},
      {&zm_charset_big5_bin, 84, 0x11, 2, 1, 0xFF, 0x20},
      {&zm_charset_bin, 63, 0x31, 1, 1, 0xFF, 0},
      {&zm_charset_latin2_czech_cs, 2, 0x441, 1, 4, 0, 0x20},
      {&zm_charset_latin1, 8, 0x21, 1, 1, 0xFF, 0x20},
      {&zm_charset_latin1_bin, 47, 0x11, 1, 1, 0xFF, 0x20},
      {&zm_charset_latin1_german2_ci, 31, 0x41, 1, 2, 0xF7, 0x20},
      {&zm_charset_utf8_general_ci, 33, 0xE1, 4, 1, 0xFFFF, 0x20},
      {&zm_charset_utf8_bin, 83, 0x91, 4, 1, 0xFF, 0x20},
      {&zm_charset_cp1250_czech_cs, 34, 0x441, 1, 2, 0, 0x20},
  };
  for (const Row &r : rows) {
    const char *id = r.cs->collation_name;
    EXPECT_EQ(r.cs->id, r.id) << id;
    EXPECT_EQ(r.cs->flags, r.flags) << id;
    // The smallest character length and, further down, the smallest sort character are the same
    // for all rows, so they have no column.
    EXPECT_EQ(r.cs->min_bytes_per_char, 1u) << id;
    EXPECT_EQ(r.cs->max_bytes_per_char, r.mbmax) << id;
    EXPECT_EQ(r.cs->sort_key_multiply, r.key_mult) << id;
    EXPECT_EQ(r.cs->max_sort_char, r.max_sort) << id;
    EXPECT_EQ(r.cs->min_sort_char, 0) << id;
    EXPECT_EQ(r.cs->pad_char, r.pad) << id;
    // A single-byte set has no ismbchar at all, and a multi-byte set must have one. Code that
    // works on any set therefore has to test the pointer before calling it.
    EXPECT_EQ(r.cs->charset_handler->ismbchar == nullptr, r.mbmax == 1) << id;
  }
  // The gb13000 records share every table and handler with gb18030.
  EXPECT_EQ(zm_charset_gb13000_chinese_ci.charset_handler,
            zm_charset_gb18030_chinese_ci.charset_handler);
  // These are pointer comparisons, so a separate table with the same contents would fail.
  EXPECT_EQ(zm_charset_gb13000_chinese_ci.collation_handler,
            zm_charset_gb18030_chinese_ci.collation_handler);
  EXPECT_EQ(zm_charset_gb13000_chinese_ci.sort_order, zm_charset_gb18030_chinese_ci.sort_order);
}

// The init slots recompute what the records declare statically.
TEST_F(CharsetReg, InitSlots_AgreeWithRecords) {
  // Works on a copy, so the shared record keeps its values for other tests. The field is cleared
  // first; otherwise the check would pass even if init wrote nothing.
  CharSet latin1 = zm_charset_latin1;
  latin1.max_sort_char = 0;
  latin1.collation_handler->init(&latin1);
  EXPECT_EQ(latin1.max_sort_char, zm_charset_latin1.max_sort_char);
  CharSet german = zm_charset_latin1_german2_ci;
  german.max_sort_char = 0;
  // Runs the init of latin1 rather than the record's own on the german2 copy. The same function
  // yields 0xFF for latin1 and 0xF7 here, so its result depends on the record it is given.
  zm_charset_latin1.collation_handler->init(&german);   // the simple rule over combo1map
  EXPECT_EQ(german.max_sort_char, 0xF7);
}

}  // namespace
