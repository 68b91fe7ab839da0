// The ROWVERSION family (type id 28): an 8-byte version stamp, an unsigned
// 64-bit number in the cell's data word, ordered as such (no signed wrap).
// Comparisons, the four BETWEEN forms and client output, all in
// rowver_ops.cpp; no casts or functions of its own. The descriptor is made
// in type_makers.cpp.
#pragma once

struct ZMVar;
struct DBC;

// Comparisons: BOOLEAN 1/0, unknown when an operand is NULL.
void rowver_e_cmp(ZMVar *a, ZMVar *r);
void rowver_ne_cmp(ZMVar *a, ZMVar *r);
void rowver_g_cmp(ZMVar *a, ZMVar *r);
void rowver_l_cmp(ZMVar *a, ZMVar *r);
void rowver_ge_cmp(ZMVar *a, ZMVar *r);
void rowver_le_cmp(ZMVar *a, ZMVar *r);
// BETWEENab(value, low, high): a = low bound inclusive, b = high inclusive.
// The low bound is tested first; when it fails the result is false.
void rowvar_between00(ZMVar *a, ZMVar *r);
void rowvar_between01(ZMVar *a, ZMVar *r);
void rowvar_between10(ZMVar *a, ZMVar *r);
void rowvar_between11(ZMVar *a, ZMVar *r);

// Length 8, then the 8 bytes in memory order (little-endian); NULL is the
// length 0 alone.
int rowver_output(ZMVar *v, DBC *sess);
