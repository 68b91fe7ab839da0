// The format recogniser: splits a date/time format into codes and literal
// runs (next_tfmt), and the default format (def_time_format).
//
// A code is the longest code word that prefixes the format, compared
// without regard to case; only 7-bit letters and digits can start one, so
// every other byte (punctuation, blanks, multi-byte text) is literal.
#include "base/setup.h"
#include "types/dt_core.h"

namespace {

inline char up(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

inline bool is_alnum7(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct CodeWord {
  const char *word;
  uint8_t len;
  uint8_t code;
};

// Longest first within each initial, so the first prefix match wins.
constexpr CodeWord A_WORDS[] = {{"AD", 2, TF_AD}, {"AM", 2, TF_AM}};
constexpr CodeWord B_WORDS[] = {{"BC", 2, TF_BC}};
constexpr CodeWord D_WORDS[] = {{"DAY", 3, TF_DAY}, {"DDD", 3, TF_DDD}, {"DD", 2, TF_DD},
                                {"DY", 2, TF_DY},   {"D", 1, TF_D}};
constexpr CodeWord H_WORDS[] = {{"HH24", 4, TF_HH24}, {"HH", 2, TF_HH}};
constexpr CodeWord J_WORDS[] = {{"J", 1, TF_J}};
constexpr CodeWord M_WORDS[] = {{"MONTH", 5, TF_MONTH}, {"MON", 3, TF_MON}, {"MI", 2, TF_MI},
                                {"MM", 2, TF_MM}};
constexpr CodeWord P_WORDS[] = {{"PM", 2, TF_PM}};

template <size_t N>
int match(const CodeWord (&words)[N], const char *p, int *len) {
  for (const CodeWord &w : words) {
    int i = 0;
    while (i < w.len && up(p[i]) == w.word[i]) ++i;
    if (i == w.len) {
      *len = w.len;
      return w.code;
    }
  }
  return TF_END;
}

// A run of one letter: SS..SSSSSSSS (codes 17..23) or YY..YYYY (24..26).
int match_run(const char *p, char letter, int min, int max, int first_code, int *len) {
  int n = 0;
  while (n < max && up(p[n]) == letter) ++n;
  if (n < min) return TF_END;
  *len = n;
  return first_code + n - min;
}

int match_code(const char *p, int *len) {
  switch (up(*p)) {
    case 'A': return match(A_WORDS, p, len);
    case 'B': return match(B_WORDS, p, len);
    case 'D': return match(D_WORDS, p, len);
    case 'H': return match(H_WORDS, p, len);
    case 'J': return match(J_WORDS, p, len);
    case 'M': return match(M_WORDS, p, len);
    case 'P': return match(P_WORDS, p, len);
    case 'S': return match_run(p, 'S', 2, 8, TF_SS, len);
    case 'Y': return match_run(p, 'Y', 2, 4, TF_YY, len);
    default: return TF_END;
  }
}

}  // namespace

int next_tfmt(const char *&fmt, char *token) {
  const char *p = fmt;
  if (*p == '\0') return TF_END;
  if (is_alnum7((unsigned char)*p)) {
    int len = 0;
    int code = match_code(p, &len);
    if (code != TF_END) fmt = p + len;
    return code;
  }
  // Copied while scanning: runs are mostly one or two bytes.
  const char *q = p;
  int n = 0;
  for (; *q != '\0' && !is_alnum7((unsigned char)*q); ++q, ++n)
    if (n < 31) token[n] = *q;
  fmt = q;
  if (n > 31) return TF_END;
  token[n] = '\0';
  return TF_LITERAL;
}

const char *def_time_format() {
  const char *f = def_timefmt.load(std::memory_order_acquire);
  return f ? f : "YYYY-MM-DD HH24:MI:SS";
}
