// The start-up check of the doors: a landed slot left at its default is
// reported, a not-landed one is excused, null defaults count as defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/door_check.h"

namespace {

struct ThreeSlots {
  void (*a)();
  int (*b)(int);
  void (*c)();
};

void a_default() {}
void a_filled() {}
int b_default(int) { return 0; }
int b_filled(int x) { return x; }
void c_filled() {}

const ThreeSlots kDefaults{a_default, b_default, nullptr};

TEST(DoorCheck, SlotsAtTheirDefaultAreReportedUnlessTheirOwnerHasNotLanded) {
  struct Case {
    const char *what;
    ThreeSlots installed;
    std::vector<NotLandedSlot> not_landed;
    std::vector<std::string> left;
  };
  const NotLandedSlot b_later{offsetof(ThreeSlots, b), "b", "later"};
  const NotLandedSlot c_later{offsetof(ThreeSlots, c), "c", "later"};
  const std::vector<Case> cases = {
      {"all filled", {a_filled, b_filled, c_filled}, {}, {}},
      {"one left", {a_filled, b_default, c_filled}, {}, {"T slot #1"}},
      {"null default left null", {a_filled, b_filled, nullptr}, {}, {"T slot #2"}},
      {"left but not landed", {a_filled, b_default, c_filled}, {b_later}, {}},
      {"not landed yet filled", {a_filled, b_filled, c_filled}, {b_later}, {}},
      {"nothing filled", kDefaults, {c_later}, {"T slot #0", "T slot #1"}},
  };
  for (const Case &c : cases) {
    DoorTableCheck t = door_table_check("T", c.installed, kDefaults, c.not_landed);
    EXPECT_EQ(door_slots_left_at_default(t), c.left) << c.what;
  }
}

// This process fills no door: the real list must see the landed slots
// empty, or the start-up check could never fail.
TEST(DoorCheck, UnfilledProcessFailsTheRealList) {
  std::vector<std::string> left = check_start_doors();
  auto has = [&](const std::string &prefix) {
    for (const std::string &f : left)
      if (f.rfind(prefix, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has("TabDdlIf slot #"));
  EXPECT_TRUE(has("ConsExprIf slot #"));
  EXPECT_TRUE(has("DdlDoors slot #2"));   // log_ddl, the command log's
  EXPECT_FALSE(has("DdlDoors slot #0"));  // trig_depth: not landed
}

}  // namespace
