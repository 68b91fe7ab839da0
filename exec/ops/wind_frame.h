// Frames and values of window functions (window.h): for one row of a
// partition and one function, the frame (the first and last positions the
// function looks at) and the function's value.
//
// A partition is an array of row images, positions 0 to n - 1; a group's
// column c is image column grp.base + c. ROWS frames count rows from the
// current row, held inside the partition. RANGE frames compare the first
// ORDER BY key with bound values by binary search (`get_aes_no`,
// `get_desc_no`) using the item's range compare function (`cmp2`, the key
// type's own when null); CURRENT ROW bounds reach the current row's first
// and last peer. Peers, partitions and ranks compare keys with the items'
// compare functions, as the sort ordered them.
//
// A bound expression reads the current row's key through the leaf
// `make_window_key` builds, evaluated by `compute_window_expr`.
//
// Aggregates are computed again over a frame only when it changed; a frame
// that keeps its start and grows (a running total) steps only its new rows
// when the aggregate's state holds no buffers and needs no sort.
//
// Errors (level 3): 1249 a NULL offset, 1248 a negative ROWS offset, 1232
// an offset not a whole number, too large, of another type, or a negative
// RANGE offset, 73 a NUMERIC offset over 64 bits.
#pragma once

#include <cstdint>

#include "exec/ops/window.h"

struct MemCtx;

struct WindPart {
  const uint8_t **rows;
  int32_t n;
};

// The leaf of a bound expression that stands for the current row's key.
Eval *make_window_key(MemCtx *mem, int32_t type);
bool is_window_key(const Eval *e);
// Evaluates a RANGE bound expression with `key` as the current key.
void compute_window_expr(Eval *e, ZMVar *res, char *frame, const ZMVar *key);

// An offset value of type `type` as a row count.
int32_t get_rows_offset(int32_t type, const ZMVar *v);

// The positions [lo, hi] narrowed to the rows whose key (item's column)
// is not NULL.
void del_null(int32_t &lo, int32_t &hi, const WindPart &p, int32_t base, const CmpItem *item);
// Bound searches over an ascending or descending key, as the frame
// algorithm uses them; key_no 1 allows the out-of-range shortcuts.
int32_t get_aes_no(int32_t lo, int32_t hi, const WindPart &p, int32_t base, const ZMVar *bound,
                   const CmpItem *item, bool start, int key_no);
int32_t get_desc_no(int32_t lo, int32_t hi, const WindPart &p, int32_t base, const ZMVar *bound,
                     const CmpItem *item, bool start, int key_no);

// Rows a and b compared on `count` items from `item`, in sort order
// (direction and NULL placement applied).
int wind_cmp_rows(const uint8_t *a, const uint8_t *b, const CmpItem *item, int count, int32_t base);

// Frame of row r into w (first, last); true when it differs from the
// previous row's.
bool def_compute_wind_range(char *frame, const WindGrp &g, const WindPart &p, const WindFun &f,
                            Window::FunWksp &w, int32_t r);
// Value of row r into res (references into the partition's images or the
// descriptor's default value stay valid while those do).
void def_compute_wind_value(char *frame, const WindGrp &g, const WindPart &p, const WindFun &f,
                            Window::FunWksp &w, int32_t r, ZMVar *res);
