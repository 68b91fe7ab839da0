// The guard of block writes: a write cut after its first page (a kill) or
// sector (a power cut) is completed from its slot at start-up; a block
// whose write had not begun, a block whose write ended, and a damaged slot
// are left alone. Under a simulated power cut every block reads whole
// after the repair.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "storage/block/block.h"
#include "common/power_cut.h"
#include "storage/block/buff_flush_int.h"
#include "storage/block/buff_io.h"
#include "storage/block/dblwrt.h"
#include "tests/storage/storage_env.h"

namespace {

constexpr uint32_t BLK = 700;

std::string read_at(int fd, int64_t pos, size_t n) {
  std::string s(n, '\0');
  return pread(fd, s.data(), n, pos) == (ssize_t)n ? s : std::string("<short>");
}

void write_at(int fd, int64_t pos, const std::string &s) {
  ASSERT_EQ(pwrite(fd, s.data(), s.size(), pos), (ssize_t)s.size());
}

// Writes a block whose every byte past the header is `fill` through the
// pool (checksums on) and returns its image on disk.
std::string write_block(uint32_t sp, char fill) {
  Buffer *b = lock_space_buff(sp, BLK, 2, BUFF_NEW);
  memset(blk_bytes(b->data) + BLK_HEAD_SIZE, fill, (size_t)g_blk_size - BLK_HEAD_SIZE);
  unlock_buff(b, 1, true);
  flush_all_buffs();
  int fd = -1;
  int64_t pos = get_blk_fpos((int)sp, (int)BLK, &fd);
  return read_at(fd, pos, (size_t)g_blk_size);
}

// The slot file's offset of the slot naming the block; -1 when none.
int64_t find_slot(int fd, uint32_t sp) {
  const int64_t stride = 4096 + g_blk_size;
  for (int64_t at = 0;; at += stride) {
    std::string h = read_at(fd, at, 12);
    if (h == "<short>") return -1;
    uint32_t u[3];
    memcpy(u, h.data(), 12);
    if (u[0] == 0x5744425A && u[1] == sp && u[2] == BLK) return at;
  }
}

// A storage base with one data space and the slot file open, emptied.
struct DwEnv {
  explicit DwEnv(bool crc, bool aio = true) : env(opts(crc, aio)) {
    ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8);
    open_dblwrt(true);
  }
  ~DwEnv() { close_dblwrt(); }
  static StorageOpts opts(bool crc, bool aio) {
    StorageOpts o;
    o.crc = crc;
    o.aio = aio;
    return o;
  }
  StorageEnv env;
  Tablespace *ts;
};

}  // namespace

TEST(DblWrt, CutWriteCompleted_OthersLeftAlone) {
  struct Case {
    const char *id;
    // The block on disk: 'c' the new image's first page and the old rest,
    // 's' its first sector and the old rest, 'o' the old block (the write
    // had not begun), 'n' the new image.
    char disk;
    bool damage_slot;
    bool restored;
  } cases[] = {
      {"cut after the first page", 'c', false, true},
      {"cut after the first sector", 's', false, true},
      {"write not begun", 'o', false, false},
      {"write ended", 'n', false, false},
      {"damaged slot", 'c', true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    DwEnv dw(true);
    Tablespace *ts = dw.ts;
    std::string old_img = write_block(ts->number, 'a');
    std::string new_img = write_block(ts->number, 'b');
    ASSERT_NE(old_img, new_img);

    int fd = -1;
    int64_t pos = get_blk_fpos((int)ts->number, (int)BLK, &fd);
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    if (c.disk == 'c') write_at(fd, pos + (int64_t)page, old_img.substr(page));
    if (c.disk == 's') write_at(fd, pos + 512, old_img.substr(512));
    if (c.disk == 'o') write_at(fd, pos, old_img);
    std::string before = read_at(fd, pos, (size_t)g_blk_size);
    if (c.disk == 'c' || c.disk == 's') {
      EXPECT_FALSE(check_blk((Block *)std::string(before).data())) << "a cut block fails its checksum";
    }
    if (c.damage_slot) {
      int sfd = open((dw.env.path() + "/XHOME/CATA/DBLWRT.SYS").c_str(), O_RDWR);
      ASSERT_GE(sfd, 0);
      int64_t at = find_slot(sfd, ts->number);
      ASSERT_GE(at, 0);
      write_at(sfd, at + 4096 + 5000, "x");
      close(sfd);
    }
    int n = repair_torn_blks();

    std::string after = read_at(fd, pos, (size_t)g_blk_size);
    EXPECT_EQ(n, c.restored ? 1 : 0);
    if (c.restored) {
      EXPECT_EQ(after, new_img);
      EXPECT_TRUE(check_blk((Block *)std::string(after).data()));
    } else {
      EXPECT_EQ(after, before) << "left as it was";
    }
  }
}

// Blocks sharing a slot are written one after the other: every block
// reaches the disk whole and the slot file names only written images.
TEST(DblWrt, ManyBlocksThroughFewSlots_AllWrittenWhole) {
  DwEnv dw(true);
  Tablespace *ts = dw.ts;
  constexpr int N = 900;   // more blocks than slots
  for (int i = 0; i < N; ++i) {
    Buffer *b = lock_space_buff(ts->number, (uint32_t)i, 2, BUFF_NEW);
    memset(blk_bytes(b->data) + BLK_HEAD_SIZE, 'a' + i % 26, 64);
    unlock_buff(b, 1, true);
  }
  flush_all_buffs();
  for (int i = 0; i < N; ++i) {
    int fd = -1;
    int64_t pos = get_blk_fpos((int)ts->number, i, &fd);
    std::string img = read_at(fd, pos, (size_t)g_blk_size);
    ASSERT_TRUE(check_blk((Block *)img.data())) << "block " << i;
    ASSERT_EQ(img[BLK_HEAD_SIZE], (char)('a' + i % 26)) << "block " << i;
  }
  EXPECT_EQ(repair_torn_blks(), 0) << "nothing was cut";
}

// A slot write that fails leaves the block written unguarded; the slot's
// older image of the block must not be taken for a cut write at the next
// start (here the two images differ only in their second page).
TEST(DblWrt, FailedSlotWrite_OlderImageNotWrittenBack) {
  DwEnv dw(false);   // without checksums the first pages stay equal
  Tablespace *ts = dw.ts;
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  auto write_pages = [&](char second) {
    Buffer *b = lock_space_buff(ts->number, BLK, 2, BUFF_NEW);
    memset(blk_bytes(b->data) + BLK_HEAD_SIZE, 'a', page - BLK_HEAD_SIZE);
    memset(blk_bytes(b->data) + page, second, (size_t)g_blk_size - page);
    unlock_buff(b, 1, true);
    flush_all_buffs();
  };
  write_pages('b');
  FileOps failing = sys_file_ops;
  failing.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    char link[64], path[512];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t k = readlink(link, path, sizeof path - 1);
    path[k > 0 ? k : 0] = '\0';
    if (n == (size_t)g_blk_size && strstr(path, "DBLWRT.SYS")) {
      errno = EIO;
      return -1;
    }
    return sys_file_ops.pwrite(fd, buf, n, off);
  };
  file_ops = failing;
  write_pages('c');
  file_ops = sys_file_ops;
  int fd = -1;
  int64_t pos = get_blk_fpos((int)ts->number, (int)BLK, &fd);
  std::string newer = read_at(fd, pos, (size_t)g_blk_size);
  ASSERT_EQ(newer[page], 'c') << "written in place without its slot";
  EXPECT_EQ(repair_torn_blks(), 0);
  EXPECT_EQ(read_at(fd, pos, (size_t)g_blk_size), newer);
}

