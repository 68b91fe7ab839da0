// The statements over stored procedures and functions, registered with
// the dispatcher at start-up (pl/pl_doors.cpp):
//
//   ddl_cre_procedure  CREATE [OR REPLACE] [FORCE] PROCEDURE|FUNCTION (704)
//   ddl_disassemble    DISASSEMBLE name (739): one row, one column
//                      "DISASSEMBLE" (CHAR, precision -1), the listing
//   pl_recompile_proc  ALTER PROCEDURE|FUNCTION ... RECOMPILE, through the
//                      DDL doors
//
// Each runs in the DDL frame. Errors (level 3): 1277 a session whose
// procedures are TSQL (after the audit record); 279 / 280 names; 364 the
// name is taken (without OR REPLACE, or by another kind); 1001 a system
// procedure; 168 rights; 623, 70 and the compiler's errors, or 597 when
// errors were only collected; FORCE stores such a definition with VALID
// false and records warning 597 (level 1) instead. DISASSEMBLE: 168
// without the execute right, 330 nothing runnable of that name.
#pragma once

struct CreProcedureStmt;
struct DisassembleStmt;

void ddl_cre_procedure(CreProcedureStmt *stmt);
void ddl_disassemble(DisassembleStmt *stmt);
