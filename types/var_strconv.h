// Text conversion between character sets into a value cell: the third
// form of `strconv`, which needs the cell and so lives above the character
// set layer (text/charset.h holds the other two).
#pragma once

struct CharSet;
struct ZMVar;

// Converts `len` bytes (len <= 0: a NUL-terminated text) from `from` to
// `to` into `res`: up to 8 bytes inline, else in the cell's own buffer by
// the growth rule, sized len (same set) or len * to->max_bytes_per_char /
// from->min_bytes_per_char + 4 (different sets). The length becomes the
// bytes written; not-NULL is set and the other flags are kept.
void strconv(const CharSet *from, const CharSet *to, const char *text, int len, ZMVar *res);
