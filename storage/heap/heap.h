// Heap rows in local stores: insert (transactional, bulk import and into
// an in-memory store image), delete, update in place and whole-image
// replace, the redo records of heap blocks with their replay, and the undo
// items of heap rows with their builders and appliers.
//
// Heap block: a slotted block (block.h) of type 1, next-block link -2,
// version = the store's change counter `lsn` at its last logged change.
// Block i of a store is block chunk_no * B + i of its tablespace, B =
// blks_per_chunk(); a store holds blocks 0 .. hot_blk_no, filled in order.
// Page word (offset 20, u32): the position stamp of the XHeapBlk record
// that formatted the block (0 when none), so that replay of that record
// recognises the block it made and never wipes rows that reached disk
// without row redo (bulk imports).
//
// Stored length of a row: S = max(row_len, ceil(n / 8) + 32), n its column
// count; a slot is never shorter. A row longer than the room is continued:
// the first U - 8 bytes of the image and an 8-byte little-endian next
// position in the row's slot (continued flag set), then pieces at slot 0
// (overflow mark) of fresh blocks of the same store, each block size - 36
// image bytes and a next position ((block + 1) << 16, 0 for the last).
// Replace may move a tail into the tablespace's overflow store instead
// (ov_store.h). Row position: store_no << 32 | block << 16 | slot.
//
// Redo records (little-endian; 0 u16 kind, 2-7 the log's; version = the
// block version the change sets; store = local store_no):
//   kind name         fields from byte 8                         length
//   19  XHeapBlk      8 u64 0, 16 u32 store, 20 i16 block          24
//   20  XBlkLink0     8 u64 version, 16 u32 store, 20 i16 block,   26
//                     24 i16 next-block link
//   21  XBlkLink      as 20                                        26
//   22  XHeapInsert   8 u64 version, 16 u32 store, 20 i16 block,   n + 32
//                     22 i16 slot, 24 u16 n, 26 the n image bytes,
//                     6 unused bytes
//   24  XReplaceTup   as 22                                        n + 32
//   25  XPartUpdate   8 u64 version, 16 u32 store, 20 i16 block,   56 + 4m
//                     22 i16 slot, 24 u64 undo address, 32 u64     + values
//                     writer, 40 u32 command, 44 i16 m, 46 m x
//                     (i16 field, i16 length, -1 NULL), then the
//                     values' bytes, 10 unused bytes
//   26  XHeapMkDel    8 u64 version, 16 u32 store, 20 i16 block,   36
//                     22 i16 slot, 24 u64 writer, 32 u32 command
//   28  XHeapUnDel    as 26 without the command                    32
//   29  XSeqVal       8 u64 version, 16 store, 20 block, 22 slot,  32
//                     24 u64 value (field 8 of the row)
//   78  XVacuumBlk    8 u64 version, 16 u32 store, 20 i16 block,   32
//                     24 u64 bound
//
// Undo items (common 36-byte head, undo/undo.h; then, little-endian):
//   104 UndoHeapInsert  36 u64 row position                        44
//   105 UndoHeapReplace 36 u64 position, 44 u16 n, 46 the before   n + 52
//                       image (stored form), 6 unused bytes
//   106 UndoPartUpdate  36 u64 position, 44 u64 old undo address,  72 + 4m
//                       52 u64 old writer, 60 i16 m, 62 m x (i16   + bytes
//                       field, i16 old length, -1 NULL), then the
//                       old bytes, 10 unused bytes
//   107 UndoHeapDel     36 u64 old writer, 44 u64 position, 52     60
//                       u64 old undo address
//
// Results: 0 done; 47 the store is full (position -1); 802 the row to
// delete is missing or already deleted; 1132 this store is not the major
// copy. Errors: 230 (level 3) a stored length above 65536; 329 (level 7)
// a block the buffer pool cannot give; 1285 (level 3) a grown row header
// that its slot cannot keep.
//
// Locks, outermost first: the store lock (LOCK_KIND_STORE | store_no, IX,
// kept by the transaction; X for imports, released before return), the
// store insert lock (LOCK_KIND_STORE_INS | store_no, X, while a row and
// its pieces are placed or a tail is allocated), block buffers, then
// op_mutex1[store_no & 0x7F] (orders a store's replica messages, versions,
// undo and redo records), then the transaction's trans_op_lock. Writers
// wait at the redo barrier (xlog_barriar) before taking any of them.
//
// See also: heap_int.h, heap_blk.cpp, heap_insert.cpp, heap_delete.cpp,
// heap_update.cpp, heap_redo.cpp, heap_undo.cpp, heap_sync_if.h.
#pragma once

#include <cstdint>

#include "storage/heap/row_image.h"

struct Store;
struct Buffer;

// A row identifier: position (global store << 32 | block << 16 | slot)
// and the record id of an index-organised row (0 for heap rows).
struct ROWID {
  int64_t pos;
  int64_t rec_id;
};

