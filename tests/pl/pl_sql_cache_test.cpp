// PL statement constants that do not plan (no DML, a missing table) are
// marked and served as their text, planned again at every use. The shared
// plans themselves are tested over the wire (tests/server/pl_sql_server_test.cpp).
#include <cstring>
#include <string>

#include "../sql/analyze_env.h"
#include "base/setup.h"
#include "pl/runtime/pl_sql.h"
#include "pl_run_env.h"
#include "sql/plan/plan_node.h"
#include "sql/nodes/list.h"

namespace {

class PlSqlCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    saved_cata_ = g_cata_door;
    catalog_.take();
    install_fake_catalog();
    g_cata_door.check_auth = [](int32_t, int32_t, int32_t, int32_t, int32_t, int, int) { return true; };
    curr_thd->db_id = 1;
    curr_thd->schema_id = 1;
  }
  void TearDown() override {
    g_cata_door = saved_cata_;
    catalog_.restore();
    clear_error();
  }

  // A data area holding one SQL item of `text`; its offset.
  int32_t item(const std::string &text) {
    data_.assign(64, 0);
    int32_t off = 4;
    data_.resize((size_t)off + SQL_ITEM_HEAD + text.size(), 0);
    put_data_word(data_.data(), off, SQL_ITEM_KIND);
    put_data_word(data_.data(), off + SQL_ITEM_LEN_AT, (int32_t)text.size());
    memcpy(data_.data() + off + SQL_ITEM_TEXT_AT, text.data(), text.size());
    proc_.data = data_.data();
    proc_.rights_mode = 1;
    return off;
  }
  void *load(int32_t off) { return load_const_sql(&proc_, data_.data(), off); }
  static void drop(void *node) {
    if (is_stmt_text(node))
      free_stmt_text(node);
    else
      plan_drop_ref((DMLNode *)node);
  }

  ThdScope thd_;
  PlStacksScope stacks_{thd_.get()};
  CapsScope caps_{1};
  CataDoor saved_cata_{};
  FakeCatalogSnapshot catalog_;
  std::vector<uint8_t> data_;
  Procedure proc_{};
};

TEST_F(PlSqlCacheTest, UnplannableStatementsAreServedAsTheirText) {
  struct Case {
    const char *what;
    const char *text;
  } cases[] = {
      {"no DML", "CREATE TABLE x (a INT)"},
      {"a missing table: planned at every use, so it works once the table exists", "SELECT a FROM nosuch"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    int32_t off = item(k.text);
    for (int i = 0; i < 2; ++i) {
      void *n = load(off);
      ASSERT_TRUE(is_stmt_text(n));
      EXPECT_EQ(std::string(((StmtTextNode *)n)->text), k.text);
      drop(n);
      clear_error();
    }
    // Marked: nothing cached, nothing on the statement list.
    EXPECT_EQ(data_[(size_t)off + 28], 1);
    EXPECT_EQ(proc_.sql_plans, nullptr);
  }
}

}  // namespace
