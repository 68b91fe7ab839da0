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

size_t skip_blanks(const std::string &t, size_t j) {
  while (j < t.size() && isspace((unsigned char)t[j])) ++j;
  return j;
}

// End of the value starting at k: a quoted literal, or a word up to a
// blank or ';'.
size_t value_end(const std::string &t, size_t k) {
  if (k < t.size() && (t[k] == '\'' || t[k] == '"')) return quoted_end(t, k);
  while (k < t.size() && !isspace((unsigned char)t[k]) && t[k] != ';') ++k;
  return k;
}

// Where the secret after the keyword at i starts, or npos: IDENTIFIED BY,
// PASSWORD = (USE ... PASSWORD = 'p'), ENCRYPTOR name BY (the key),
// ENCRYPTOR IS (a dump's password).
size_t secret_at(const std::string &t, size_t i) {
  if (word_at(t, i, "IDENTIFIED")) {
    size_t j = skip_blanks(t, i + 10);
    return word_at(t, j, "BY") ? skip_blanks(t, j + 2) : std::string::npos;
  }
  if (word_at(t, i, "PASSWORD")) {
    size_t j = skip_blanks(t, i + 8);
    return j < t.size() && t[j] == '=' ? skip_blanks(t, j + 1) : std::string::npos;
  }
  if (word_at(t, i, "ENCRYPTOR")) {
    size_t name = skip_blanks(t, i + 9);
    size_t j = skip_blanks(t, value_end(t, name));
    if (word_at(t, j, "BY")) return skip_blanks(t, j + 2);
    // A dump's password: BACKUP ... ENCRYPTOR IS 'p', RESTORE ... ENCRYPTOR IS 'p'.
    return word_at(t, name, "IS") ? skip_blanks(t, name + 2) : std::string::npos;
  }
  return std::string::npos;
}

}  // namespace

bool mask_passwords(std::string &t) {
  bool found = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i > 0 && word_char(t[i - 1])) continue;
    size_t j = secret_at(t, i);
    if (j == std::string::npos) continue;
    found = true;
    t.replace(j, value_end(t, j) - j, PASS_MASK);
    i = j + sizeof PASS_MASK - 2;
  }
  return found;
}
