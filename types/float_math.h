// Mathematical functions of FLOAT and DOUBLE (float_math.cpp): ABS, SIGN,
// SQUARE, SQRT, EXP, LN, LOG10, POWER, the trigonometric functions,
// RADIANS, DEGRESS, ROUND, TRUNC, FLOOR and CEIL. Operator shape (args,
// res). Arguments outside a function's domain give NULL; only FLOOR and
// CEIL of a DOUBLE raise (error 73, the value does not fit a BIGINT).
#pragma once

struct ZMVar;

#define ZM_FLOAT_MATH(p)                        \
  void p##_abs(ZMVar *a, ZMVar *r);             \
  void p##_sign(ZMVar *a, ZMVar *r);            \
  void p##_square(ZMVar *a, ZMVar *r);          \
  void p##_sqrt(ZMVar *a, ZMVar *r);            \
  void p##_exp(ZMVar *a, ZMVar *r);             \
  void p##_log(ZMVar *a, ZMVar *r);             \
  void p##_log10(ZMVar *a, ZMVar *r);           \
  void p##_power(ZMVar *a, ZMVar *r);           \
  void p##_poweri(ZMVar *a, ZMVar *r);          \
  void p##_sin(ZMVar *a, ZMVar *r);             \
  void p##_cos(ZMVar *a, ZMVar *r);             \
  void p##_tan(ZMVar *a, ZMVar *r);             \
  void p##_cot(ZMVar *a, ZMVar *r);             \
  void p##_asin(ZMVar *a, ZMVar *r);            \
  void p##_acos(ZMVar *a, ZMVar *r);            \
  void p##_atan(ZMVar *a, ZMVar *r);            \
  void p##_radians(ZMVar *a, ZMVar *r);         \
  void p##_degrees(ZMVar *a, ZMVar *r);         \
  void p##_round(ZMVar *a, ZMVar *r);           \
  void p##_trunc(ZMVar *a, ZMVar *r);           \
  void p##_trunc1(ZMVar *a, ZMVar *r);          \
  void p##_floor(ZMVar *a, ZMVar *r);           \
  void p##_ceiling(ZMVar *a, ZMVar *r);
ZM_FLOAT_MATH(float)
ZM_FLOAT_MATH(double)
#undef ZM_FLOAT_MATH
