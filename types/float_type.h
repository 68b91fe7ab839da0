// The floating types FLOAT (id 8, IEEE binary32) and DOUBLE (id 9, IEEE
// binary64), inline in the cell in machine order. NaN, the infinities and
// negative zero are ordinary values: nothing here rejects them.
//
// Shapes as in int_type.h. The routines touch only their cells and states;
// VAR and VARP keep their group's values on a list in the current memory
// context until final.
//
// Files: float_ops.cpp (comparisons, arithmetic, BETWEEN, BIN),
// float_aggr.cpp (SUM, AVG, MIN, MAX, VAR, VARP), float_conv.cpp (casts
// into the floating types, text forms, atof_zm), float_out.cpp
// (descriptors, sort compares, client output).
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;
struct TType;

TType *make_type_float();
TType *make_type_double();

int float_cmp(const void *a, int la, const void *b, int lb);
int double_cmp(const void *a, int la, const void *b, int lb);
// Window range compares: a FLOAT (width 4) or DOUBLE against a FLOAT or
// DOUBLE, or against a signed integer of width 1, 2, 4 or 8.
int w_doule_cmp_float_op(const void *a, int la, const void *b, int lb);
int w_doule_cmp_int_op(const void *a, int la, const void *b, int lb);

int float_output(ZMVar *v, DBC *sess);
int double_output(ZMVar *v, DBC *sess);

void float_e_cmp_f(ZMVar *a, ZMVar *r);
void float_ne_cmp_f(ZMVar *a, ZMVar *r);
void float_g_cmp_f(ZMVar *a, ZMVar *r);
void float_l_cmp_f(ZMVar *a, ZMVar *r);
void float_ge_cmp_f(ZMVar *a, ZMVar *r);
void float_le_cmp_f(ZMVar *a, ZMVar *r);
void double_e_cmp_d(ZMVar *a, ZMVar *r);
void double_ne_cmp_d(ZMVar *a, ZMVar *r);
void double_g_cmp_d(ZMVar *a, ZMVar *r);
void double_l_cmp_d(ZMVar *a, ZMVar *r);
void double_ge_cmp_d(ZMVar *a, ZMVar *r);
void double_le_cmp_d(ZMVar *a, ZMVar *r);

// FLOAT arithmetic runs in single precision and widens the result to a
// DOUBLE; a zero divisor (either sign) raises error 5.
void float_add_f(ZMVar *a, ZMVar *r);
void float_sub_f(ZMVar *a, ZMVar *r);
void float_mul_f(ZMVar *a, ZMVar *r);
void float_div_f(ZMVar *a, ZMVar *r);
void float_sadd(ZMVar *a, ZMVar *r);
void float_ssub(ZMVar *a, ZMVar *r);
void double_add_d(ZMVar *a, ZMVar *r);
void double_sub_d(ZMVar *a, ZMVar *r);
void double_mul_d(ZMVar *a, ZMVar *r);
void double_div_d(ZMVar *a, ZMVar *r);
void double_sadd(ZMVar *a, ZMVar *r);
void double_ssub(ZMVar *a, ZMVar *r);

void r4_between00(ZMVar *a, ZMVar *r);
void r4_between01(ZMVar *a, ZMVar *r);
void r4_between10(ZMVar *a, ZMVar *r);
void r4_between11(ZMVar *a, ZMVar *r);
void r8_between00(ZMVar *a, ZMVar *r);
void r8_between01(ZMVar *a, ZMVar *r);
void r8_between10(ZMVar *a, ZMVar *r);
void r8_between11(ZMVar *a, ZMVar *r);

// BIN: the value's bytes as they lie in memory.
void float_to_bin(ZMVar *a, ZMVar *r);
void double_to_bin(ZMVar *a, ZMVar *r);

// Aggregate states:
//   SUM       sum (type width) at 0, has-value flag after it
//   AVG       sum at 0, i64 count at 8
//   MIN, MAX  value at 0, has-value flag after it
//   VAR, VARP sum at 0, i64 count at 8, head of the value list at 16
#define ZM_FLOAT_AGG_DECL(p)                                    \
  void p##_ini(void *st);                                       \
  void p(void *st, ZMVar *v);                                   \
  void p##_final(void *st);                                     \
  void p##_merge(void *st, void *other);                        \
  void p##_result(void *st, ZMVar *r);
ZM_FLOAT_AGG_DECL(float_sum)
ZM_FLOAT_AGG_DECL(double_sum)
ZM_FLOAT_AGG_DECL(float_avg)
ZM_FLOAT_AGG_DECL(double_avg)
ZM_FLOAT_AGG_DECL(float_min)
ZM_FLOAT_AGG_DECL(double_min)
ZM_FLOAT_AGG_DECL(float_max)
ZM_FLOAT_AGG_DECL(double_max)
ZM_FLOAT_AGG_DECL(float_var)
ZM_FLOAT_AGG_DECL(double_var)
ZM_FLOAT_AGG_DECL(float_varp)
ZM_FLOAT_AGG_DECL(double_varp)
#undef ZM_FLOAT_AGG_DECL

// Casts into the floating types (the precision word is not used).
void i1_to_r4(ZMVar *s, int32_t prec, ZMVar *r);
void i1_to_r8(ZMVar *s, int32_t prec, ZMVar *r);
void i2_to_r4(ZMVar *s, int32_t prec, ZMVar *r);
void i2_to_r8(ZMVar *s, int32_t prec, ZMVar *r);
void i4_to_r4(ZMVar *s, int32_t prec, ZMVar *r);
void i4_to_r8(ZMVar *s, int32_t prec, ZMVar *r);
void i8_to_r4(ZMVar *s, int32_t prec, ZMVar *r);
void i8_to_r8(ZMVar *s, int32_t prec, ZMVar *r);
void r4_to_r8(ZMVar *s, int32_t prec, ZMVar *r);
void r8_to_r4(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_r4(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_r8(ZMVar *s, int32_t prec, ZMVar *r);
void bin_to_r4(ZMVar *s, int32_t prec, ZMVar *r);
void bin_to_r8(ZMVar *s, int32_t prec, ZMVar *r);

// TO_CHAR, STROF, TO_NCHAR: "%.16g" of the value (a FLOAT widened first).
void float_to_str(ZMVar *a, ZMVar *r);
void double_to_str(ZMVar *a, ZMVar *r);

// The server's reader of decimal floating text (casts from CHAR and
// numeric literals): raises error 71 for text it rejects, reads the rest
// by strtod rules (an exponent beyond the range gives an infinity).
double atof_zm(const char *text, int len);
