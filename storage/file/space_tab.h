// The table of tablespaces: numbered, named containers of blocks made of
// data files laid end to end, the positioned block transfers the buffer
// pool reads and writes through (space_io.cpp), the data-file syncs
// (space_sync.cpp) and the look-ups of the table (space_tab.cpp).
// Creating, opening, growing and closing tablespaces, and the chunks, sit
// above the buffer pool (storage/space/space.h). Blocks are grouped into
// chunks of g_chunk_size bytes; chunk 0 of a data or temporary space holds
// its free-chunk bitmap (space/chunk_bmp.h) and every other chunk goes
// whole to one store.
//
// Kinds: 0 global system space ("GSYS", one per master group, number n,
// opened by name, never in the control file); 1 local system space (store
// control records); 2 data (at most 32); 3 undo (at most 256); 4 temporary
// (at most 32, emptied at every start); 5 undo system space (number 257).
//
// Block b of a space lies in the first file whose block_count exceeds
// what is left of b after subtracting the block counts of the files
// before it, at byte (remaining b) * g_blk_size of that file.
//
// Locks, outermost first: the tablespace-catalog transaction lock
// ("$Tablespace_catalog", creation only) -> space_cata_lock or a kind's
// catalog mutex (data_cata_lock, temp_cata_lock, undo_cata_lock; each
// released before another is taken) -> a space's mutex -> buffer locks ->
// ctl_sec_lock -> ctl_op_lock. read_blk, write_blk and get_blk_fpos take
// no lock: spaces stay while the server runs and a file chain only grows
// at its end (a file added but unlinked again because the control file
// could not record it never held a counted block, and its record stays).
//
// Lock-free readers: `all_spaces` entries and `all_space_num` are atomics
// (sequentially consistent through their implicit conversions); a space
// is complete, its files opened, before its entry is stored. A kind's
// table entry is written under the kind's mutex before the count that
// covers it (an atomic) is raised, so a reader that loads the count may
// read the entries below it without the mutex. The links behind the
// first file, the sizes and the capacity of a space are atomics too
// (data_file.h); everything else of a space is set before it is published
// or guarded by its mutex.
// `sys_space`, `sys_space_id`, `undo_sys_space` and `undo_sys_id` are set
// at start-up, before other threads use them.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "storage/file/data_file.h"

enum SpaceKind : uint32_t {
  SPACE_GSYS = 0,
  SPACE_LSYS = 1,
  SPACE_DATA = 2,
  SPACE_UNDO = 3,
  SPACE_TEMP = 4,
  SPACE_USYS = 5,
};

inline constexpr int MAX_SPACES = 1024;
inline constexpr int MAX_DATA_SPACES = 32;
inline constexpr int MAX_TEMP_SPACES = 32;
inline constexpr int MAX_UNDO_SPACES = 256;
inline constexpr int UNDO_SYS_ID = 257;

// Units and free units of one bitmap block (space/chunk_bmp.h).
struct BmpCount {
  int32_t units;
  int32_t free_units;
};

// One tablespace; allocated zeroed in cata_mem (space/space_mgr.cpp).
// `mutex` guards the file chain's growth and changes (the chain's links and sizes are atomics for
// the lock-free block transfers), the bitmap counts and free_chunks.
struct Tablespace {
  uint32_t kind;
  char *name;
  uint16_t number;         // index in all_spaces
  uint16_t kind_index;     // position in its kind's table
  int16_t file_count;      // set before publication, then under `mutex`
  // Condemned by an I/O failure: set by the media-error handling, read by
  // every transfer (relaxed: a transfer racing the mark may still go
  // ahead, as it would have a moment earlier).
  std::atomic<uint8_t> media_error;
  // A temporary space whose block write found no room on its file system
  // (note_space_full); set for the rest of the run (relaxed: it only
  // chooses the error a reader of a lost block gets).
  std::atomic<uint8_t> ran_full;
  Mutex mutex;
  DataFile *files;         // the first file; set before the space is published
  std::atomic<int32_t> total_chunks;     // counted bytes / g_chunk_size
  int32_t free_chunks GUARDED_BY(mutex); // kinds 2 and 4
  // One per block of chunk 0 (kinds 2 and 4); made once, under `mutex`.
  BmpCount *bitmap_counts PT_GUARDED_BY(mutex);
};

