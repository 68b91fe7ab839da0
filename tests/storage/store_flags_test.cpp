// A store record's flags byte under a running checkpoint: the checkpoint
// clears the change mark under the record latch while another thread
// tells temporary stores, changes and reads copy states, copies the record,
// logs its image or appends to its chain. Under ThreadSanitizer this shows
// any of them taking the byte without the latch; in every build it checks
// what they read.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "storage/btree/bt_int.h"
#include "storage/store/store_int.h"
#include "storage_env.h"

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
