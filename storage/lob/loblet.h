// The LOB segment store: stores of type 2 (3 temporary, without redo)
// whose blocks but block 0 are cut into four sections, with a bitmap of
// the sections in use in block 0. Large-object values are built from the
// primitives here by the LOB access layer above.
//
// Geometry (block size B, N = blocks per chunk): a section is
// S = (B - 12) / 4 bytes, a 16-byte head then S - 16 data bytes; an index
// section holds E = (S - 16) / 8 positions. Block 0 (type 17): 12 u32
// data sections 4N - 4, 16 u32 free sections, 20 the bitmap (byte i:
// bits 0-3 block 2i + 1, bits 4-7 block 2i + 2; set = in use; byte
// N / 2 - 1 formatted 0xF0). Blocks 1 .. N - 1 (type 18): section k at
// 12 + k * S.
//
// Section head (LobTup): 0 i64 undo position of the last data change (-1
// none), 8 the 48-bit writer (big-endian), 14 two zero bytes.
//
// Position (u64): global store << 32 | block << 16 | section << 12 |
// offset (a byte of the section's data, below 2048).
//
// Redo records (little-endian; 0 u16 kind; 8 u64 the store's lsn after
// the change; 16 u32 local store number):
//   34 XInitLobBmp   20
//   35 XInitLobMeta  24        20 i16 block, 22 i16 section
//   36 XAllocLob     28        20 u16 free count, 22 u16 byte index, 24 u8 byte
//   37 XLobCtl       144       20 block, 22 section, 24 the LobCtl
//   38 XLobIdx       32 + 8c   20 block, 22 section, 24 i32 first, 28 i32 c, 32 entries
//   39 XLobData      44 + n    20 block, 22 section, 24 i16 offset, 26 i16 n,
//                              28 the section head, 44 the bytes
// Only 36 compares block versions; the others write absolute images.
//
// Sections of deleted objects (lob_free.cpp), a store's share of one
// deletion per record:
//   96 XLobFree      32 + 8r   8 u64 tid, 16 u32 store, 20 u32 global
//                              store, 24 u32 r runs, 28 u32 sections (at
//                              most LOB_FREE_SECS), 32 r runs of (u32 first
//                              section number block * 4 + section, u32 count)
//   97 XLobFreed     24        8 u64 tid, 16 u32 store, 20 u32 the first
//                              section of its kind-96 record; store
//                              0xFFFFFFFF: every record of the transaction
//                              given up (it did not commit)
//   98 XLobGivenBack 40        8 u64 tid, 16 i64 the previous undo position
//                              of an undo item 114, 24 u32 store, 28 i32 its
//                              count, 32 u64 its first position: the item's
//                              sections went back to the bitmap
//
// Undo items (36-byte common head, undo/undo.h; 36 u32 store, 40 i16
// block, 42 i16 section):
//   108 UndoLobCtl   68        44 bytes 0-23 of the LobCtl before the change
//   109 UndoLobData  64 + n    44 i16 offset, 46 i16 n, 48 the head before,
//                              64 the old bytes
//   114 UndoLobAlloc 48 + 8n   (block, section -1) 44 i32 n, 48 n positions
//                              taken: given back to the bitmap
//                    144       44 i32 0, 48 bytes 24-119 of the LobCtl
//                              before its units grew: put back
// A rolled-back write gives back the sections it took (kind 114), also
// through recovery's rollback; each item is written before its change.
// Giving them back is marked (kind 98): a roll-back at run time is not
// the transaction's end, so a crash before its end record makes the
// recovery roll the same items back again, by when the sections may be
// another object's; an item whose mark the replay met is passed over.
//
// Results: 0 done, 1132 the store is not the major copy. Errors (level
// 7): 847 no LOB store, 27 a bad position, 329 a block the pool cannot
// give; (level 3) 874 a claimant wait that failed, 372 a serialisation
// failure at isolation level 4.
//
// Locks, outermost first: the store lock (LOCK_KIND_STORE | store_no, IX,
// kept by the transaction) or the store insert lock (LOCK_KIND_STORE_INS
// | store_no: X to format, IX otherwise, for the call), block buffers,
// op_mutex1[store_no & 0x7F] (orders a store's versions and redo), the
// transaction's trans_op_lock (undo items).
//
// Copies: every change of the major is handed to the cluster's replica
// sync (kinds 52-56, lob_sync.cpp) under the store's op mutex, so a
// store's messages keep its order; with no copy to serve, or no cluster,
// nothing is sent. A copy applies them with the on_sync_ appliers.
#pragma once

