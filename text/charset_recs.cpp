// The static `CharSet` records: each names a character set with one of its
// collations, its byte tables and its two handlers. The registry
// (charset_reg.cpp) lists them in slot order.
//
// max_bytes_per_char covers every sequence a set writes: 4 for GB18030 and
// its gb13000 records and for UTF-8 (well-formed UTF-8 only, up to
// U+10FFFF), so every buffer sized from it is large enough.
#include "text/charset_int.h"

namespace {

struct RecArgs {
  uint32_t id, flags;
  const char *cs_name, *coll_name;
  const uint8_t *ctype, *lower, *upper, *sort;
  const uint16_t *to_uni;
  const UniRange *from_uni;
  uint32_t key_mult, mbmin, mbmax;
  uint16_t max_sort;
  uint8_t pad;
  const CharsetHandler *ch;
  const CollationHandler *coll;
};

constexpr CharSet rec(const RecArgs &a) {
  return CharSet{a.id, 0, 0, a.flags, a.cs_name, a.coll_name, "", nullptr, a.ctype, a.lower,
                 a.upper, a.sort, nullptr, nullptr, a.to_uni, a.from_uni, zm_unicase_default,
                 nullptr, nullptr, a.key_mult, 1, 1, a.mbmin, a.mbmax, 0, a.max_sort, a.pad, 0,
                 a.ch, a.coll};
}

constexpr const uint8_t *LA = to_lower_ascii;
constexpr const uint8_t *UA = to_upper_ascii;

}  // namespace

// id flags charset collation ctype lower upper sort_order to_unicode
// from_unicode key-mult min max max_sort_char pad handlers
constinit CharSet zm_charset_gb13000_bin = rec({87, 0x11, "gb13000", "gb13000_bin", ctype_gb, LA,
    UA, nullptr, nullptr, nullptr, 1, 1, 4, 0xFF, 0x20, &zm_charset_gb18030_handler,
    &zm_collation_mb_bin_handler});
constinit CharSet zm_charset_gb13000_chinese_ci = rec({28, 0x61, "gb13000", "gb13000_chinese_ci",
    ctype_gb, LA, UA, sort_order_gb18030, nullptr, nullptr, 1, 1, 4, 0xFF, 0x20,
    &zm_charset_gb18030_handler, &zm_collation_gb18030_chinese_ci_handler});
constinit CharSet zm_charset_gb18030_chinese_ci = rec({28, 0x61, "gb18030", "gb18030_chinese_ci",
    ctype_gb, LA, UA, sort_order_gb18030, nullptr, nullptr, 1, 1, 4, 0xFF, 0x20,
    &zm_charset_gb18030_handler, &zm_collation_gb18030_chinese_ci_handler});
constinit CharSet zm_charset_gb18030_bin = rec({87, 0x11, "gb18030", "gb18030_bin", ctype_gb, LA,
    UA, nullptr, nullptr, nullptr, 1, 1, 4, 0xFF, 0x20, &zm_charset_gb18030_handler,
    &zm_collation_mb_bin_handler});
constinit CharSet zm_charset_gbk_chinese_ci = rec({28, 0x61, "gbk", "gbk_chinese_ci", ctype_gb, LA,
    UA, sort_order_gbk, nullptr, nullptr, 1, 1, 2, 0xFF, 0x20, &zm_charset_gbk_handler,
    &zm_collation_gbk_chinese_ci_handler});
constinit CharSet zm_charset_gbk_bin = rec({87, 0x11, "gbk", "gbk_bin", ctype_gb, LA, UA, nullptr,
    nullptr, nullptr, 1, 1, 2, 0xFF, 0x20, &zm_charset_gbk_handler, &zm_collation_mb_bin_handler});
constinit CharSet zm_charset_gb2312_chinese_ci = rec({24, 0x21, "gb2312", "gb2312_chinese_ci",
    ctype_gb, LA, UA, sort_order_gb2312, nullptr, nullptr, 1, 1, 2, 0xFF, 0x20,
    &zm_charset_gb2312_handler, &zm_collation_gb2312_chinese_ci_handler});
