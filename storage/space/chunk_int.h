// Internal to the chunk bitmaps (chunk_bmp.cpp, chunk_redo.cpp): header
// fields of a bitmap block and the helpers both files use.
#pragma once

#include <cstdint>

#include "storage/block/block.h"
#include "storage/file/space_tab.h"

struct Buffer;

inline int32_t bmp_units(const Block *b) { return blk_get<int32_t>(b, 12); }
inline void bmp_set_units(Block *b, int32_t v) { blk_put<int32_t>(b, 12, v); }
inline int32_t bmp_free(const Block *b) { return blk_get<int32_t>(b, 16); }
inline void bmp_set_free(Block *b, int32_t v) { blk_put<int32_t>(b, 16, v); }

// Locks bitmap block `blk` of the space exclusive; error 328 when it
// cannot be had.
Buffer *lock_bmp_blk(Tablespace *ts, int blk, int flags);
// Allocates the space's bitmap counts (one pair per block of chunk 0).
void ensure_bmp_counts(Tablespace *ts) REQUIRES(ts->mutex);
// Registers a bitmap record of `kind` and length `len` with the fields in
// the order of its layout (chunk_bmp.h); its redo position.
uint64_t log_bmp(uint16_t kind, int len, uint64_t ver, int32_t a16, int32_t a20, int32_t a24,
                 int32_t a28, int32_t a32);
// Stores a registered record's position as the buffer's redo position.
void set_redo_pos(Buffer *b, uint64_t pos);
