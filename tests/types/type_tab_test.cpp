// The type table, descriptor lookups, identity and cloning, the storage
// length of declarations, and the type-alias file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/setup.h"
#include "text/charset.h"
#include "types_env.h"

namespace {

class TypeTabTest : public TypesTest {};

}  // namespace

// A fixed length of -1 marks types whose values vary in size. POLYLINE and POLYGON name 35, the
// GEOMETRY slot, as their base. A null cmp_func means the type has no sort comparison, which
// callers must check before using it; this holds for the large-object rows, but also for
// ROWVERSION, BINARY and BOX. Only the NULL type in these rows lacks an output function.
TEST_F(TypeTabTest, SystemSlots_AsTheTableGives) {
  struct {
    int id;
    const char *name;
    int fixed_len;
    int base;
    int lob;
    bool cmp;
  } rows[] = {
      {1, "NULL", 0, 0, 0, true},          {2, "BOOLEAN", 1, 0, 0, true},
      {3, "TINYINT", 1, 0, 0, true},       {6, "BIGINT", 8, 0, 0, true},
      {7, "NUMERIC", 9, 0, 0, true},       {9, "DOUBLE", 8, 0, 0, true},
      {12, "TIME WITH TIME ZONE", 6, 0, 0, true},
      {14, "DATETIME WITH TIME ZONE", 10, 0, 0, true},
      {16, "INTERVAL YEAR TO MONTH", 4, 0, 0, true},
      {27, "INTERVAL SECOND", 8, 0, 0, true}, {28, "ROWVERSION", 8, 0, 0, false},
      {29, "GUID", 16, 0, 0, true},        {30, "CHAR", -1, 0, 0, true},
      {32, "CLOB", 16, 0, 1, false},       {33, "BINARY", -1, 0, 0, false},
      {34, "BLOB", 16, 0, 1, false},       {35, "GEOMETRY", -1, 0, 1, false},
      {37, "BOX", 32, 0, 0, false},        {38, "POLYLINE", -1, 35, 1, false},
      {39, "POLYGON", -1, 35, 1, false},   {45, "ROWID", 24, 0, 0, true},
  };
  for (auto &r : rows) {
    TType *t = sys_dtypes[r.id];
    // Stops here on an empty slot, because the checks below dereference it.
    ASSERT_NE(t, nullptr) << r.id;
    EXPECT_STREQ(t->name, r.name) << r.id;
    EXPECT_EQ(t->type_id, r.id);
    EXPECT_EQ(t->fixed_len, r.fixed_len) << r.id;
    EXPECT_EQ(t->base_type, r.base) << r.id;
    EXPECT_EQ(t->is_lob, r.lob) << r.id;
    EXPECT_EQ(t->cmp_func != nullptr, r.cmp) << r.id;
    EXPECT_EQ(t->output_func != nullptr, r.id != 1) << r.id;
  }
  // Type ids have gaps, so a lookup by id can yield null. The same goes for SysTypeNChar, while
  // the named pointers refer to the very descriptors held in the table.
  for (int id : {0, 31, 40, 41, 42, 43, 44, 46, 47}) EXPECT_EQ(sys_dtypes[id], nullptr) << id;
  EXPECT_EQ(SysTypeI4, sys_dtypes[TID_I4]);
  EXPECT_EQ(SysTypeS, sys_dtypes[TID_S]);
  EXPECT_EQ(SysTypeRowID, sys_dtypes[TID_ROWID]);
  ASSERT_NE(SysTypeRefCur, nullptr);
  EXPECT_EQ(SysTypeRefCur->type_id, TID_REFCUR);
  EXPECT_EQ(SysTypeRefCur->tag, 15);
  EXPECT_STREQ(SysTypeRefCur->name, "REFCUR");
  EXPECT_EQ(SysTypeNChar, nullptr);
}

// With g_cata_caps at 1 names match in either case, and with 0 only the exact spelling matches.
// The setting is global, so it is put back for the tests that follow. VARCHAR is not found here
// even though the alias file translates to it.
TEST_F(TypeTabTest, GetType_CaseRuleFollowsCatalogSetting) {
  uint8_t saved = g_cata_caps;
  g_cata_caps = 1;
  EXPECT_EQ(get_type("integer"), SysTypeI4);
  EXPECT_EQ(get_sys_type("Time With Time Zone"), SysTypeTz);
  g_cata_caps = 0;
  EXPECT_EQ(get_type("integer"), nullptr);
  EXPECT_EQ(get_type("INTEGER"), SysTypeI4);
  g_cata_caps = saved;
  EXPECT_EQ(get_type(nullptr), nullptr);
  EXPECT_EQ(get_type("VARCHAR"), nullptr);
}

