// tests/sql/logic/index_join.test once more, over a session that joins
// first-rows (login option OPTIMIZER_MODE=FIRST_ROWS): there an equality
// on an indexed column is an index join whenever an index fits, so the
// file's answers, written once for every join method, check the index
// join against the hash and nested-loop joins.
#include <string>

#include <gtest/gtest.h>

#include "server/logic_run.h"

namespace {

TEST(IndexJoinServerTest, LogicFileJoiningFirstRows) {
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/index_join.test", "OPTIMIZER_MODE=FIRST_ROWS");
}

}  // namespace
