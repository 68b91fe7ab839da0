// The keyword table (rows in keywords.def), its start-up call and the
// binary search of the lexer (astricmp: the runtime's ASCII-folding
// comparison, setup.h).
#include "sql/parser/keywords.h"

#include "runtime/setup.h"
#include "sql/parser/gram.h"

const ScanKeyword ScanKeywords[SCAN_KEYWORD_NUM] = {
#define KW(name, token, reserved) {name, token, reserved},
#include "sql/parser/keywords.def"
#undef KW
};

int32_t keyword_num = 0;

void init_lexer_keyword() { keyword_num = SCAN_KEYWORD_NUM; }

const ScanKeyword *scan_keyword_lookup(const char *word) {
  int lo = 0;
  int hi = SCAN_KEYWORD_NUM - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int d = astricmp(word, ScanKeywords[mid].name);
    if (d == 0) return &ScanKeywords[mid];
    if (d < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}
