// The row-maker dispatch of the virtual system tables: every virtual table
// but the eight log tables has exactly one maker, local and cluster-wide
// ids share it, an unregistered maker is 245, and registration is by name.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/err.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/vt_makers.h"

namespace {

// The result 7 is never looked at here. The function serves as a recognisable address that the
// last two checks compare against.
int64_t fake_maker(MemCtx *, const SysRowSink &) { return 7; }

}  // namespace

TEST(VtMakersTest, DispatchByTableId) {
  std::set<std::string> log_tables = {"SYS_ERROR_LOG",   "SYS_ALL_ERROR_LOG", "SYS_EVENT_LOG",
                                      "SYS_ALL_EVENT_LOG", "SYS_TRACE_LOG",   "SYS_ALL_TRACE_LOG",
                                      "SYS_COMMAND_LOG", "SYS_ALL_COMMAND_LOG"};
  for (int pos = SYS_STORED_TAB_NUM; pos < SYS_TAB_NUM; ++pos) {
    const SysTabDef *d = sys_tab_def(pos);
    bool is_log = log_tables.count(d->name) > 0;
    // Comparing the null test with is_log checks both directions at once: a log table that has a
    // maker fails, and so does any other virtual table without one.
    EXPECT_EQ(find_vt_maker_def(d->table_id) == nullptr, is_log) << d->name;
  }
  for (int pos = 0; pos < SYS_STORED_TAB_NUM; ++pos)
    EXPECT_EQ(find_vt_maker_def(sys_tab_def(pos)->table_id), nullptr) << "stored tables have no maker";
  EXPECT_EQ(find_vt_maker_def(105), find_vt_maker_def(150));
  EXPECT_STREQ(find_vt_maker_def(171)->maker, "sys_back_white_list_rows_maker");

  EXPECT_NE(get_vt_rows_maker(104), nullptr) << "SYS_SYSTEM_TABLES is made here";
  // A null result and a raised 245 are separate outcomes: 131 returns null quietly, while 129
  // below throws.
  EXPECT_EQ(get_vt_rows_maker(131), nullptr);
  int err = 0;
  try {
    get_vt_rows_maker(129);
  } catch (ZMEx &e) {
    err = e.no;
  }
  EXPECT_EQ(err, 245) << "SYS_RUN_INFO until the settings register theirs";
  install_vt_storage_makers();
  for (int id : {114, 115, 116, 117, 118, 119, 120, 121, 125, 126, 127, 128, 134, 152, 156, 157, 158, 161, 177})
    EXPECT_NE(get_vt_rows_maker(id), nullptr) << id;
  // Registration under a name that no definition carries returns false.
  EXPECT_FALSE(set_vt_rows_maker("no_such_maker", fake_maker));
  ASSERT_TRUE(set_vt_rows_maker("sys_vars_rows_maker", fake_maker));
  EXPECT_EQ(get_vt_rows_maker(110), fake_maker);
  // One registration by name reaches both 110 and 172. The fake stays registered afterwards,
  // because the test does not put another maker back.
  EXPECT_EQ(get_vt_rows_maker(172), fake_maker);
}
