// Vocable dictionaries: the compiled file byte for byte, the loader's
// checks and registry, and both splitters over UTF-8 and GBK texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "common/test_dir.h"
#include "storage/ftidx/voc.h"
#include "text/charset.h"

namespace {

// Tests a chain in which a word list in XVOCA is compiled to a .VOC file, loaded into a registered
// table and used to split text. Each dictionary test writes its list first, since compiling reads
// it from disk, and unloads its table at the end, since a registered name is served without its
// file. The splitter by length and the hash functions need no table. Both splitters take their
// charset from curr_thd->db_cs, which the tests set and reset around the calls.
class VocTest : public ::testing::Test {
 protected:
  void SetUp() override { mkdir("XVOCA", 0770); }
  // Runs also when a test ends early, so a charset set inside a loop does not outlast it.
  void TearDown() override { curr_thd->db_cs = nullptr; }
  // The temporary stream closes at the end of the statement, so a compile that follows sees the
  // whole text. Binary mode keeps "\r\n" and NUL bytes as given.
  void write_list(const std::string &name, const std::string &text) {
    std::ofstream("XVOCA/" + name + ".TXT", std::ios::binary) << text;
  }
  // A missing file gives an empty string, not an error.
  std::string read_voc(const std::string &name) {
    std::ifstream f("XVOCA/" + name + ".VOC", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Returns the number of the ZMEx that fn throws, or 0 if it returns normally. Another exception
  // type passes through and fails the test.
  int raised(const std::function<void()> &fn) {
    try {
      fn();
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }
  TempDir dir_;
  ThdScope thd_;
};

// Appends the raw bytes of v in host byte order, with no tag or length.
template <typename T>
void put(std::string &s, T v) {
  s.append((const char *)&v, sizeof v);
}
// A tagged string is 'S', a 32-bit length and the bytes without a terminator: "MB" takes 1 + 4 + 2
// = 7 bytes.
void tagged(std::string &s, const std::string &t) {
  s += 'S';
  put<int32_t>(s, (int32_t)t.size());
  s += t;
}

// Words as (text in UTF-8, count), sorted.
std::vector<std::pair<std::string, int>> words_of(Word *w, const CharSet *cs) {
  std::vector<std::pair<std::string, int>> v;
  for (; w; w = w->next) {
    int n = 0;
    char *u = strconv(cs, &zm_charset_utf8_general_ci, (const char *)w->text, w->len, nullptr, 0, &n);
    v.emplace_back(std::string(u, (size_t)n), w->count);
  }
  // Sorting makes the comparison independent of the order in which a splitter links its words.
  std::sort(v.begin(), v.end());
  return v;
}

// The cast matters where char is signed: 0xE4 would be -28 and pass as below 0x80.
bool ascii(const std::string &s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

std::string in_cs(const std::string &utf8, const CharSet *cs) {
  int n = 0;
  char *p = strconv(&zm_charset_utf8_general_ci, cs, utf8.data(), (int)utf8.size(), nullptr, 0, &n);
  return std::string(p, (size_t)n);
}

TEST_F(VocTest, CompiledFileByteForByte) {
  write_list("d1", "abc ABC\tabd\r\na\n");
  compile_vocable_table("d1", false);
  std::string want;
  tagged(want, "ZamoDBMS Vocable File 1.0");
  tagged(want, "Vocables");
  tagged(want, "MB");
  // Word count, then total word bytes: A, ABC and ABD give 3 and 1 + 3 + 3 = 7. "abc" and "ABC"
  // fold into one word.
  put<int32_t>(want, 3);
  put<int32_t>(want, 7);
  // Words are sorted and joined without separators; the lengths that follow are what cuts them
  // apart again.
  want += "AABCABD";
  for (int16_t l : {1, 3, 3}) put<int16_t>(want, l);
  tagged(want, "Jump Table");
  put<int32_t>(want, 4);
  // An entry holds its byte in the low 8 bits and the index of the head it leads to above them:
  // 'A' leads from the root to head 1, 'B' from there to head 2.
  for (uint32_t e : {'A' | 1u << 8, 'B' | 2u << 8, 'C' | 3u << 8, 'D' | 4u << 8}) put<uint32_t>(want, e);
  put<int32_t>(want, 5);
  // Five heads as pairs of word index (-1 for none) and entry count. Head 2 stands for "AB", which
  // is no word, and has two entries, 'C' to head 3 (word 1, ABC) and 'D' to head 4 (word 2, ABD).
  for (int32_t v : {-1, 1, 0, 1, -1, 2, 1, 0, 2, 0}) put<int32_t>(want, v);
  EXPECT_EQ(read_voc("d1"), want);
  struct stat st;
  ASSERT_EQ(stat("XVOCA/d1.VOC", &st), 0);
  // umask can only be read by setting it, so the old value is put back at once. With a mask of 022
  // the expected mode is 0640.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0660u & ~(unsigned)mask);

  VocableTable *t = load_vocable_table("d1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->word_num, 3);
  EXPECT_EQ(t->head_num, 5);
  // first_entry is not in the file; it equals the sum of the entry counts of the heads before: 1 +
  // 1 = 2.
  EXPECT_EQ(t->heads[2].first_entry, 2);
  EXPECT_EQ(std::string((const char *)t->words[2].text, 3), "ABD");
  // Another letter case finds the registered table without a file.
  unlink("XVOCA/d1.VOC");
  EXPECT_EQ(load_vocable_table("D1"), t);
  unload_vocable_table(t);
  EXPECT_EQ(load_vocable_table("d1"), nullptr);
  EXPECT_EQ(curr_thd->err_no, 1064);
}

TEST_F(VocTest, CompileAndLoadErrors) {
  std::string longw(1025, 'x');
  EXPECT_EQ(raised([] { compile_vocable_table("none", false); }), 1062);
  // Every word is over the limit, so nothing is left to compile; one usable word, as in "mixed",
  // is enough to succeed.
  write_list("long", longw + " " + longw);
  EXPECT_EQ(raised([] { compile_vocable_table("long", false); }), 1206);
  write_list("mixed", longw + " ok " + std::string(1024, 'y'));
  compile_vocable_table("mixed", false);
  VocableTable *m = load_vocable_table("mixed");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->word_num, 2);  // the 1,025-byte word dropped, the 1,024-byte one kept
  unload_vocable_table(m);

  write_list("good", "alpha beta gamma");
  compile_vocable_table("good", false);
  std::string good = read_voc("good");
  struct Bad {
    const char *what;
    std::string bytes;
  };
  std::string hdr = good;
  hdr[10] ^= 1;  // one byte of the header string
  std::string untagged = good;
  untagged[0] = 'X';
  // Cuts into the last head's 4-byte entry count.
  std::string short_read = good.substr(0, good.size() - 3);
  std::string bad_child = good;
  // The root's first entry names a head beyond the table.
  size_t jt = good.find("Jump Table") + 10 + 4;
  // Byte 0 of the entry is the letter and byte 1 the low byte of the head index, so the index
  // becomes 127, while the three words need only 1 + 5 + 4 + 5 = 15 heads.
  bad_child[jt + 1] = (char)0x7f;
  std::string bad_count = good;
  memset(&bad_count[good.find("MB") + 2], 0x7f, 4);  // W far beyond the file
  for (const Bad &b : {Bad{"header", hdr}, Bad{"no tag", untagged}, Bad{"short", short_read},
                       Bad{"child", bad_child}, Bad{"count", bad_count}}) {
    std::ofstream("XVOCA/bad.VOC", std::ios::binary | std::ios::trunc) << b.bytes;
    // Without this, the 1065 of the round before could satisfy the check below.
    clear_error();
    EXPECT_EQ(load_vocable_table("bad"), nullptr) << b.what;
    EXPECT_EQ(curr_thd->err_no, 1065) << b.what;
  }
  // Nothing was registered by the failures: a good file now loads.
  std::ofstream("XVOCA/bad.VOC", std::ios::binary | std::ios::trunc) << good;
  VocableTable *t = load_vocable_table("bad");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->word_num, 3);
  unload_vocable_table(t);
  EXPECT_EQ(load_vocable_table(nullptr), nullptr);

  // Compiled with load: registered at once.
  write_list("ld", "one two");
  compile_vocable_table("ld", true);
  unlink("XVOCA/ld.VOC");
  VocableTable *ld = load_vocable_table("LD");
  ASSERT_NE(ld, nullptr);
  unload_vocable_table(ld);
}

TEST_F(VocTest, SplitByDictionary) {
  struct Case {
    const char *list;
    std::string text;
    int mode;
    bool distinct;
    std::vector<std::string> words;  // in text order when not distinct
  };
  // Mode 0 takes the longest match and goes on after it; 1 takes the shortest, 2 each match at a
  // position, and 4 goes on at the match's last character. Modes 8 and 16 keep names and dotted
  // numbers whole though the dictionary lacks them. DATAX gives nothing because a match may not
  // end inside a run of letters, while DATA1 may be cut before the digit. Text after a NUL is
  // ignored.
  std::vector<Case> cases = {
      {"中国 中国人", "中国人民", 0, false, {"中国人"}},
      {"中国 中国人", "中国人民", 4, false, {"中国人"}},
      {"中国 中国人 人民", "中国人民", 0, false, {"中国人"}},       // resumes at 民
      {"中国 中国人 人民", "中国人民", 4, false, {"中国人", "人民"}},  // resumes at 人
      {"中国 中国人 人民", "中国人民", 2, false, {"中国", "中国人", "人民"}},
      {"中国 中国人 人民", "中国人民", 1, false, {"中国", "人民"}},
      {"data", "DATA1", 0, false, {"DATA"}},
      {"data 1", "DATA1", 0, false, {"DATA", "1"}},
      {"data", "DATAX", 0, false, {}},
      {"data", "xdata data", 0, false, {"data"}},
      {"data", "file_name.ext", 8, false, {"file_name.ext"}},
      {"data", "3.14.15", 16, false, {"3.14.15"}},
      {"3.14", "3.14.15", 0, false, {}},
      {"3.14", "3.14 x", 0, false, {"3.14"}},
      {"data", std::string("Data data\0data", 14), 0, false, {"Data", "data"}},
      {"data", "data, data;DATA", 4, true, {"DATA", "data"}},
  };
  int no = 0;
  for (const Case &c : cases) {
    std::string name = "s" + std::to_string(no++);
    write_list(name, c.list);
    compile_vocable_table(name.c_str(), false);
    VocableTable *t = load_vocable_table(name.c_str());
    ASSERT_NE(t, nullptr) << c.text.c_str();
    for (const CharSet *cs : {&zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci}) {
      // The table was compiled from a UTF-8 list, yet the same table must serve GBK text too.
      curr_thd->db_cs = cs;
      std::string text = ascii(c.text) ? c.text : in_cs(c.text, cs);
      Word *w = split_text_by_voc_tab(text.data(), (int)text.size(), t, c.mode, c.distinct);
      std::vector<std::string> got;
      if (c.distinct) {
        for (auto &p : words_of(w, cs)) got.push_back(p.first);
      } else {
        // Read in list order, unsorted, because text order is part of what is checked.
        for (; w; w = w->next) {
          int n = 0;
          char *u = strconv(cs, &zm_charset_utf8_general_ci, (const char *)w->text, w->len, nullptr, 0, &n);
          got.emplace_back(u, (size_t)n);
          EXPECT_EQ(w->count, 1);
        }
      }
      EXPECT_EQ(got, c.words) << c.text << " mode " << c.mode << " in " << cs->charset_name;
    }
    curr_thd->db_cs = nullptr;
    unload_vocable_table(t);
  }
}

TEST_F(VocTest, SplitByLength) {
  struct Case {
    std::string text;
    int n;
    std::vector<std::pair<std::string, int>> words;
  };
  // Each start takes up to n characters: 中文字 with 2 gives 中文, 文字 and the short tail 字. ASCII words
  // stay whole whatever n is, and are upper-cased before counting, so abc and Abc make one word
  // with count 2. A NUL ends the text.
  std::vector<Case> cases = {
      {"中文字", 2, {{"中文", 1}, {"字", 1}, {"文字", 1}}},
      {"中文字", 0, {}},
      {"abc Abc", 2, {{"ABC", 2}}},
      {"中文，字", 2, {{"中文", 1}, {"字", 1}, {"文", 1}}},  // the comma ends a word and is skipped
      {"ｆ1 x_y.z 3.5", 3, {{"1", 1}, {"3.5", 1}, {"X_Y.Z", 1}, {"ｆ", 1}}},
      {std::string("ab\0cd", 5), 2, {{"AB", 1}}},
  };
  for (const Case &c : cases) {
    for (const CharSet *cs : {&zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci}) {
      curr_thd->db_cs = cs;
      std::string text = ascii(c.text) ? c.text : in_cs(c.text, cs);
      Word *w = split_text_by_len(text.data(), (int)text.size(), c.n);
      auto got = words_of(w, cs);
      auto want = c.words;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << c.text << " in " << cs->charset_name;
    }
  }
  curr_thd->db_cs = nullptr;
  // Counts stop at 65,535.
  std::string many;
  // 70,000 is past the 16-bit range: a count that wrapped would read 4,464.
  for (int i = 0; i < 70000; ++i) many += "ab ";
  Word *w = split_text_by_len(many.data(), (int)many.size(), 2);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->next, nullptr);
  EXPECT_EQ(w->count, 65535);
  EXPECT_EQ(w->copied, 1);
}

TEST_F(VocTest, HashesAndLockIds) {
  // h = (h * 37) ^ byte over signed bytes; the lock id over upper-cased ones.
  const uint8_t ab[] = {'A', 'B'};
  // From h = 0, 'A' gives 65, then 65 * 37 = 2405, and 2405 ^ 66 = 2343.
  EXPECT_EQ(voc_word_hash(ab, 2), ('A' * 37) ^ 'B');
  const uint8_t hi[] = {0xE4};
  EXPECT_EQ(voc_word_hash(hi, 1), (int8_t)0xE4);
  EXPECT_EQ(voc_name_lock_id("ab"), voc_name_lock_id("AB"));
  // 2343 is below the modulus and stays as it is, giving 0x9000000000000927.
  EXPECT_EQ(voc_name_lock_id("ab"), 0x9000000000000000ull | (uint32_t)((('A' * 37) ^ 'B') % 0x100007));
  // A negative hash keeps its sign in the remainder.
  const char *neg = "\xFF";
  // The remainder -1 becomes 0xFFFFFFFF in the low 32 bits; going through uint32_t keeps the sign
  // from spreading into the high half.
  EXPECT_EQ(voc_name_lock_id(neg), 0x9000000000000000ull | (uint32_t)(int32_t)-1);
}

}  // namespace
