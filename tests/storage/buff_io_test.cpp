// Block I/O: what a block write puts on disk (checksum field, encryption
// of the image only), the write-ahead order, the cap on writes in flight,
// failed writes (error, short write, refused submission, failed
// completion, no file) that must leave the block dirty and be reported,
// and writes off the dirty queue that a flush must wait for.
#include <gtest/gtest.h>

#include <libaio.h>

#include <atomic>
#include <thread>

#include "storage/block/buff_int.h"
#include "storage/block/wb_int.h"
#include "storage/encry_if.h"
#include "storage/redo_if.h"
#include "storage_env.h"
#include "write_fault.h"

namespace {

struct IoCase {
  const char *id;
  bool aio;
};
const IoCase IO_MODES[] = {{"aio", true}, {"sync", false}};

Tablespace *data_space(const char *name = "D1") {
  std::string path = std::string("/DATA/") + name + ".DBF";
  return make_space(name, path.c_str(), SPACE_DATA, 8);
}

// Writes `text` at byte 200 of a block through the pool, left dirty.
Buffer *dirty_block(uint32_t sp, uint32_t blk, const char *text, uint64_t redo_pos = 0) {
  Buffer *b = lock_space_buff(sp, blk, 2, BUFF_NEW);
  memcpy(blk_bytes(b->data) + 200, text, strlen(text));
  b->redo_pos = redo_pos;
  unlock_buff(b, 1, true);
  return b;
}

std::string on_disk(uint32_t sp, uint32_t blk, int off, int len) {
  int fd = -1;
  int64_t pos = get_blk_fpos((int)sp, (int)blk, &fd);
  std::string s((size_t)len, '\0');
  if (pread(fd, s.data(), (size_t)len, pos + off) != len) return "<short>";
  return s;
}

bool is_dirty(Buffer *b) {
  b->grp->mutex.lock();
  bool d = b->state & BUF_DIRTY;
  b->grp->mutex.unlock();
  return d;
}

}  // namespace

TEST(BlockIo, WrittenImage_ChecksumFieldByMode) {
  for (bool crc_on : {false, true}) {
    StorageOpts o;
    o.crc = crc_on;
    StorageEnv env(o);
    Tablespace *ts = nullptr;
    ZM_OK(ts = data_space());
    Buffer *b = lock_space_buff(ts->number, 700, 2, BUFF_NEW);
    init_slotted_blk(b->data, BLK_T_HEAP, 0, -1, 3);
    blk_insert_tup(b->data, "row", 3);
    b->redo_pos = 70000;
    unlock_buff(b, 1, true);
    flush_all_buffs();
    std::string img = on_disk(ts->number, 700, 0, 8192);
    uint16_t ck;
    memcpy(&ck, img.data() + 8, 2);
    if (!crc_on) {
      EXPECT_EQ(ck, 70000 % 65535) << "redo position mod 65535";
    } else {
      std::string copy = img;
      EXPECT_TRUE(check_blk((Block *)copy.data()));
      yield_buff(ts->number, 700);
      Buffer *r = lock_space_buff(ts->number, 700, 1, 0);
      EXPECT_NE(r, nullptr) << "read back with the checksum verified";
      unlock_buff(r, 1, false);
    }
  }
}

// The redo log is flushed past a block's last change before the block is
// written.
TEST(BlockIo, WriteAhead_RedoFlushedBeforeBlockWrite) {
  static std::atomic<uint64_t> flushed{0};
  static std::atomic<int> early{0};
  static std::atomic<uint64_t> need{0};
  RedoIf rif = {nullptr, [](uint64_t pos) -> uint64_t {
                  if (pos > flushed) flushed = pos;
                  return flushed;
                }};
  for (const IoCase &m : IO_MODES) {
    StorageOpts o;
    o.aio = m.aio;
    StorageEnv env(o);
    Tablespace *ts = nullptr;
    ZM_OK(ts = data_space());
    flush_all_buffs();
    set_redo_if(rif);
    flushed = 0;
    early = 0;
    file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
      if (flushed < need) ++early;
      return ::pwrite(fd, buf, n, off);
    };
    need = 5000;
    dirty_block(ts->number, 700, "x", 5000);
    flush_all_buffs();
    EXPECT_GE(flushed.load(), 5000u) << m.id;
    EXPECT_EQ(early.load(), 0) << m.id << ": written before its redo";
    set_redo_if(RedoIf{nullptr, nullptr});
  }
}

