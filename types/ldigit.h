// Word arithmetic on unsigned multi-word numbers behind the decimal
// routines (decimal.h): 32-bit words, least significant word first, 64-bit
// intermediate products. No allocation, no state; any thread may call.
//
// Buffer sizes are part of each contract: products and dividends are eight
// words, divisors and remainders four.
#pragma once

#include <cstdint>

// prod (8 words, zero on entry) = a (4 words) * b (4 words).
void ldigit_mul(const uint32_t *a, const uint32_t *b, uint32_t *prod);
// quot (8 words) and rem (4 words, may be null), both zero on entry, of
// dividend (8 words) / divisor (4 words). A zero dividend leaves them
// untouched. Returns 2 for a zero divisor, else 0.
int ldigit_div(const uint32_t *dividend, const uint32_t *divisor, uint32_t *quot,
               uint32_t *rem);
// Divides the n-word number in place by d (not zero); returns the remainder.
uint32_t ldigit_div_ui0(uint32_t *num, int n, uint32_t d);
// 1, 0 or -1 comparing the n-word numbers from the top word.
int ldigit_cmp(const uint32_t *a, const uint32_t *b, int n);
// Multiplies the n-word number in place by 10^k (k > 0; what does not fit
// in n words is lost: callers that must see overflow pass wider buffers and
// test the upper words) or divides it by 10^-k (k < 0), truncating.
void ldigit_shift10(uint32_t *num, int n, int k);
