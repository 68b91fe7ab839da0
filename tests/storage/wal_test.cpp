// The storage base on the real redo log: a changed block reaches its data
// file only after the redo that covers it is on disk, never when the log
// failed, and the replay of a store made without a chunk leaves space 0
// alone.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "storage/space/chunk_bmp.h"
#include "storage/store/store_int.h"
#include "txn_env.h"
#include "wal_env.h"

using namespace wal_test;

namespace {


}  // namespace

TEST(WalTest, BlockWrite_WaitsForItsRedo) {
  StorageEnv env;
  WalEnv wal;
  Tablespace *d = nullptr;
  ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8));
  flush_all_buffs();
  ASSERT_EQ(bmp_byte_on_disk(env), 0x01) << "chunk 0 in use";

  hold_redo = true;
  uint64_t before = xlog_put_pos;
  int space = d->number, chunk = 0;
  ZM_OK(chunk = alloc_chunk(0, &space));
  ASSERT_EQ(chunk, 1);
  ASSERT_GT(xlog_put_pos, before) << "the allocation was logged";
  txn_test::TxWorker flusher;
  auto done = flusher.start([] { flush_all_buffs(); });
  EXPECT_TRUE(txn_test::blocked(done, 150)) << "the block write waits for the redo";
  EXPECT_EQ(bmp_byte_on_disk(env), 0x01) << "not written ahead of its redo";
  hold_redo = false;
  done.get();
  EXPECT_GE(xlog_wrt_pos, before + 36);
  EXPECT_EQ(bmp_byte_on_disk(env), 0x03);
}

// Mend: once a redo write failed, blocks changed under unwritten redo stay
// dirty and unwritten instead of reaching disk without their redo.
TEST(WalTest, FailedLog_BlockNeverWritten) {
  StorageEnv env;
  WalEnv wal;
  Tablespace *d = nullptr;
  ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8));
  flush_all_buffs();
  fail_redo = true;
  int space = d->number;
  ZM_OK(alloc_chunk(0, &space));
  ZM_OK(flush_all_buffs());
  EXPECT_TRUE(xlog_failed);
  EXPECT_EQ(bmp_byte_on_disk(env), 0x01);
  fail_redo = false;
  ZM_OK(flush_all_buffs());
  EXPECT_EQ(bmp_byte_on_disk(env), 0x01) << "the log stays failed: still not written";
  uint32_t blk = 0;
  Buffer *b = lock_cached_space_buff((uint32_t)space, blk, 1);
  ASSERT_NE(b, nullptr) << "kept in the pool";
  EXPECT_EQ(blk_bytes(b->data)[BMP_BITS_OFF], 0x03);
  unlock_buff(b, 1, false);
}

// Mend: a store created without a chunk (space 0) is replayed without
// touching any block of space 0.
TEST(WalTest, Replay_StoreWithoutChunkLeavesSpace0Alone) {
  StorageEnv env;
  WalEnv wal;
  set_space_num(258);
  ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
  ZM_OK(make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8));
  ZM_OK(init_stores());
  uint64_t from = xlog_put_pos;
  Store *s = nullptr;
  ZM_OK(s = create_store(0, 0, 1, 0, 0, 0, 0));
  ASSERT_EQ(s->space_id, 0);
  uint32_t no = s->store_no;
  flush_redo_log(0);
  uint64_t pos = from;
  uint8_t *rec = nullptr;
  uint16_t len = 0;
  while ((rec = read_x(1, pos, &len)) && xkind(rec) != 11) {
  }
  ASSERT_NE(rec, nullptr) << "the creation record is in the log";
  s->hot_blk_no = 77;   // replay puts the logged image back
  bool ok = false;
  ZM_OK(ok = do_redo_item(rec));
  EXPECT_TRUE(ok);
  EXPECT_EQ(store_rec(no)->hot_blk_no, -1);
  EXPECT_EQ(store_rec(no)->space_id, 0);
  uint32_t first = (uint32_t)(store_rec(no)->chunk_no * blks_per_chunk());
  Buffer *b = lock_cached_space_buff(0, first, 1);
  EXPECT_EQ(b, nullptr) << "no block of space 0 was made";
  if (b) unlock_buff(b, 1, false);
}
