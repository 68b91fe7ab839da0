// The ROWID family (type id 45): the shared row identifier as a value, 16
// bytes held out of line: the row position (store << 32 | block << 16 |
// slot) and the record id, each a little-endian 64-bit number. As a value
// it is opaque: compared byte by byte as unsigned bytes (so the slot's low
// byte weighs most, not the numeric order of positions), shown and read
// as base64 text (24 characters ending "==").
//
// Files: rowid_ops.cpp (comparisons, ROWIDTOCHAR, casts, sort compare,
// client output), rowid_aggr.cpp (MIN, MAX). The descriptor is made in
// type_makers.cpp.
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;

inline constexpr uint32_t ROWID_LEN = 16;

// Comparisons: BOOLEAN 1/0, unknown when an operand is NULL.
void rowid_e_cmp(ZMVar *a, ZMVar *r);
void rowid_ne_cmp(ZMVar *a, ZMVar *r);
void rowid_g_cmp(ZMVar *a, ZMVar *r);
void rowid_ge_cmp(ZMVar *a, ZMVar *r);
void rowid_l_cmp(ZMVar *a, ZMVar *r);
void rowid_le_cmp(ZMVar *a, ZMVar *r);

// ROWIDTOCHAR: the base64 text.
void rowid2char(ZMVar *a, ZMVar *r);
// ROWID -> CHAR: the text, cut to a positive precision shorter than it.
void rowid_to_str(ZMVar *src, int32_t prec, ZMVar *res);
// CHAR -> ROWID: at most the first 31 characters decoded as base64; the
// bytes the text does not supply (a short or malformed text) are zero.
void str_to_rowid(ZMVar *src, int32_t prec, ZMVar *res);

// Sort compare: NULL last, then unsigned bytes.
int ri_cmp(const void *a, int la, const void *b, int lb);
// Length and the base64 text; NULL or empty: the length 0 alone.
int rowid_output(ZMVar *v, DBC *sess);

// MIN and MAX. State (17 bytes, zero-filled by the caller):
//   off 0   16 B  the value taken so far
//   off 16  u8    1 once a value has been taken
// NULL values are skipped; the result is NULL when nothing was taken.
void ri_min_ini(void *st);
void ri_min(void *st, ZMVar *v);
void ri_min_final(void *st);
void ri_min_merge(void *st, void *other);
void ri_min_result(void *st, ZMVar *res);
void ri_max_ini(void *st);
void ri_max(void *st, ZMVar *v);
void ri_max_final(void *st);
void ri_max_merge(void *st, void *other);
void ri_max_result(void *st, ZMVar *res);
