// Records of the client's data stream into typed rows: `text2record` splits
// one record into the target table's columns of a `Record`, `str2var`
// turns one field into a value cell by the column's type id.
//
// Two record forms, chosen by the import's delimiter:
//   delimited (delimiter not 0): each field followed by the delimiter, the
//     line ended by the delimiter and then a NUL; no quoting, no escapes.
//     Every column but dropped ones takes a field (the label column too);
//     a dropped column is still looked for a delimiter, takes no field.
//   length-prefixed (delimiter 0), integers big-endian:
//     flag bytes   (n + 3) / 4, n columns taking part (not dropped, not
//                  the hidden label column); place k in the record has
//                  bits 2(k mod 4) (NULL, no length follows) and
//                  2(k mod 4)+1 (u32 length, else u16) of byte k / 4
//     per column   length (absent for NULL), then that many bytes
//
// Values: "NULL" in any case is NULL for every type; an empty field is
// NULL except CHAR in the length-prefixed form (''). Numbers, dates,
// times and intervals are text; BINARY and the large objects raw bytes.
// CHAR and CLOB text is converted from the client's character set to the
// session's (Thd::client_cs, Thd::db_cs) when they differ; dates use the
// session's format (Thd::dt_fmt).
//
// CLOB and BLOB fields become in-memory large-object records (types/
// lob_type.h): kind 42 over the field's bytes where they lie (no copy, so
// the record must be stored before its bytes are reused), kind 43 over a
// converted copy in the current memory context.
//
// Errors, all at level 3 on the calling thread: 1160 a missing delimiter
// or a length beyond the record, 71 bad text, 73 out of range, 608 a date
// that does not match the format, and the parsers' own. A record left half
// filled by an error is emptied by the next call.
#pragma once

#include <cstdint>

struct Table;
struct Record;
struct ZMVar;

inline constexpr int ERR_STREAM_FORMAT = 1160;

// Record forms of str2var.
inline constexpr int FIELD_DELIMITED = 1;
inline constexpr int FIELD_PREFIXED = 2;

// rec: col_num = the table's field_num. Delimited: `text` is NUL-ended
// and writable (delimiters are NULed and put back during the call).
// Length-prefixed: `len` bytes at `text`, the byte after them writable.
// True when at least one column was filled.
bool text2record(const Table *tab, char *text, int len, char delim, Record *rec);
// One field [start, end); *end is NUL for the duration of the call.
void str2var(int type_id, int32_t scale, char *start, char *end, ZMVar *cell, int form);
// Empties a record's cells (own buffers and owned objects freed).
void clear_record(Record *rec);
