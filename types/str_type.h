// The character string family CHAR/VARCHAR (type id 30): text in the character
// set of the database, held in the cell's buffer with its byte length.
// Comparisons follow the session's collation; trailing spaces do not count.
//
// Every routine has a shape of the type-family anatomy (types/README.md).
//
// Files: str_ops.cpp (comparisons, BETWEEN, catalog compares, CONTAINS,
// concatenation), str_like.cpp (LIKE, NOT LIKE), str_out.cpp (sort
// compare, client output), str_conv.cpp (casts to and from text),
// str_aggr.cpp (MIN, MAX, WM_CONCAT); the string functions follow in their
// own block below. The descriptor is made in type_makers.cpp.
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;
struct TType;

struct CharSet;
struct AsciiWeights;

// ---- the type, comparisons, LIKE, conversions, aggregates ----

// The character set (and collation) of every text in a cell on this
// thread: the database set of the thread's session, utf8_general_ci when
// none is set.
const CharSet *str_sess_cs();

// Sort compare: NULL (null pointer) after every value; trailing zero bytes
// dropped; the session collation with its trailing-space rule.
int str_cmp(const void *a, int la, const void *b, int lb);
// A sort's shortcut past str_cmp: the session collation's printable-ASCII
// weights (false when it has none, coll_ascii_weights), and the word of a
// text under them: the weights of its first str_word_chars(w) bytes (the
// pad past its end), the first in the highest bits. Two texts whose words
// differ compare as their words do; when they are equal and both texts
// fill their words, the texts compare as their rests after those bytes.
// str_sort_word answers 0 when one of those bytes is not printable ASCII
// (no word), 2 when the text (without trailing zero bytes) fills the
// word, else 1.
bool str_sort_weights(AsciiWeights *w);
int str_word_chars(const AsciiWeights &w);
int str_sort_word(const AsciiWeights &w, const void *p, int len, uint64_t *word);
// Length and text converted to the client set; NULL is length 0 alone,
// the empty text length 1 and one zero byte.
int str_output(ZMVar *v, DBC *sess);

// Comparisons: BOOLEAN 1/0, or unknown when an operand is NULL.
void str_e_cmp(ZMVar *a, ZMVar *r);
void str_ne_cmp(ZMVar *a, ZMVar *r);
void str_g_cmp(ZMVar *a, ZMVar *r);
void str_l_cmp(ZMVar *a, ZMVar *r);
void str_ge_cmp(ZMVar *a, ZMVar *r);
void str_le_cmp(ZMVar *a, ZMVar *r);
// BETWEENab(value, low, high): a = low bound inclusive, b = high inclusive.
void str_between00(ZMVar *a, ZMVar *r);
void str_between01(ZMVar *a, ZMVar *r);
void str_between10(ZMVar *a, ZMVar *r);
void str_between11(ZMVar *a, ZMVar *r);
// Catalog name equality: "~1" folds ASCII case, "~2" folds it only while
// g_cata_caps is on; texts of different byte lengths are never equal.
void cata_istr_e_cmp(ZMVar *a, ZMVar *r);
void cata_str_e_cmp(ZMVar *a, ZMVar *r);
// LIKE / NOT LIKE (subject, pattern, escape cell: NULL for none); a bad
// escape raises 962, a bad escape sequence 973.
void str_like(ZMVar *a, ZMVar *r);
void str_notlike(ZMVar *a, ZMVar *r);
// CONTAINS: LIKE '%' || second || '%', wildcards of the second kept.
void str_contains(ZMVar *a, ZMVar *r);
// Concatenation ("+", "||", "|", CONCAT); a NULL operand counts as empty,
// both NULL give NULL.
void str_link(ZMVar *a, ZMVar *r);

