// The slot file "DBLWRT.SYS" that guards block writes against being cut
// in half, and its check at start-up. See dblwrt.h.
//
// Slot layout (a header page, then the image):
//   0 u32 magic, 4 u32 space, 8 u32 block, 12 u32 image length,
//   16 16 bytes zero, 32 MD5 of bytes 0-31 and of the image.
// The image is written before the header: a write cut anywhere leaves a
// slot whose digest fails, which is passed over (the write in place had
// not begun).
#include "storage/block/dblwrt.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/log.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "storage/block/block.h"
#include "storage/file/ctl_file.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"
#include "text/md5.h"

namespace {

constexpr uint32_t DW_MAGIC = 0x5744425A;
constexpr int DW_SLOTS = 512;
constexpr int DW_HEAD = 4096;
constexpr int DW_FIELDS = 32;
constexpr int DW_DIGEST = 16;

// The last block a slot guarded whose write in place may not be durable
// yet: the slot must keep its image until that write is synced.
struct DwLast {
  uint32_t space, blk;
  int fd;          // its data file
  uint64_t gen;    // full syncs begun when its write in place ended
  uint64_t clock;  // DwState::clock then
  bool open;       // written in place, not known durable
};

uint64_t file_key(uint32_t space, int fd) { return (uint64_t)space << 32 | (uint32_t)fd; }

struct DwState {
  Mutex mutex;
  pthread_cond_t freed = PTHREAD_COND_INITIALIZER;
  uint8_t busy[DW_SLOTS] GUARDED_BY(mutex) = {};
  DwLast last[DW_SLOTS] GUARDED_BY(mutex) = {};
  uint32_t put_space[DW_SLOTS] GUARDED_BY(mutex) = {};
  uint32_t put_blk[DW_SLOTS] GUARDED_BY(mutex) = {};
  int put_fd[DW_SLOTS] GUARDED_BY(mutex) = {};
  // Counts the ends of writes in place; a data file synced for a slot
  // made every write in place to it that ended by then durable.
  uint64_t clock GUARDED_BY(mutex) = 0;
  std::unordered_map<uint64_t, uint64_t> file_synced GUARDED_BY(mutex);   // file_key -> clock
  // Set while no block is written (open, close); read by every writer.
  std::atomic<int> fd{-1};
  std::atomic<bool> unguarded{false};   // dblwrt_set_guard
  std::atomic<bool> warned{false};
  std::atomic<bool> sync_warned{false};
};
DwState dw;

int64_t slot_stride() { return DW_HEAD + (int64_t)g_blk_size; }

int slot_of(uint32_t space, uint32_t blk) {
  uint32_t h = space * 0x9E3779B1u ^ blk;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  return (int)(h % DW_SLOTS);
}

void digest(const uint8_t *fields, const void *img, int len, uint8_t *out) {
  thread_local std::vector<uint8_t> all;
  all.resize((size_t)DW_FIELDS + (size_t)len);
  memcpy(all.data(), fields, DW_FIELDS);
  memcpy(all.data() + DW_FIELDS, img, (size_t)len);
  str_md5(all.data(), all.size(), out);
}

// `written`: the slot's block was written in place (the slot now guards
// that write until it is durable); else the slot was spoilt or wiped.
void release(int slot, bool written) {
  uint64_t gen = space_full_syncs_begun();
  {
    MutexLock lk(dw.mutex);
    dw.busy[slot] = 0;
    dw.last[slot] = DwLast{dw.put_space[slot], dw.put_blk[slot], dw.put_fd[slot], gen, ++dw.clock, written};
  }
  pthread_cond_broadcast(&dw.freed);
}

}  // namespace

