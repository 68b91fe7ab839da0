// EXECUTE / CALL (tag 737) of a stored procedure or function: arguments
// matched to the formal parameters (1077, 532, 459, and 753 for a named
// argument that names no parameter), OUT arguments bound to the request's
// parameters (533, 534), the call, then the function's result as an "O"
// record and every OUT parameter as a "P" record. EXECUTE IMMEDIATE stays
// the statement layer's (dml_immediate_exec).
#pragma once

struct ExecuteStmt;

void pl_dml_execute(ExecuteStmt *stmt);
