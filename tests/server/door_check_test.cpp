// The start-up check of the doors: a landed slot left at its default is
// reported, a not-landed one is excused, null defaults count as defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/door_check.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans_kill.h"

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
  EXPECT_TRUE(has("VpdIf slot #4"));      // using_table, the table layer's
  EXPECT_TRUE(has("VpdIf slot #3"));      // trig_depth, the procedural language's
  EXPECT_FALSE(has("VpdIf slot #5"));     // find_function: not landed
  EXPECT_TRUE(has("TransSessIf slot #0"));
  EXPECT_FALSE(has("TransSessIf slot #3"));  // emptied by another road
  EXPECT_TRUE(has("AuditIf slot #0"));
  EXPECT_TRUE(has("HeapExprIf slot #0"));
  EXPECT_TRUE(has("CataIf slot #2"));        // first_depend, the catalog rows'
  EXPECT_FALSE(has("CataIf slot #7"));       // db_id_master: the cluster's
  EXPECT_TRUE(has("PlanDoor slot #21"));     // show_schema, the session's
  EXPECT_FALSE(has("PlanDoor slot #0"));     // a seam
  EXPECT_TRUE(has("set_temp_list_fn slot #0"));
  EXPECT_TRUE(has("SeqHooks slot #0"));
}

// What a table's getter reads must be what its setter stored, or the check
// compares a stale copy and passes a table start-up never filled.
void kill_waiter(int32_t, int) {}
bool has_sess(Thd *) { return true; }

TEST(DoorCheck, GettersSeeWhatTheSettersStore) {
  struct Case {
    const char *table;
    void (*fill)();
    void (*reset)();
    std::string want;  // the slot no longer reported once filled
  };
  const std::vector<Case> cases = {
      {"TransKillIf", [] { set_trans_kill_if(TransKillIf{kill_waiter, nullptr, nullptr, nullptr, nullptr, nullptr}); },
       [] { set_trans_kill_if(TransKillIf{}); }, "TransKillIf slot #0"},
      {"TransSessIf", [] { set_trans_sess_if(TransSessIf{has_sess, nullptr, nullptr, nullptr, nullptr}); },
       [] { set_trans_sess_if(TransSessIf{}); }, "TransSessIf slot #0"},
  };
  for (const Case &c : cases) {
    auto reported = [&] {
      for (const std::string &f : check_start_doors())
        if (f == c.want) return true;
      return false;
    };
    EXPECT_TRUE(reported()) << c.table;
    c.fill();
    EXPECT_FALSE(reported()) << c.table;
    c.reset();
  }
}

}  // namespace
