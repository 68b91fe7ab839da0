/*
 * Keeps one modify-log chain: appends items to its current data file, copies descriptions to its
 * META file and moves on to new files. Construction opens the data file, repairs its tail and
 * replays META into the cache; only then are appends possible, at len_. The mutex mu_ guards
 * descriptors, lengths and the file number. The first I/O failure marks the chain failed, and
 * later writes are refused.
 */
#include "tools/modi/modi_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/log.h"
#include "storage/file/file_io.h"
#include "storage/txn/trans_visible.h"
#include "tools/modi/modi_cache.h"

// Compared after an item is written, so a file can grow past this size by its last item and the
// end item.
std::atomic<int64_t> modi_pice_len{100LL << 20};
bool (*modi_rolled_back)(uint64_t tid) = trans_never_visible;
void (*modi_record_max_fn)(int32_t db, uint32_t parti, int32_t file_no) = nullptr;

namespace {

int64_t fd_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? (int64_t)st.st_size : -1;
}

// Walks one data file's items: marks those of rolled-back transactions
// skip and returns how many; `whole` gets the end of the last whole item.
int mark_rolled_back(int fd, int64_t size, int64_t *whole) {
  int hits = 0;
  int64_t off = 0;
  ModiHead h;
  while (off + MODI_HEAD_SIZE <= size && file_read_full(fd, &h, MODI_HEAD_SIZE, off)) {
    // An item reaching past the end is torn. With size 200, a first item of 60 + 40 bytes and a
    // second header at 100 announcing 50, the second would end at 210, so whole stays 100.
    if (h.data_len < 0 || off + MODI_HEAD_SIZE + h.data_len > size) break;
    if (h.kind != MODI_SKIP && h.kind != MODI_END && h.tid != 0 && modi_rolled_back(h.tid)) {
      uint8_t k = MODI_SKIP;
      // Only the kind byte, at offset 8 of the header, is overwritten. Lengths and offsets stay as
      // they were, so readers can still step over the item.
      if (!file_write_full(fd, &k, 1, off + 8)) return -1;
      ++hits;
    }
    off += MODI_HEAD_SIZE + h.data_len;
  }
  *whole = off;
  return hits;
}

