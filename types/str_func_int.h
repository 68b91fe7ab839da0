// Internal to the string functions (str_len.cpp ... str_charset.cpp): the
// session character set, character steps, integer operands and the
// building of a text result in the result cell.
//
// Character steps: at a byte, the set's `ismbchar` gives the length of a
// valid multi-byte character; anything else (an invalid byte, or a
// single-byte set, which has no `ismbchar`) is one character of one byte.
// Every search and every cut in these files moves by such steps, so no
// match or cut starts or ends inside a multi-byte character (GBK and Big5
// trail bytes take the values of ASCII letters).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/thd.h"
#include "text/charset.h"
#include "types/zm_var.h"

// The character set of every text in a cell: the session's database set,
// utf8_general_ci when the thread has none.
inline const CharSet *sf_cs() {
  Thd *t = curr_thd;
  return t && t->db_cs ? t->db_cs : &zm_charset_utf8_general_ci;
}

inline bool sf_multibyte(const CharSet *cs) { return cs->charset_handler->ismbchar != nullptr; }

// Bytes of the character at p (p < e).
inline uint32_t sf_step(const CharSet *cs, const char *p, const char *e) {
  auto mb = cs->charset_handler->ismbchar;
  // No registered multi-byte set uses a byte below 0x80 as a lead byte.
  if (!mb || (uint8_t)*p < 0x80) return 1;
  uint32_t n = mb(cs, p, e);
  return n && n <= (uint32_t)(e - p) ? n : 1;
}

// Characters in [b, e).
inline size_t sf_numchars(const CharSet *cs, const char *b, const char *e) {
  if (!sf_multibyte(cs)) return (size_t)(e - b);
  size_t k = 0;
  for (const char *p = b; p < e; ++k) p += sf_step(cs, p, e);
  return k;
}

// Byte offset of character n (from 0) of [b, e); the byte length when the
// text has n characters or fewer.
inline size_t sf_charpos(const CharSet *cs, const char *b, const char *e, size_t n) {
  size_t len = (size_t)(e - b);
  if (!sf_multibyte(cs)) return n < len ? n : len;
  const char *p = b;
  for (; n && p < e; --n) p += sf_step(cs, p, e);
  return (size_t)(p - b);
}

// An INTEGER operand (any integer width is accepted).
inline int64_t sf_int(const ZMVar *v) {
  switch (var_len(v)) {
    case 1: return var_get<int8_t>(v);
    case 2: return var_get<int16_t>(v);
    case 8: return var_get<int64_t>(v);
    default: return var_get<int32_t>(v);
  }
}

inline void sf_set_int(ZMVar *r, int64_t x) { var_set_scalar<int32_t>(r, (int32_t)x); }

// A text result built in place: room for n bytes and the two zero bytes
// that follow text, checked against the cell's 28-bit length (error 963).
inline char *sf_reserve(ZMVar *r, uint64_t n) {
  var_check_len(n + 2);
  return var_reserve(r, (uint32_t)n + 2);
}

// Ends a result of n bytes written at sf_reserve's buffer. Up to 6 bytes
// move into the data word, as SetStr keeps them.
inline void sf_done(ZMVar *r, uint32_t n) {
  char *b = r->buf;
  b[n] = 0;
  b[n + 1] = 0;
  if (n <= 6) {
    uint32_t keep = r->len & (VF_REF | VF_OBJECT);
    r->data.u64 = 0;
    memcpy(r->data.b, b, n);
    r->len = keep | VF_NOT_NULL | n;
    return;
  }
  var_set_buf_len(r, n);
}

inline void sf_set_empty(ZMVar *r) { SetStr(r, "", 0); }

// ASCII letters a..z to upper case; other bytes as they are.
inline uint8_t sf_ascii_up(uint8_t c) { return c >= 'a' && c <= 'z' ? (uint8_t)(c - 32) : c; }
