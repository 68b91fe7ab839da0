// The kill built-ins' checks in their order, before anything is killed:
// the system database, SYSDBA, both arguments, a node of the cluster.
#include <gtest/gtest.h>

#include "base/err.h"
#include "base/thd.h"
#include "common/test_dir.h"
#include "pl/builtins/bldin_kill.h"
#include "types/zm_var.h"

namespace bldin_kill_test {

// Each case is run against all three kill built-ins, which must refuse it with the same error
// number. A case sets up the session and the two argument cells, and the raised number is compared
// with the one expected. The first case breaks several rules at once, so its error shows which
// check comes first.
struct Case {
  const char *what;
  int32_t db, user;
  bool node_null;
  int32_t node;
  bool id_null;
  int err;
};

int run(void (*f)(ZMVar *, ZMVar *), const Case &c) {
  ThdScope thd;
  curr_thd->db_id = c.db;
  curr_thd->user_id = c.user;
  ZMVar args[2]{}, res{};
  // A skipped argument leaves its zeroed cell, which reads as NULL.
  if (!c.node_null) var_set_scalar<int32_t>(&args[0], c.node);
  if (!c.id_null) {
    // The transaction id is a 64-bit cell, the id of the other two a 32-bit one, so the width must
    // follow the function.
    if (f == bldin_kill_trans)
      var_set_scalar<int64_t>(&args[1], 77);
    else
      var_set_scalar<int32_t>(&args[1], 77);
  }
  int no = 0;
  try {
    f(args, &res);
  } catch (ZMEx1 &e) {
    no = e.no;
  }
  // Checked after the catch, so a refused call must leave the result NULL too.
  EXPECT_TRUE(var_is_null(&res)) << c.what;
  return no;
}

TEST(BldinKill, ChecksInOrder) {
  const Case cases[] = {
      {"another database before anything", 2, 5, true, 0, true, ERR_NEED_SYS_DB},
      {"not SYSDBA", 1, 5, false, 1, false, ERR_NO_AUTH},
      {"node NULL", 1, 1, true, 0, false, 578},
      {"id NULL", 1, 1, false, 1, true, 578},
      {"node 0", 1, 1, false, 0, false, 578},
      {"node 0 in the low 16 bits", 1, 1, false, 0x10000, false, 578},
      {"a node past the cluster", 1, 1, false, 9, false, 578},
  };
  for (const Case &c : cases)
    for (auto f : {bldin_kill_trans, bldin_kill_session, bldin_kill_session_trans})
      EXPECT_EQ(run(f, c), c.err) << c.what;
}

}  // namespace bldin_kill_test
