// Constant tables of the decimal routines (decimal_tab.h), computed at
// compile time.
#include "types/decimal_tab.h"

#include <array>

namespace {

// The final p *= 10 forms 10^39, past 128 bits; being unsigned it wraps, so the table still
// evaluates at compile time, and that value is never stored.
constexpr std::array<dec_u128, 39> make_e10n() {
  std::array<dec_u128, 39> t{};
  dec_u128 p = 1;
  for (int i = 0; i < 39; ++i, p *= 10) t[i] = p;
  return t;
}
constexpr std::array<dec_u128, 39> tab10 = make_e10n();

constexpr std::array<dec_u128, 39> make_e5n() {
  std::array<dec_u128, 39> t{};
  for (int i = 1; i < 39; ++i) t[i] = 5 * tab10[i - 1];
  return t;
}

// Truncating division makes each entry the last multiplier that fits: 2^128 - 1 is about 3.4 *
// 10^38, so entry 38 is 3.
constexpr std::array<dec_u128, 39> make_limits() {
  std::array<dec_u128, 39> t{};
  for (int i = 0; i < 39; ++i) t[i] = ~(dec_u128)0 / tab10[i];
  return t;
}

constexpr std::array<dec_u128, 39> tab5 = make_e5n();
constexpr std::array<dec_u128, 39> tablim = make_limits();

}  // namespace

// Spells out exactly 39 elements, since a plain array cannot be initialised from a std::array; a
// shorter list would leave zeros at the end unnoticed.
#define COPY39(src) \
  src[0], src[1], src[2], src[3], src[4], src[5], src[6], src[7], src[8], src[9], src[10], \
  src[11], src[12], src[13], src[14], src[15], src[16], src[17], src[18], src[19], \
  src[20], src[21], src[22], src[23], src[24], src[25], src[26], src[27], src[28], \
  src[29], src[30], src[31], src[32], src[33], src[34], src[35], src[36], src[37], src[38]

const dec_u128 e10n[39] = {COPY39(tab10)};
const dec_u128 e5n[39] = {COPY39(tab5)};
const dec_u128 e10n_mul_limit[39] = {COPY39(tablim)};

const uint32_t e10ui[10] = {1,      10,      100,      1000,      10000,
                            100000, 1000000, 10000000, 100000000, 1000000000};

// Two bytes reach 65535, hence 5.
const uint8_t byte_num_prec_tab[17] = {0,  3,  5,  8,  10, 13, 15, 17, 20,
                                       22, 25, 27, 29, 32, 34, 37, 39};

// With scale 1, one of four digits is kept, so the step is 1000.
const int round_powers[4] = {0, 1000, 100, 10};
