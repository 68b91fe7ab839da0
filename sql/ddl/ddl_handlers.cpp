#include "sql/ddl/ddl_handlers.h"

#include "sql/ddl/cre_table.h"
#include "sql/ddl/ddl_drop.h"

namespace {

template <class Stmt, void (*F)(Stmt *)>
void call(Node *n) {
  F((Stmt *)n);
}

const DdlHandlerRow k_rows[] = {
    {CreateTabStmt::kTag, "ddl_create_table", call<CreateTabStmt, ddl_create_table>},
    {DropStmt::kTag, "ddl_drop_obj", call<DropStmt, ddl_drop_obj>},
    {(NodeTag)0, nullptr, nullptr},
};

}  // namespace

const DdlHandlerRow *ddl_handler_rows() { return k_rows; }

int ddl_register_handlers(void (*reg)(NodeTag tag, DdlHandler fn)) {
  int n = 0;
  for (const DdlHandlerRow *r = k_rows; r->fn; ++r, ++n) reg(r->tag, r->fn);
  return n;
}
