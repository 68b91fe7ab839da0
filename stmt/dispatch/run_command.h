// The statement dispatcher: runs one parsed statement by its tag.
//
//   run_command(stmt)          the statement table (stmt_table.cpp)
//     404-409  the DML road    1210 (not SELECT), begin_command,
//                              plan_stmt (analyse, plan), exec_dml,
//                              end_command
//     401      SHUTDOWN        188, right 43, 46, "Recv SHUTDOWN %s", exit
//     445      USE             1273, 1253, the session's cursors, temporary
//                              tables and prepared statements closed,
//                              commit, login, commit
//     452      EXPLAIN         plan in a read-only command, explain, undo
//     437, 936                 accepted, nothing done
//     others                   the checks of their row, then the row's
//                              handler, or the one registered for the tag
//                              (stmt_reg.h); 245 for a tag without a row
//                              or a handler
//   exec_dml(plan, send)       a planned statement by its plan tag
//   run_anonymous_proc(def)    an anonymous block, in a writing command
//   exec_sql(text, language)   server-internal SQL (exec_sql.cpp)
//
// Errors are raised, never caught here: the caller rolls back the command
// or the transaction by the error's level, so end_command runs only on
// success. The dispatcher may run again for internal SQL of a statement
// it is running (same thread, same transaction); it holds no lock.
#pragma once

#include <cstdint>

#include "stmt/dispatch/stmt_reg.h"

struct Node;
struct DMLNode;

void run_command(Node *stmt);
// A DML statement (tags 404-409) analysed in analysis mode `mode` with no
// outer query and planned in the thread's statement memory; null for
// another tag. 168 when a right is missing.
DMLNode *plan_stmt(Node *stmt, int8_t mode);
// What run_command runs for `tag` once its row's checks pass: the handler
// registered for it, else the row's own; null when there is neither.
StmtHandler stmt_handler_of(int32_t tag);
void exec_dml(DMLNode *plan, bool send);
void run_anonymous_proc(Node *def);
// Closes the cursors the session's procedure calls left open (their
// scans stopped, their plans' lock references dropped); with the cursors,
// stmt/sess/cursor.cpp.
struct DBC;
void close_proc_cursors(DBC *sess);
// Runs the first statement of `text` in the grammar of `language` (0 the
// server's own, 1 T-SQL, which this server refuses with 1277); true when
// it ran or there was none, false when it raised an error (left recorded
// on the thread).
bool exec_sql(char *text, int language);

// System rights checked before their statements.
inline constexpr int RIGHT_ALTER_CLUSTER = 26;
inline constexpr int RIGHT_BACKUP = 41;
inline constexpr int RIGHT_SHUTDOWN = 43;
inline constexpr int RIGHT_CRE_ENCRYPTOR = 47;
