// The BOOLEAN type (id 2): one byte in the data word, 1 true, 0 false,
// 0xFF (-1) unknown. Every comparison and predicate of the scalar types
// produces this form; a BOOLEAN cell can also be NULL.
//
// Shapes as in int_type.h; the routines touch only their cells.
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;
struct TType;

TType *make_type_bool();
// Signed byte order: unknown < false < true; NULL after every value.
int bool_cmp(const void *a, int la, const void *b, int lb);
// One letter: "T" for 1, "F" for 0, "U" for any other byte.
int bool_output(ZMVar *v, DBC *sess);

// "=" and "<>": the stored bytes compared, so unknown equals unknown.
void bool_equ_bool(ZMVar *a, ZMVar *r);
void bool_ne_bool(ZMVar *a, ZMVar *r);
// IS_TRUE: any non-zero byte (unknown included); IS_FALSE: the byte 0.
void bool_is_true(ZMVar *a, ZMVar *r);
void bool_is_false(ZMVar *a, ZMVar *r);
// TO_CHAR: "TRUE", "FALSE" or "UNKNOW".
void bool2str(ZMVar *a, ZMVar *r);

// Casts into BOOLEAN (the precision word is not used).
void i1_to_bool(ZMVar *s, int32_t prec, ZMVar *r);
void i2_to_bool(ZMVar *s, int32_t prec, ZMVar *r);
void i4_to_bool(ZMVar *s, int32_t prec, ZMVar *r);
void i8_to_bool(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_bool(ZMVar *s, int32_t prec, ZMVar *r);
void bin_to_bool(ZMVar *s, int32_t prec, ZMVar *r);
