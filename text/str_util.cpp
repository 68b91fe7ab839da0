// Byte-string helpers over NUL-terminated strings and raw byte areas,
// independent of character sets: copying with and without limits,
// concatenation, searching, filling and in-place replacement, plus the
// default allocator pair behind zm_str_malloc / zm_str_free.
// strnlen is the C library's.
#include "text/str_util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Works on bytes up to a NUL or a given count; the caller owns every buffer and must size it,
// since no routine can check its capacity. The copying routines return the place where the copy
// stopped, so a further piece can be appended from there without rescanning. Whether that place
// holds a NUL differs between the bounded copies.
char *strmov(char *dst, const char *src) {
  while ((*dst = *src++) != '\0') dst++;
  return dst;
}

// A source of n or more bytes leaves dst unterminated: "abcd" with n = 3 stores "abc" and returns
// dst + 3.
char *strnmov(char *dst, const char *src, size_t n) {
  while (n-- > 0) {
    if ((*dst = *src++) == '\0') return dst;
    dst++;
  }
  return dst;
}

// The NUL comes on top of the n bytes, so dst needs n + 1.
char *strmake(char *dst, const char *src, size_t n) {
  while (n-- > 0 && *src != '\0') *dst++ = *src++;
  *dst = '\0';
  return dst;
}

char *strxmov(char *dst, ...) {
  va_list ap;
  va_start(ap, dst);
  for (const char *s; (s = va_arg(ap, const char *)) != nullptr;)
    while (*s != '\0') *dst++ = *s++;
  va_end(ap);
  *dst = '\0';
  return dst;
}

// The list must end with a null const char pointer. The NUL is written only when room remains: n =
// 4 with "ab", "cd" fills all four bytes and leaves none.
char *strxnmov(char *dst, size_t n, ...) {
  char *const end = dst + n;
  va_list ap;
  va_start(ap, n);
  for (const char *s; (s = va_arg(ap, const char *)) != nullptr;) {
    for (; *s != '\0'; s++) {
      if (dst == end) goto full;
      *dst++ = *s;
    }
  }
  if (dst < end) *dst = '\0';
full:
  va_end(ap);
  return dst;
}

char *strend(const char *s) {
  while (*s != '\0') s++;
  return (char *)s;
}

char *strcend(const char *s, char c) {
  while (*s != c && *s != '\0') s++;
  return (char *)s;
}

char *strcont(const char *s, const char *set) {
  for (; *s != '\0'; s++)
    for (const char *p = set; *p != '\0'; p++)
      if (*p == *s) return (char *)s;
  return nullptr;
}

char *strfill(char *dst, size_t n, char c) {
  memset(dst, c, n);
  dst[n] = '\0';
  return dst + n;
}

void strappend(char *s, size_t n, char c) {
  size_t len = strnlen(s, n);
  memset(s + len, c, n - len);
  s[n] = '\0';
}

int is_prefix(const char *s, const char *prefix) {
  while (*prefix != '\0')
    if (*s++ != *prefix++) return 0;
  return 1;
}

int strinstr(const char *s, const char *t) {
  if (*t == '\0') return 0;
  for (const char *p = s; *p != '\0'; p++) {
    const char *a = p, *b = t;
    while (*b != '\0' && *a == *b) a++, b++;
    if (*b == '\0') return (int)(p - s) + 1;
  }
  return 0;
}

// Searches the first n bytes (never past the terminator) for the last
// occurrence of t; the match is found by its last byte and compared
// backwards.
int r_strinstr(const char *s, int n, const char *t) {
  size_t tlen = strlen(t);
  if (n <= 0 || tlen == 0) return 0;
  size_t len = strnlen(s, (size_t)n);
  if (tlen > len) return 0;
  // last is one past the candidate's final byte. For "abcab" and "ab", last = 5 matches at once
  // and gives the 1-based position 4.
  for (size_t last = len; last >= tlen; last--) {
    if (s[last - 1] != t[tlen - 1]) continue;
    size_t k = tlen;
    while (k > 0 && s[last - tlen + k - 1] == t[k - 1]) k--;
    if (k == 0) return (int)(last - tlen) + 1;
  }
  return 0;
}

// Copies whole blocks, so n = 513 moves 1024 bytes and both areas must extend that far.
void bmove512(void *dst, const void *src, size_t n) {
  char *d = (char *)dst;
  const char *s = (const char *)src;
  for (size_t done = 0; done < n; done += 512) memcpy(d + done, s + done, 512);
}

// Takes end pointers and copies downwards, so an overlapping destination above the source stays
// correct.
void bmove_upp(char *dst_end, const char *src_end, size_t n) {
  while (n-- > 0) *--dst_end = *--src_end;
}

void bchange(char *area, size_t old_len, const char *src, size_t new_len, size_t total) {
  // The tail moves first, because a longer replacement would overwrite its start. total counts the
  // bytes before the change and must be at least old_len.
  memmove(area + new_len, area + old_len, total - old_len);
  memcpy(area, src, new_len);
}

void *zm_str_malloc_default(size_t size) {
  void *p = malloc(size);
  if (p == nullptr) exit(1);
  return p;
}

void zm_str_free_default(void *p) { free(p); }

void *(*zm_str_malloc)(size_t) = zm_str_malloc_default;
void (*zm_str_free)(void *) = zm_str_free_default;
