#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
void compile_create_table(Compiler *, CreateTabStmt *) { add_parse_error(ERR_NO_SUPPORT); }
