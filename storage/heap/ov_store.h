// Overflow pieces of long rows: the overflow head stores of the
// tablespaces with their free lists of blocks, each data store's list of
// overflow blocks, writing, rewriting, reading and deleting chains of
// pieces, and the redo records of all of these with their replay.
//
// Piece position (u64): store number in bits 63-32 (0 = the row's own
// store), block within the store in bits 31-16, slot in bits 15-0; 0 as a
// whole is no piece.
//
// Piece (one slot of a type-1 block, slot word with the overflow mark):
// n - 8 data bytes, then the next piece's position, u64 little-endian; the
// last piece's next position is 0.
//
// Overflow block: a slotted block of type 1 (block.h) whose header also
// links it to another block: i16 next block at offset 18, u32 next store
// at offset 20. Pieces go in at the slot equal to the block's row count.
//
// Stores: 32 persistent head stores (local stores 3-34, index order), each
// bound to one data tablespace by its space_id field (0xFFFF unbound), and
// the stores appended to each head's chain, which hold the blocks. A head
// store's ov_sto_no / ov_blk_no fields hold its free list's first block
// (store 0: empty); a data store's hold its current overflow block, the
// newest of its own list (linked newest first, ending with store 0).
//
// Redo records (little-endian; 0-1 kind, 2-7 the log's; "version" is the
// block version the change sets):
//   kind  record      from byte 8                                     length
//   23    XInsertOv   8 i64 version, 16 u32 row store, 20 u32 block    36 + L
//                     store, 24 i16 block, 26 i16 slot, 28 i16 L,
//                     30 the L piece bytes, then 6 zero bytes
//   27    XReplaceOv  as 23                                            36 + L
//   30    XInitOv     8 zero, 16 u32 store                             20
//   31    XAppendOv   8 zero, 16 u32 data store, 20 u32 block store,   32
//                     24 u32 next store, 28 i16 block, 30 i16 next blk
//   32    XDelOv      8 i64 version, 16 u32 store, 20 i16 block,       24
//                     22 i16 slot
//   33    XFreeOvBlk  8 zero, 16 u32 block store, 20 u32 previous      28
//                     free-list head store, 24 i16 block, 26 i16
//                     previous free-list head block
//
// Locks, outermost first: a row's own block and the current piece's block
// (buffer locks), then ov_mutex[head store mod 32] (a head store's free
// list, chain and record, and a data store's current overflow block),
// then the next piece's block; op_mutex1[data store mod 128] orders block
// versions and redo records of piece changes with the store's other row
// changes and is held only around them. A writer holds at most the row's
// block, the current piece's block and the next piece's block.
#pragma once

#include <cstdint>
#include <vector>

struct MemCtx;
struct SRow;
struct Store;
struct Buffer;
struct Tablespace;

inline constexpr int OV_HEAD_NUM = 32;
inline constexpr uint32_t OV_FIRST_HEAD = 3;
inline constexpr uint16_t OV_UNBOUND = 0xFFFF;
inline constexpr int OV_MIN_FREE = 80;  // least room of a current block taken

inline int64_t ov_pos(uint32_t store, int blk, int slot) {
  return (int64_t)((uint64_t)store << 32 | (uint64_t)(uint16_t)blk << 16 | (uint16_t)slot);
}
inline uint32_t ov_pos_store(int64_t pos) { return (uint32_t)((uint64_t)pos >> 32); }
inline int16_t ov_pos_blk(int64_t pos) { return (int16_t)((uint64_t)pos >> 16); }
inline int16_t ov_pos_slot(int64_t pos) { return (int16_t)pos; }

// Start-up, after the stores are loaded and the redo log is replayed.
void init_ov_mgr();
// A new tablespace gets a free head store of its kind, if any.
void init_ov_mgr4new_space(Tablespace *ts);
// The persistent head store bound to a tablespace, or null.
Store *ov_head_store(uint16_t space);

// The exclusively locked block where the data store's next piece goes,
// and its position. `held`, when it is that block, is returned unchanged.
// Error 47 when no block can be had.
Buffer *alloc_ov(Store *data, Buffer *held, int64_t &pos);
// Writes len bytes as a new chain; returns its first position. bytes must
// have 8 writable bytes beyond len (they are restored).
int64_t insert_ov(Store *data, char *bytes, int len);
// Writes the continuation of a row at pos, whose block the caller has
// locked (first_buf, released here unless it is row_buf); fresh: new
// pieces at a position just taken with alloc_ov, else the old chain is
// rewritten. row_buf is never released here.
void replace_ov(Store *data, Buffer *row_buf, Buffer *first_buf, int64_t pos, char *bytes, int len,
                bool fresh);
// Reads up to len bytes of a chain; returns the number read.
int copy_ov_data(Store *data, int64_t pos, char *dst, int len);
void delete_ov(Store *data, int64_t pos);
// Returns the overflow block list starting at (store, block) to the free
// lists, while ov_reuse is on. The storage base's free_ov_blks door.
void free_ov_blks_impl(uint32_t store, int16_t blk);

// The rows of SYS_OV_STORES (NODEID, STORE_NO, HEAD_NO, TAIL_NO, PREV_NO,
// NEXT_NO, GSTO_NO, CHUNK_NO, BLK_SIZE, BLK_NUM, SPACE_ID, HOT_BLK_NO,
// ROOT_BLK_NO, STORE_TYPE, STORE_STA, ROW_NUM, DEL_NUM, LSN, DELAY_DROP,
// MEDIA_ERROR, OV_STO_NO, OV_BLK_NO), in ctx, appended to rows.
void sys_ov_stores_rows_maker(MemCtx *ctx, std::vector<SRow *> &rows);

// Redo builders; a block store of 0 is written as the row store.
uint64_t xlog_reg_insert_ov(uint64_t version, uint32_t row_store, uint32_t blk_store, int16_t blk, int16_t slot,
                            const void *bytes, int len);
uint64_t xlog_reg_replace_ov(uint64_t version, uint32_t row_store, uint32_t blk_store, int16_t blk,
                             int16_t slot, const void *bytes, int len);
// Replay: 1 applied or nothing to do, 0 when a store it names is missing.
int redo_insert_ov(const uint8_t *rec);
int redo_replace_ov(const uint8_t *rec);
int redo_init_ov_store(const uint8_t *rec);
int redo_append_ov(const uint8_t *rec);
int redo_del_ov(const uint8_t *rec);
int redo_free_ov_blk(const uint8_t *rec);