void open_dblwrt(bool fresh) {
  close_dblwrt();
  {
    MutexLock lk(dw.mutex);
    for (DwLast &l : dw.last) l = DwLast{};
    dw.file_synced.clear();
  }
  std::string path = cata_os_path("DBLWRT.SYS");
  int fd = file_ops.open(path.c_str(), O_RDWR | O_CREAT | O_NOATIME, 0660);
  if (fd < 0) fd = file_ops.open(path.c_str(), O_RDWR | O_CREAT, 0660);
  int64_t size = (int64_t)DW_SLOTS * slot_stride();
  if (fd >= 0 && ((fresh && file_ops.ftruncate(fd, 0) != 0) || file_ops.ftruncate(fd, (off_t)size) != 0)) {
    close(fd);
    fd = -1;
  }
  // Reserved, so that a full disk does not fail slot writes later (a file
  // system without fallocate keeps it sparse).
  if (fd >= 0) (void)file_allocate(fd, size);
  // A slot is trusted at the next start only if the file is there: its
  // name and size durable before the first block it guards is written.
  if (fd >= 0 && (file_sync(fd) != 0 || file_sync_dir_of(path) != 0)) {
    close(fd);
    fd = -1;
  }
  // Without the file blocks are written unguarded, as they always could be.
  if (fd < 0) reg_sys_trace("DBLWRT", "open %s failed(%d): block writes are not guarded", path.c_str(), errno);
  dw.fd.store(fd, std::memory_order_release);
}

void close_dblwrt() {
  int fd = dw.fd.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) close(fd);
}

namespace {

// How put meets a slot another write holds, or one whose last guarded
// write is not known durable yet.
enum class PutMode {
  wait,        // waits for the holder; syncs that write's file
  no_wait,     // DW_SLOT_BUSY while held; syncs that write's file
  no_wait_no_sync,   // DW_SLOT_BUSY in both cases
};

// The bitmap chunk of a temporary space is built afresh whenever the
// space opens, before anything reads it, and a temporary space is never
// recovered: a cut write of it is never read back.
bool rebuilt_at_open(uint32_t space, uint32_t blk) {
  Tablespace *ts = space < (uint32_t)MAX_SPACES ? all_spaces[space].load(std::memory_order_acquire) : nullptr;
  return ts && ts->kind == SPACE_TEMP && (int64_t)blk < (int64_t)blks_per_chunk();
}

int put(uint32_t space, uint32_t blk, const void *img, int len, PutMode mode) {
  int fd = dw.fd.load(std::memory_order_acquire);
  if (fd < 0 || len <= 0 || len > g_blk_size || dw.unguarded.load(std::memory_order_acquire)) return -1;
  if (rebuilt_at_open(space, blk)) return -1;
  int slot = slot_of(space, blk);
  int bfd = -1;
  (void)get_blk_fpos((int)space, (int)blk, &bfd);
  bool unsynced = false;
  DwLast last;
  uint64_t upto = 0;
  {
    MutexLock lk(dw.mutex);
    if (mode != PutMode::wait && dw.busy[slot]) return DW_SLOT_BUSY;
    while (dw.busy[slot]) pthread_cond_wait(&dw.freed, dw.mutex.native());
    last = dw.last[slot];
    if (last.open && space_full_sync_done() <= last.gen) {
      auto f = dw.file_synced.find(file_key(last.space, last.fd));
      unsynced = f == dw.file_synced.end() || f->second < last.clock;
      upto = dw.clock;
    }
    if (unsynced && mode == PutMode::no_wait_no_sync) return DW_SLOT_BUSY;
    dw.busy[slot] = 1;
    dw.put_space[slot] = space;
    dw.put_blk[slot] = blk;
    dw.put_fd[slot] = bfd;
  }
  // The slot's last image may still be all that can mend its block's write
  // in place after a power cut: that write is made durable first, with
  // every other one to the same file that had ended (a failed sync is the
  // space's error, as at a checkpoint).
  if (unsynced && sync_blk_file((int)last.space, (int)last.blk)) {
    MutexLock lk(dw.mutex);
    uint64_t &at = dw.file_synced[file_key(last.space, last.fd)];
    if (at < upto) at = upto;
  }
  uint8_t head[DW_FIELDS + DW_DIGEST] = {};
  uint32_t u[4] = {DW_MAGIC, space, blk, (uint32_t)len};
  memcpy(head, u, sizeof u);
  digest(head, img, len, head + DW_FIELDS);
  int64_t at = (int64_t)slot * slot_stride();
  if (!file_write_full(fd, img, (size_t)len, at + DW_HEAD) || !file_write_full(fd, head, sizeof head, at)) {
    // The slot's last image must not outlive this unguarded write: a part
    // of the new image spoils its digest; if nothing was written, the
    // header is wiped (best effort).
    static const uint8_t zero[DW_FIELDS + DW_DIGEST] = {};
    (void)file_write_full(fd, zero, sizeof zero, at);
    if (!dw.warned.exchange(true, std::memory_order_relaxed))
      reg_sys_trace("DBLWRT", "slot write failed(%d): block writes go on unguarded", errno);
    release(slot, false);
    return -1;
  }
  return slot;
}

}  // namespace

