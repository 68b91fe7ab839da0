// IMPORT TABLE t FROM STREAM: the records the client sends over its
// session after the statement, one record per piece, into the table.
//
// Exchange on the session (integers big-endian):
//   server  "<"                  start marker (flushed)
//   client  i64 import number    0 or less: no bookkeeping
//   server  i64 position         pieces recorded under that number
//   client  i32 length, bytes    one piece; length 0 ends the stream
//   server  "W" i32 n, text NUL, piece      after a piece that failed
// A piece that fails its conversion or check (error level 3 or below) is
// reported and counted, and the next is read. A severe error (a broken
// connection, a length that cannot be framed: 1160) ends the stream as
// cut short; what came before is loaded and committed, then the error is
// raised. Numbered imports record the pieces counted in SYS_IMPORT_LOGS
// (imp_log.h) in the same transaction as the rows.
#pragma once

#include <cstdint>

// Pieces received. mode 2 empties the table first; choice as imp_stmt.h;
// delim 0: length-prefixed records.
int64_t import_from_stream(const char *name, int mode, int choice, char delim, bool rebuild);
