// The character-set registry `sys_charsets` (19 slots, numbered 1..19; the
// numbers travel between nodes and inside stored records, so the order is
// fixed), its numbering at start-up and name resolution.
//
// Names: "charset.collation" finds the record with both names; a single
// name finds the first record whose character-set name matches and that is
// binary (load_charset) or primary (check_charset), else the first record
// whose collation name matches. Case is folded for ASCII letters only.
#include <cstring>

#include "text/charset_int.h"

CharSet *const sys_charsets[SYS_CHARSET_NUM] = {
    &zm_charset_gb13000_bin,        // 1
    &zm_charset_gb13000_chinese_ci, // 2
    &zm_charset_gb18030_chinese_ci, // 3
    &zm_charset_gb18030_bin,        // 4
    &zm_charset_gbk_chinese_ci,     // 5
    &zm_charset_gbk_bin,            // 6
    &zm_charset_gb2312_chinese_ci,  // 7
    &zm_charset_gb2312_bin,         // 8
    &zm_charset_big5_chinese_ci,    // 9
    &zm_charset_big5_bin,           // 10
    &zm_charset_bin,                // 11
    &zm_charset_latin2_czech_cs,    // 12
    &zm_charset_latin1,             // 13
    &zm_charset_latin1_bin,         // 14
    &zm_charset_latin1_german2_ci,  // 15
    &zm_charset_utf8_general_ci,    // 16
    &zm_charset_utf8_bin,           // 17
    &zm_charset_cp1250_czech_cs,    // 18
    nullptr,                        // 19
};

const CharSet *const err_cset = &zm_charset_utf8_general_ci;
const CharSet *const sys_default_charset = &zm_charset_gbk_chinese_ci;

void init_charsets() {
  for (int i = 0; i < SYS_CHARSET_NUM; ++i)
    if (sys_charsets[i]) sys_charsets[i]->registry_index = (uint32_t)i + 1;
}

const CharSet *charset_by_index(uint32_t registry_index) {
  if (registry_index < 1 || registry_index > SYS_CHARSET_NUM) return nullptr;
  return sys_charsets[registry_index - 1];
}

namespace {

bool name_eq(const char *a, const char *b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
    if (x != y) return false;
    if (!x) return true;
  }
}

// `mark` is CS_BINSORT for load_charset and CS_PRIMARY for check_charset.
CharSet *find_charset(const char *name, uint32_t mark) {
  if (!name) return nullptr;
  char buf[136];
  size_t n = strnlen(name, sizeof buf);
  if (n >= sizeof buf) return nullptr;
  memcpy(buf, name, n + 1);
  char *dot = strchr(buf, '.');
  if (dot) {
    *dot = 0;
    for (CharSet *cs : sys_charsets)
      if (cs && name_eq(cs->charset_name, buf) && name_eq(cs->collation_name, dot + 1)) return cs;
    return nullptr;
  }
  for (CharSet *cs : sys_charsets) {
    if (!cs) continue;
    if (name_eq(cs->charset_name, buf) && (cs->flags & mark)) return cs;
    if (name_eq(cs->collation_name, buf)) return cs;
  }
  return nullptr;
}

}  // namespace

CharSet *load_charset(const char *name) { return find_charset(name, CS_BINSORT); }

int check_charset(const char *name) { return find_charset(name, CS_PRIMARY) ? 1 : 0; }
