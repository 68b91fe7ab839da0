// The index row image BtLRow of one B-tree index entry, built from a row in
// field form (Record) or from a stored heap row (Row): the key of the table
// row under one index followed by nothing but the row's position.
//
// BtLRow (all integers little-endian; n key columns):
//   off     width  field
//   0       8      i64 row position (global store number in bits 63-32,
//                  block in 31-16, slot in 15-0)
//   8       2      i16 total length L, head included
//   10+2i   2      i16 offset of key column i from the image's start; a
//                  NULL column has no bytes and the negated running offset
//   10+2n   L-10-2n key bytes: each non-NULL column's value bytes, back to
//                  back, no prefixes, separators or padding
// The image is at most IDX_ROW_MAX_LEN bytes; a longer one is refused with
// error 15 (level 3) before anything is allocated. A row whose first key
// column is a plain column holding NULL has no entry: the builders return
// null and allocate nothing. An expression key column that yields NULL is
// stored as a NULL column like any other. Column i runs from |off[i]| to
// |off[i+1]| (L for the last); the readers are in btlet.h.
//
// Expression key columns are computed by the executor through a door it
// fills at start-up (set_idx_expr_if); until then such an index raises
// error 245. Concurrency: none; the caller owns the inputs and the image.
#pragma once

#include <cstdint>

struct MemCtx;
struct Record;
struct Row;
struct ZMVar;

inline constexpr int IDX_ROW_MAX_LEN = 1024;

// What the builder reads of an index: per key column, in key order, the
// table column number of a plain column or the compiled expression of an
// expression column (the index layer's description points here).
struct IdxKeyCol {
  int32_t col_no;  // table column number; unused for an expression column
  void *expr;      // compiled expression, null for a plain column
};
struct IdxRowDef {
  int32_t field_num;
  const IdxKeyCol *cols;
};

// The executor's evaluation of an expression key column: computes `expr`
// into `out` with the row under evaluation being `rec` (a Record; the
// stored-row slot empty) or the stored row whose flags byte is at
// `row_flags` (the record slot empty), restoring both slots afterwards.
// Filled by: stmt/ddl/idx_func.cpp `fill_idx_func_doors` (every slot).
struct IdxExprIf {
  void (*eval)(void *expr, ZMVar *out, Record *rec, const uint8_t *row_flags);
};
void set_idx_expr_if(const IdxExprIf &eif);
// The installed table (the start-up check of the doors).
IdxExprIf idx_expr_if_now();

// The image in `ctx` (exactly L zero-filled bytes), or null when the row
// has no entry. Error 15 (level 3) when L would exceed 1024; 14 for a
// stored row that cannot be read.
uint8_t *make_bt_irow(const IdxRowDef *idx, Record *rec, int64_t row_pos, MemCtx *ctx);
uint8_t *make_bt_irow(const IdxRowDef *idx, Row *row, int64_t row_pos, MemCtx *ctx);
