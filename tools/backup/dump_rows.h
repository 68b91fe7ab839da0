// Row records of dump files and the walk that feeds them.
//
// Row record (all little-endian):
//
//   width               field
//   8                   row length: bitmap bytes, plus for each non-NULL
//                       live column its value length + 2 (+ 2 more over
//                       32,767 bytes)
//   (live + 3) / 4      bitmap: live column i, byte i / 4, bit (i % 4) * 2
//                       = NULL, bit (i % 4) * 2 + 1 = 4-byte length
//   per non-NULL value  length (2 bytes, or 4 when over 32,767), bytes
//
// A large-object column gives the object's content: inline and in-memory
// records their bytes, a stored object read in pieces of at most 65,536
// bytes; a cell without an object reference is length 0.
#pragma once

#include <cstdint>

class BackupFile;
struct Table;
struct ZMVar;

inline constexpr int32_t DUMP_SHORT_MAX = 32767;
inline constexpr int DUMP_LOB_PIECE = 65536;

// Writes one row record of n cells; is_lob[i] marks large-object columns.
void dump_write_row(BackupFile *f, ZMVar *cells, const bool *is_lob, int n);

// Each row of the table's live columns that the current transaction sees,
// read by a planned SELECT; fn gets the cells (valid for the call).
using DumpRowFn = void (*)(void *ctx, ZMVar *cells, int n);
void dump_walk_rows(Table *tab, DumpRowFn fn, void *ctx);