extern std::atomic<Tablespace *> all_spaces[MAX_SPACES];
extern std::atomic<int32_t> all_space_num;  // one more than the highest number in use
extern Mutex space_cata_lock, data_cata_lock, temp_cata_lock, undo_cata_lock;
extern Tablespace *data_spaces[MAX_DATA_SPACES];
extern std::atomic<int32_t> data_space_num;
extern int32_t data_alloc_no GUARDED_BY(data_cata_lock);
extern Tablespace *temp_spaces[MAX_TEMP_SPACES];
extern std::atomic<int32_t> temp_space_num;
extern int32_t temp_alloc_no GUARDED_BY(temp_cata_lock);
extern Tablespace *undo_spaces[MAX_UNDO_SPACES];
extern std::atomic<int32_t> undo_space_num;
extern Tablespace *sys_space;
extern int32_t sys_space_id;
extern Tablespace *undo_sys_space;
extern int32_t undo_sys_id;
extern const char *g_data_dir;         // data directory, "/DATA"

// Sets up the catalog locks (start-up, before any space is made).
void init_space_mgr();
// Finds a space by name (case as cata_case_sensitive says); callers hold
// space_cata_lock or run alone.
Tablespace *find_tablespace(const char *name);
// Sets the counter of space numbers (initial spaces).
void set_space_num(int32_t next);

// Byte offset of a block in its file and the file's descriptor; fd -1
// (offset 0) when the space is missing, condemned or too short.
int64_t get_blk_fpos(int space, int blk, int *fd);
// The file holding a block and the block's byte offset in it; null as
// get_blk_fpos gives fd -1.
DataFile *get_blk_file(int space, int blk, int64_t *off);
bool read_blk(int space, int blk, void *buf, int size);
bool write_blk(int space, int blk, const void *data, int len);
// Syncs the data file holding block `blk` (sync_space_file); true when
// there is no such file.
bool sync_blk_file(int space, int blk);
// A failed block write of a temporary space with errno ENOSPC, EDQUOT or
// EFBIG: the disk is full, not broken. Traced, the space marked ran_full,
// and true: the caller reports no media error, which on a node alone would
// stop it. False for any other space or error.
bool note_space_full(uint32_t space, int err);
// Whether a temporary space lost a block write to a full disk this run.
bool space_ran_full(uint32_t space);
// Queues a media-error event for the system maintenance thread (kind 2
// for the whole space, 8 for one block), also for a block beyond the last
// file; nothing for a missing or condemned space.
void report_space_error(uint32_t space, uint32_t blk);

// Syncs every data file of every space; false when one sync failed.
// While a new database is being made (spaces_set_creating) it only starts
// their write-back, counts no full sync and returns true: a crash before
// the creation ends makes the database anew, and its end syncs them all.
bool flush_all_spaces();
// Whether flush_all_spaces only starts the write-back of the data files;
// on from the first start's creation until just before it is saved made.
void spaces_set_creating(bool on);
// Full syncs (flush_all_spaces) begun, and the number of the last one that
// synced every file: a write that ended while fewer than n had begun is
// durable once space_full_sync_done() reaches n.
uint64_t space_full_syncs_begun();
uint64_t space_full_sync_done();
// fdatasync of one data file of `ts`. A failed one is traced, reported as
// the space's error and remembered for the rest of the run: the kernel may
// have dropped written blocks that it no longer holds dirty, and a later
// sync can succeed without them, so no checkpoint may move past the
// failure until a restart replays the log (space_sync_failed).
bool sync_space_file(const Tablespace *ts, DataFile *f);
// The record, trace and report of a failed sync (error err) of f.
void space_sync_lost(const Tablespace *ts, DataFile *f, int err);
// Failed data-file syncs since the spaces were opened (0: none); `space`
// gets the first failed space's number.
int32_t space_sync_failed(uint32_t *space);
// Forgets the failed syncs, with the files they belonged to
// (close_all_space).
void clear_space_sync_failed();

// Capacity count: refreshes the counted files' block counts and sets
// total_chunks (files after one that is not full and bounded are not
// counted).
void count_space_capacity(Tablespace *ts);
// Blocks per chunk, g_chunk_size / g_blk_size.
int32_t blks_per_chunk();
