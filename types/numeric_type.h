// The NUMERIC family (type id 7): a `Decimal` image (decimal.h) in a value
// cell, cut after its highest non-zero magnitude byte (2..17 bytes; up to 8
// inline in the data word, longer in the cell's own buffer).
//
// Shapes as in int_type.h: operators and functions (args, res), converters
// (src, word, res), aggregates over caller-owned zero-filled states, the
// sort compare `numeric_cmp` (decimal.h) and client output. The routines
// touch only their cells and states and may run on any number of threads.
#pragma once

#include <cstdint>

struct ZMVar;
struct Decimal;

// Stores an image in a result cell (not NULL), growing its own buffer as
// SetData does.
void var_set_decimal(ZMVar *r, const Decimal *d);
// Raises the error of a decimal status at level 3: 1 -> 5, 2 -> 73, 4 -> 71;
// 0 returns.
void numeric_raise(int status);

// ---- Operators, functions, output and casts out of NUMERIC ----------------
// Files: numeric_ops.cpp (arithmetic, unary +/-, comparisons, BETWEEN),
// numeric_funcs.cpp (ABS, SIGN, ROUND, TRUNC, CEIL, FLOOR, BITAND,
// TO_NUMBER; MOD is the % routine), numeric_out.cpp (client output,
// cross-type compares), numeric_cast.cpp (casts to the integers, floating
// types and BOOLEAN), numeric_aggr.cpp (aggregates). The descriptor is made
// in type_makers.cpp.
//
// A NULL operand gives NULL; comparisons and BETWEEN give unknown instead.
// Errors (level 3): 5 zero divisor, 73 a result beyond 128 bits or beyond
// the target's range, 71 a value that is no BOOLEAN.

struct DBC;

// Arithmetic: the scale rules of the decimal routines; the declared
// precision of the result is not checked here.
void numeric_add_n(ZMVar *a, ZMVar *r);
void numeric_sub_n(ZMVar *a, ZMVar *r);
void numeric_mul_n(ZMVar *a, ZMVar *r);
void numeric_div_n(ZMVar *a, ZMVar *r);
// The operator % and MOD: the sign is the exclusive or of the signs.
void numeric_mod_n(ZMVar *a, ZMVar *r);
void numeric_sadd(ZMVar *a, ZMVar *r);
// Negating zero gives a negative zero, which prints and compares as zero.
void numeric_ssub(ZMVar *a, ZMVar *r);

// Comparisons by value (1.50 = 1.5).
void numeric_e_cmp_n(ZMVar *a, ZMVar *r);
void numeric_ne_cmp_n(ZMVar *a, ZMVar *r);
void numeric_g_cmp_n(ZMVar *a, ZMVar *r);
void numeric_l_cmp_n(ZMVar *a, ZMVar *r);
void numeric_ge_cmp_n(ZMVar *a, ZMVar *r);
void numeric_le_cmp_n(ZMVar *a, ZMVar *r);
// BETWEENab(value, low, high): a = low bound inclusive, b = high inclusive;
// the high bound is not compared when the low one already fails.
void num_between00(ZMVar *a, ZMVar *r);
void num_between01(ZMVar *a, ZMVar *r);
void num_between10(ZMVar *a, ZMVar *r);
void num_between11(ZMVar *a, ZMVar *r);

void numeric_abs(ZMVar *a, ZMVar *r);
// INTEGER -1, 0 or 1; a negative zero is 0.
void numeric_sign(ZMVar *a, ZMVar *r);
// Rounding keeps the operand's scale (ROUND(2.5) is 3.0); ROUND halves
// away from zero. numeri_round1 takes the digit count as an INTEGER.
void numeri_round(ZMVar *a, ZMVar *r);
void numeri_round1(ZMVar *a, ZMVar *r);
void numeri_trunc(ZMVar *a, ZMVar *r);
void numeric_floor(ZMVar *a, ZMVar *r);
void numeric_ceiling(ZMVar *a, ZMVar *r);
// BITAND/BIT_AND(NUMERIC, BIGINT) -> BIGINT: the NUMERIC without its
// fraction (error 73 beyond the BIGINT range), two's complement.
void bit_and_num(ZMVar *a, ZMVar *r);
// TO_NUMBER(NUMERIC): the generic cell copy.
void num_to_number(ZMVar *a, ZMVar *r);

