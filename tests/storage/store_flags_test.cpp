// A store record's flags byte under a running checkpoint: the checkpoint
// clears the change mark under the record latch while another thread
// tells temporary stores, changes and reads copy states, copies the record,
// logs its image or appends to its chain. Under ThreadSanitizer this shows
// any of them taking the byte without the latch; in every build it checks
// what they read. Likewise the media-error walks over every record while
// stores are created, extended, dropped and freed on another space.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "storage/block/buff_int.h"
#include "storage/btree/bt_int.h"
#include "storage/chkpt/chkpt.h"
#include "storage/store/media_err.h"
#include "storage/store/store_drop.h"
#include "storage/sto_thd.h"
#include "storage/store/store_int.h"
#include "storage_env.h"
#include "wal_env.h"

namespace {

class StoreFlags : public ::testing::Test {
 protected:
  StorageEnv env_;
  Store *a_ = nullptr, *b_ = nullptr;
  void SetUp() override {
    set_space_num(258);
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 32, -1, 8));
    ZM_OK(init_stores());
    ZM_OK(a_ = create_store(10, 0, STO_MAJOR, 0, 0, 0, -1));
    ZM_OK(b_ = create_store(11, 0, STO_MIRROR, 0, 0, 0, -1));
  }

  // Runs `reader` (given its round) at least `loops` times while a second
  // thread marks a and b changed, as a row change does, and flushes the
  // counters, as a checkpoint does; at least three flushes overlap.
  void against_checkpoint(int loops, const std::function<void(int)> &reader) {
    std::atomic<bool> stop{false};
    std::atomic<int> flushes{0};
    std::thread chkpt([&] {
      StoThdScope thd;
      while (!stop.load(std::memory_order_acquire)) {
        bt_next_lsn(a_);
        bt_next_lsn(b_);
        flush_store_ctls(false);
        flushes.fetch_add(1, std::memory_order_relaxed);
      }
    });
    for (int i = 0; i < loops || flushes.load(std::memory_order_relaxed) < 3; ++i) reader(i);
    stop.store(true, std::memory_order_release);
    chkpt.join();
  }
};

}  // namespace