int dblwrt_put(uint32_t space, uint32_t blk, const void *img, int len) {
  return put(space, blk, img, len, PutMode::wait);
}

int dblwrt_try_put(uint32_t space, uint32_t blk, const void *img, int len) {
  return put(space, blk, img, len, PutMode::no_wait_no_sync);
}

int dblwrt_put_free(uint32_t space, uint32_t blk, const void *img, int len) {
  return put(space, blk, img, len, PutMode::no_wait);
}

void dblwrt_wait_free(uint32_t space, uint32_t blk) {
  if (dw.fd.load(std::memory_order_acquire) < 0 || dw.unguarded.load(std::memory_order_acquire)) return;
  int slot = slot_of(space, blk);
  MutexLock lk(dw.mutex);
  while (dw.busy[slot]) pthread_cond_wait(&dw.freed, dw.mutex.native());
}

void dblwrt_sync() {
  int fd = dw.fd.load(std::memory_order_acquire);
  if (fd < 0 || file_sync(fd) == 0) return;
  if (!dw.sync_warned.exchange(true, std::memory_order_relaxed))
    reg_sys_trace("DBLWRT", "slot sync failed(%d): block writes are not guarded against a power cut", errno);
}

void dblwrt_set_guard(bool on) { dw.unguarded.store(!on, std::memory_order_release); }

void dblwrt_done(int slot) {
  if (slot >= 0 && slot < DW_SLOTS) release(slot, true);
}

int repair_torn_blks() {
  open_dblwrt(false);
  int fd = dw.fd.load(std::memory_order_acquire);
  if (fd < 0) return 0;
  std::vector<uint8_t> img((size_t)g_blk_size), disk((size_t)g_blk_size);
  // Writes are cut at sector bounds at the finest.
  const size_t sector = 512;
  int restored = 0;
  for (int slot = 0; slot < DW_SLOTS; ++slot) {
    uint8_t head[DW_FIELDS + DW_DIGEST];
    int64_t at = (int64_t)slot * slot_stride();
    if (!file_read_full(fd, head, sizeof head, at)) continue;
    uint32_t u[4];
    memcpy(u, head, sizeof u);
    if (u[0] != DW_MAGIC || u[3] != (uint32_t)g_blk_size) continue;
    if (!file_read_full(fd, img.data(), img.size(), at + DW_HEAD)) continue;
    uint8_t d[DW_DIGEST];
    digest(head, img.data(), g_blk_size, d);
    if (memcmp(d, head + DW_FIELDS, DW_DIGEST) != 0) continue;
    // Built afresh already (an older slot of it): its image must not
    // overwrite the new one.
    if (rebuilt_at_open(u[1], u[2])) continue;
    int bfd = -1;
    int64_t pos = get_blk_fpos((int)u[1], (int)u[2], &bfd);
    if (bfd <= 0 || !file_read_full(bfd, disk.data(), disk.size(), pos)) continue;
    // A cut write leaves the image's first pages (a kill: pages are copied
    // in order) or sectors (a power cut) and the old rest; one that had
    // not begun left the old block,
    // which is whole: it stays. A write that ended left the image itself
    // (every later write of the block goes through this slot), whenever
    // it was: no checkpoint position is needed to tell the cases apart.
    if (disk == img || memcmp(disk.data(), img.data(), sector) != 0) continue;
    if (!file_write_full(bfd, img.data(), img.size(), pos) || file_sync(bfd) != 0) {
      // The block stays as it is; reading it reports it.
      reg_sys_trace("DBLWRT", "tablespace %d block %d: writing back failed(%d)", (int)u[1], (int)u[2], errno);
      continue;
    }
    reg_sys_event("REPAIR", "SYSTEM", "", "tablespace %d block %d: its interrupted write is completed",
                  (int)u[1], (int)u[2]);
    ++restored;
  }
  return restored;
}