// Client output: always the canonical text (4-byte big-endian length, then
// the text); NULL is the length 0 alone.
int numeric_output(ZMVar *v, DBC *sess);

// Range compares of other types' range tables: a NUMERIC image against a
// signed integer of width 1, 2, 4 or 8, or a FLOAT (width 4) or DOUBLE
// (width 8) taken with 6 or 9 digits after the point; -1, 0, 1 ordered as
// numeric_cmp (a null pointer is NULL, which sorts last).
int w_numeric_cmp_int_op(const void *a, int la, const void *b, int lb);
int w_int_cmp_numeric_op(const void *a, int la, const void *b, int lb);
int w_numeric_cmp_r_op(const void *a, int la, const void *b, int lb);
int w_r_cmp_numeric_op(const void *a, int la, const void *b, int lb);

// Casts out of NUMERIC (the precision word is not used): the integers drop
// the fraction (error 73 outside the range); BOOLEAN takes -1, 0 or 1 after
// truncation (error 71 otherwise).
void num_to_i1(ZMVar *s, int32_t prec, ZMVar *r);
void num_to_i2(ZMVar *s, int32_t prec, ZMVar *r);
void num_to_i4(ZMVar *s, int32_t prec, ZMVar *r);
void num_to_i8(ZMVar *s, int32_t prec, ZMVar *r);
void num_to_r4(ZMVar *s, int32_t prec, ZMVar *r);
void num_to_r8(ZMVar *s, int32_t prec, ZMVar *r);
void num_to_bool(ZMVar *s, int32_t prec, ZMVar *r);

// ---- Aggregates ------------------------------------------------------------
// States are caller-owned, zero-filled, of the registered size, and may lie
// at any alignment: every field is bytes, the 64-bit counts little-endian
// (read with memcpy). Every step, merge and final that overflows 128 bits
// raises error 73.
//
// merge folds a state built over other rows into this one so that parallel
// and distributed aggregation give the serial answer. A MEDIAN state keeps
// every value it was given (the executor gives it only the middle ones of
// a sorted group, but a partial state may hold any), so merging two states
// gives the state of their union; its final routine takes the middle
// values. Being out of line, the values travel as the state's image
// (numeric_median2var), which is what merge folds in.

// SUM (18 bytes), MIN and MAX (18): the running image and its byte length,
// 0 while no value was taken.
struct SumData {
  uint8_t img[17];
  uint8_t len;
};
using MaxMinData = SumData;
// AVG (32): the running sum and the number of values taken.
struct AvgData {
  uint8_t sum[17];
  uint8_t pad_[7];
  uint8_t count[8];
};
// MEDIAN (32): the values taken, as 17-byte images in a buffer of the
// memory context current at the first step (u32 count, u32 room, then the
// images), released by ini; after final, the median's image. Image of a
// state: u32 count (native byte order), then the count's 17-byte images.
struct MedianData {
  uint8_t res[17];
  uint8_t done;            // 0 values kept, 1 final gave NULL, 2 res holds the median
  uint8_t pad_[6];
  uint8_t vals[8];         // the buffer's address, or 0
};
// The six variance forms (72): sum of x, sum of x squared, the finished
// variance or standard deviation, the count, then flags: variance (1) or
// standard deviation (0), sample (1: n(n - 1)) or population (0: n * n).
struct SampData {
  uint8_t sum[17];
  uint8_t sum2[17];
  uint8_t res[17];
  uint8_t pad_[5];
  uint8_t count[8];
  uint8_t variance;
  uint8_t sample;
  uint8_t pad2_[6];
};
static_assert(sizeof(SumData) == 18 && sizeof(AvgData) == 32 && sizeof(SampData) == 72);
static_assert(sizeof(MedianData) == 32 && alignof(MedianData) == 1);
static_assert(alignof(AvgData) == 1 && alignof(SampData) == 1);