// For NUMERIC the word holds the precision in the high 16 bits and the scale in the low ones, so 5
// << 16 | 2 declares (5,2) and takes 4 bytes. A word of -1 means nothing was declared, and it gets
// 17 bytes, as do precisions 38 and 39. For CHAR the word counts characters, and 0 is treated as
// one character. BINARY gives 0 even with a declared length.
TEST_F(TypeTabTest, PresetLength_OfDeclarations) {
  struct {
    TType *t;
    int32_t word;
    int len;
  } cases[] = {
      {SysTypeNum, 5 << 16 | 2, 4},   {SysTypeNum, 39 << 16, 17}, {SysTypeNum, -1, 17},
      {SysTypeNum, 38 << 16, 17},     {SysTypeNum, 2 << 16, 2},   {SysTypeClob, -1, 16},
      {SysTypeI4, -1, 4},             {SysTypeBin, 10, 0},
      // CHAR in the default database character set, utf8: 4 bytes a
      // character.
      {SysTypeChar, 10, 40},          {SysTypeChar, 0, 4},
  };
  for (auto &c : cases) EXPECT_EQ(get_preset_dlen(c.t, c.word), c.len) << c.t->name << c.word;
  // Without any character set: 4 bytes a character.
  thd_->db_cs = nullptr;
  EXPECT_EQ(get_preset_dlen(SysTypeChar, 10), 40);
  // With a session character set, its largest character counts.
  thd_->db_cs = &zm_charset_gbk_chinese_ci;
  // Ten characters of at most two bytes each.
  EXPECT_EQ(get_preset_dlen(SysTypeChar, 10), 20);
  thd_->db_cs = &zm_charset_utf8_general_ci;
  EXPECT_EQ(get_preset_dlen(SysTypeChar, 0), (int)zm_charset_utf8_general_ci.max_bytes_per_char);
  thd_->db_cs = nullptr;
}

// A descriptor marked as shared is returned as it is, so the caller may hold the original and not
// a private copy. Otherwise the clone gets its own name string too: the pointers differ while the
// text is equal. Identity goes by content and not by address, yet two null pointers do not count
// as the same type.
TEST_F(TypeTabTest, CloneAndIdentity_OfDescriptors) {
  TType shared = *SysTypeI4;
  shared.is_shared = 1;
  EXPECT_EQ(clone_type(curr_mem(), &shared), &shared);
  TType *copy = clone_type(curr_mem(), SysTypeI4);
  EXPECT_NE(copy, SysTypeI4);
  EXPECT_NE(copy->name, SysTypeI4->name);
  EXPECT_STREQ(copy->name, "INTEGER");
  EXPECT_TRUE(is_same_type(copy, SysTypeI4));
  EXPECT_FALSE(is_same_type(SysTypeI4, SysTypeI8));
  EXPECT_FALSE(is_same_type(nullptr, nullptr));

  TVarrayType va = {};
  va.type_id = TID_VARRAY;
  va.name = "VA";
  va.elem = SysTypeI4;
  va.limit = 10;
  TTableType nt = {};
  nt.type_id = TID_NTABLE;
  nt.name = "NT";
  nt.elem = SysTypeI4;
  // Both have INTEGER elements, but the kind of collection differs. For two VARRAY types the limit
  // counts as well, so 10 against 11 makes them different.
  EXPECT_FALSE(is_same_type(&va, &nt));
  TVarrayType vb = va;
  EXPECT_TRUE(is_same_type(&va, &vb));
  vb.limit = 11;
  EXPECT_FALSE(is_same_type(&va, &vb));
  // The clone is deep: the element descriptor is copied along with its owner, and the result still
  // compares as the same type.
  auto *vc = (TVarrayType *)clone_type(curr_mem(), &va);
  EXPECT_NE(vc->elem, va.elem);
  EXPECT_TRUE(is_same_type(vc, &va));
  // Only c1 has a row type, yet the two match, so the row does not take part in cursor identity.
  TCursorType c1 = {}, c2 = {};
  c1.type_id = c2.type_id = TID_CURSOR;
  c1.row = SysTypeI4;
  EXPECT_TRUE(is_same_type(&c1, &c2));
}

