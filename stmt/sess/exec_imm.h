// EXECUTE / CALL (tag 737): EXECUTE IMMEDIATE evaluates its text
// expression and runs the first statement of the text (exec_sql, in the
// caller's transaction); a NULL text does nothing. A procedure call is
// the procedural runtime's: its handler (pl/runtime/pl_execute.cpp,
// registered by pl/pl_doors.cpp) replaces dml_execute_stmt, which answers
// 245 for a call when no runtime is registered.
#pragma once

#include "sql/nodes/nodes.h"

void dml_immediate_exec(ExecuteStmt *stmt);
void dml_execute_stmt(ExecuteStmt *stmt);
