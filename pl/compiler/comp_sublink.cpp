#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
PlDType compile_sublink(Compiler *, Node *) { add_parse_error(ERR_NO_SUPPORT); return PlDType{}; }
