// Base64 text of byte strings (the standard alphabet, "=" padding, no line
// breaks): the text form of binary values, row identifiers and large-object
// locators.
//
// Encoding gives 4 characters per started group of 3 bytes. Decoding skips
// every character outside the alphabet, stops at a NUL, at the n-th
// character or at the first "=", and keeps the complete bytes; a "=" that
// follows 0 or 1 characters of its group is malformed padding, which gives
// an empty result (0, or null from the allocating form).
//
// The allocating forms take their area from the current memory context and
// raise the out-of-memory error; the others write into the caller's area
// and raise nothing. All are reentrant.
#pragma once

#include <cstddef>

extern const char base64_table[65];

// Writes the text and a NUL into out, which holds 4 * ceil(n / 3) + 1
// characters; returns the text length.
size_t base64_encode(const void *bytes, size_t n, char *out);
// The text in a new area of the current context; its length through len
// when that is not null.
char *base64_encode(const void *bytes, size_t n, size_t *len = nullptr);

// Writes the decoded bytes into out, which holds 3 * n / 4 bytes at least;
// returns their number, 0 for malformed padding.
size_t base64_decode(const char *text, size_t n, void *out);
// The bytes in a new area of the current context, or null for malformed
// padding (len then untouched); their number through len when that is not
// null.
void *base64_decode(const char *text, size_t n, size_t *len = nullptr);