#define ZM_NUM_AGG_DECL(p)                    \
  void p##_ini(void *st);                     \
  void p(void *st, ZMVar *v);                 \
  void p##_final(void *st);                   \
  void p##_merge(void *st, void *other);      \
  void p##_result(void *st, ZMVar *r);
ZM_NUM_AGG_DECL(numeric_sum)
ZM_NUM_AGG_DECL(numeric_avg)
ZM_NUM_AGG_DECL(numeric_min)
ZM_NUM_AGG_DECL(numeric_max)
ZM_NUM_AGG_DECL(numeric_median)
#undef ZM_NUM_AGG_DECL
void numeric_median2var(void *st, ZMVar *v);

// VARIANCE, VAR_POP, VAR_SAMP, STDDEV, STDDEV_POP, STDDEV_SAMP share step,
// final and merge; the ini sets the two flags, the result routine decides
// what a count of 0 or 1 gives.
void numeric_varpop_ini(void *st);
void numeric_varpsample_ini(void *st);
void numeric_stddev_pop_ini(void *st);
void numeric_stddev_sample_ini(void *st);
void numeric_sample_internal(void *st, ZMVar *v);
void numeric_sample_internal_final(void *st);
void numeric_varpop_merge(void *st, void *other);
// VARIANCE, STDDEV: NULL for no value, 0 for one.
void numeric_variance_result(void *st, ZMVar *r);
// VAR_POP, VAR_SAMP, STDDEV_POP, STDDEV_SAMP: NULL for no value, and for one
// in the sample forms.
void numeric_sample_internal_result(void *st, ZMVar *r);

// ---- Casts into NUMERIC and text forms ------------------------------------
// Files: numeric_conv.cpp (casts into NUMERIC, TO_NUMBER and TO_CHAR without
// a format), numeric_fmt.cpp (format models of TO_CHAR and TO_NUMBER).
//
// A NULL source gives NULL, and so does an empty text. Errors (level 3):
// 73 a value beyond the target's precision or 128 bits, 71 text that is no
// number or does not match its format model, 387 a malformed format model.

// Casts: the word gives the target scale (digits beyond it are truncated)
// and precision; FLOAT and DOUBLE default to 6 and 9 digits after the point
// and do not check the precision. NUMERIC to NUMERIC leaves the result NULL
// when it fails.
void i1_to_num(ZMVar *s, int32_t prec, ZMVar *r);
void i2_to_num(ZMVar *s, int32_t prec, ZMVar *r);
void i4_to_num(ZMVar *s, int32_t prec, ZMVar *r);
void i8_to_num(ZMVar *s, int32_t prec, ZMVar *r);
void r4_to_num(ZMVar *s, int32_t prec, ZMVar *r);
void r8_to_num(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_n(ZMVar *s, int32_t prec, ZMVar *r);
void num_to_n(ZMVar *s, int32_t prec, ZMVar *r);

// TO_NUMBER(CHAR): the whole text, unconstrained.
void str_to_number(ZMVar *a, ZMVar *r);
// TO_NUMBER(CHAR, model): the text read as the model lays it out (the
// inverse of TO_CHAR with that model).
void str_to_number2(ZMVar *a, ZMVar *r);
// TO_CHAR, STROF, TO_NCHAR (NUMERIC): the canonical text.
void numeric_to_str(ZMVar *a, ZMVar *r);
// TO_CHAR(NUMERIC, model); a NULL model counts as an empty one.
void numeric_to_str2(ZMVar *a, ZMVar *r);