namespace {

// Lays out a temporary directory with SETUP and bin side by side. The loader is given the bin path
// and reaches SETUP/types.ini next to it. Each test starts with no alias file, so it either writes
// one before loading or lets the loader create it.
class TypeAliasTest : public TypesTest {
 protected:
  void SetUp() override {
    TypesTest::SetUp();
    mkdir((dir_ / "SETUP").c_str(), 0770);
    mkdir((dir_ / "bin").c_str(), 0770);
  }
  std::string bin() { return dir_ / "bin"; }
  std::string file() { return dir_ / "SETUP/types.ini"; }
  TempDir dir_;
};

}  // namespace

// Loading with no file present writes the default one, with CRLF line ends and 18 entries, and
// then uses it. The first 19 bytes are a name padded to ten columns, the seven letters of BOOLEAN
// and the line end. Lookups ignore case.
TEST_F(TypeAliasTest, DefaultFile_CreatedAndTranslated) {
  load_type_maps(bin().c_str());
  std::string text = read_file(file());
  EXPECT_EQ(text.substr(0, 19), "BOOL      BOOLEAN\r\n");
  EXPECT_NE(text.find("RAW BINARY\r\n"), std::string::npos);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 18);
  struct {
    const char *in, *out;
  } cases[] = {{"varchar2", "VARCHAR"}, {"Raw", "BINARY"},        {"INT", "INTEGER"},
               {"long", "CLOB"},       {"PLS_INTEGER", "INTEGER"}, {"VARCHAR", "VARCHAR"}};
  for (auto &c : cases) EXPECT_STREQ(xlateSqlType(c.in), c.out) << c.in;
  const char *unknown = "NOT_A_TYPE";
  // This compares pointers: an unknown name comes back as the caller's own string, so the result
  // lives no longer than the argument.
  EXPECT_EQ(xlateSqlType(unknown), unknown);
}

// Words are paired in order across blanks and line ends, not line by line. MYTEXT thus takes CHAR
// from the next line, and DANGLING is left without a partner and makes no entry.
TEST_F(TypeAliasTest, OddWords_LastIgnored) {
  write_file(file(), "MYINT INTEGER\n\t  MYTEXT\r\nCHAR DANGLING");
  load_type_maps(bin().c_str());
  EXPECT_STREQ(xlateSqlType("myint"), "INTEGER");
  EXPECT_STREQ(xlateSqlType("MYTEXT"), "CHAR");
  EXPECT_STREQ(xlateSqlType("DANGLING"), "DANGLING");
  // A reload without a directory reads the remembered file again.
  write_file(file(), "OTHER DOUBLE");
  // A reload replaces the whole map instead of adding to it, so the earlier MYINT entry is gone
  // and the name comes back untranslated.
  load_type_maps(nullptr);
  EXPECT_STREQ(xlateSqlType("other"), "DOUBLE");
  EXPECT_STREQ(xlateSqlType("myint"), "myint");
}

// The directory "none" does not exist, so the file beneath it can be neither read nor created. The
// failed load must not empty the map, and KEEP from the earlier load still translates.
TEST_F(TypeAliasTest, Uncreatable_MapUnchanged) {
  write_file(file(), "KEEP INTEGER");
  load_type_maps(bin().c_str());
  std::string nowhere = dir_ / "none/bin";
  load_type_maps(nowhere.c_str());
  EXPECT_STREQ(xlateSqlType("KEEP"), "INTEGER");
}

// A word is cut at 270 characters. The other 30 of the long word are skipped, as the next call
// returns "last" and not the leftover. The end of the file is reported as null.
TEST_F(TypeAliasTest, ReadText_WordsAndLimit) {
  std::string long_word(300, 'x');
  write_file(file(), "  first\t\r\n" + long_word + " last");
  int fd = open(file().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(read_text(fd), "first");
  EXPECT_EQ(std::string(read_text(fd)), std::string(270, 'x'));
  EXPECT_STREQ(read_text(fd), "last");
  EXPECT_EQ(read_text(fd), nullptr);
  close(fd);
}