// Items of one transaction lie together in the chain, so the walk back
// from file `from` stops at the first older file holding none of those
// rolled back (`hits`: how many the newer file held). False on a failure.
bool mark_older_rolled_back(int32_t db, uint32_t parti, int32_t from, int hits) {
  for (int32_t f = from - 1; f >= 0 && hits > 0; --f) {
    int ofd = open_modi_log_file(db, parti, f, false);
    // A missing older file ends the walk without counting as a failure.
    if (ofd < 0) break;
    int64_t w;
    hits = mark_rolled_back(ofd, fd_size(ofd), &w);
    bool ok = hits >= 0 && file_sync(ofd) == 0;
    close(ofd);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// For a file that no ModiLog has open: it marks rolled-back items but leaves a torn tail in place.
bool modi_check_kept_tail(int32_t db, uint32_t parti, int32_t file_no) {
  int fd = open_modi_log_file(db, parti, file_no, false);
  if (fd < 0) {
    reg_sys_trace("XMODI", "modify log DB_%d part %u file %d: open for the crash check failed, errno %d", db, parti,
                  file_no, errno);
    return false;
  }
  int64_t whole = 0;
  int hits = mark_rolled_back(fd, fd_size(fd), &whole);
  bool ok = hits >= 0 && file_sync(fd) == 0;
  close(fd);
  ok = ok && mark_older_rolled_back(db, parti, file_no, hits);
  if (!ok)
    reg_sys_trace("XMODI", "modify log DB_%d part %u file %d: crash check failed, errno %d", db, parti, file_no,
                  errno);
  return ok;
}

ModiLog::ModiLog(int32_t db, uint32_t parti, int32_t file_no) : db_(db), parti_(parti) {
  mu_.init();
  MutexLock g(mu_);
  file_no_ = file_no;
  len_ = 0;
  fd_ = open_modi_log_file(db, parti, file_no, true);
  if (fd_ < 0) {
    fail("open data file");
    return;
  }
  // check_tail and replay_meta take the mutex themselves, so it is released first.
  g.unlock();
  check_tail();
  replay_meta();
}

ModiLog::~ModiLog() {
  MutexLock g(mu_);
  if (fd_ >= 0) close(fd_);
  if (meta_fd_ >= 0) close(meta_fd_);
}

void ModiLog::fail(const char *what) {
  // Saved before anything else can change errno. The exchange lets only the first failure be
  // traced.
  int e = errno;
  if (!failed_.exchange(true, std::memory_order_acq_rel))
    reg_sys_trace("XMODI", "modify log DB_%d part %u file %d: %s failed, errno %d (%s); the chain stops", db_,
                  parti_, file_no_, what, e, strerror(e));
}

void ModiLog::check_tail() {
  MutexLock g(mu_);
  int64_t size = fd_size(fd_);
  if (size < 0) {
    fail("stat");
    return;
  }
  int64_t whole = 0;
  int hits = mark_rolled_back(fd_, size, &whole);
  if (hits < 0) {
    fail("mark skip");
    return;
  }
  // A torn last item (killed mid-append) is cut off; the next item goes
  // where it began.
  if (whole < size && (file_ops.ftruncate(fd_, whole) != 0 || file_sync(fd_) != 0)) {
    fail("cut torn tail");
    return;
  }
  len_ = whole;
  if (!mark_older_rolled_back(db_, parti_, file_no_, hits)) {
    fail("mark skip");
    return;
  }
  if (file_sync(fd_) != 0) fail("sync");
}

void ModiLog::replay_meta() {
  MutexLock g(mu_);
  // check_tail may have failed; META is then neither opened nor replayed.
  if (failed()) return;
  meta_fd_ = open_modi_meta_file(db_, parti_, true);
  if (meta_fd_ < 0) {
    fail("open META file");
    return;
  }
  int64_t size = fd_size(meta_fd_), off = 0;
  ModiHead h;
  std::vector<uint8_t> data;
  while (off + MODI_HEAD_SIZE <= size && file_read_full(meta_fd_, &h, MODI_HEAD_SIZE, off)) {
    if (h.data_len < 0 || off + MODI_HEAD_SIZE + h.data_len > size) break;
    data.resize((size_t)h.data_len);
    if (h.data_len > 0 && !file_read_full(meta_fd_, data.data(), (size_t)h.data_len, off + MODI_HEAD_SIZE)) break;
    // The cache gets the partition of this chain, whatever the stored header says.
    h.parti = (uint8_t)parti_;
    if (h.kind != MODI_SKIP && !(h.tid != 0 && modi_rolled_back(h.tid))) cache_add_ddl_modi_log(&h, data.data());
    off += MODI_HEAD_SIZE + h.data_len;
  }
  // Appends go after the last whole item; a torn one is cut.
  if (off < size && (file_ops.ftruncate(meta_fd_, off) != 0 || file_sync(meta_fd_) != 0)) fail("cut META tail");
  meta_len_ = off;
}

bool ModiLog::append(const void *p, size_t n) {
  if (!file_write_full(fd_, p, n, len_)) {
    fail("write");
    return false;
  }
  // Advances only after a complete write, so len_ never counts part of an item.
  len_ += (int64_t)n;
  return true;
}

// With with_pos the end item names its file and offset, giving the same fields as
// modi_end_kept_file writes on a joining node. Otherwise both stay 0.
bool ModiLog::end_file(bool with_pos) {
  ModiHead e{};
  e.kind = MODI_END;
  if (with_pos) {
    e.file_no = file_no_;
    e.offset = len_;
  }
  return append(&e, sizeof e);
}

// Expects the end item to be appended already, and the caller to hold mu_.
bool ModiLog::next_file(bool record) {
  // The end item is on disk before the next file exists: a reader that
  // sees the new file finds the old one complete.
  if (file_sync(fd_) != 0) {
    fail("sync");
    return false;
  }
  close(fd_);
  // Keeps the destructor and sync from using the closed descriptor if the next open fails.
  fd_ = -1;
  ++file_no_;
  // The new number is recorded before its file is created, so the record is never behind the files
  // made here.
  if (record && modi_record_max_fn) modi_record_max_fn(db_, parti_, file_no_);
  fd_ = open_modi_log_file(db_, parti_, file_no_, true);
  len_ = 0;
  if (fd_ < 0) {
    fail("open data file");
    return false;
  }
  return true;
}

// Fills in the caller's header with the position written. A false result can also come after the
// item itself was stored, when the META copy or the file switch failed.
bool ModiLog::write_item(ModiHead *h, const uint8_t *data) {
  MutexLock g(mu_);
  if (failed() || closed_) return false;
  h->file_no = file_no_;
  h->offset = len_;
  // Header and data in one write, so a reader never sees a header whose
  // data is missing for long.
  std::vector<uint8_t> buf(MODI_HEAD_SIZE + (size_t)h->data_len);
  memcpy(buf.data(), h, MODI_HEAD_SIZE);
  if (h->data_len > 0) memcpy(buf.data() + MODI_HEAD_SIZE, data, (size_t)h->data_len);
  if (!append(buf.data(), buf.size())) return false;
  if (h->kind == MODI_DDL_NEW || h->kind == MODI_DDL_ALTER) {
    // The META copy keeps the header's data file number and offset. It is synced at once, and the
    // cache learns the description only after that.
    if (!file_write_full(meta_fd_, buf.data(), buf.size(), meta_len_) || file_sync(meta_fd_) != 0) {
      fail("META write");
      return false;
    }
    meta_len_ += (int64_t)buf.size();
    cache_add_ddl_modi_log(h, data);
  }
  // Dropping the database ends its own chain for good. A shared chain has db_ 0, so another
  // database's drop item does not close it.
  if (h->db == db_ && h->kind == MODI_DDL_DROP_DB) {
    bool ok = end_file(false) && file_sync(fd_) == 0;
    if (!ok) fail("sync");
    close(fd_);
    close(meta_fd_);
    fd_ = meta_fd_ = -1;
    closed_ = true;
    return ok;
  }
  // At the default limit of 104857600, an item that brings len_ to 104857660 triggers the switch,
  // and the old file ends at 104857720 with its 60-byte end item.
  if (len_ >= modi_pice_len.load(std::memory_order_relaxed)) return end_file(false) && next_file(true);
  return true;
}

// Both outputs are set even when the chain has failed or is closed; the number is then simply the
// current one.
void ModiLog::end_segment(int32_t *db_out, int32_t *new_file_no, bool record) {
  MutexLock g(mu_);
  if (!failed() && !closed_ && end_file(true)) next_file(record);
  *db_out = db_;
  *new_file_no = file_no_;
}

// The constructor does not report its file number, so a chain's first file is recorded through
// this call.
void ModiLog::record_file_no() {
  MutexLock g(mu_);
  if (!failed() && !closed_ && modi_record_max_fn) modi_record_max_fn(db_, parti_, file_no_);
}

// Writes the header first and then the data in pieces, so a large value needs a buffer of at most
// MODI_LOB_PIECE bytes. The mutex is held throughout, fill included, which keeps other items from
// landing inside the value. Returns the header's offset, or -1. No file switch happens here; the
// next write_item makes it.
int64_t ModiLog::write_lob(ModiHead *h, int64_t n, const std::function<void(uint8_t *, size_t)> &fill) {
  MutexLock g(mu_);
  if (failed() || closed_ || n < 0 || n > INT32_MAX) return -1;
  const int64_t at = len_;
  h->file_no = file_no_;
  h->offset = at;
  h->data_len = (int32_t)n;
  if (!append(h, MODI_HEAD_SIZE)) return -1;
  std::vector<uint8_t> buf((size_t)(n < MODI_LOB_PIECE ? n : MODI_LOB_PIECE));
  try {
    for (int64_t done = 0; done < n;) {
      size_t piece = (size_t)(n - done < MODI_LOB_PIECE ? n - done : MODI_LOB_PIECE);
      fill(buf.data(), piece);
      if (!append(buf.data(), piece)) return -1;
      done += (int64_t)piece;
    }
  } catch (...) {
    // The header already promises n bytes, so after a throw from fill the item is cut off whole.
    // Otherwise the next items would be read as the rest of its data.
    if (ftruncate(fd_, at) != 0)
      fail("truncate");
    else
      len_ = at;
    throw;
  }
  return at;
}

void ModiLog::sync() {
  MutexLock g(mu_);
  if (fd_ >= 0 && !failed() && file_sync(fd_) != 0) fail("sync");
}

int32_t ModiLog::file_no() const {
  MutexLock g(mu_);
  return file_no_;
}

int64_t ModiLog::length() const {
  MutexLock g(mu_);
  return len_;
}

// True only once the chain's own drop-database item has been handled; a failed chain is not
// closed.
bool ModiLog::closed() const {
  MutexLock g(mu_);
  return closed_;
}
