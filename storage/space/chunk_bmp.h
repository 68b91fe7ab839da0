// Free-chunk bitmaps of data and temporary tablespaces, and chunk
// allocation. Chunk c of a space covers blocks c*B .. c*B + B - 1 with
// B = g_chunk_size / g_blk_size; chunk 0 holds the bitmap and is always
// in use. The bitmap blocks are read and changed through the buffer pool.
//
// Bitmap block (a block of chunk 0), offsets in bytes:
//   0   8   blk_version   raised by one at every logged change
//   8   2   blk_cksum
//   10  1   blk_type      0
//   11  1   encryptor_id  0
//   12  4   units         u32 chunks this block describes
//   16  4   free units    u32 of those, free
//   20  ... bits          chunk c is bit c mod 8 of byte c / 8; 1 in use
// One block describes U = (g_blk_size - 20) * 8 chunks; the bit of chunk
// c is in block (c / 8) / (g_blk_size - 20), byte (c / 8) mod
// (g_blk_size - 20) of its bit area; c / 8 is the chunk's byte index.
//
// Redo records (kind at 0, bytes 2-7 the log's; all little-endian):
//   0 XInitBmpBlk   28: 16 i32 space, 20 i32 bitmap block, 24 i32 units
//   1 XAllocChunk   32: 8 u64 version, 16 i32 space, 20 i32 free units,
//                       24 i32 byte index, 28 u8 new byte
//   2 XFreeChunk    36: 8 u64 version, 16 i32 space, 20 i32 chunk,
//                       24 i32 free units, 28 i32 byte index, 32 u8 byte
//   3 XAppendChunk  32: 8 u64 version, 16 i32 space, 20 i32 bitmap block,
//                       24 i32 units, 28 i32 free units
//   4 XAppendSpace  32: 8 u64 0, 16 i32 space, 20 i32 kind, 24 i64 new
//                       size of the file that grew
//
// Concurrency: a space's mutex serialises allocation, freeing and growth
// of that space (callers of init/build/rebuild/check hold it); the bitmap
// blocks are also locked exclusive while they change. A bitmap block that
// cannot be had raises error 328 at level 7.
#pragma once

#include <cstdint>

#include "storage/block/block.h"
#include "storage/file/space_tab.h"

inline constexpr int BMP_BITS_OFF = 20;
// Chunks one bitmap block describes (65,376 with 8 KiB blocks).
inline int32_t bmp_units_per_blk() { return (g_blk_size - BMP_BITS_OFF) * 8; }

void init_data_tablespace(Tablespace *ts) REQUIRES(ts->mutex);
void build_space_ctl(Tablespace *ts) REQUIRES(ts->mutex);
void rebuild_space_bitmaps(Tablespace *ts) REQUIRES(ts->mutex);
void check_space_bitmaps(Tablespace *ts) REQUIRES(ts->mutex);
void check_all_spaces();
// A free chunk, or 0 when none could be found. Bit 0 of `mode` chooses
// temporary (1) or data (0) spaces when *space < 1; *space gets the space
// used.
int alloc_chunk(int mode, int *space);
// Freeing a chunk that is already free, chunk 0, a chunk beyond the
// bitmap or a chunk of a space without a bitmap changes nothing (traced
// "BmpErr").
void free_chunk(int space, int chunk);

// Replay of kinds 0-4: true when applied or nothing was to be done, false
// when the block or the file could not be reached.
bool redo_init_bmp_blk(const uint8_t *item);
bool redo_alloc_chunk(const uint8_t *item);
bool redo_free_chunk(const uint8_t *item);
bool redo_append_chunk(const uint8_t *item);
bool redo_append_space(const uint8_t *item);
// Registers the kind-4 record of a grown file.
uint64_t xlog_reg_append_space(int space, int kind, int64_t new_size);

// Zero bits of each byte value.
extern const uint8_t FreeNum[256];
