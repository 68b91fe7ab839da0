// EXECUTE / CALL (tag 737): EXECUTE IMMEDIATE evaluates its text
// expression and runs the first statement of the text (exec_sql, in the
// caller's transaction); a NULL text does nothing. A procedure call needs
// the stored-program runtime, which is not in the tree: 245.
#pragma once

#include "sql/nodes/nodes.h"

void dml_immediate_exec(ExecuteStmt *stmt);
void dml_execute_stmt(ExecuteStmt *stmt);
