// DROP TRIGGER and ALTER TRIGGER ... ENABLE / DISABLE (statements 421 with
// kind 10, and 432).
#pragma once

struct DropStmt;
struct EnableStmt;

void drop_trigger_stmt(DropStmt *stmt);
void ddl_enable(EnableStmt *stmt);