#include <cstdint>
#include <vector>

struct Store;
struct MemCtx;

inline constexpr int LOB_STORE = 2;
inline constexpr int LOB_TMP_STORE = 3;
inline constexpr int LOB_NOT_MAJOR = 1132;
inline constexpr int LOB_NO_UNDO = 2;   // flags bit 1: no undo item
inline constexpr int LOB_ALLOC_UNDO = 4;  // alloc: the sections go back on rollback
// write: a piece of a longer write (the pipe form's), whose copies are
// asked for an acknowledgement by its last piece only
inline constexpr int LOB_NOT_LAST = 0x100;
// save: nothing saved, only the undo item of loblet_save_grow_undo for the
// record at ctl.direct[0] (the remote save carries it)
inline constexpr int LOB_GROW_UNDO = 8;
inline constexpr int LOB_HEAD_LEN = 16;
inline constexpr int LOB_CTL_LEN = 120;
inline constexpr int LOB_DIRECT = 8;

int lob_sec_size();   // S
int lob_data_room();  // S - 16
int lob_idx_ents();   // E
int lob_blks();       // N

#pragma pack(push, 4)
struct LobCtl {
  int64_t undo_pos;      // -1 none
  uint8_t writer[6];     // 48-bit big-endian
  uint8_t claimant[3];   // low 24 bits of the claiming transaction, big-endian
  uint8_t zero1[3];
  uint32_t length;
  uint32_t units;
  uint32_t zero2;
  uint64_t direct[LOB_DIRECT];
  uint64_t idx1, idx2, idx3;
};
#pragma pack(pop)
static_assert(sizeof(LobCtl) == LOB_CTL_LEN);

inline uint64_t lob_pos(uint32_t gsto, int blk, int sec, int off) {
  return (uint64_t)gsto << 32 | (uint64_t)(uint16_t)blk << 16 | (uint64_t)(sec & 0xF) << 12 |
         (uint64_t)(off & 0xFFF);
}
inline uint32_t lob_pos_gsto(uint64_t p) { return (uint32_t)(p >> 32); }
inline int16_t lob_pos_blk(uint64_t p) { return (int16_t)(p >> 16); }
inline int lob_pos_sec(uint64_t p) { return (int)(p >> 12) & 0xF; }
inline int lob_pos_off(uint64_t p) { return (int)(p & 0xFFF); }
inline uint64_t lob_pos_base(uint64_t p) { return p & ~0xFFFull; }

uint64_t lob_ctl_writer(const LobCtl &c);
void set_lob_ctl_writer(LobCtl &c, uint64_t tid);
uint32_t lob_ctl_claimant(const LobCtl &c);

// --- Primitives (the local copy's Store; the bitmap is formatted by
// loblet_init_bmp of svc_if.h, which create_store calls) -----------------
// flags LOB_ALLOC_UNDO: an undo item (kind 114) lists the sections taken,
// written before the bitmap changes.
int loblet_alloc_blks(Store *sto, uint64_t *out, int wanted, int *taken, int flags = 0);
int loblet_free_blks(Store *sto, const uint64_t *poss, int n);
int loblet_init_meta(Store *sto, uint64_t pos);
int loblet_reg_lob_idx(Store *sto, uint64_t pos, int first, const uint64_t *ents, int n);
int loblet_get_lob_idx(Store *sto, uint64_t pos, int first, uint64_t *out, int n);
int loblet_get_lob_meta_idx(Store *sto, uint64_t pos, int entry, uint64_t *out);
int loblet_open_lob(Store *sto, uint64_t id, LobCtl *out, bool for_write);
int loblet_save_lob_ctl(Store *sto, const LobCtl &ctl, int flags);
// Undo item 114 of the stored record's bytes 24-119 (units and index), so
// that a rolled-back growth leaves the LOB as it was before.
int loblet_save_grow_undo(Store *sto, uint64_t id);
// Writes `len` bytes from the offset of poss[0] on, later positions from
// their offset 0; *written gets the bytes written.
int loblet_write_data(Store *sto, const uint64_t *poss, int n, const uint8_t *data, int len, int *written,
                      int flags);
