// Text readers of the integer types (str2i1 .. str2i8): decimal text with
// optional sign, fraction and exponent to an integer of the given width,
// the fraction dropped. They report by status and raise nothing:
//   0 done, 2 out of range (more than 38 digits, integer digits outside
//   -37..38, or beyond the width), 4 not an integer text.
// Used by the casts from CHAR to the integer types.
#pragma once

#include <cstdint>

int32_t str2i1(const char *text, int len, int *status);
int32_t str2i2(const char *text, int len, int *status);
int32_t str2i4(const char *text, int len, int *status);
int64_t str2i8(const char *text, int len, int *status);
