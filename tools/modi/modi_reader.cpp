/*
 * Walks a chain of numbered files item by item, sleeping and reading again where the data stops
 * short. Its state is the file number, the offset and one descriptor. read_item moves the offset
 * only past a whole item, so a null return leaves the same position to be tried again, and an end
 * item moves all three on to the next file. read_lob fetches bytes from a given file of the chain
 * without moving that position.
 */
#include "tools/modi/modi_reader.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "runtime/log.h"
#include "storage/file/file_io.h"
#include "storage/sto_thd.h"
#include "tools/modi/modi_file.h"

int32_t ModiReader::next_file_wait_ms = 100;

namespace {

ModiReadHooks g_hooks{};

// Without a current thread or its storage part this does nothing, so the waits of such a caller
// cannot be cancelled.
void check_cancel() {
  Thd *t = curr_thd;
  if (t && t->sto && sto_thd(t)->cancel_code.load(std::memory_order_acquire) == CANCEL_KILLED) zm_raise(ABORT, 1);
}

// Bytes read at off (short at the end of the data), -1 on an error.
ssize_t read_at(int fd, void *buf, size_t n, int64_t off) {
  ssize_t done = 0;
  if (file_read_full(fd, buf, n, off, &done)) return (ssize_t)n;
  return done;
}

}  // namespace

// With a null `mc` the block comes from malloc and goes back through free_modi_data; a context
// block goes back through mc_free, as in read_item. Only the struct is zeroed: the data bytes stay
// unset until the caller fills them.
ModiData *alloc_modi_data(MemCtx *mc, int32_t data_len) {
  size_t n = sizeof(ModiData) + (size_t)data_len;
  auto *d = (ModiData *)(mc ? mc_alloc(mc, (uint32_t)n) : malloc(n));
  if (!d) raise_mem_err(64);
  memset(d, 0, sizeof(ModiData));
  d->head.data_len = data_len;
  return d;
}

void free_modi_data(ModiData *d) {
  if (!d) return;
  free(d);
}

void set_modi_read_hooks(const ModiReadHooks &h) { g_hooks = h; }

ModiReader::ModiReader(int32_t db, uint32_t parti, int32_t file_no, int64_t offset)
    : db_(db), parti_(parti), file_no_(file_no), offset_(offset) {
  fd_ = open_modi_log_file(db, parti, file_no, false);
}

ModiReader::~ModiReader() {
  if (fd_ >= 0) close(fd_);
}

ModiData *ModiReader::read_item(bool wait) {
  for (;;) {
    ModiHead h;
    ssize_t got = fd_ >= 0 ? read_at(fd_, &h, MODI_HEAD_SIZE, offset_) : -1;
    // Null means no byte of a header could be read. A header that is partly there is waited for
    // even when `wait` is false.
    if (got <= 0 && !wait) return nullptr;
    for (int tries = 0; got < MODI_HEAD_SIZE; ++tries) {
      check_cancel();
      usleep(1000);
      if (tries == 0 && g_hooks.flush_client) g_hooks.flush_client();
      if (g_hooks.renew_trans) g_hooks.renew_trans();
      got = read_at(fd_, &h, MODI_HEAD_SIZE, offset_);
    }
    if (h.kind == MODI_SKIP) {
      offset_ += MODI_HEAD_SIZE + h.data_len;
      continue;
    }
    if (h.kind == MODI_END) {
      // When file 7 ends, reading goes on in file 8 at offset 0. One open and up to 20 retries 100
      // ms apart give the writer about 2 s to create it.
      if (fd_ >= 0) close(fd_);
      ++file_no_;
      offset_ = 0;
      fd_ = open_modi_log_file(db_, parti_, file_no_, false);
      for (int i = 0; fd_ < 0 && i < 20; ++i) {
        // A later file of the chain means this one never comes: the copy
        // joined beside its peer and lacks what the peer wrote meanwhile.
        if (get_log_last_finfo(db_, parti_).file_no > file_no_) {
          reg_sys_trace("MODI", "%s is missing below later files of the chain on this node",
                        modi_db_data_path(db_, parti_, file_no_).c_str());
          break;
        }
        check_cancel();
        usleep((useconds_t)next_file_wait_ms * 1000);
        fd_ = open_modi_log_file(db_, parti_, file_no_, false);
      }
      if (fd_ < 0) zm_raise(ERROR, ERR_OPEN_FILE, modi_db_data_path(db_, parti_, file_no_).c_str());
      continue;
    }
    // A negative length has to stop here: cast to size_t for the allocation, it would turn into a
    // huge size.
    if (h.offset != offset_ || h.data_len < 0) {
      char t[160];
      snprintf(t, sizeof t, "poll error data at pno:%u,fno:%d,fpos:%lld,rlen:%d", parti_, file_no_,
               (long long)offset_, (int)got);
      zm_raise(ERROR, 1177, t);
    }
    ModiData *d = alloc_modi_data(curr_mem(), h.data_len);
    d->head = h;
    int64_t at = offset_ + MODI_HEAD_SIZE;
    ssize_t have = 0;
    // Each try asks only for what is still lacking: with 1000 bytes due and 300 read, the next
    // read takes 700 at `at` + 300. 600 sleeps of 100 ms make the 60 s.
    for (int tries = 0; have < h.data_len; ++tries) {
      ssize_t r = read_at(fd_, d->data() + have, (size_t)(h.data_len - have), at + have);
      if (r > 0) have += r;
      if (have >= h.data_len) break;
      if (tries >= 600) {
        mc_free(curr_mem(), d);
        char t[160];
        snprintf(t, sizeof t, "poll incomplete data at pno:%u,fno:%d,fpos:%lld, after retry 60s", parti_, file_no_,
                 (long long)offset_);
        zm_raise(ERROR, 1177, t);
      }
      check_cancel();
      usleep(100000);
    }
    offset_ += MODI_HEAD_SIZE + h.data_len;
    return d;
  }
}

// The current file is read through fd_. Another file gets a descriptor of its own, which has to be
// closed on each way out of the wait loop.
void ModiReader::read_lob(uint8_t *buf, int32_t file_no, int64_t offset, int32_t size) {
  int fd = fd_;
  bool own = file_no != file_no_;
  if (own) {
    fd = open_modi_log_file(db_, parti_, file_no, false);
    for (int i = 0; fd < 0 && i < 20; ++i) {
      check_cancel();
      usleep(5000);
      fd = open_modi_log_file(db_, parti_, file_no, false);
    }
    if (fd < 0) zm_raise(ERROR, ERR_OPEN_FILE, modi_db_data_path(db_, parti_, file_no).c_str());
  }
  ssize_t have = 0;
  for (int tries = 0; have < size; ++tries) {
    ssize_t r = read_at(fd, buf + have, (size_t)(size - have), offset + have);
    if (r > 0) have += r;
    if (have >= size) break;
    if (tries >= 30000) {
      if (own) close(fd);
      char t[160];
      snprintf(t, sizeof t, "poll incomplete data at pno:%u,fno:%d,fpos:%lld, after retry 60s", parti_, file_no,
               (long long)offset);
      zm_raise(ERROR, 1177, t);
    }
    // A cancel leaves by an exception, which would skip the close below and leak the extra
    // descriptor.
    try {
      check_cancel();
    } catch (...) {
      if (own) close(fd);
      throw;
    }
    usleep(2000);
  }
  if (own) close(fd);
}