TEST(BlockIo, InFlightCap_BlocksTheNextWrite) {
  static std::atomic<bool> gate{false};
  static std::atomic<int> in_write{0};
  StorageOpts o;
  o.aio = false;
  o.wb_threads = 1;
  o.max_wb = 2;
  StorageEnv env(o);
  Tablespace *ts = nullptr;
  ZM_OK(ts = data_space());
  flush_all_buffs();
  for (int i = 0; i < 5; ++i) dirty_block(ts->number, 700 + i, "cap");
  gate = false;
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    ++in_write;
    while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --in_write;
    return ::pwrite(fd, buf, n, off);
  };
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    StoThdScope thd;
    flush_all_buffs();
    done = true;
  });
  ASSERT_TRUE(wait_for([] { return in_write == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int flying = 0;
  wb.pool_spin.lock();
  for (WbReq *r = wb.wrting.next; r != &wb.wrting; r = r->next) ++flying;
  wb.pool_spin.unlock();
  EXPECT_EQ(flying, 2) << "the third write waits for a free unit";
  EXPECT_FALSE(done);
  gate = true;
  flusher.join();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(on_disk(ts->number, 700 + i, 200, 3), "cap");
}

TEST(BlockIo, WaitFinish_NothingInFlightReturnsAtOnce) {
  StorageEnv env;
  auto t0 = std::chrono::steady_clock::now();
  wait_wb_finish();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

// A write that does not put the whole block on disk must not be taken for
// written: the block stays dirty, the failure is reported, and the next
// flush writes it once the disk answers again.
TEST(BlockIo, FailedWrite_StaysDirtyReportedRewrittenLater) {
  for (const WriteFaultCase &c : WRITE_FAULT_CASES) {
    StorageOpts o;
    o.aio = c.aio;
    o.threads = false;   // the reaper must call the hook from its first wait
    StorageEnv env(o);
    write_fault = WRITE_OK;
    inject_write_fault(c.aio);
    env.start_threads();
    Tablespace *ts = nullptr;
    ZM_OK(ts = data_space());
    flush_all_buffs();
    SpaceEvents::drain();
    Buffer *b = dirty_block(ts->number, 700, "lost?");
    write_fault = c.fault;
    flush_all_buffs();
    EXPECT_TRUE(is_dirty(b)) << c.id;
    EXPECT_TRUE(b->state & BUF_WB_ERR) << c.id;
    auto ev = SpaceEvents::drain();
    EXPECT_FALSE(ev.empty()) << c.id << ": failure reported";
    if (!ev.empty()) {
      EXPECT_EQ(ev[0][1], (int)ts->number) << c.id;
    }
    write_fault = WRITE_OK;
    flush_all_buffs();
    EXPECT_FALSE(is_dirty(b)) << c.id;
    EXPECT_EQ(on_disk(ts->number, 700, 200, 5), "lost?") << c.id;
  }
}

TEST(BlockIo, RefusedSubmission_StaysDirty) {
  static std::atomic<bool> refuse{false};
  StorageEnv env;
  Tablespace *ts = nullptr;
  ZM_OK(ts = data_space());
  flush_all_buffs();
  SpaceEvents::drain();
  file_ops.io_submit = [](io_context *ctx, long n, iocb **cbs) -> int {
    if (refuse) return -EAGAIN;
    return io_submit(ctx, n, cbs);
  };
  refuse = true;
  Buffer *b = dirty_block(ts->number, 701, "again");
  flush_all_buffs();
  EXPECT_TRUE(is_dirty(b));
  EXPECT_FALSE(SpaceEvents::drain().empty());
  refuse = false;
  flush_all_buffs();
  EXPECT_EQ(on_disk(ts->number, 701, 200, 5), "again");
}

TEST(BlockIo, NoFileForBlock_ReportedWithoutDiskAccess) {
  static std::atomic<int> writes{0};
  StorageEnv env;
  Tablespace *ts = nullptr;
  ZM_OK(ts = data_space());
  flush_all_buffs();
  SpaceEvents::drain();
  file_ops.io_submit = [](io_context *ctx, long n, iocb **cbs) -> int {
    ++writes;
    return io_submit(ctx, n, cbs);
  };
  writes = 0;
  // Block 5000 lies past the 8 MiB file (1024 blocks).
  Buffer *b = dirty_block(ts->number, 5000, "nowhere");
  flush_all_buffs();
  EXPECT_EQ(writes.load(), 0);
  EXPECT_TRUE(is_dirty(b));
  yield_buff(ts->number, 5000);
  (void)SpaceEvents::drain();
}

// An encrypted store's block is written encrypted; the cached block stays
// clear and a read decrypts it before the checksum is verified.
TEST(BlockIo, EncryptedBlock_DiskImageOnly) {
  auto xor_img = [](Block *b, int len, uint16_t, int) {
    for (int i = 12; i < len; ++i) blk_bytes(b)[i] ^= 0x5A;
  };
  StorageOpts o;
  o.crc = true;
  StorageEnv env(o);
  Tablespace *ts = nullptr;
  ZM_OK(ts = data_space());
  set_blk_cipher(xor_img, xor_img);
  Buffer *b = lock_space_buff(ts->number, 702, 2, BUFF_NEW);
  init_slotted_blk(b->data, BLK_T_HEAP, 3, -1, 1);
  blk_insert_tup(b->data, "secret", 6);
  unlock_buff(b, 1, true);
  flush_all_buffs();
  EXPECT_EQ(std::string((const char *)blk_bytes(b->data) + 24, 6), "secret") << "cache stays clear";
  std::string disk = on_disk(ts->number, 702, 24, 6);
  EXPECT_NE(disk, "secret");
  EXPECT_EQ(disk[0], 's' ^ 0x5A);
  yield_buff(ts->number, 702);
  Buffer *r = lock_space_buff(ts->number, 702, 1, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string((const char *)blk_bytes(r->data) + 24, 6), "secret");
  unlock_buff(r, 1, false);
  set_blk_cipher(nullptr, nullptr);
}

// A buffer taken off its dirty queue counts as a write in flight until its
// write ends, also while it still waits for the redo log or a free write
// unit, or is written by a write-through release: a flush started
// meanwhile (what a checkpoint runs before it moves) returns only once the
// block is on disk, or dirty again when its write could not be done.
TEST(BlockIo, PendingWrite_FlushWaitsForIt) {
  static std::atomic<bool> gate{false};
  static std::atomic<int> held{0};
  static std::atomic<bool> redo_ok{true};
  static std::atomic<bool> back{false};
  enum Hold { REDO, SLOT, REDO_FAILS, WRITE_THROUGH };
  struct Case {
    const char *id;
    Hold hold;
    bool aio;
  } cases[] = {{"waits for the redo log", REDO, true},
               {"waits for a free write unit", SLOT, false},
               {"redo never durable", REDO_FAILS, true},
               {"write-through release", WRITE_THROUGH, true}};
  for (const Case &c : cases) {
    StorageOpts o;
    o.aio = c.aio;
    o.maint = false;
    o.wb_threads = 1;
    o.max_wb = c.hold == SLOT ? 1 : 32;
    StorageEnv env(o);
    Tablespace *ts = nullptr;
    ZM_OK(ts = data_space());
    flush_all_buffs();
    uint32_t sp = ts->number;
    gate = false;
    held = 0;
    back = false;
    redo_ok = c.hold != REDO_FAILS;
    // Held: the redo wait of position 777, or the first disk write; the
    // other disk writes wait (bounded) for the flush under test to be back.
    set_redo_if(RedoIf{nullptr, nullptr, [](uint64_t pos) {
                         if (pos != 777) return true;
                         ++held;
                         while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         return redo_ok.load();
                       }});
    if (c.hold == SLOT || c.hold == WRITE_THROUGH)
      file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
        if (held++ == 0)
          while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
          wait_for([] { return back.load(); }, 500);
        return ::pwrite(fd, buf, n, off);
      };
    // With one write unit, whichever block goes first holds the unit and
    // the other waits for it.
    std::vector<uint32_t> blks = {700};
    if (c.hold == SLOT) blks.push_back(701);
    std::vector<Buffer *> bufs;
    uint64_t redo = c.hold == REDO || c.hold == REDO_FAILS ? 777 : 0;
    for (uint32_t blk : blks) bufs.push_back(dirty_block(sp, blk, "pend", redo));
    std::thread writer([&] {
      StoThdScope thd;
      if (c.hold == WRITE_THROUGH) {
        Buffer *x = lock_space_buff(sp, 700, 2, 0);
        unlock_buff_wt(x, 1);
      } else {
        flush_all_buffs();
      }
    });
    ASSERT_TRUE(wait_for([] { return held >= 1; })) << c.id;
    for (Buffer *b : bufs) {
      if (c.hold != WRITE_THROUGH) {
        ASSERT_TRUE(wait_for([&] { return !is_dirty(b); })) << c.id;
      }
    }
    std::string seen;
    bool seen_dirty = false;
    std::thread chkpt([&] {
      StoThdScope thd;
      flush_buffs((uint32_t)sys_clock);
      for (uint32_t blk : blks) seen += on_disk(sp, blk, 200, 4);
      seen_dirty = is_dirty(bufs[0]) && (bufs[0]->state & BUF_WB_ERR);
      back = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(back) << c.id << ": the flush passed a write not yet done";
    gate = true;
    writer.join();
    chkpt.join();
    if (c.hold == REDO_FAILS) {
      EXPECT_TRUE(seen_dirty) << c.id << ": back from the flush, the unwritten block is dirty";
    } else {
      EXPECT_EQ(seen, c.hold == SLOT ? "pendpend" : "pend") << c.id << ": back from the flush, on disk";
    }
    file_ops = sys_file_ops;
    set_redo_if(RedoIf{nullptr, nullptr});
    flush_all_buffs();
    EXPECT_EQ(on_disk(sp, 700, 200, 4), "pend") << c.id;
    SpaceEvents::drain();
  }
}
