// astricmp: comparison of NUL-terminated names that ignores the case of
// ASCII letters, for setting names, error names, console-message keys,
// keywords and type names. Bytes above 0x7F compare as signed chars.
//
// In the base library (base/README.md) because the error table and the
// console messages look names up with it. Declared in setup.h, beside the
// settings it was first written for.
#include "base/setup.h"

static inline char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

int astricmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    signed char ca = (signed char)upper_ascii(*a);
    signed char cb = (signed char)upper_ascii(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}
