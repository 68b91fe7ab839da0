#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
void compile_forall(Compiler *, ForallStmt *) { add_parse_error(ERR_NO_SUPPORT); }
