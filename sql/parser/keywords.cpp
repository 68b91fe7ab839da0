// The keyword table (rows in keywords.def), its start-up call and the
// lexer's look-up: an open-addressing hash over the upper-case names, built
// at compile time, so every word costs one hash and usually one compare
// instead of ten folding compares of a binary search.
#include "sql/parser/keywords.h"

#include <cstring>

#include "sql/parser/gram.h"

const ScanKeyword ScanKeywords[SCAN_KEYWORD_NUM] = {
#define KW(name, token, reserved) {name, token, reserved},
#include "sql/parser/keywords.def"
#undef KW
};

int32_t keyword_num = 0;

void init_lexer_keyword() { keyword_num = SCAN_KEYWORD_NUM; }

namespace {

constexpr const char *kNames[] = {
#define KW(name, token, reserved) name,
#include "sql/parser/keywords.def"
#undef KW
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == SCAN_KEYWORD_NUM);

constexpr int kLongest = 32;    // longer words are never keywords
constexpr uint32_t kSlots = 2048;  // a power of two, under 1/3 full

constexpr int name_len(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

constexpr uint32_t mix(uint32_t h, unsigned char c) { return (h ^ c) * 16777619u; }

struct HashTab {
  int16_t slot[kSlots];  // row index, -1 empty
  uint8_t len[SCAN_KEYWORD_NUM];
};

constexpr HashTab build_hash() {
  HashTab t{};
  for (int16_t &s : t.slot) s = -1;
  for (int i = 0; i < SCAN_KEYWORD_NUM; ++i) {
    int n = name_len(kNames[i]);
    if (n > kLongest) throw "keyword longer than kLongest";
    t.len[i] = (uint8_t)n;
    uint32_t h = 2166136261u;
    for (int k = 0; k < n; ++k) h = mix(h, (unsigned char)kNames[i][k]);
    uint32_t at = h & (kSlots - 1);
    while (t.slot[at] >= 0) at = (at + 1) & (kSlots - 1);
    t.slot[at] = (int16_t)i;
  }
  return t;
}

constexpr HashTab kHash = build_hash();

}  // namespace

const ScanKeyword *scan_keyword_find(const char *upper, int len) {
  if (len <= 0 || len > kLongest) return nullptr;
  uint32_t h = 2166136261u;
  for (int k = 0; k < len; ++k) h = mix(h, (unsigned char)upper[k]);
  for (uint32_t at = h & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
    int i = kHash.slot[at];
    if (i < 0) return nullptr;
    if (kHash.len[i] == len && memcmp(ScanKeywords[i].name, upper, (size_t)len) == 0)
      return &ScanKeywords[i];
  }
}

const ScanKeyword *scan_keyword_lookup(const char *word) {
  char buf[kLongest];
  int n = 0;
  for (; word[n]; ++n) {
    if (n == kLongest) return nullptr;
    char c = word[n];
    buf[n] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
  }
  return scan_keyword_find(buf, n);
}
