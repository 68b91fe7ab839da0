// Constant tables of the decimal routines (decimal.h, ldigit.h), read-only
// and shared by every thread.
#pragma once

#include <cstdint>

using dec_u128 = unsigned __int128;

// 10^0 .. 10^38.
extern const dec_u128 e10n[39];
// Entry k: 5 * 10^(k-1), half of 10^k (the rounding threshold); entry 0 is 0.
extern const dec_u128 e5n[39];
// 10^0 .. 10^9.
extern const uint32_t e10ui[10];
// Entry k: decimal digits of the largest k-byte magnitude, 2^(8k) - 1.
extern const uint8_t byte_num_prec_tab[17];
// Rounding step inside a base-10000 digit, by (scale mod 4).
extern const int round_powers[4];
// Entry k: the largest magnitude that may be multiplied by 10^k in 128 bits.
extern const dec_u128 e10n_mul_limit[39];
