// SET and SHOW statements reach the session's variables (stmt/set/set_var.h).
#include "base/thd.h"
#include "stmt/dispatch/stmt_reg.h"
#include "net/dbc.h"
#include "stmt/set/set_var.h"
#include "server/boot.h"
#include "sql/nodes/nodes.h"

// Registers one handler per statement type; each takes the session from the running thread when
// the statement executes, passing on the name and, for SET, the value.
void reg_set_show_handlers() {
  set_stmt_handler(T_VariableSetStmt, [](Node *stmt) {
    auto *n = (VariableSetStmt *)stmt;
    set_variable(curr_thd->dbc, n->name, n->value);
  });
  set_stmt_handler(T_VariableShowStmt, [](Node *stmt) {
    auto *n = (VariableShowStmt *)stmt;
    show_variable(curr_thd->dbc, n->name);
  });
}