constinit CharSet zm_charset_gb2312_bin = rec({86, 0x11, "gb2312", "gb2312_bin", ctype_gb, LA, UA,
    nullptr, nullptr, nullptr, 1, 1, 2, 0xFF, 0x20, &zm_charset_gb2312_handler,
    &zm_collation_mb_bin_handler});
constinit CharSet zm_charset_big5_chinese_ci = rec({1, 0x61, "big5", "big5_chinese_ci", ctype_big5,
    LA, UA, sort_order_big5, nullptr, nullptr, 1, 1, 2, 0xFF, 0x20, &zm_charset_big5_handler,
    &zm_collation_big5_chinese_ci_handler});
constinit CharSet zm_charset_big5_bin = rec({84, 0x11, "big5", "big5_bin", ctype_big5, LA, UA,
    nullptr, nullptr, nullptr, 1, 1, 2, 0xFF, 0x20, &zm_charset_big5_handler,
    &zm_collation_mb_bin_handler});
constinit CharSet zm_charset_bin = rec({63, 0x31, "binary", "binary", ctype_bin, map_identity,
    map_identity, nullptr, nullptr, nullptr, 1, 1, 1, 0xFF, 0, &zm_charset_bin_handler,
    &zm_collation_binary_handler});
constinit CharSet zm_charset_latin2_czech_cs = rec({2, 0x441, "latin2", "latin2_czech_cs",
    ctype_latin2, to_lower_latin2, to_upper_latin2, map_identity, to_uni_latin2, from_uni_latin2,
    4, 1, 1, 0, 0x20, &zm_charset_8bit_handler, &zm_collation_latin2_czech_ci_handler});
constinit CharSet zm_charset_latin1 = rec({8, 0x21, "latin1", "latin1_swedish_ci", ctype_latin1,
    to_lower_latin1, to_upper_latin1, sort_order_latin1, cs_to_uni, nullptr, 1, 1, 1, 0xFF, 0x20,
    &zm_charset_latin1_handler, &zm_collation_8bit_simple_ci_handler});
constinit CharSet zm_charset_latin1_bin = rec({47, 0x11, "latin1", "latin1_bin", ctype_latin1,
    to_lower_latin1, to_upper_latin1, nullptr, cs_to_uni, nullptr, 1, 1, 1, 0xFF, 0x20,
    &zm_charset_latin1_handler, &zm_collation_8bit_bin_handler});
constinit CharSet zm_charset_latin1_german2_ci = rec({31, 0x41, "latin1", "latin1_german2_ci",
    ctype_latin1, to_lower_latin1, to_upper_latin1, combo1map, cs_to_uni, nullptr, 2, 1, 1, 0xF7,
    0x20, &zm_charset_latin1_handler, &zm_collation_german2_ci_handler});
constinit CharSet zm_charset_utf8_general_ci = rec({33, 0xE1, "utf8", "utf8_general_ci",
    ctype_utf8, LA, UA, UA, nullptr, nullptr, 1, 1, 4, 0xFFFF, 0x20, &zm_charset_utf8_handler,
    &zm_collation_utf8_general_ci_handler});
constinit CharSet zm_charset_utf8_bin = rec({83, 0x91, "utf8", "utf8_bin", ctype_utf8, LA, UA,
    nullptr, nullptr, nullptr, 1, 1, 4, 0xFF, 0x20, &zm_charset_utf8_handler,
    &zm_collation_mb_bin_handler});
constinit CharSet zm_charset_cp1250_czech_cs = rec({34, 0x441, "cp1250", "cp1250_czech_cs",
    ctype_cp1250, to_lower_cp1250, to_upper_cp1250, map_identity, to_uni_cp1250, from_uni_cp1250,
    2, 1, 1, 0, 0x20, &zm_charset_8bit_handler, &zm_collation_czech_ci_handler});
