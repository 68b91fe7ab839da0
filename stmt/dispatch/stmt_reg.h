// The dispatcher's handler table: one handler per statement tag (400-936)
// for every statement the dispatcher does not run itself (DDL, cursors,
// prepared statements, SET/SHOW, backup, cluster). A subsystem registers
// its handlers at start-up; run_command answers a tag whose row names a
// handler that nobody registered with error 245, as it does a tag without
// a row.
//
//   set_stmt_handler(T_CreateTabStmt, ddl_create_table);
//
// A handler runs the statement on the request's thread and raises every
// failure as a ZMEx; the dispatcher has already made the row's checks
// (1210, 188, rights) and opens the command bracket around it when the row
// asks for one. The statement text is the thread's (Thd::stmt_text).
//
// Concurrency: filled on the boot thread before requests run (or by a
// test); read without locks afterwards (release/acquire per entry).
#pragma once

#include <cstdint>

struct Node;

using StmtHandler = void (*)(Node *stmt);

inline constexpr int32_t STMT_TAG_MIN = 400;
inline constexpr int32_t STMT_TAG_MAX = 936;

// Registers (or, with null, removes) the handler of `tag`; a tag outside
// 400-936 is ignored.
void set_stmt_handler(int32_t tag, StmtHandler h);
// The registered handler, null when none.
StmtHandler stmt_handler(int32_t tag);
