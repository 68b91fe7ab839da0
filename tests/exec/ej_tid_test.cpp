// The collector's query ids: the counter goes in the low 24 bits and the
// coordinator's node above them, so a counter past 2^24 (or past its own
// 32 bits) wraps in the low bits and leaves the node bits as they were.
#include <cstdint>

#include <gtest/gtest.h>

#include "exec/stages/ej_collector.h"
#include "runtime/sys_state.h"

namespace {

class EjTidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_node_ = my_node_id;
    saved_seed_ = task_seed.load();
  }
  void TearDown() override {
    my_node_id = saved_node_;
    task_seed.store(saved_seed_);
  }

 private:
  int32_t saved_node_ = 0;
  uint32_t saved_seed_ = 0;
};

TEST_F(EjTidTest, CounterWrapsUnderTheNodeBits) {
  struct Case {
    int32_t node;
    uint32_t seed;        // the counter before the first id
    uint32_t low[3];      // the low 24 bits of the next three ids
  };
  const Case cases[] = {
      {5, 0, {1, 2, 3}},
      {5, 0xFFFFFE, {0xFFFFFF, 0, 1}},
      {0xFFFF, 0xFFFFFE, {0xFFFFFF, 0, 1}},
      {0x1234, 0x2FFFFFF, {0, 1, 2}},
      // The 32-bit counter itself wraps.
      {0x8001, 0xFFFFFFFE, {0xFFFFFF, 0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.node << " seed " << c.seed);
    my_node_id = c.node;
    task_seed.store(c.seed);
    for (uint32_t want : c.low) {
      uint64_t tid = ej_new_tid();
      EXPECT_EQ(tid >> 24, (uint64_t)c.node);
      EXPECT_EQ(tid & 0xFFFFFF, want);
    }
  }
}

}  // namespace
