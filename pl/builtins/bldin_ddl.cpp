// The DDL text of a table and its indexes, and the GET_DDL built-in.
#include "pl/builtins/bldin_ddl.h"

#include "pl/builtins/bldin_util.h"

void bldin_get_ddl(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_GET_DDL"); }
