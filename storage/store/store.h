// Local stores: the node-local unit of storage, exactly one chunk of one
// tablespace, named by a 32-bit store number and described by an 80-byte
// control record. Chains of stores (a head and the stores appended behind
// it) make larger segments. Records of all non-temporary stores live in
// the blocks of the local system tablespace and are cached in batches of
// 65,536 records; numbers from 0xC0000000 are temporary stores.
//
// Store record (80 bytes, little-endian; the same in memory, in a system
// block and in redo records):
//   0  u32 store_no      4  u32 head_tail_no  8  u32 prev_no
//   12 u32 next_no       16 u32 gsto_no       20 i32 chunk_no
//   24 2 reserved        26 u16 space_id (0: no chunk, not live)
//   28 i16 hot_blk_no    30 i16 root_blk_no   32 u32 ov_sto_no
//   36 i16 ov_blk_no     38 u8 encry_id       39 reserved
//   40 u8 store_flags: bits 0-2 type, 3 carried, 4 counters changed,
//      5-6 copy state (0 free, 1 major, 2 mirror, 3 dropped), 7 waiting
//      for a delayed drop
//   41 u8 copy_flags: bits 0-1 mirror slot 1, 2-3 mirror slot 2, 4 chain
//      head, 5 media error, 6 full, 7 unconfirmed since start-up
//   42 2 reserved        44 u16 mirror_nid1   46 u16 mirror_nid2
//   48 u32 mirror_sto1   52 u32 mirror_sto2   56 i32 row_num
//   60 i32 del_num       64 u64 dup_mask (memory only; 0 on disk)
//   72 u64 lsn (change number, 1 at creation)
// Record n lies in block n / R of the local system space at byte
// 12 + (n mod R) * 80, R = (g_blk_size - 12) / 80 (102).
// Records 0, 1 and 2 of batch 0 head the delayed-drop, dropped and free
// lists; a new database takes stores 3 to 34 as its overflow stores.
//
// Redo records of stores (kind at 0, bytes 2-7 the log's):
//   11 XCreStore 176: 16 record 2 after the unlink, 96 the new record
//   12 XZeroStore 20: 8 u64 new lsn, 16 u32 store_no
//   13 XStoreInfo1 96: 16 one record
//   14 XStoreInfo2 176: 16, 96 two records
//   15 XStoreInfo3 256: 16, 96, 176 three records
//   16 XStoreLsn 36: 16 u32 store_no, 20 u64 lsn, 28 i32 row_num,
//      32 i32 del_num
//   18 XBlkCopy g_blk_size + 28: 16 u32 store, 20 i16 block, 22 the image
//   83 XBlkEncry 28: 16 u32 store, 20 i16 block, 24 i32 encryptor
//
// Concurrency: store_tab_spin guards the growth of the batch table and
// the reload; the system space's mutex guards the three lists, the list
// counters and the creation of batches; a store's contents are guarded by
// its store lock (0x6000000000000000 | store_no) held by the callers.
// get_store reads without locks: a batch pointer only changes from null to
// a batch while the server runs, stored (release) once the batch is
// filled and loaded (acquire) by the lookups. The counters are atomics
// read without a lock (relaxed: figures, changed under the locks above or
// by atomic adds).
//
// Record latches: the checkpoint writes the counters of changed records
// (flush_store_ctls) without the store locks, so a live record's change
// mark (STO_F_CHANGED), flags byte and counters (row_num, del_num, lsn)
// are also guarded by the record's latch, store_latch(store_no): whoever
// changes them, or copies the record to save it, holds the latch for the
// change or the copy only. A latch is a leaf: no lock is taken under it.
// Readers of those fields hold the latch too, or read a copy taken under
// it (get_store(no, out), the redo images of records). The duplicate mask
// is written under the latch as well, so such a copy is whole.
//
// Creation, drops and freeing run under the system space's mutex and
// write the record's fields under its latch as well; links change under
// the latch too (append_store, delayed drops), but for the list heads'
// and dropped entries' links, which the mutex alone guards. No write ever
// passes a record's number, chunk or space through zero, and the number
// is never rewritten: the latch a reader picks is always the slot's. So
// a record's space, chunk and global store change only under both the
// mutex and the latch (the latch alone for binding an overflow head):
// the media-error walks over every record read them holding both, the
// free-record checks of creation and drops under the mutex. Lookups by
// number (get_store) test the space unlatched: a store in use is neither
// created nor dropped while its users hold it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "storage/block/block.h"

struct Store {
  uint32_t store_no;
  uint32_t head_tail_no;
  uint32_t prev_no;
  uint32_t next_no;
  uint32_t gsto_no;
  int32_t chunk_no;
  uint8_t reserved1[2];
  uint16_t space_id;
  int16_t hot_blk_no;
  int16_t root_blk_no;
  uint32_t ov_sto_no;
  int16_t ov_blk_no;
  uint8_t encry_id;
  uint8_t reserved2;
  // The type (bits 0-2) and carried bit are set at creation and fixed
  // while the record lives; the change mark (4) is set by changers and
  // cleared by the checkpoint's flush of the counters only, the copy state
  // (5-6) and delayed-drop bit (7) change with set_store_state,
  // set_store_mirror, drops and media errors: every write holds the
  // record's latch. So no reader takes the
  // byte of a live record unlatched: store_state and store_type read it
  // under the latch or from a copy taken under it, and store_is_temp tells
  // temporary stores by number.
  uint8_t store_flags;
  uint8_t copy_flags;
  uint8_t reserved3[2];
  uint16_t mirror_nid1;
  uint16_t mirror_nid2;
  uint32_t mirror_sto1;
  uint32_t mirror_sto2;
  int32_t row_num;
  int32_t del_num;
  uint64_t dup_mask;
  uint64_t lsn;
};
static_assert(sizeof(Store) == 80);

