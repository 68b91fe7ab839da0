// Character sets and collations: the `CharSet` record, its two operation
// tables, the fixed registry `sys_charsets` and conversion between sets.
//
// A `CharSet` names one character set together with one of its collations.
// Its character handler says how bytes form characters and map to Unicode;
// its collation handler compares, matches LIKE patterns and builds key
// ranges. Callers hold a `const CharSet*` and call through the handlers;
// they never test which set it is. Sets are single-byte when the
// `ismbchar` slot is empty.
//
// The registry numbers (1..19, `registry_index`) travel between nodes and
// inside stored records: a receiver takes sys_charsets[number - 1].
//
// Result codes (text routines raise nothing; strconv raises only
// out-of-memory):
//   mb_wc: bytes consumed (1..4); 0 or -1 an invalid single byte; -2 an
//          invalid or unmapped multi-byte sequence; -101 at the end;
//          -102..-104 when 2..4 bytes are needed and fewer remain.
//   wc_mb: bytes written (1..4); 0 no encoding; -101 no room at all;
//          -100-n the encoding needs n bytes and fewer remain. Nothing is
//          written on a result <= 0.
//
// Concurrency: records and tables are static; init_charsets writes the
// registry numbers once at start-up, before any other thread exists, and
// everything is read without locks afterwards.
//
// See also: charset_reg.cpp (registry, name lookup), strconv.cpp, the
// ctype_*.cpp / coll_*.cpp families, like_*.cpp, map_*.cpp (generated data).
#pragma once

#include <cstddef>
#include <cstdint>

struct CharSet;
struct MemCtx;

using zm_wc_t = uint32_t;                    // a code point, up to U+10FFFF

inline constexpr int ZM_CS_ILSEQ = 0;         // invalid byte / no encoding
inline constexpr int ZM_CS_ILSEQ2 = -2;       // invalid or unmapped sequence
inline constexpr int ZM_CS_TOOSMALL = -101;   // at the end / no room
inline constexpr int ZM_CS_TOOSMALLN(int n) { return -100 - n; }

// Flags of CharSet::flags.
inline constexpr uint32_t CS_COMPILED = 0x01;
inline constexpr uint32_t CS_BINSORT = 0x10;
inline constexpr uint32_t CS_PRIMARY = 0x20;
inline constexpr uint32_t CS_STRNXFRM = 0x40;
inline constexpr uint32_t CS_UNICODE = 0x80;
inline constexpr uint32_t CS_CSSORT = 0x400;

// Classes of CharSet::ctype (entry c + 1 for byte c).
inline constexpr uint8_t CT_UPPER = 0x01, CT_LOWER = 0x02, CT_DIGIT = 0x04, CT_SPACE = 0x08,
                         CT_PUNCT = 0x10, CT_CNTRL = 0x20, CT_BLANK = 0x40, CT_XDIGIT = 0x80;

// One match of `instr`: byte start, byte end, character position.
struct ZmMatch {
  uint32_t beg;
  uint32_t end;
  uint32_t mb_len;
};

