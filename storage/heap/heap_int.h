// Internal to the heap row modules (heap_*.cpp): the store locks, the
// change counter, the redo barrier, the writer stamp and the reading of
// slots. Their blocks are held with BuffHandle (buff.h), released
// (changed) at scope end.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/heap/heap.h"
#include "storage/heap/ov_int.h"
#include "storage/store/store.h"

struct TransCtl;

// A transaction lock on a store (LOCK_KIND_STORE or LOCK_KIND_STORE_INS |
// store_no) in `mode`, waiting without limit. With the lock manager a kept
// hold stays with the transaction; otherwise it goes at release() or scope
// end. Without the lock manager a process-wide stripe stands in for the
// scope (IX shared, X exclusive).
class HeapLock {
 public:
  HeapLock(uint64_t id, int mode, bool keep);
  ~HeapLock();
  void release();
  HeapLock(const HeapLock &) = delete;
  HeapLock &operator=(const HeapLock &) = delete;

 private:
  uint64_t id_;
  int mode_;
  bool keep_;
  bool held_ = false;
  bool local_ = false;
  int back_ = 0;   // what release gives back of a transaction lock (sto_scoped_lock)
};

// Temporary stores are told by their number: the flags byte changes under
// the record latch while other writers of the store run.
inline bool heap_is_temp(const Store *s) { return s->store_no >= TMP_STORE_BASE; }
// The copy state, read under the record latch.
int heap_store_state(const Store *s);

// Waits while the redo barrier is up, unless the thread was cancelled.
void heap_wait_barrier();
// The calling thread's current transaction; error 38 (level 3) when the
// thread works for none.
TransCtl *heap_trans();
// Takes the next change number of the store (changed bit set) under its
// record latch; the caller holds op_mutex1.
uint64_t heap_next_lsn(Store *s);
// Replay: raises the store's change counter to v (never lowers it).
void heap_raise_lsn(Store *s, uint64_t v);
Mutex &heap_op_mutex(uint32_t store_no);

// Writer stamp: bytes 8-13 the low 48 bits of tid (big-endian), 14-16 its
// low 24 bits (the lid).
void heap_stamp_writer(uint8_t *row, uint64_t tid);
void heap_stamp_tid(uint8_t *row, uint64_t tid);   // bytes 8-13 only
uint64_t heap_row_writer(const uint8_t *row);
uint32_t heap_row_lid(const uint8_t *row);
inline int64_t heap_row_undo(const uint8_t *row) {
  int64_t v;
  memcpy(&v, row, 8);
  return v;
}
inline void heap_set_row_undo(uint8_t *row, int64_t v) { memcpy(row, &v, 8); }
inline uint8_t &heap_row_flags(uint8_t *row) { return row[ROW_HEAD_LEN]; }
inline uint8_t heap_row_flags(const uint8_t *row) { return row[ROW_HEAD_LEN]; }

// The row of a slot that holds one (no overflow or empty mark, inside the
// rows), with its slot length; null otherwise.
uint8_t *heap_slot_row(Block *b, int slot, int *len);

// Fields of an uncompressed row image (at its first byte): field f's
// stored bytes and length; false when f is not a column of the row.
bool heap_field_place(uint8_t *row, int f, uint8_t **at, int *len);
void heap_set_field_null(uint8_t *row, int f, bool null);
// Zeroes field f's stored bytes, copies at most that many of the value
// over them and clears its null bit (the row's length never changes).
void heap_put_field(uint8_t *row, int f, const uint8_t *val, int n);
// Copies at most the stored length of n bytes to the field's start.
void heap_put_field_raw(uint8_t *row, int f, const uint8_t *val, int n);
// The current value of a sequence row (field 8).
inline constexpr int HEAP_CURR_VAL_FNO = 8;

// Formats an appended heap block (type 1, the store's encryptor, link -2,
// version 0, page word `stamp`).
void heap_format_blk(Block *b, int encry_id, uint32_t stamp);
inline uint32_t heap_blk_stamp(const Block *b) { return blk_get<uint32_t>(b, 20); }

// Appends block hot_blk_no + 1 to the store, formatted and (unless
// temporary) logged with XHeapBlk, its record saved; null when the store
// is full. The new block's number in *blk. `logged_rows`: the rows that go
// into it are logged, so the record is left to the write-back (replaying
// XHeapBlk restores hot_blk_no, and the write-ahead rule holds the block
// back until that record is durable); an import's unlogged rows need it
// written through.
Buffer *heap_append_blk(Store *s, int16_t *blk, bool logged_rows);

// Row counts of the transaction for the store (cmd_ins / cmd_del).
void heap_count_row(TransCtl *t, Store *s, bool insert);

// Puts a whole new image into the slot of the locked block `buf` (row
// header as given; its tail moved to overflow pieces when it no longer
// fits), registering replace redo unless the store is temporary and, with
// `sync`, the replica message. buf is handed back, possibly re-taken: rows
// of the block may have moved. 0; nothing when the slot holds no row.
int replace_heap_row(Store *s, int16_t blk, BuffHandle &buf, int16_t slot, Row *image, int flags, bool sync);

// The error of a block the pool cannot give (329, level 7).
[[noreturn]] void heap_blk_error(const Store *s, int blk);