// The bytes as the current transaction sees them; how many were read.
int loblet_read_data(Store *sto, const uint64_t *poss, int n, uint8_t *out, int len);

// The bitmap counts of block 0 (tests, checks): data and free sections.
void loblet_counts(Store *sto, uint32_t *total, uint32_t *free_num);

// --- Redo writers and replay (0 when the store does not exist here) -------
uint64_t xlog_reg_set_lob_idx(uint64_t lsn, uint32_t store, int16_t blk, int16_t sec, int first,
                              const uint64_t *ents, int n);
uint64_t xlog_reg_set_lob_data(uint64_t lsn, uint32_t store, int16_t blk, int16_t sec, const uint8_t *head,
                               int off, int len);
int redo_init_lob_bmp(const uint8_t *rec);
int redo_init_lob_meta(const uint8_t *rec);
int redo_alloc_lob(const uint8_t *rec);
int redo_set_lob_ctl(const uint8_t *rec);
int redo_set_lob_idx(const uint8_t *rec);
int redo_lob_data(const uint8_t *rec);

// --- Undo ------------------------------------------------------------------
int64_t undo_reg_replace_lob_data(uint32_t store, int16_t blk, int16_t sec, const uint8_t *head, int off,
                                  int len);
int64_t undo_lob_ctl(const uint8_t *item);
int64_t undo_lob_data(const uint8_t *item);
int64_t undo_lob_alloc(const uint8_t *item, uint32_t len);

// --- Copies (lob_sync.cpp) ----------------------------------------------
// The door to the cluster's replica sync, filled in when the cluster
// starts. A sender sends nothing while the store has no copy to serve
// (heap/heap_sync_if.h: heap_has_copies) or the door is unset.
// Filled by: cluster/dsync/dsync_lob.cpp `dsync_init_lob` (from init_dsync).
struct LobSyncIf {
  void (*alloc_info)(Store *sto, int free_num, int byte_idx, uint8_t byte);                 // 52
  void (*init_meta)(Store *sto, uint64_t sec);                                              // 53
  void (*save_ctl)(Store *sto, const LobCtl &ctl, int flags);                               // 54
  void (*set_idx)(Store *sto, uint64_t sec, int first, const uint64_t *ents, int n);        // 55
  void (*write_data)(Store *sto, uint64_t pos, const uint8_t *bytes, int len, int flags, bool last);  // 56
};
void set_lob_sync_if(const LobSyncIf &sif);
void sync_lob_alloc_info(Store *sto, int free_num, int byte_idx, uint8_t byte);
void sync_loblet_init_meta(Store *sto, uint64_t sec);
void sync_loblet_save_lob_ctl(Store *sto, const LobCtl &ctl, int flags);
void sync_set_lob_idx(Store *sto, uint64_t sec, int first, const uint64_t *ents, int n);
// pos carries the piece's data offset; last marks a write's final piece.
void sync_write_lob_data(Store *sto, uint64_t pos, const uint8_t *bytes, int len, int flags, bool last);
// Appliers on a copy's node, with the local copy (847 at level 7 when it
// is none or no LOB store): each takes the store insert lock X for its
// call (52, 53, 55) or the store lock IX kept by the current transaction,
// the sender's proxy (54, 56), and changes nothing unless the store is a
// mirror copy. The changes are logged as on the major; 54 and 56 write
// their undo items (108, 109) in the current transaction unless flags
// has LOB_NO_UNDO. 27 (level 7) for a bad position or a run past its
// section.
void on_sync_lob_alloc_info(Store *sto, int free_num, int byte_idx, uint8_t byte);
void on_sync_loblet_init_meta(Store *sto, uint64_t sec);
void on_sync_loblet_save_lob_ctl(Store *sto, const LobCtl &ctl, int flags);
void on_sync_reg_lob_idx(Store *sto, uint64_t sec, int first, const uint64_t *ents, int n);
void on_sync_write_lob_data(Store *sto, uint64_t pos, const uint8_t *bytes, int len, int flags);