struct CharsetHandler {
  bool (*init)(CharSet *cs);
  uint32_t (*ismbchar)(const CharSet *cs, const char *p, const char *e);
  size_t (*numchars)(const CharSet *cs, const char *b, const char *e);
  size_t (*charpos)(const CharSet *cs, const char *b, const char *e, size_t n);
  size_t (*well_formed_len)(const CharSet *cs, const char *b, const char *e, size_t n, int *error);
  size_t (*lengthsp)(const CharSet *cs, const char *p, size_t len);
  size_t (*numcells)(const CharSet *cs, const char *b, const char *e);
  int (*mb_wc)(const CharSet *cs, zm_wc_t *wc, const uint8_t *p, const uint8_t *e);
  int (*wc_mb)(const CharSet *cs, zm_wc_t wc, uint8_t *p, uint8_t *e);
  size_t (*caseup_str)(const CharSet *cs, char *s);
  size_t (*casedn_str)(const CharSet *cs, char *s);
  // Single-byte and Chinese sets convert `src` in place and ignore dst;
  // UTF-8 writes into dst (which may be src: case changes never grow it).
  size_t (*caseup)(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
  size_t (*casedn)(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
  size_t (*snprintf)(const CharSet *cs, char *to, size_t n, const char *fmt, ...);
  size_t (*long10_to_str)(const CharSet *cs, char *dst, size_t len, int radix, long val);
  size_t (*longlong10_to_str)(const CharSet *cs, char *dst, size_t len, int radix, long long val);
  void (*fill)(const CharSet *cs, char *to, size_t len, int fill);
  long (*strntol)(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err);
  unsigned long (*strntoul)(const CharSet *cs, const char *s, size_t l, int base, char **e,
                            int *err);
  long long (*strntoll)(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err);
  unsigned long long (*strntoull)(const CharSet *cs, const char *s, size_t l, int base, char **e,
                                  int *err);
  double (*strntod)(const CharSet *cs, char *s, size_t l, char **e, int *err);
  long long (*strtoll10)(const CharSet *cs, const char *s, char **e, int *err);
  size_t (*scan)(const CharSet *cs, const char *b, const char *e, int kind);
};

struct CollationHandler {
  bool (*init)(CharSet *cs);
  int (*strnncoll)(const CharSet *cs, const char *a, size_t alen, const char *b, size_t blen,
                   bool b_is_prefix);
  int (*strnncollsp)(const CharSet *cs, const char *a, size_t alen, const char *b, size_t blen);
  size_t (*strnxfrm)(const CharSet *cs, uint8_t *dst, size_t dstlen, const char *src,
                     size_t srclen);
  size_t (*strnxfrmlen)(const CharSet *cs, size_t len);
  int (*like_range)(const CharSet *cs, const char *ptr, size_t ptr_len, char escape, char w_one,
                    char w_many, size_t res_length, char *min_str, char *max_str,
                    size_t *min_length, size_t *max_length);
  int (*wildcmp)(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                 const char *wild_end, int escape, int w_one, int w_many);
  int (*strcasecmp)(const CharSet *cs, const char *a, const char *b);
  uint32_t (*instr)(const CharSet *cs, const char *b, size_t blen, const char *s, size_t slen,
                    ZmMatch *match, uint32_t nmatch);
  void (*hash_sort)(const CharSet *cs, const char *key, size_t len, uint64_t *nr1,
                    uint64_t *nr2);
  bool (*propagate)(const CharSet *cs, const char *str, size_t len);
};

// One entry of a Unicode case page: upper case, lower case, sort weight.
struct UnicaseEntry {
  uint16_t upper;
  uint16_t lower;
  uint16_t sort;
};

// Reverse map of `to_unicode` for the table-driven sets: code points
// first..last map through tab[cp - first]; a null tab ends the list.
struct UniRange {
  uint16_t first;
  uint16_t last;
  const uint8_t *tab;
};

struct CharSet {
  uint32_t id;                    // collation number as stored (not unique)
  uint32_t registry_index;        // 1-based slot in sys_charsets (init_charsets)
  uint32_t binary_id;
  uint32_t flags;                 // CS_*
  const char *charset_name;       // "gbk"
  const char *collation_name;     // "gbk_chinese_ci"
  const char *description;
  const char *rules;
  const uint8_t *ctype;           // 257 entries, c + 1 for byte c
  const uint8_t *to_lower;
  const uint8_t *to_upper;
  const uint8_t *sort_order;      // null for binary collations
  const void *contractions;
  const void *sort_order_wide;
  const uint16_t *to_unicode;     // single-byte sets other than binary
  const UniRange *from_unicode;   // latin2, cp1250
  const UnicaseEntry *const *unicase;   // 256 pages by bits 8..15
  const void *scanner_map;
  const void *identifier_map;
  uint32_t sort_key_multiply;
  uint8_t caseup_multiply;
  uint8_t casedn_multiply;
  uint32_t min_bytes_per_char;
  uint32_t max_bytes_per_char;    // covers every sequence the set writes
  uint16_t min_sort_char;
  uint16_t max_sort_char;
  uint8_t pad_char;
  uint8_t escape_flag;
  const CharsetHandler *charset_handler;
  const CollationHandler *collation_handler;
};

// ---- registry (charset_reg.cpp) ----
inline constexpr int SYS_CHARSET_NUM = 19;
extern CharSet *const sys_charsets[SYS_CHARSET_NUM];   // slot 19 empty
extern const CharSet *const err_cset;                  // utf8_general_ci
extern const CharSet *const sys_default_charset;       // gbk_chinese_ci, not read

void init_charsets();
CharSet *load_charset(const char *name);
int check_charset(const char *name);
// The record of a registry number from another node, or null when the
// number names no record.
const CharSet *charset_by_index(uint32_t registry_index);

// The static records.
extern CharSet zm_charset_gb13000_bin, zm_charset_gb13000_chinese_ci,
    zm_charset_gb18030_chinese_ci, zm_charset_gb18030_bin, zm_charset_gbk_chinese_ci,
    zm_charset_gbk_bin, zm_charset_gb2312_chinese_ci, zm_charset_gb2312_bin,
    zm_charset_big5_chinese_ci, zm_charset_big5_bin, zm_charset_bin, zm_charset_latin2_czech_cs,
    zm_charset_latin1, zm_charset_latin1_bin, zm_charset_latin1_german2_ci,
    zm_charset_utf8_general_ci, zm_charset_utf8_bin, zm_charset_cp1250_czech_cs;

// ---- conversion (strconv.cpp) ----
// Converts `len` bytes (len <= 0: a NUL-terminated text) from `from` to
// `to`. The output is followed by two zero bytes; *out_len (when not null)
// receives its length without them.
// - Same record: with buf_size != 0 the source pointer itself is returned;
//   with buf_size == 0 a copy in a new block of the current context.
// - Otherwise the caller's buffer when it holds
//   len * to->max_bytes_per_char / from->min_bytes_per_char + 4 bytes, else
//   a new block of that size from the current context.
// A well-formed character that either side cannot map becomes the target's
// "?"; bytes the source cannot decode are skipped.
char *strconv(const CharSet *from, const CharSet *to, const char *text, int len, char *buf,
              int buf_size, int *out_len);
// As above, the output always in a new block of `mem`.
char *strconv(MemCtx *mem, const CharSet *from, const CharSet *to, const char *text, int len,
              int *out_len);
// Byte length of the longest prefix of well-formed characters.
int strwlen(const CharSet *cs, const char *text, int len);
// Byte length of the first n characters, never more than len.
int strnlen(const CharSet *cs, const char *text, int len, int n);

// Single-byte weights of the printable ASCII characters (0x20-0x7E) under a
// collation that compares texts of them one character at a time by these
// weights (`strnncollsp`): a sort may order such texts by their weights
// without calling the collation. `pad` stands for a position past the end
// of the shorter text: the blank's weight under the trailing-space rule,
// 0 where the longer text is the greater.
struct AsciiWeights {
  uint8_t w[128];  // 0 outside the printable characters
  uint8_t pad;
  uint8_t bits;    // 7 when every weight is below 128, else 8
};
// False for collations without such weights (contractions, expansions,
// other families).
bool coll_ascii_weights(const CharSet *cs, AsciiWeights *out);