// Fault: these callers read the flags byte of a live record unlatched
// while a checkpoint rewrote it under the latch (a data race on the byte).
TEST_F(StoreFlags, CheckpointRewrite_AgainstReaders) {
  const uint32_t an = a_->store_no, bn = b_->store_no;
  struct Case {
    const char *name;
    std::function<void(int)> reader;
  };
  int last = STO_MIRROR, appended = 0;
  const Case cases[] = {
      {"store_is_temp", [&](int) { EXPECT_FALSE(store_is_temp(a_)); }},
      {"set_store_state",
       [&](int i) {
         last = i % 2 ? STO_MIRROR : STO_MAJOR;
         ZM_OK(set_store_state(bn, last));
       }},
      {"set_store_mirror",
       [&](int i) {
         // This node (1) and node 2, one of them the major copy.
         uint16_t nodes[3] = {1, 2, 0};
         uint32_t stores[3] = {bn, 70, 0};
         last = i % 2 ? STO_MIRROR : STO_MAJOR;
         int peer = last == STO_MAJOR ? STO_MIRROR : STO_MAJOR;
         ZM_OK(set_store_mirror(bn, last | peer << 2, nodes, stores, 0));
       }},
      {"get_store copy",
       [&](int) {
         Store c;
         get_store(an, c);
         EXPECT_EQ(c.store_no, an);
         EXPECT_EQ(store_state(&c), STO_MAJOR);
         EXPECT_EQ(store_type(&c), 0);
       }},
      {"redo image", [&](int) { xlog_reg_store_info1(a_); }},
      {"append_store",
       [&](int) {
         // No chunk: nothing to format.
         Store *n = nullptr;
         ZM_OK(n = append_store(a_, 0));
         ASSERT_NE(n, nullptr);
         EXPECT_FALSE(store_is_temp(n));
         ++appended;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    against_checkpoint(200, c.reader);
  }
  EXPECT_GT(appended, 0);
  Store c;
  get_store(bn, c);
  EXPECT_EQ(store_state(&c), last);
  get_store(an, c);
  EXPECT_EQ(store_state(&c), STO_MAJOR);
  EXPECT_EQ(get_major_num(), last == STO_MAJOR ? 2 : 1) << "every state change counted once";
}

namespace {

// Threads waiting for the buffer.
int flags_buff_waiters(Buffer *b) {
  MutexLock lk(b->grp->mutex);
  int n = 0;
  for (Thd *t = b->waiters.first; t; t = sto_thd(t)->wait_next) ++n;
  return n;
}

// The lsn of a record as its block holds it.
uint64_t lsn_in_block(uint32_t store_no) {
  Buffer *b = lock_store_blk(store_no);
  uint64_t v = 0;
  memcpy(&v, blk_bytes(b->data) + BLK_HEAD_SIZE + (int)(store_no % (uint32_t)store_recs_per_blk()) * STORE_REC + 72,
         8);
  unlock_buff(b, 1, false);
  return v;
}

}  // namespace

// A save (a commit's row counts, without redo) writes the record as it
// stands once it holds the record's block, and leaves the change mark to
// the checkpoint, which alone writes the counters through. A save that
// took its image before waiting for the block (held by the checkpoint's
// flush) put counters older than the flush's back over them, and one that
// cleared the mark kept a checkpoint after it from writing them: after a
// kill the counter on disk was below versions already in blocks.
TEST_F(StoreFlags, SaveWaitingForItsBlock_WritesTheRecordAsItThenStands) {
  flush_store_ctls(false);
  Buffer *held = lock_store_blk(a_->store_no);
  std::thread saver([&] {
    StoThdScope thd;
    save_store_ctl(a_, false, false);
  });
  for (int i = 0; i < 10000 && flags_buff_waiters(held) == 0; ++i) usleep(1000);
  ASSERT_EQ(flags_buff_waiters(held), 1) << "the save waits for the block";
  const uint64_t lsn = bt_next_lsn(a_);   // a change meanwhile
  unlock_buff(held, 1, true);
  saver.join();
  EXPECT_EQ(lsn_in_block(a_->store_no), lsn);
  {
    MutexLock lk(store_latch(a_->store_no));
    EXPECT_TRUE(a_->store_flags & STO_F_CHANGED) << "the mark stays for the checkpoint";
  }
  flush_store_ctls(false);
  MutexLock lk(store_latch(a_->store_no));
  EXPECT_FALSE(a_->store_flags & STO_F_CHANGED);
}

namespace {

std::vector<std::vector<uint32_t>> &flag_invalids() {
  static std::vector<std::vector<uint32_t>> v;
  return v;
}

class StoreMediaWalk : public ::testing::Test {
 protected:
  StorageEnv env_;
  wal_test::WalEnv wal_;
  Tablespace *churn_ = nullptr, *failed_ = nullptr;

  void SetUp() override {
    init_checkpoint();
    set_sys_clock();
    g_ctl_var.chkpt_xpos = 0;
    set_space_num(258);
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(churn_ = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 16, -1, 8));
    ZM_OK(failed_ = make_space("DATA2", "/DATA/DATA2.DBF", SPACE_DATA, 16, -1, 8));
    ZM_OK(init_stores());
    flag_invalids().clear();
    // Two nodes: copies are given up, not the node stopped.
    StoreCluIf cif = {};
    cif.node_count = [] { return 2; };
    cif.rnt_invalid_copy = [](uint32_t g, int node, uint32_t s) { flag_invalids().push_back({g, (uint32_t)node, s}); };
    set_store_clu_if(cif);
  }
  void TearDown() override { set_store_clu_if(StoreCluIf{}); }
};

}  // namespace

// Fault: the walks read the space, chunk and global store of every record
// unlatched while create_store and drops rewrote them (a drop wiped the
// record and restored its number and space, so a walk could see a live
// number or space pass through zero).
TEST_F(StoreMediaWalk, SpaceAndBlockWalks_AgainstCreateAppendDropFree) {
  Store *on_failed[2] = {};
  ZM_OK(on_failed[0] = create_store(21, 0, STO_MAJOR, 0, 0, 0, failed_->number));
  ZM_OK(on_failed[1] = create_store(22, 0, STO_MAJOR, 0, 0, 0, failed_->number));
  const uint32_t given[2] = {on_failed[0]->store_no, on_failed[1]->store_no};
  const int first_blk = on_failed[0]->chunk_no * blks_per_chunk();

  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  std::thread churn([&] {
    StoThdScope thd;
    for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
      Store *s = nullptr;
      ZM_OK(s = create_store(30, 0, STO_MAJOR, 0, 0, 0, churn_->number));
      const uint32_t no = s->store_no;
      if (i % 2) ZM_OK(append_store(s, churn_->number));
      ZM_OK(drop_stores(no));
      ZM_OK(free_droped_stores(0xFFFFFFFF, true));
      cycles.fetch_add(1, std::memory_order_relaxed);
    }
  });
  int rounds = 0;
  for (; rounds < 6 || cycles.load(std::memory_order_relaxed) < 6; ++rounds) {
    // Handled once per space: cleared so that every round walks again.
    failed_->media_error.store(0, std::memory_order_relaxed);
    ZM_OK(on_space_error(failed_->number));
    // Both copies on it already given up: a walk that finds nothing.
    ZM_OK(on_block_error(failed_->number, first_blk));
  }
  stop.store(true, std::memory_order_release);
  churn.join();

  ASSERT_EQ(flag_invalids().size(), 2u * (size_t)rounds);
  for (size_t k = 0; k < flag_invalids().size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<uint32_t> &v = flag_invalids()[k];
    EXPECT_EQ(v[0], 21u + (uint32_t)(k % 2)) << "only the copies on the failed space";
    EXPECT_EQ(v[2], given[k % 2]);
  }
  for (uint32_t no : given) {
    Store c;
    get_store(no, c);
    EXPECT_EQ(store_state(&c), STO_DROPPED);
    EXPECT_TRUE(c.copy_flags & STO_C_MEDIA_ERR);
  }
  // Nothing on the churned space was given up: a new store there is whole.
  Store *n = nullptr;
  ZM_OK(n = create_store(31, 0, STO_MAJOR, 0, 0, 0, churn_->number));
  Store c;
  get_store(n->store_no, c);
  EXPECT_EQ(c.space_id, churn_->number);
  EXPECT_FALSE(c.copy_flags & STO_C_MEDIA_ERR);
  EXPECT_EQ(get_major_num(), 1) << "every copy counted once: the new one";
}
