// A cursor's current-row column read from an expression (the executor's
// cursor_col door): the column's value while a row is current, NULL before
// the first row, on a closed cursor and past the columns.
#include <gtest/gtest.h>

#include <string>

#include "exec/expr/eval.h"
#include "stmt/sess/cursor.h"
#include "stmt/sess/stmt_int.h"
#include "tests/runtime/thd_env.h"
#include "types/zm_var.h"

namespace {

TEST(CursorColTest, CurrentRowColumnElseNull) {
  ensure_thd_mgr();
  ThdScope thd;
  ZMVar row[2]{};
  var_point_bytes(&row[0], "ab", 2);
  Cursor c{};
  c.col_num = 2;
  c.row = row;
  EvCursorCol node{};
  node.cursor = &c;
  struct Case {
    const char *what;
    uint8_t opened, state;
    int32_t col;
    const char *want;  // null: NULL
  } cases[] = {
      {"a row is current", 1, 0, 0, "ab"},
      {"a NULL column", 1, 0, 1, nullptr},
      {"before the first row", 1, CUR_BEFORE, 0, nullptr},
      {"closed", 0, 0, 0, nullptr},
      {"past the columns", 1, 0, 2, nullptr},
      {"a negative column", 1, 0, -1, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    c.opened = k.opened;
    c.state = k.state;
    node.col_no = k.col;
    ZMVar res{};
    var_point_bytes(&res, "old", 3);
    cursor_col(&node, &res);
    if (!k.want) {
      EXPECT_TRUE(var_is_null(&res));
    } else {
      ASSERT_FALSE(var_is_null(&res));
      EXPECT_EQ(std::string(var_ptr(&res), var_len(&res)), k.want);
    }
    var_release(&res);
  }
}

}  // namespace
