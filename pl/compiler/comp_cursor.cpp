#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
TType *compile_cursor(Compiler *, const char *, List *, Node *, List **) { add_parse_error(ERR_NO_SUPPORT); return nullptr; }
void compile_cursordef(Compiler *, CursorDef *) { add_parse_error(ERR_NO_SUPPORT); }
void compile_pack_cursordef(Compiler *, CursorDef *) { add_parse_error(ERR_NO_SUPPORT); }
void compile_open_cursor(Compiler *, OpenCursorStmt *) { add_parse_error(ERR_NO_SUPPORT); }
void compile_fetch(Compiler *, FetchStmt *) { add_parse_error(ERR_NO_SUPPORT); }
void compile_close_cursor(Compiler *, CloseCursorStmt *) { add_parse_error(ERR_NO_SUPPORT); }
CursorComp *cursor_comp(const CursorDef *) { return nullptr; }
