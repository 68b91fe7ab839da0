// The TRACE statement: the debugger's command language, run in the
// tracing session (tracer.h has the record and the hook).
//
//   TRACE BEGIN | END | SESSION n | STOP
//   TRACE STEP | NEXT | OUT | OUT BREAK | BREAK | CONTINUE   position row
//   TRACE RUN (nothing) | RUN BREAK (frame list) | RUN TO l[:c] OF name
//   TRACE ADD BREAK l[:c] OF name (breakpoint row) | DROP BREAK ...
//   TRACE SET ident TO constant (no effect) | GET expr, ... (watch rows)
//
// Result sets go on the session's connection: "A", the column count and
// per column its name, type id, length and scale (4-byte big-endian);
// then "R" rows of the columns' output forms. The position row is
// OBJTYPE, OBJID (BIGINT), L1, C1, L2, C2 (1-based), STATUS; all zero once
// the traced run ended. Errors are raised at level 3 only after the trace
// lock is released.
#pragma once

#include <cstdint>

#include "pl/runtime/tracer.h"

struct DBC;
struct TraceStmt;

void dml_do_trace(TraceStmt *stmt);

// The statement at written line `pos` >> 16 (the column is ignored) of the
// named procedure, package member, object-type method or trigger body;
// null when there is none. 279 for a three-part name of another database,
// 280 for an unknown schema. In the current memory context.
TraceBreak *get_brk_info(DBC *sess, const char *name, uint32_t pos);

// The position row (header and one row) on the session's connection.
void send_trace_info(DBC *sess, Tracer *t);
