// `ModiLog`: the writer of one chain (one database and partition, or the
// shared chain of a partition): appends committed items to the current
// data file, copies kind-8/9 items into the META file and the description
// cache, cuts files at the piece length with an end item, and switches to
// a new file on request (end_segment).
//
// Opening a chain (the constructor) first checks the tail of its data
// files: a torn last item is cut off, and every item of a transaction
// that recovery rolled back (trans_never_visible) becomes a skip item
// (kind 4): the commit answer follows the append, so a kill between the
// answer and the commit record leaves such items behind. The tail to
// check is found by walking the chain's files from the current one back,
// stopping at the first older file that holds none of them.
//
// Failures: a failed write, sync or open is traced under "XMODI" with the
// errno; the chain then takes nothing more (`failed`), and write_item
// returns false so that the commits it would carry fail.
//
// Concurrency: `mu` serialises write_item and the LOB receipt; end_segment
// takes no lock (its callers run while nothing of the partition is
// queued). Readers never lock: items are only appended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/mutex.h"
#include "tools/modi/modi_file.h"

inline constexpr int64_t MODI_LOB_PIECE = 262144;

class ModiLog {
 public:
  ModiLog(int32_t db, uint32_t parti, int32_t file_no);
  ~ModiLog();
  ModiLog(const ModiLog &) = delete;
  ModiLog &operator=(const ModiLog &) = delete;

  // Appends one committed item (header and data_len bytes of data); sets
  // its file number and offset. False when the chain failed.
  bool write_item(ModiHead *h, const uint8_t *data);
  // Segment switch: end item with file number and offset, next file.
  // `record` false leaves the new number unrecorded (record_file_no).
  void end_segment(int32_t *db_out, int32_t *new_file_no, bool record = true);
  // Records the current file number as the chain's maximum, in turn with
  // the piece cuts, so that a later number is never overwritten.
  void record_file_no();
  // A LOB item written at once (the LOB receipt): the header at the
  // current length, then n bytes that `fill` supplies in pieces of at most
  // MODI_LOB_PIECE bytes; returns the header's offset, or -1 when the chain
  // failed. Should `fill` raise (the pipe broke), the item is cut off again
  // so that no item follows a torn one, and the error goes on.
  int64_t write_lob(ModiHead *h, int64_t n, const std::function<void(uint8_t *, size_t)> &fill);
  // Forces the current data file to disk (idle passes).
  void sync();

  int32_t db() const { return db_; }
  uint32_t parti() const { return parti_; }
  int32_t file_no() const;
  int64_t length() const;
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  bool closed() const;

  ModiLog *prev = nullptr, *next = nullptr;  // the partition's chain list

 private:
  bool append(const void *p, size_t n) REQUIRES(mu_);
  bool end_file(bool with_pos) REQUIRES(mu_);
  bool next_file(bool record) REQUIRES(mu_);
  void fail(const char *what) REQUIRES(mu_);
  void check_tail();
  void replay_meta();

  const int32_t db_;
  const uint32_t parti_;
  mutable Mutex mu_;
  int32_t file_no_ GUARDED_BY(mu_);
  int64_t len_ GUARDED_BY(mu_);
  int fd_ GUARDED_BY(mu_) = -1;
  int meta_fd_ GUARDED_BY(mu_) = -1;
  int64_t meta_len_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  // Set under mu_, read by the commit path without it (release/acquire).
  std::atomic<bool> failed_{false};
};

// Did recovery roll the transaction back: trans_never_visible, which
// tests replace.
extern bool (*modi_rolled_back)(uint64_t tid);
// The crash check of a chain that is kept but not reopened (a node that
// joins a running cluster goes on in new files beside its peer): items of
// transactions recovery rolled back become skip items in file `file_no`
// and in the older files the walk back reaches, as when a chain is
// reopened; the file's length and any torn tail are left alone. False on
// an I/O failure (traced under XMODI).
bool modi_check_kept_tail(int32_t db, uint32_t parti, int32_t file_no);
// Piece length in bytes (modify_log_pice_len MiB), set at start-up.
extern std::atomic<int64_t> modi_pice_len;
// Records a chain's new highest file number when this node is the
// partition's major copy (the start-up fills it; null: nothing recorded).
extern void (*modi_record_max_fn)(int32_t db, uint32_t parti, int32_t file_no);
