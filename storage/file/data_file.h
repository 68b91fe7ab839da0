// Data files: the operating-system files a tablespace keeps its blocks
// in. DataFile describes one open file of a tablespace; TFile describes a
// file in a request (creation, growth, change). Paths are database paths,
// translated by the path map just before the file system is touched.
//
// Sizes are 64-bit byte counts. Files made with a tablespace are sized in
// whole 8 MiB units (at least one) and read as zeros: their blocks are
// reserved with fallocate, or written with zeros on a file system that
// cannot allocate. Every region a file gains later (a file added to a
// space, a growth) is reserved or written the same way before any of its
// blocks is handed out, so that a full disk is the refusal of the
// statement that needs the room, never a failed block write (which stops
// the node); only a temporary space's growth in append mode stays sparse
// (see zm_append_file). Files are created with
// permission bits 0660 and opened read-write with O_NOATIME plus the
// process-wide flags g_datafile_flag (O_DSYNC with datafile_write_through,
// O_ASYNC with datafile_use_aio); the system spaces' files also get
// O_DSYNC when catalog_write_through is 2.
//
// Concurrency: all transfers are positioned, so one descriptor serves
// every thread. Callers serialise growing, shrinking and changing a file
// (the tablespace's mutex or single-threaded phases); nothing here locks.
// The link and the numbers that change are atomics (sequentially
// consistent through their implicit conversions), since the block
// transfers and the control-file save read them without the space's
// mutex: a file is complete before it is linked, and its block count is
// raised only once its new length is on disk.
#pragma once

#include <atomic>
#include <cstdint>

// The size of a stored block (8192): data files and tablespaces are
// addressed in blocks of this size (block/block.h gives their layout).
extern int32_t g_blk_size;

inline constexpr int64_t MB = 1048576;
inline constexpr int64_t FILE_UNIT = 8 * MB;

struct Tablespace;

// One open data file; allocated in cata_mem, owned by its tablespace's
// file chain.
struct DataFile {
  std::atomic<DataFile *> next;    // next file of the tablespace; null last
  char *path;                      // database path (private copy)
  int32_t fd;
  std::atomic<int64_t> size;       // from the file system after every change
  std::atomic<int64_t> max_size;   // -1 unlimited, else a cap in bytes
  std::atomic<int64_t> step;       // bytes added by one extension
  std::atomic<int32_t> block_count;  // size / g_blk_size as last counted
  // Block writes of the file, issued in all and in flight: a failed sync
  // of a growth lost nothing else when no write was in flight or issued
  // while it and the sync before it ran.
  std::atomic<uint64_t> wr_issued;
  std::atomic<int32_t> wr_busy;
};

// Around every block write of a data file (write-back and write_blk).
inline void data_file_wr_begin(DataFile *f) {
  f->wr_busy.fetch_add(1);
  f->wr_issued.fetch_add(1);
}
inline void data_file_wr_end(DataFile *f) { f->wr_busy.fetch_sub(1); }

// A file in a request (four 64-bit fields, in this order).
struct TFile {
  char *path;
  int64_t max_size;        // negative unlimited; in a change 0 keeps the limit
  int64_t size;            // negative: default
  int64_t step;            // negative: default
};

inline bool file_growable(const DataFile *f) { return f->size < f->max_size || f->max_size == -1; }

// Nothing to set up (callers serialise the changes of a file); a step of
// the start-up sequence.
void init_datafile_mgr();
// Normalises each request in place and creates each file, allocated (or
// zero-filled) and synced; the number created. On the first failure removes the files this call
// made and raises 335, 336, 41, 42 or 47.
int create_data_files(TFile *files, int n);
// Opens an existing file; null when it cannot be opened.
DataFile *open_data_file(const char *path, int64_t max_size, int64_t step, int extra_flags);
// Grows a file of `ts` by the step (mb 0) or to mb MiB, never past a
// positive max_size; the bytes actually added. The file is synced first,
// so that a failed sync of the growth can only be the growth's. A growth
// that fails to write or sync is undone (traced "APPEND_FILE") and adds 0;
// a sync failure is charged to `ts` (sync_space_file) unless the file,
// back at its old length, synced again with no block write in the way.
int64_t append_data_file(const Tablespace *ts, DataFile *file, int mb);
// Sets a file of `ts` to exactly mb MiB and syncs; false when either
// failed (the size recorded is what the file system reports).
bool trunc_data_file(const Tablespace *ts, DataFile *file, int mb);
// Applies a change request to a file of `ts`; a size larger than the file's
// is grown to (reserved, synced) or raises 47 with the file as it was.
bool chg_data_file_attr(const Tablespace *ts, DataFile *file, const TFile *req);
void close_data_file(DataFile *file);
// Extends an open file with its new blocks reserved by fallocate, reading
// as zeros (zeros written where the file system cannot allocate); past
// 128 MiB with data_file_append_mode, sparse where the file system cannot
// allocate or `reserve` is false (a temporary space's file); 0 success, -1
// a write or the reservation failed (errno kept).
int zm_append_file(int fd, int64_t new_size, bool reserve = true);
void delete_files(TFile *files, int n);
// Creates one file of a growth request with its blocks reserved, not
// zero-filled (its length alone where the file system cannot allocate),
// synced with its folder: raises 336, 41, 42, or 47 (the disk cannot hold
// it) after removing it.
void make_space_file(const TFile *req);
// The open flags of a data file of a space kind (Tablespace::kind).
int datafile_flags(int space_kind);
