// The integer types TINYINT (id 3, 1 byte), SMALLINT (4, 2), INTEGER (5, 4)
// and BIGINT (6, 8): signed two's-complement values inline in the cell.
//
// Every routine has a shape of the type-family anatomy (types/README.md):
// operators and methods (args, res), converters (src, prec, res), aggregate
// routines over a caller-owned, zero-filled state, sort compares over two
// stored values (a null pointer is NULL, which sorts last) and client
// output (cell, session). The routines touch only their cells and states
// and may run on any number of threads.
//
// Files: int_ops.cpp (comparisons, arithmetic, ABS, SIGN, BETWEEN),
// int_aggr.cpp (MIN, MAX, COUNT), int_conv.cpp (casts into the integers,
// text form), int_out.cpp (descriptors, sort compares, client output).
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;
struct TType;

TType *make_type_tinyint();
TType *make_type_smallint();
TType *make_type_integer();
TType *make_type_bigint();

int tiny_cmp(const void *a, int la, const void *b, int lb);
int short_cmp(const void *a, int la, const void *b, int lb);
int int_cmp(const void *a, int la, const void *b, int lb);
int long_cmp(const void *a, int la, const void *b, int lb);
// Integers of any two widths (1, 2, 4, 8) against each other.
int w_int_cmp_int_op(const void *a, int la, const void *b, int lb);

int tiny_output(ZMVar *v, DBC *sess);
int short_output(ZMVar *v, DBC *sess);
int int_output(ZMVar *v, DBC *sess);
int long_output(ZMVar *v, DBC *sess);

// Comparisons: BOOLEAN 1/0, or unknown when an operand is NULL.
void tiny_e_cmp_t(ZMVar *a, ZMVar *r);
void tiny_ne_cmp_t(ZMVar *a, ZMVar *r);
void tiny_g_cmp_t(ZMVar *a, ZMVar *r);
void tiny_l_cmp_t(ZMVar *a, ZMVar *r);
void tiny_ge_cmp_t(ZMVar *a, ZMVar *r);
void tiny_le_cmp_t(ZMVar *a, ZMVar *r);
void short_e_cmp_s(ZMVar *a, ZMVar *r);
void short_ne_cmp_s(ZMVar *a, ZMVar *r);
void short_g_cmp_s(ZMVar *a, ZMVar *r);
void short_l_cmp_s(ZMVar *a, ZMVar *r);
void short_ge_cmp_s(ZMVar *a, ZMVar *r);
void short_le_cmp_s(ZMVar *a, ZMVar *r);
void int_e_cmp_i(ZMVar *a, ZMVar *r);
void int_ne_cmp_i(ZMVar *a, ZMVar *r);
void int_g_cmp_i(ZMVar *a, ZMVar *r);
void int_l_cmp_i(ZMVar *a, ZMVar *r);
void int_ge_cmp_i(ZMVar *a, ZMVar *r);
void int_le_cmp_i(ZMVar *a, ZMVar *r);
void long_e_cmp_l(ZMVar *a, ZMVar *r);
void long_ne_cmp_l(ZMVar *a, ZMVar *r);
void long_g_cmp_l(ZMVar *a, ZMVar *r);
void long_l_cmp_l(ZMVar *a, ZMVar *r);
void long_ge_cmp_l(ZMVar *a, ZMVar *r);
void long_le_cmp_l(ZMVar *a, ZMVar *r);

// Arithmetic. INTEGER + and * give BIGINT, / gives DOUBLE; overflow of the
// result type raises error 73, a zero divisor error 5.
void int_add_i(ZMVar *a, ZMVar *r);
void int_sub_i(ZMVar *a, ZMVar *r);
void int_mul_i(ZMVar *a, ZMVar *r);
void int_div_i(ZMVar *a, ZMVar *r);
void int_mod_i(ZMVar *a, ZMVar *r);
void long_add_l(ZMVar *a, ZMVar *r);
void long_sub_l(ZMVar *a, ZMVar *r);
void long_mul_l(ZMVar *a, ZMVar *r);
void long_div_l(ZMVar *a, ZMVar *r);
void long_mod(ZMVar *a, ZMVar *r);
void tiny_sadd(ZMVar *a, ZMVar *r);
void tiny_ssub(ZMVar *a, ZMVar *r);
void short_sadd(ZMVar *a, ZMVar *r);
void short_ssub(ZMVar *a, ZMVar *r);
void int_sadd(ZMVar *a, ZMVar *r);
void int_ssub(ZMVar *a, ZMVar *r);

