// Process-wide state: the random seed mixed from the clock, the node number
// and the GUID head, and the server clock thread's minute ring.
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "base/setup.h"
#include "runtime/sys_state.h"

namespace {

struct SeedGuard {
  int32_t node = my_node_id;
  uint8_t head[10];
  SeedGuard() { memcpy(head, guid_head, sizeof head); }
  ~SeedGuard() {
    my_node_id = node;
    memcpy(guid_head, head, sizeof head);
  }
};

}  // namespace

TEST(SysState, RandSeed_GuidHeadBytesPlacedInSeed) {
  SeedGuard guard;
  // Node 0 makes the clock part zero, so the seed depends on the GUID head
  // alone: bytes 2..5 go to bytes 0..3 of s, then bytes 6 and 7 to 0 and 1.
  struct Case {
    const char *id;
    uint8_t head[10];
    uint32_t s;
  } cases[] = {
      {"bytes 2..5", {0, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}, 0x04030201u},
      {"bytes 6, 7 over 0, 1", {0, 0, 0x10, 0x20, 0, 0, 0x01, 0x02, 0, 0}, 0x00002211u},
      {"bytes 0, 1, 8, 9 unused", {0xff, 0xff, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 0u},
  };
  my_node_id = 0;
  for (const Case &c : cases) {
    memcpy(guid_head, c.head, sizeof guid_head);
    init_rand_mgr();
    EXPECT_EQ(rand_seed, c.s * 0x807DBCB5u - 0x58FBD821u) << c.id;
  }
  // All head bytes set: every byte of s is 0xff whatever the clock says.
  my_node_id = 3;
  memset(guid_head, 0xff, sizeof guid_head);
  init_rand_mgr();
  EXPECT_EQ(rand_seed, 0xffffffffu * 0x807DBCB5u - 0x58FBD821u);
}

TEST(SysState, ClockThread_NewMinuteClearsItsRingSlot) {
  int32_t saved_delay = store_drop_delay;
  store_drop_delay = 16;
  for (std::atomic<int32_t> &slot : delay_drop_slots) slot = 7;
  // The next 5 ms step reaches minute 1: slot (1 + 16 + 1) mod 120 is cleared.
  my_sys_tick = 60000 - 5;
  g_b_exiting = 0;
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, clock_maint_daem, nullptr), 0);
  for (int i = 0; i < 400 && my_sys_tick < 60010; ++i) usleep(5000);
  g_b_exiting = 1;
  pthread_join(t, nullptr);
  g_b_exiting = 0;
  store_drop_delay = saved_delay;

  EXPECT_GE(my_sys_tick, 60010);
  EXPECT_EQ(my_sys_tick % 5, 0) << "ticks go in steps of 5";
  for (int i = 0; i < 120; ++i) EXPECT_EQ(delay_drop_slots[i], i == 18 ? 0 : 7) << "slot " << i;
  int64_t now = local_time_us();
  EXPECT_LE(sys_time_us, now);
  EXPECT_GT(sys_time_us, now - 1000000);
  EXPECT_EQ(sys_time, sys_time_us / 1000000);
  EXPECT_EQ(sys_clock, (int32_t)(uint32_t)(uint64_t)(sys_time_us / 1000));
}

TEST(SysState, ClockThread_ReturnsAtOnceWhenShutdownBegun) {
  my_sys_tick = 0;
  g_b_exiting = 1;
  clock_maint_daem(nullptr);
  g_b_exiting = 0;
  EXPECT_EQ(my_sys_tick, 0);
}
