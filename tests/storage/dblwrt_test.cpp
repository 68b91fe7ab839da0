// The guard of block writes: a write cut after its first page is
// completed from its slot at start-up; a block whose write had not begun,
// a block whose write ended, and a damaged slot are left alone.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "storage/block/block.h"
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
  explicit DwEnv(bool crc) : env(opts(crc)) {
    ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8);
    open_dblwrt(true);
  }
  ~DwEnv() { close_dblwrt(); }
  static StorageOpts opts(bool crc) {
    StorageOpts o;
    o.crc = crc;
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
    // 'o' the old block (the write had not begun), 'n' the new image.
    char disk;
    bool damage_slot;
    bool restored;
  } cases[] = {
      {"cut after the first page", 'c', false, true},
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
    if (c.disk == 'o') write_at(fd, pos, old_img);
    std::string before = read_at(fd, pos, (size_t)g_blk_size);
    if (c.disk == 'c') {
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