void tiny_abs(ZMVar *a, ZMVar *r);
void short_abs(ZMVar *a, ZMVar *r);
void int_abs(ZMVar *a, ZMVar *r);
void short_sign(ZMVar *a, ZMVar *r);
void int_sign(ZMVar *a, ZMVar *r);
void long_sign(ZMVar *a, ZMVar *r);

// BETWEENab(value, low, high): a = low bound inclusive, b = high inclusive.
void i1_between00(ZMVar *a, ZMVar *r);
void i1_between01(ZMVar *a, ZMVar *r);
void i1_between10(ZMVar *a, ZMVar *r);
void i1_between11(ZMVar *a, ZMVar *r);
void i2_between00(ZMVar *a, ZMVar *r);
void i2_between01(ZMVar *a, ZMVar *r);
void i2_between10(ZMVar *a, ZMVar *r);
void i2_between11(ZMVar *a, ZMVar *r);
void i4_between00(ZMVar *a, ZMVar *r);
void i4_between01(ZMVar *a, ZMVar *r);
void i4_between10(ZMVar *a, ZMVar *r);
void i4_between11(ZMVar *a, ZMVar *r);
void i8_between00(ZMVar *a, ZMVar *r);
void i8_between01(ZMVar *a, ZMVar *r);
void i8_between10(ZMVar *a, ZMVar *r);
void i8_between11(ZMVar *a, ZMVar *r);

// MIN and MAX: the value (type width) then a one-byte "has value" flag.
#define ZM_INT_MINMAX_DECL(p)                                   \
  void p##_ini(void *st);                                       \
  void p(void *st, ZMVar *v);                                   \
  void p##_final(void *st);                                     \
  void p##_merge(void *st, void *other);                        \
  void p##_result(void *st, ZMVar *r);
ZM_INT_MINMAX_DECL(tiny_min)
ZM_INT_MINMAX_DECL(tiny_max)
ZM_INT_MINMAX_DECL(short_min)
ZM_INT_MINMAX_DECL(short_max)
ZM_INT_MINMAX_DECL(int_min)
ZM_INT_MINMAX_DECL(int_max)
ZM_INT_MINMAX_DECL(long_min)
ZM_INT_MINMAX_DECL(long_max)
// COUNT of the whole system: an unsigned 64-bit counter; never NULL.
ZM_INT_MINMAX_DECL(tiny_count)
#undef ZM_INT_MINMAX_DECL

// Casts into the integer types (the precision word is not used).
void i1_to_i2(ZMVar *s, int32_t prec, ZMVar *r);
void i1_to_i4(ZMVar *s, int32_t prec, ZMVar *r);
void i1_to_i8(ZMVar *s, int32_t prec, ZMVar *r);
void i2_to_i1(ZMVar *s, int32_t prec, ZMVar *r);
void i2_to_i4(ZMVar *s, int32_t prec, ZMVar *r);
void i2_to_i8(ZMVar *s, int32_t prec, ZMVar *r);
void i4_to_i1(ZMVar *s, int32_t prec, ZMVar *r);
void i4_to_i2(ZMVar *s, int32_t prec, ZMVar *r);
void i4_to_i8(ZMVar *s, int32_t prec, ZMVar *r);
void i8_to_i1(ZMVar *s, int32_t prec, ZMVar *r);
void i8_to_i2(ZMVar *s, int32_t prec, ZMVar *r);
void i8_to_i4(ZMVar *s, int32_t prec, ZMVar *r);
void r4_to_i1(ZMVar *s, int32_t prec, ZMVar *r);
void r4_to_i2(ZMVar *s, int32_t prec, ZMVar *r);
void r4_to_i4(ZMVar *s, int32_t prec, ZMVar *r);
void r4_to_i8(ZMVar *s, int32_t prec, ZMVar *r);
void r8_to_i1(ZMVar *s, int32_t prec, ZMVar *r);
void r8_to_i2(ZMVar *s, int32_t prec, ZMVar *r);
void r8_to_i4(ZMVar *s, int32_t prec, ZMVar *r);
void r8_to_i8(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_i1(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_i2(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_i4(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_i8(ZMVar *s, int32_t prec, ZMVar *r);
void bin_to_i2(ZMVar *s, int32_t prec, ZMVar *r);
void bin_to_i4(ZMVar *s, int32_t prec, ZMVar *r);
void bin_to_i8(ZMVar *s, int32_t prec, ZMVar *r);

// TO_CHAR, STROF, TO_NCHAR: the shortest decimal text.
void tiny_to_str(ZMVar *a, ZMVar *r);
void short_to_str(ZMVar *a, ZMVar *r);
void int_to_str(ZMVar *a, ZMVar *r);
void long_to_str(ZMVar *a, ZMVar *r);
