// The base-10000 working form of the rounded fast division (decimal.h,
// numeric_div_fast): four decimal digits per 16-bit digit.
//
// Digit buffers come from the calling thread's current memory context and
// belong to the NumericVar; free_var gives them back. Allocation failure
// raises error 64 (it never returns null).
#pragma once

#include <cstdint>

inline constexpr int NUMERIC_NBASE = 10000;
inline constexpr int NUMERIC_POS = 0;
inline constexpr int NUMERIC_NEG = 0x4000;

struct NumericVar {
  int ndigits;       // base-10000 digits
  int weight;        // exponent of the first digit; 0 = the units group
  int sign;          // NUMERIC_POS or NUMERIC_NEG
  int dscale;        // decimal digits after the point to display
  int16_t *buf;      // the allocation: a spare leading digit, then the digits
  int16_t *digits;   // first digit
};

// Room for n digits (one spare zero digit in front), releasing a buffer
// the variable already owns.
void alloc_var(NumericVar *var, int ndigits);
void free_var(NumericVar *var);
// Reads decimal text at cp (optional sign, digits with an optional point,
// optional exponent) into dest; str is the whole text. Returns the position
// after what was read.
const char *set_var_from_str(const char *str, const char *cp, NumericVar *dest);
