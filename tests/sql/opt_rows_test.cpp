// The planner reads an open table's row count as the row operations and
// the statistics job keep it: a table opened empty reads by full scan, and
// once its filled count is in, an equality on its indexed column reads
// through the index.
#include "catalog/table/tab_statis.h"
#include "opt_stats_table.h"
#include "plan_env.h"
#include "sql/opt/opt_int.h"

namespace {

class OptRowsTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    handle_ = fake_catalog()->tables["T"]->handle;
    tab_ = opt_stats_table(ctx_, 0, 0, 0);
    opt_stats_index(ctx_, tab_, "IA", 0, false);
    fake_catalog()->tables["T"]->handle = tab_;
  }
  void TearDown() override {
    fake_catalog()->tables["T"]->handle = handle_;
    PlanTest::TearDown();
  }
  bool by_index(const char *sql) {
    auto *p = (ScanPath *)path_one_qry(select(sql));
    EXPECT_NE(p, nullptr) << sql;
    return p && p->tag == T_ScanPath && p->index != nullptr;
  }
  Table *tab_ = nullptr;
  void *handle_ = nullptr;
};

TEST_F(OptRowsTest, FilledCountTurnsEqualityToTheIndex) {
  const char *sql = "SELECT b FROM t WHERE a = 5";
  EXPECT_FALSE(by_index(sql)) << "an empty table is read whole";
  set_table_rows(tab_, 5000);
  EXPECT_TRUE(by_index(sql)) << "0.01 x 5000 entries: 200 + 500 beats 5000 rows";
  EXPECT_FALSE(by_index("SELECT b FROM t WHERE a > 5")) << "a wide range still reads the table";
  set_table_rows(tab_, 0);
  EXPECT_FALSE(by_index(sql)) << "a truncated table is read whole again";
}

}  // namespace
