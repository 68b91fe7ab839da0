// One DDL statement parsed by the real parser and run through the handler
// the dispatcher runs for it, for the tests over a real catalog
// (ddl_cata_env.h).
#pragma once

#include "common/err_of.h"
#include "stmt/dispatch/run_command.h"
#include "tests/sql/parse_util.h"

namespace ddl_cata {

// The error number the handler raised, 0 when none; -1 when the text does
// not parse, -2 when no handler takes its statement.
inline int run_ddl(const char *text) {
  Node *n = parse_one(text);
  if (!n) return -1;
  StmtHandler h = stmt_handler_of((int32_t)node_tag(n));
  if (!h) return -2;
  return err_of([&] { h(n); });
}

}  // namespace ddl_cata
