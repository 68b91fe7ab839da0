// Exact fixed-point arithmetic behind NUMERIC: the 17-byte `Decimal` image
// and the plain routines on it (arithmetic, rounding, comparison, rescaling,
// conversions to and from text, integers and floating values, the rounded
// fast division and the square root).
//
// Image: byte 0 flags (bit 7 sign, bit 6 overflow mark, bits 0-5 scale),
// bytes 1-16 the unsigned 128-bit magnitude, least significant byte first;
// value = (-1)^sign * magnitude * 10^-scale. An image is passed with its
// byte length (2..17); absent bytes count as zero. Routines that produce an
// image always write all 17 bytes.
//
// The routines raise nothing: they return a status (DEC_OK, DEC_DIV_ZERO,
// DEC_RANGE, DEC_FORMAT) that the callers turn into errors 5, 73 and 71.
// They keep no state and work on caller-owned images and stack buffers, so
// any number of threads may call them; only the fast division and the
// square root allocate, from the current memory context.
//
// Files: ldigit.cpp (word arithmetic), decimal_tab.cpp (power tables),
// decimal_arith.cpp, decimal_round.cpp, decimal_text.cpp (text both ways),
// decimal_num.cpp (integers, booleans, floating values), decimal_fast.cpp;
// decimal_int.h holds their internal helpers.
#pragma once

#include <cstdint>

struct Decimal {
  uint8_t flags;
  uint8_t mag[16];
};
static_assert(sizeof(Decimal) == 17);

inline constexpr int DEC_LEN = 17;
inline constexpr uint8_t DEC_SIGN = 0x80;
inline constexpr uint8_t DEC_OVERFLOW = 0x40;
inline constexpr uint8_t DEC_SCALE_MASK = 0x3F;
inline constexpr int DEC_MAX_PREC = 38;

// Status codes.
inline constexpr int DEC_OK = 0;
inline constexpr int DEC_DIV_ZERO = 1;
inline constexpr int DEC_RANGE = 2;
inline constexpr int DEC_FORMAT = 4;

// Precision and scale travel as one word: precision << 16 | scale; -1 is
// unconstrained, a scale half of 0xffff keeps the value's scale.
inline constexpr int32_t DEC_UNCONSTRAINED = -1;
inline constexpr int32_t dec_word(int prec, int scale) { return prec << 16 | scale; }

// Text buffers for numeric2str must hold this many bytes.
inline constexpr int DEC_TEXT_MAX = 64;

// --- Arithmetic -------------------------------------------------------------

int numeric_add(const void *a, int la, const void *b, int lb, Decimal *out);
int numeric_sub(const void *a, int la, const void *b, int lb, Decimal *out);
int numeric_mul(const void *a, int la, const void *b, int lb, Decimal *out);
int numeric_mul_int32(const void *a, int la, int32_t n, Decimal *out);
int numeric_mul_int64(const void *a, int la, int64_t n, Decimal *out);
int numeric_div(const void *a, int la, const void *b, int lb, Decimal *out);
int numeric_mod(const void *a, int la, const void *b, int lb, Decimal *out);

// To `digits` after the point, keeping the scale; may be called in place.
int numeric_trunc(const void *a, int la, int digits, Decimal *out);
int numeric_round(const void *a, int la, int digits, Decimal *out);
int numeric_ceil(const void *a, int la, int digits, Decimal *out);
int numeric_floor(const void *a, int la, int digits, Decimal *out);

int numeric_adj_scale(const void *a, int la, int32_t word, Decimal *out);
int check_numeric(const void *a, int la, int32_t word);
// -1, 0, 1; a null image is greater than any value. Also the sort compare.
int numeric_cmp(const void *a, int la, const void *b, int lb);
bool numeric_is_integer(const void *a, int la);

// --- Conversions ------------------------------------------------------------

int str2numeric(const char *text, int len, Decimal *out, int32_t word);
// Canonical text, NUL-terminated, into DEC_TEXT_MAX bytes; returns its length.
int numeric2str(const void *a, int la, char *buf);

int32_t numeric2i1(const void *a, int la, int *status);
int32_t numeric2i2(const void *a, int la, int *status);
int32_t numeric2i4(const void *a, int la, int *status);
int64_t numeric2i8(const void *a, int la, int *status);
// 0, 1 or -1; 2 when the truncated value is none of them.
int numeric2bool(const void *a, int la, int *status);

int i12numeric(int8_t v, Decimal *out, int32_t word);
int i22numeric(int16_t v, Decimal *out, int32_t word);
int i42numeric(int32_t v, Decimal *out, int32_t word);
int i82numeric(int64_t v, Decimal *out, int32_t word);
int r42numeric(float v, Decimal *out, int32_t word);
int r82numeric(double v, Decimal *out, int32_t word);
float numeric2r4(const void *a, int la);
double numeric2r8(const void *a, int la);

// --- Fast division and square root -------------------------------------------

// a / b rounded to `r` digits after the point; both read as 17-byte images.
// At most 38 significant digits are kept (further fraction digits are cut);
// more than 38 integer digits give DEC_RANGE, a zero divisor of a non-zero
// dividend DEC_DIV_ZERO.
int numeric_div_fast(const void *a, const void *b, Decimal *out, int r);
// Square root at 20 places (scale 28, fewer when the integer digits leave
// less room in 38); the operand is not negative.
int numeric_sqrt(const void *a, int la, Decimal *out);

// --- Helpers for cells --------------------------------------------------------

// Bytes a cell keeps of an image: up to its highest non-zero magnitude byte,
// at least 2.
int decimal_cell_len(const Decimal *d);
