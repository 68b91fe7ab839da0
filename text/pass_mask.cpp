// Password masking of statement texts (pass_mask.h).
#include "text/pass_mask.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace {

bool word_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

bool word_at(const std::string &t, size_t i, const char *w) {
  size_t n = strlen(w);
  if (t.size() < i + n || strncasecmp(t.c_str() + i, w, n) != 0) return false;
  bool left = i == 0 || !word_char(t[i - 1]);
  bool right = i + n == t.size() || !word_char(t[i + n]);
  return left && right;
}

// End of the quoted literal starting at k (past its closing quote); a
// doubled quote stays inside, so no piece of the password is left behind.
size_t quoted_end(const std::string &t, size_t k) {
  char q = t[k++];
  while (k < t.size()) {
    if (t[k] != q) {
      ++k;
      continue;
    }
    if (k + 1 < t.size() && t[k + 1] == q) {
      k += 2;
      continue;
    }
    return k + 1;
  }
  return k;
}

}  // namespace

bool mask_passwords(std::string &t) {
  bool found = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!word_at(t, i, "IDENTIFIED")) continue;
    size_t j = i + 10;
    while (j < t.size() && isspace((unsigned char)t[j])) ++j;
    if (!word_at(t, j, "BY")) continue;
    found = true;
    j += 2;
    while (j < t.size() && isspace((unsigned char)t[j])) ++j;
    size_t k = j;
    if (k < t.size() && (t[k] == '\'' || t[k] == '"'))
      k = quoted_end(t, k);
    else
      while (k < t.size() && !isspace((unsigned char)t[k]) && t[k] != ';') ++k;
    t.replace(j, k - j, PASS_MASK);
    i = j + sizeof PASS_MASK - 2;
  }
  return found;
}
