// One DDL statement parsed by the real parser and run through its
// registered handler, for the tests over a real catalog (ddl_cata_env.h).
#pragma once

#include "common/err_of.h"
#include "stmt/ddl/ddl_handlers.h"
#include "tests/sql/parse_util.h"

namespace ddl_cata {

// The error number the handler raised, 0 when none; -1 when the text does
// not parse, -2 when no handler takes its statement.
inline int run_ddl(const char *text) {
  Node *n = parse_one(text);
  if (!n) return -1;
  for (const DdlHandlerRow *r = ddl_handler_rows(); r->fn; ++r)
    if (r->tag == node_tag(n)) return err_of([&] { r->fn(n); });
  return -2;
}

}  // namespace ddl_cata