// The image of one store built in memory by bulk loads. blks: B blocks of
// the block size, zeroed by the caller.
struct MStore {
  uint32_t store_no;
  int16_t last_blk;        // -1 none
  int32_t row_num;
  uint64_t lsn;
  uint8_t *blks;
};

inline constexpr int HEAP_FULL = 47;
inline constexpr int HEAP_NO_ROW = 802;
inline constexpr int HEAP_NOT_MAJOR = 1132;
inline constexpr int HEAP_MAX_STORED = 65536;
inline constexpr int16_t HEAP_NEXT_NONE = -2;   // next-block link of heap blocks

// Flags of the changing operations (the caller's word travels to copies).
inline constexpr int HF_PARTIAL = 1;    // update: a partial update may be done
inline constexpr int HF_NO_UNDO = 2;    // register no undo item
inline constexpr int HF_LOCAL = 4;      // import: this copy only, nothing sent

// Stored length S of a row image (above).
int heap_stored_len(const Row *row);
inline int64_t heap_row_pos(uint32_t store_no, int blk, int slot) {
  return (int64_t)((uint64_t)store_no << 32 | (uint64_t)(uint16_t)blk << 16 | (uint16_t)slot);
}
// Its parts.
inline int16_t heap_pos_blk(int64_t pos) { return (int16_t)((uint64_t)pos >> 16); }
inline int16_t heap_pos_slot(int64_t pos) { return (int16_t)pos; }
inline uint32_t heap_pos_store(int64_t pos) { return (uint32_t)((uint64_t)pos >> 32); }

int insert_heap_row(Store *store, Row *row, int pctfree, ROWID &rowid, int flags);
int import_heap_row(Store *store, Row *row, int pctfree, ROWID &rowid, int flags);
int insert_mem_heap(MStore *store, Row *row, int pctfree, ROWID &rowid);
int delete_heap_row(Store *store, int16_t blk, int16_t slot, int flags);
int update_heap_row(Store *store, int16_t blk, int16_t slot, Record *rec, int flags);

// Block blk of the store locked in `mode` (1 shared, 2 exclusive; flags
// of lock_space_buff); error 329 at level 7 when the pool gives none.
Buffer *lock_store_buff(const Store *store, int blk, int mode, int flags = 0);

// A continued or plain row read whole: the stored image (pieces joined)
// in the current memory context and its length; null when the slot holds
// no row. The block is locked by the caller.
Row *heap_whole_row(Store *store, const Buffer *buf, int slot, int *len);

// --- Redo -------------------------------------------------------------------
uint64_t xlog_reg_insert(uint64_t version, uint32_t store, int16_t blk, int16_t slot, const void *image, int n);
uint64_t xlog_reg_replace_tup(uint64_t version, uint32_t store, int16_t blk, int16_t slot, const void *image,
                              int n);
uint64_t xlog_reg_part_update(uint64_t version, uint64_t writer, uint32_t command, uint32_t store, int16_t blk,
                              int16_t slot, uint64_t undo, Record *rec);
// XHeapBlk; *stamp gets the position stamp the log wrote into it.
uint64_t xlog_reg_heap_blk(uint32_t store, int16_t blk, uint32_t *stamp);
uint64_t xlog_reg_heap_mkdel(uint64_t version, uint32_t store, int16_t blk, int16_t slot, uint64_t writer,
                             uint32_t command);
uint64_t xlog_reg_heap_undel(uint64_t version, uint32_t store, int16_t blk, int16_t slot, uint64_t writer);

// Replay: 0 when the record's store does not exist here, else 1.
int redo_new_heap_blk(const uint8_t *rec);
int redo_blk_link0(const uint8_t *rec);
int redo_blk_link(const uint8_t *rec);
int redo_insert(const uint8_t *rec);
int redo_replace_tup(const uint8_t *rec);
int redo_part_update(const uint8_t *rec);
int redo_heap_mkdel(const uint8_t *rec);
int redo_heap_undel(const uint8_t *rec);
int redo_set_seq_val(const uint8_t *rec);
int redo_vacuum_blk(const uint8_t *rec);

// --- Undo -------------------------------------------------------------------
int64_t undo_reg_heap_replace(int64_t pos, const Row *before, uint32_t command);
int64_t undo_reg_part_update(int64_t pos, const Row *row, Record *rec, uint32_t command);
long undo_heap_insert(const uint8_t *item);
long undo_heap_replace(const uint8_t *item);
void undo_heap_part_update(const uint8_t *item);
void undo_heap_delete(const uint8_t *item);
// The row count change an insert or delete item (kinds 104, 107) still
// stands for: its row still carries the item's change (an item taken back
// by a statement or savepoint rollback left its row to another writer).
// False for other kinds, a gone store or row, or a change taken back;
// else the item's store and whether it deleted.
bool heap_item_row_change(const uint8_t *item, uint32_t len, uint32_t *store_no, bool *deleted);

// Start-up, before recovery: registers the undo appliers of kinds 104-107.
void init_heap_undo();
