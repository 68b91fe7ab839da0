// The result-set description sent before the rows of a SELECT, a cursor,
// a prepared statement or EXECUTE, and the row form after it. Integers are
// 32-bit big-endian, sent through the session's send routine.
//
//   off  width  field
//   0    1      "A"
//   1    4      column count
//   then per column:
//        4      name length (bytes in the client character set)
//        n      name, converted from UTF-8
//        4      type id; 1001, 1004, 1005 (object, varray, nested table)
//               described as 30 (CHAR)
//        4      precision << 16 | scale; NUMERIC with a negative word or a
//               precision above 38 described as 0x00260006
//        4      attribute word (Target::flags)
//
// The snapshot form (SELECT FOR SNAPSHOT) puts a first column "#F" (CHAR,
// precision word 1, attribute word 0) before the targets, which are
// described without the type mapping above; each row then carries that
// column first: length 2 and "+\0" for a live row, "-\0" for a deleted one.
//
// A row: "R", then per column the target's output routine, or for the
// plain form a 4-byte length and the bytes (NULL: length 0 alone).
#pragma once

#include <cstdint>

struct DBC;
struct Target;
struct ZMVar;

inline constexpr int32_t NUMERIC_DEFAULT_PREC = 0x00260006;  // precision 38, scale 6

void send_field_descri(Target *targets, int n);
// One row of computed cells; on an error while a value is sent, a 4-byte 0
// goes out for each column left so the client can still frame the row.
void send_result_row(DBC *sess, Target *targets, ZMVar *cells, int n);
void send_snap_field_descri(Target *targets, int n);
void send_snap_row(DBC *sess, Target *targets, ZMVar *cells, int n, bool deleted);