// --- Pipe calls 32 (data write) and 33 (data read), lob_call.cpp ---------
// The bodies of the two calls, run on the major's node after the receivers
// (cluster/remote/rfc_loblet.cpp) have bound the caller's proxy:
// the request is read and the answer sent through `io` (the call's pipe).
//   32 request: i32 flags, u32 local store, i32 n, n u64 positions, i32
//      length L, then the L bytes. Answer: i32 status (0, 1132 not the
//      major), i32 bytes written; after 0 the sync targets: i32 count (0:
//      no copy was served) and the u64 new-copy mask.
//   33 request: u32 local store, i32 n, n u64 positions, i32 length L.
//      Answer: per piece an i16 length and its bytes; an i16 0 ends it.
// 847 (level 7) without the LOB store; 27 for a bad position; 73 (level
// 3) for counts or lengths out of range. Each piece is read from the pipe
// before its block is taken, so no latch is held while the pipe waits.
// The sync targets are those the thread's sync report (storage/sto_thd.h)
// names: only the last piece asks the copies for an acknowledgement, so
// the caller waits for one from each.
struct LobPipeIO {
  void *arg;
  void (*read)(void *arg, void *dst, int len);
  void (*send)(void *arg, const void *src, int len);
};
void loblet_write_data(const LobPipeIO &io);
void loblet_read_data(const LobPipeIO &io);

// --- Sections of deleted objects (lob_free.cpp) --------------------------
// An object left behind by a committed change is freed after the commit
// record: freed before it, its sections could go to another transaction
// and come back with a rollback of the commit. The deleting transaction
// logs its sections (kind 96) just before its commit record, frees them
// after it, and marks each record done (kind 97) still holding block 0:
// whoever takes a section freed here locks block 0 after the mark, so its
// record follows the mark in the log. A kind-96 record of a committed
// transaction without its mark names sections nobody took since; freeing
// them again changes nothing for those already free, so the recovery
// finishes what a crash cut (finish_lob_frees). A transaction that did not
// commit has its records given up (drop_lob_frees), before it is ended.
inline constexpr uint16_t XK_LOB_FREE = 96, XK_LOB_FREED = 97, XK_LOB_GIVEN_BACK = 98;
inline constexpr uint16_t XLOB_FREED_LEN = 24, XLOB_GIVEN_BACK_LEN = 40;
inline constexpr int LOB_FREE_SECS = 2048;

// Kind-96 bodies (in `mem`) for the sections `secs` of the store: base
// positions (offset bits clear) of its global store, ascending, each once;
// at most LOB_FREE_SECS sections a record.
std::vector<uint8_t *> lob_free_records(uint64_t tid, const Store *sto, const std::vector<uint64_t> &secs,
                                        MemCtx *mem);
int lob_free_rec_len(const uint8_t *rec);
// Registers the record (nothing for a temporary store).
void lob_log_free(uint8_t *rec);
// Registers kind 97 for every record of the transaction: given up.
void lob_log_free_cancel(uint64_t tid);
// Frees the record's sections and registers its mark, under block 0 X
// (and the store insert lock IX unless `recovering`); a store that is gone,
// dropped or not the record's is passed over (0); 1132 when not the major.
int lob_free_logged(const uint8_t *rec, bool recovering);
// Recovery, in the start-up thread after the replay: the transactions with
// records not marked done; their sections freed and marked (a committed
// one) or their records given up (one rolled back); the table emptied.
std::vector<uint64_t> lob_pending_free_tids();
void finish_lob_frees(uint64_t tid);
void drop_lob_frees(uint64_t tid);
void clear_lob_frees();

// Registers the replay routines (34-39, 96-98), the undo routines (108,
// 109, 114) and the bitmap formatter of create_store. Once at start-up,
// before recovery.
void init_loblet();