// Casts to CHAR; a positive precision word is the target length in
// characters, and text that does not fit raises 963 (a warning and the
// cut text while str_trunc_warning is on).
void i1_to_str(ZMVar *s, int32_t prec, ZMVar *r);
void i2_to_str(ZMVar *s, int32_t prec, ZMVar *r);
void i4_to_str(ZMVar *s, int32_t prec, ZMVar *r);
void i8_to_str(ZMVar *s, int32_t prec, ZMVar *r);
void r4_to_str(ZMVar *s, int32_t prec, ZMVar *r);
void r8_to_str(ZMVar *s, int32_t prec, ZMVar *r);
void num_to_str(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_str(ZMVar *s, int32_t prec, ZMVar *r);
// ATOL and ATOF: the number at the start of the text (BIGINT, DOUBLE).
void atol_str_to_i4(ZMVar *a, ZMVar *r);
void atof_str_to_r4(ZMVar *a, ZMVar *r);

// MIN, MAX, WM_CONCAT. State: one cell (24 bytes), NULL until a value is
// taken. Image (to-cell, read by merge): a native 32-bit length, then the
// text; length 0 for a NULL state. WM_CONCAT stops at 60000 bytes (230).
#define ZM_STR_AGGR_DECL(p, to_var)          \
  void p##_ini(void *st);                    \
  void p(void *st, ZMVar *v);                \
  void p##_final(void *st);                  \
  void to_var(void *st, ZMVar *v);           \
  void p##_merge(void *st, void *image);     \
  void p##_result(void *st, ZMVar *r);
ZM_STR_AGGR_DECL(str_min, str_min2var)
ZM_STR_AGGR_DECL(str_max, str_max2var)
ZM_STR_AGGR_DECL(wm_concat, str_concat2var)
#undef ZM_STR_AGGR_DECL

// ---- string functions ----
// Files: str_len.cpp (LENGTH, LENGTHB), str_search.cpp (INSTR, INSTRB,
// FIND_IN_SET), str_extract.cpp (SUBSTR, SUBSTRB, HEADING, TAILING, LEFTB,
// RIGHTB), str_chr.cpp (ASCII, CHR), str_trim.cpp, str_pad.cpp (LPAD,
// RPAD, SPACE, REPLICATE), str_edit.cpp (REPLACE, TRANSLATE, REVERSE,
// STUFF), str_case.cpp (UPPER, LOWER), str_hex.cpp (HEX, UNHEX, MD5),
// str_charset.cpp (TO_CHAR, CONVERT); helpers in str_func_int.h. Positions
// and counts are characters of the session set unless the name ends in B;
// searches match whole characters only. Every function gives NULL for a
// NULL operand it reads, unless said otherwise.

void str_len(ZMVar *a, ZMVar *r);
void str_blen(ZMVar *a, ZMVar *r);
// The 1-based character position of the occurrence-th match of the
// pattern, searching forward from character `start` or, for a negative
// start, backward from the character -start places from the end; 0 for
// none, -1 when the result is NULL (an empty operand under
// empty_str_as_null). Matches may overlap.
int64_t str_str_p(const char *text, uint32_t tlen, const char *pat, uint32_t plen, int64_t start,
                  int64_t occurrence);
// INSTR / POSITION; an occurrence outside 1..2147483646 raises 578.
void str_str_p2(ZMVar *a, ZMVar *r);
void str_str_p3(ZMVar *a, ZMVar *r);
void str_str_p4(ZMVar *a, ZMVar *r);
// The 1-based byte position of a match starting at a character boundary
// at or after character `start`; occurrences do not overlap; 0 for none.
int64_t strb_str_p(const char *text, uint32_t tlen, const char *pat, uint32_t plen, int64_t start,
                   int64_t occurrence);
void strb_str_p2(ZMVar *a, ZMVar *r);
void strb_str_p3(ZMVar *a, ZMVar *r);
void strb_str_p4(ZMVar *a, ZMVar *r);
// FIND_IN_SET(text, list): the 1-based number of the first list element
// equal to the text (ASCII case folded), 0 for none.
void find_in_set(ZMVar *a, ZMVar *r);
// SUBSTR worker: `count` characters from position `pos` of [b, e); the
// empty string when the range holds none, NULL for a negative count.
void str_substr(const char *b, const char *e, int64_t pos, int64_t count, ZMVar *r);
// SUBSTRB worker: count bytes from byte offset off.
void str_substrb(const char *text, uint32_t off, uint32_t count, ZMVar *r);
void str_substr2(ZMVar *a, ZMVar *r);
void str_substr3(ZMVar *a, ZMVar *r);
void str_substrb2(ZMVar *a, ZMVar *r);
void str_substrb3(ZMVar *a, ZMVar *r);
void str_left(ZMVar *a, ZMVar *r);    // HEADING
void str_right(ZMVar *a, ZMVar *r);   // TAILING
void str_leftb(ZMVar *a, ZMVar *r);
void str_rightb(ZMVar *a, ZMVar *r);
void char_ascii(ZMVar *a, ZMVar *r);
// CHR; a negative code raises 578.
void int_to_char(ZMVar *a, ZMVar *r);

// Set trim worker: the new start (left) or end (right) of the text after
// removing any run of the set's characters from that side.
uint32_t str_trim(const char *text, uint32_t len, const char *set, uint32_t setlen, bool left);
void str_trim(ZMVar *a, ZMVar *r);
void str_ltrim(ZMVar *a, ZMVar *r);
void str_rtrim(ZMVar *a, ZMVar *r);
void str_ltrim2(ZMVar *a, ZMVar *r);
void str_rtrim2(ZMVar *a, ZMVar *r);
// TRIM(text, character); more than one character raises 978.
void str_trim2(ZMVar *a, ZMVar *r);
void str_lpad2(ZMVar *a, ZMVar *r);
void str_rpad2(ZMVar *a, ZMVar *r);
void str_lpad3(ZMVar *a, ZMVar *r);
void str_rpad3(ZMVar *a, ZMVar *r);
// REPLACE matches ASCII letters without regard to case.
void str_replace(ZMVar *a, ZMVar *r);
void str_replace2(ZMVar *a, ZMVar *r);
void str_translate(ZMVar *a, ZMVar *r);
void str_reverse(ZMVar *a, ZMVar *r);
void str_upper(ZMVar *a, ZMVar *r);
void str_lower(ZMVar *a, ZMVar *r);
// SPACE; NULL raises 578, above 60000 gives NULL.
void str_space(ZMVar *a, ZMVar *r);
void str_replicate(ZMVar *a, ZMVar *r);
void str_stuff(ZMVar *a, ZMVar *r);

void vc2hex(ZMVar *a, ZMVar *r);
// UNHEX; NULL when a byte is not a hexadecimal digit.
void hex2char(ZMVar *a, ZMVar *r);
void str_to_md5(ZMVar *a, ZMVar *r);
void str_to_nstr(ZMVar *a, ZMVar *r);
// CONVERT(text, target[, source]); an unknown set name raises 860.
void char_convert01(ZMVar *a, ZMVar *r);
void char_convert02(ZMVar *a, ZMVar *r);
