// Switching a partition online and offline over real SYS_PARTIS rows:
// only the named partition's row changes (catalog name rule), and an
// unknown table or partition is refused with 191 or 321, a user without
// the alter right with 168.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/parti/parti_online.h"
#include "catalog/table/tab_open_if.h"
#include "common/err_of.h"
#include "tests/catalog/tab_rows_env.h"

using tab_rows_test::TabRowsEnv;

namespace {

constexpr int32_t ONLINE_TID = 0x100901;

struct OnlineEnv : TabRowsEnv {
  OnlineEnv() : TabRowsEnv({"SYS_PARTIS"}, 760) {
    saved_user_ = curr_thd->user_id;
    curr_thd->user_id = -1;  // the internal user passes every privilege check
    TabOpenIf o{};
    o.obj_info_by_name = [](int32_t, const char *name, ObjInfo &out) {
      if (std::string(name) != "T") return false;
      out = ObjInfo{7, 9, (uint32_t)ONLINE_TID, "T", OBJ_TYPE_TABLE, false, 0};
      return true;
    };
    set_tab_open_if(o);
    for (int32_t p = 0; p < 3; ++p)
      add("SYS_PARTIS", [&](Record *r, Table *t) {
        set_field_i4(r, t, "DB_ID", 1);
        set_field_i4(r, t, "TABLE_ID", ONLINE_TID);
        set_field_i4(r, t, "PARTI_NO", p);
        set_field_str(r, t, "PARTI_NAME", ("P" + std::to_string(p + 1)).c_str());
        set_field_i4(r, t, "GSTO_NOS", 900 + p);
        set_field_bool(r, t, "ONLINE", 1);
      });
  }
  ~OnlineEnv() {
    reset_tab_open_if();
    curr_thd->user_id = saved_user_;
  }
  // ONLINE of partitions 0.. as "1 0 1".
  static std::string states() {
    std::map<int32_t, std::string> by_no;
    rows("SYS_PARTIS", "TABLE_ID", ONLINE_TID, [&](CScan *cs) {
      by_no[get_field_i4(cs, "PARTI_NO")] = std::to_string(get_field_bool(cs, "ONLINE"));
    });
    std::string s;
    for (auto &[n, v] : by_no) s += (s.empty() ? "" : " ") + v;
    return s;
  }

 private:
  int32_t saved_user_;
};

TEST(PartiOnlineTest, SetsOnlyTheNamedPartition) {
  OnlineEnv e;
  set_parti_online(1, "T", "p2", false);
  EXPECT_EQ(OnlineEnv::states(), "1 0 1");
  EXPECT_EQ(OnlineEnv::rows("SYS_PARTIS", "TABLE_ID", ONLINE_TID), 3);
  set_parti_online(1, "T", "P2", true);
  set_parti_online(1, "T", "P3", false);
  EXPECT_EQ(OnlineEnv::states(), "1 1 0");
}

TEST(PartiOnlineTest, UnknownTableOrPartitionIsRefused) {
  OnlineEnv e;
  EXPECT_EQ(err_of([] { set_parti_online(1, "NOPE", "P1", false); }), ERR_TAB_NO_EXIST);
  EXPECT_EQ(err_of([] { set_parti_online(1, "T", "P9", false); }), ERR_PART_EXIST);
  EXPECT_EQ(OnlineEnv::states(), "1 1 1");
  // Neither the owner (9) nor granted anything.
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  curr_thd->user_id = 50;
  EXPECT_EQ(err_of([] { set_parti_online(1, "T", "P1", false); }), ERR_NO_AUTH);
  EXPECT_EQ(OnlineEnv::states(), "1 1 1");
}

}  // namespace
