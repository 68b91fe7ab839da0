// Request parameters and returned values.
//
// Parameter block (after the request's SQL text), big-endian:
//   i32   header: rows R in bits 16-31 (0 means 1), count N in bits 0-15;
//         0 = no parameters
//   first row, N times:
//     i16 name length, name bytes, i16 mode, i16 type id, i32 length L,
//     L value bytes
//   rows 2..R in chunks: i32 chunk length, then whole values, each
//     [i8 type id when client_version is 301] i32 L, L bytes
// A value of length 0 is NULL; the accepted lengths per type are in
// param_len_ok. Every length is checked against what is left of the
// message or chunk before anything is read or copied: a value running past
// its chunk, a negative or oversized chunk, a length the type does not
// accept, or more bulk values than R - 1 rows need breaks the session
// (net_error, 572); too many parameters raise 573 (level 8).
//
// One-column result (send_*_var): "A", i32 1, i32 name length, name, i32
// type, i32 -1, i32 0, "R", the value. OUT parameters (send_qry_out_params):
// "P", i32 index, i32 type, the value by type.
//
// Arrays and values live in the executing thread's memory context until it
// is reset after the request. Runs on the task worker handling the request.
#pragma once

#include <cstdint>

#include "types/sess_lob_if.h"
#include "types/zm_var.h"

struct DBC;

struct ZMParam {
  int32_t type_id;
  int32_t mode;            // bit 2: OUT (or IN OUT)
  char *name;              // UTF-8, or null
  int32_t length;          // as sent
  ZMVar value;
};

inline constexpr int32_t PARAM_OUT = 2;
inline constexpr int MAX_PARAM_NUM = 2048;
inline constexpr int64_t MAX_PARAM_VALUES = 3276800;
inline constexpr uint32_t LOB_HOLDER_STREAM = 44;

// Whether type `type` accepts a value length L (L < 0 included).
bool param_len_ok(int type, int32_t len);

ZMParam *net_read_params(DBC *s, int *count, int *rows);
void read_bulk_params(DBC *s, int rows, int count, ZMParam *params);

void send_long_var(DBC *s, const char *name, int64_t v);
void send_int_var(DBC *s, const char *name, int32_t v);
void send_bool_var(DBC *s, const char *name, bool v);
void send_str_var(DBC *s, const char *name, const char *text);
void send_lob_var(DBC *s, const char *name, const void *bytes, int len);
void send_double_var(DBC *s, const char *name, double v);
void send_float_var(DBC *s, const char *name, float v);

void send_qry_out_params(DBC *s, ZMParam *params, int count);

// A streamed large object (type 44) being stored: sends "S" and the value's
// 8 token bytes, then reads the content as pieces (i32 length, bytes)
// until a length of 0, handing the bytes to sink in slices of at most
// 64 KiB. A negative length breaks the session (572). More than max_len
// bytes in all raise 57 (level 3), and nothing past max_len reaches the
// sink. When the sink raises or the bound is passed, the rest of the
// stream is still read, so the session's next request starts where it
// should, and the error is raised then. Returns the byte count (64-bit:
// the pieces' sum never wraps).
int64_t net_recv_stream_lob(DBC *s, const uint8_t token[8], LobPieceSink sink, void *arg, uint64_t max_len);

// ALL_ROWS 0, FIRST_ROWS 1, FIRST_ROWS(n) n; anything else raises 556.
int parse_opti_mode(const char *text);
