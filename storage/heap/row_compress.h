// Compression of stored heap rows: everything after the two SRow head
// bytes becomes one LZ4 raw block (no frame) when that saves at least a
// fifth, so the row head and column count stay readable without expansion.
//
// Compressed Row (lengths big-endian):
//   off  size  field
//   0    18    Row head (row_image.h)
//   18   2     SRow head bytes of the uncompressed image, bit 3 (0x08) set
//   20   2     K, length of the LZ4 block
//   22   2     U, length of the uncompressed image minus 20
//   24   4     zero
//   28   K     LZ4 block of uncompressed bytes 20 .. U + 19
// Stored length 28 + K. From offset 18 the same bytes form a compressed
// SRow: head 0-1, K 2-3, U 4-5, zero 6-9, block from 10; it expands to
// U + 2 bytes.
//
// Concurrency: none; the caller owns the images and the cells.
#pragma once

#include "storage/heap/row_image.h"

struct MemCtx;

inline constexpr int CROW_HEAD_LEN = 28;

// len: the uncompressed image's length. Returns a new compressed image in
// ctx (the input is freed through its own context) or the input itself
// when compression does not pay.
Row *row_compress(MemCtx *ctx, Row *row, int len);
// Expand into the out cell (inline when at most 8 bytes, else its own
// buffer, which only grows); returns the LZ4 result: bytes produced, or
// negative for a malformed block. The cell's length word is left as it was.
int row_decompress(Row *row, ZMVar *out);
// s points at offset 18 of a compressed Row.
int row_decompress(SRow *s, ZMVar *out);
