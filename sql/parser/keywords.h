// The SQL keyword table `ScanKeywords`: 571 rows sorted in ascending byte
// order of their upper-case names, each with the grammar token it returns
// and whether it is reserved. The lexer finds words in it through a hash
// built at compile time; the virtual table SYS_KEYWORDS lists its first
// `keyword_num` rows in table order with IS_RESERVED = (category & 0xF) != 0.
//
// The table is constant; keyword_num is set once at start-up
// (init_lexer_keyword) and read without locks afterwards.
#pragma once

#include <cstdint>

struct ScanKeyword {
  const char *name;
  int32_t token;
  int32_t category;  // 1 reserved, 0 not; only the low 4 bits are read
};

inline constexpr int SCAN_KEYWORD_NUM = 571;

extern const ScanKeyword ScanKeywords[SCAN_KEYWORD_NUM];
extern int32_t keyword_num;

// Start-up: makes the table's rows visible to SYS_KEYWORDS.
void init_lexer_keyword();

// The row of a word, compared with "a".."z" folded to upper case; null when
// the word is no keyword.
const ScanKeyword *scan_keyword_lookup(const char *word);
// The row of `len` bytes already in upper case (the lexer's words); null
// when they are no keyword.
const ScanKeyword *scan_keyword_find(const char *upper, int len);
