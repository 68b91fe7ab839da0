// The statement handlers of this folder as the dispatcher's registration
// table takes them: a handler gets its statement's parse node, returns
// nothing and raises on failure.
#pragma once

#include "sql/nodes/nodes.h"

using DdlHandler = void (*)(Node *stmt);

struct DdlHandlerRow {
  NodeTag tag;
  const char *name;
  DdlHandler fn;
};

// The rows, ended by one with a null handler.
const DdlHandlerRow *ddl_handler_rows();
// Passes every row to `reg` (the dispatcher's registration) and sets the
// executor's maker of SELECT ... INTO tables; returns the number of rows.
int ddl_register_handlers(void (*reg)(NodeTag tag, DdlHandler fn));