// A power cut drops, keeps or tears every write no sync made durable, the
// slots' and the blocks' alike. Blocks are written in batches as the
// write-back does, more blocks than slots (slots are taken over while the
// writes they guarded are not durable), then some blocks again with no
// checkpoint after them. After the cut and the start-up repair every
// block must read whole: the image before the cut or the one after. With
// positioned and with asynchronous writes.
TEST(DblWrt, PowerCut_EveryBlockWholeAfterRepair) {
  constexpr int N = 700, AGAIN = 300;
  long torn = 0;
  const std::pair<uint64_t, bool> runs[] = {{1, false}, {2, false}, {3, false}, {4, true}, {5, true}, {6, true}};
  for (auto [seed, aio] : runs) {
    SCOPED_TRACE(std::to_string(seed) + (aio ? " asynchronous writes" : " positioned writes"));
    DwEnv dw(true, aio);
    Tablespace *ts = dw.ts;
    auto write_all = [&](char fill, int n) {
      for (int i = 0; i < n; ++i) {
        Buffer *b = lock_space_buff(ts->number, (uint32_t)i, 2, fill == 'a' ? BUFF_NEW : 0);
        memset(blk_bytes(b->data) + BLK_HEAD_SIZE, fill, (size_t)g_blk_size - BLK_HEAD_SIZE);
        unlock_buff(b, 1, true);
      }
      write_all_dirty();
      wait_wb_finish();
    };
    power_cut::install();
    write_all('a', N);
    write_all('b', N);
    ASSERT_TRUE(flush_all_spaces());
    write_all('c', AGAIN);
    power_cut::CutStats cut = power_cut::cut(seed, false);
    file_ops = sys_file_ops;
    power_cut::forget();
    EXPECT_FALSE(cut.failed);
    EXPECT_GT(cut.writes, 0) << "the block writes after the last sync went past the layer";
    torn += cut.torn;
    repair_torn_blks();
    for (int i = 0; i < N; ++i) {
      int fd = -1;
      int64_t pos = get_blk_fpos((int)ts->number, i, &fd);
      std::string img = read_at(fd, pos, (size_t)g_blk_size);
      ASSERT_TRUE(check_blk((Block *)img.data())) << "block " << i << " torn";
      char fill = img[(size_t)g_blk_size - 1];
      ASSERT_TRUE(fill == 'b' || (fill == 'c' && i < AGAIN)) << "block " << i << ": " << fill;
    }
  }
  EXPECT_GT(torn, 0) << "the cuts tore no write";
}

// A temporary space's bitmap chunk, built afresh whenever the space opens,
// takes no slot;
// its later blocks and a data space's blocks do.
TEST(DblWrt, TempBitmapChunk_NoSlot) {
  DwEnv dw(true);
  Tablespace *tmp = make_space("T1", "/TEMP/T1.DBF", SPACE_TEMP, 8);
  const uint32_t bpc = (uint32_t)blks_per_chunk();
  ASSERT_LT((int64_t)bpc + 1, (int64_t)(tmp->files->size / g_blk_size));
  std::string img((size_t)g_blk_size, 'x');
  struct Case {
    const char *id;
    uint32_t space, blk;
    bool slot;
  } cases[] = {
      {"temporary, bitmap chunk", tmp->number, 1, false},
      {"temporary, last block of the bitmap chunk", tmp->number, bpc - 1, false},
      {"temporary, past the bitmap chunk", tmp->number, bpc + 1, true},
      {"data space, the same block", dw.ts->number, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    int slot = dblwrt_put(c.space, c.blk, img.data(), g_blk_size);
    EXPECT_EQ(slot >= 0, c.slot);
    dblwrt_done(slot);
  }
}