inline constexpr uint32_t TMP_STORE_BASE = 0xC0000000u;
inline constexpr int STORE_BATCH = 65536;
inline constexpr int STORE_REC = 80;

// Copy states.
enum : int { STO_FREE = 0, STO_MAJOR = 1, STO_MIRROR = 2, STO_DROPPED = 3 };
// store_flags / copy_flags bits.
enum : uint8_t {
  STO_F_TEMP = 1,
  STO_F_CHANGED = 0x10,
  STO_F_DELAY = 0x80,
  STO_C_HEAD = 0x10,
  STO_C_MEDIA_ERR = 0x20,
  STO_C_FULL = 0x40,
  STO_C_UNCONFIRMED = 0x80,
};

inline int store_type(const Store *s) { return s->store_flags & 7; }
// By number, which never changes: exact, since only temporary records
// (numbered from TMP_STORE_BASE) carry STO_F_TEMP, and free of the latch.
inline bool store_is_temp(const Store *s) { return s->store_no >= TMP_STORE_BASE; }
inline int store_state(const Store *s) { return (s->store_flags >> 5) & 3; }
inline void set_state_bits(Store *s, int st) {
  s->store_flags = (uint8_t)((s->store_flags & ~0x60) | (st & 3) << 5);
}

extern Mutex store_tab_spin;
inline constexpr int STORE_LATCHES = 64;
extern Mutex store_rec_latch[STORE_LATCHES];
inline Mutex &store_latch(uint32_t store_no) { return store_rec_latch[store_no % STORE_LATCHES]; }
// The type and copy state of a live record: its flags byte is read
// under its latch.
inline int latched_store_type(const Store *s) {
  MutexLock lk(store_latch(s->store_no));
  return store_type(s);
}
inline int latched_store_state(const Store *s) {
  MutexLock lk(store_latch(s->store_no));
  return store_state(s);
}
extern std::atomic<Store *> store_batch_tab[STORE_BATCH];
extern std::atomic<int32_t> store_batch_num;
extern std::atomic<int32_t> free_store_num, droped_store_num, delay_drop_num;

// Records per system-space block.
inline int store_recs_per_blk() { return (g_blk_size - BLK_HEAD_SIZE) / STORE_REC; }

Store *get_store(uint32_t store_no);
// A copy of a live record taken under its latch (zeroed when none).
void get_store(uint32_t store_no, Store &out);
// Under the record's latch; 0 when not live.
uint64_t get_store_lsn(uint32_t store_no);
Store *seek_store(Store *sto, int n);
void save_store_ctl(Store *sto, bool log, bool write_through);
// `write_through` false: the block is left changed for the write-back even
// under catalog_write_through, for a record whose change the redo at
// redo_pos brings back by itself on replay.
void save_store_ctl1(Store *sto, uint64_t redo_pos, bool write_through = true);
// The counters of every changed record into its block: with log each
// with its redo record, else (checkpoints, recovery) the blocks written
// through before it returns.
void flush_store_ctls(bool log);
void set_store_state(uint32_t store_no, int state);
void set_store_mirror(uint32_t store_no, int states, const uint16_t nodes[3], const uint32_t stores[3],
                      uint64_t mask);
bool remove_dup_mask(uint32_t store_no, uint16_t node);
int64_t get_store_num();
int64_t get_major_num();
// Adjusts store_num / major_num for a copy-state change of a store of a
// global store.
void count_state_change(const Store *sto, int from, int to);

void init_stores();
void load_stores();
void reload_stores();
void statistics_store_num();
// Drops every batch (restore and tests).
void free_store_batches();

// Creation, extension, emptying and encryption.
Store *create_store(uint32_t gsto_no, int type, int copy_state, int encry_id, uint32_t head, uint32_t prev,
                    int space);
Store *append_store(Store *sto, int space);
void zero_store(uint32_t store_no);
void encry_store(uint32_t store_no, int encry_id);
// Batched-call code 11: store number (u32) at 16, encryptor (i32) at 20.
int on_rbc_encry_store(int node, const uint8_t *arg, uint8_t *reply);
uint64_t xlog_reg_copy_blk(uint32_t store_no, int16_t blk, const Block *image);

// A store's chunk in the buffer pools (store_buffs.cpp). Flushes its
// cached dirty blocks and waits for their writes.
void flush_store_buffs(Store *sto);
// Reads the used blocks of a store into the pool 1 MiB at a time; error
// 329 when a read fails (reported as the store's error first).
void load_store_buffs(Store *sto);
// The block number (in ordinary block units) of the k-th temporary block
// of a store's chunk (block/lbuff.h).
uint32_t lbuff_blk_no(const Store *sto, int k);
// Drops every cached temporary block of the store's chunk unwritten (the
// store is being dropped), waiting for a write in progress first. The
// caller guarantees that no thread holds them.
void yield_store_lbuffs(const Store *sto);

// Replay: 1 applied, 0 when the store's batch is absent.
int redo_cre_store(const uint8_t *rec);
int redo_zero_store(const uint8_t *rec);
int redo_store_info1(const uint8_t *rec);
int redo_store_info2(const uint8_t *rec);
int redo_store_info3(const uint8_t *rec);
int redo_store_lsn(const uint8_t *rec);
int redo_copy_blk(const uint8_t *rec);
int redo_encry_blk(const uint8_t *rec);
uint64_t xlog_reg_store_info3(const Store *a, const Store *b, const Store *c);
