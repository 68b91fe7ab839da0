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

struct DwState {
  Mutex mutex;
  pthread_cond_t freed = PTHREAD_COND_INITIALIZER;
  uint8_t busy[DW_SLOTS] GUARDED_BY(mutex) = {};
  // Set while no block is written (open, close); read by every writer.
  std::atomic<int> fd{-1};
  std::atomic<bool> warned{false};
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

void release(int slot) {
  {
    MutexLock lk(dw.mutex);
    dw.busy[slot] = 0;
  }
  pthread_cond_broadcast(&dw.freed);
}

}  // namespace

void open_dblwrt(bool fresh) {
  close_dblwrt();
  std::string path = cata_os_path("DBLWRT.SYS");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOATIME, 0660);
  if (fd < 0) fd = open(path.c_str(), O_RDWR | O_CREAT, 0660);
  int64_t size = (int64_t)DW_SLOTS * slot_stride();
  if (fd >= 0 && ((fresh && file_ops.ftruncate(fd, 0) != 0) || file_ops.ftruncate(fd, (off_t)size) != 0)) {
    close(fd);
    fd = -1;
  }
  // Reserved, so that a full disk does not fail slot writes later (a file
  // system without fallocate keeps it sparse).
  if (fd >= 0) (void)file_allocate(fd, size);
  // Without the file blocks are written unguarded, as they always could be.
  if (fd < 0) reg_sys_trace("DBLWRT", "open %s failed(%d): block writes are not guarded", path.c_str(), errno);
  dw.fd.store(fd, std::memory_order_release);
}

void close_dblwrt() {
  int fd = dw.fd.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) close(fd);
}

int dblwrt_put(uint32_t space, uint32_t blk, const void *img, int len) {
  int fd = dw.fd.load(std::memory_order_acquire);
  if (fd < 0 || len <= 0 || len > g_blk_size) return -1;
  int slot = slot_of(space, blk);
  {
    MutexLock lk(dw.mutex);
    while (dw.busy[slot]) pthread_cond_wait(&dw.freed, dw.mutex.native());
    dw.busy[slot] = 1;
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
    release(slot);
    return -1;
  }
  return slot;
}

void dblwrt_done(int slot) {
  if (slot >= 0 && slot < DW_SLOTS) release(slot);
}

int repair_torn_blks() {
  open_dblwrt(false);
  int fd = dw.fd.load(std::memory_order_acquire);
  if (fd < 0) return 0;
  std::vector<uint8_t> img((size_t)g_blk_size), disk((size_t)g_blk_size);
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0 || page > g_blk_size) page = g_blk_size;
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
    int bfd = -1;
    int64_t pos = get_blk_fpos((int)u[1], (int)u[2], &bfd);
    if (bfd <= 0 || !file_read_full(bfd, disk.data(), disk.size(), pos)) continue;
    // A cut write leaves the image's first pages and the old rest (pages
    // are copied in order); one that had not begun left the old block,
    // which is whole: it stays. A write that ended left the image itself
    // (every later write of the block goes through this slot), whenever
    // it was: no checkpoint position is needed to tell the cases apart.
    if (disk == img || memcmp(disk.data(), img.data(), (size_t)page) != 0) continue;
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
