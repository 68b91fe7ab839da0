// PINYIN and PINYIN1 in GBK-family, Big5 and other sessions: common and
// rare characters, several readings, copied bytes and characters, the
// spaces of PINYIN1, and a result many times longer than its source.
#include <string>
#include <vector>

#include "tests/types/types_env.h"
#include "text/charset.h"
#include "types/pinyin.h"

namespace {

class PinyinTest : public TypesTest {
 protected:
  std::string run(void (*fn)(ZMVar *, ZMVar *), const CharSet *cs, const std::string &text) {
    thd_->db_cs = cs;
    ZMVar a = {}, r = {};
    SetStr(&a, text.data(), (uint32_t)text.size());
    fn(&a, &r);
    std::string out = var_is_null(&r) ? "<NULL>" : text_of(&r);
    var_release(&a);
    var_release(&r);
    return out;
  }
};

const CharSet *const GBK = &zm_charset_gbk_chinese_ci;
const CharSet *const BIG5 = &zm_charset_big5_chinese_ci;

TEST_F(PinyinTest, Readings_CommonAndRareCharacters) {
  struct {
    const char *id;
    const CharSet *cs;
    std::string text, pinyin, pinyin1;
  } cases[] = {
      {"zhongguo", GBK, "\xD6\xD0\xB9\xFA", "zhongguo", "zhong guo "},
      {"copied letter between", GBK, "\xD6\xD0" "a\xB9\xFA", "zhongaguo", "zhong a guo "},
      {"two readings", GBK, "\x81\x40", "kao yu", "kao yu "},
      {"a", GBK, "\xB0\xA1", "a", "a "},
      {"nihao", GBK, "\xC4\xE3\xBA\xC3", "nihao", "ni hao "},
      {"u diaeresis is v", GBK, "\xC5\xAE\xC2\xCC", "nvlv", "nv lv "},
      {"rare", GBK, "\xFD\x93", "da", "da "},
      {"gb2312 set", &zm_charset_gb2312_chinese_ci, "\xD6\xD0", "zhong", "zhong "},
      {"gb18030 set", &zm_charset_gb18030_chinese_ci, "\xB9\xFA", "guo", "guo "},
      // A four-byte sequence: its second byte is below 0x40.
      {"gb18030 four bytes", &zm_charset_gb18030_chinese_ci, "\x81\x30\x81\x30", "\x81\x30\x81\x30",
       "\x81\x30\x81\x30"},
      // A character without a reading is copied whole, then counts as copied.
      {"no reading", GBK, "\xA1\xA1\xD6\xD0", "\xA1\xA1zhong", "\xA1\xA1 zhong "},
      {"lead byte last", GBK, "x\xD6", "x\xD6", "x\xD6"},
      {"ascii only", GBK, "abc", "abc", "abc"},
      {"empty", GBK, "", "", ""},
      {"big5 zhong", BIG5, "\xA4\xA4", "zhong", "zhong "},
      {"big5 guo yi", BIG5, "\xB0\xEA\xA4\x40", "guoyi", "guo yi "},
      {"big5 rare", BIG5, "\xF9\xD5", "da", "da "},
      {"big5 bad trail", BIG5, "\xA4\x80", "\xA4\x80", "\xA4\x80"},
      // Other sets: the text as it is.
      {"utf8", &zm_charset_utf8_general_ci, "\xE4\xB8\xAD", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"latin1", &zm_charset_latin1, "\xD6\xD0", "\xD6\xD0", "\xD6\xD0"},
      {"gb13000", &zm_charset_gb13000_chinese_ci, "\xD6\xD0", "\xD6\xD0", "\xD6\xD0"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(run(str_pinyin, c.cs, c.text), c.pinyin) << c.id;
    EXPECT_EQ(run(str_pinyin1, c.cs, c.text), c.pinyin1) << c.id;
  }
}

TEST_F(PinyinTest, Null_GivesNull) {
  thd_->db_cs = GBK;
  ZMVar a = {}, r = {};
  str_pinyin1(&a, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// Readings and PINYIN1's spaces take more than the source's bytes many
// times over; the result must hold all of it.
TEST_F(PinyinTest, LongResult_Grows) {
  std::string text, want;
  for (int i = 0; i < 5000; ++i) {
    text += "z\x81\x40";
    want += "z kao yu ";
  }
  EXPECT_EQ(run(str_pinyin1, GBK, text), want);
}

}  // namespace
