// Field encodings of call payloads beyond the fixed-width ones of
// cluster/call/rfc_msg.h: value cells, data blocks read into the current
// memory context, key-range lists, and the type a shipped type id names.
// Single-node (MsgRfc) and multi-node (MsgRmc) messages are one buffer
// type, so every writer gives both the same bytes.
//
// Value cell (msg_put_var):
//   u16 24, the 24-byte cell image (length word with its flags, capacity
//   word, data word, buffer word: the words that hold addresses travel as
//   zeros); then, only for a non-NULL out-of-line value, u16 length n and
//   the n value bytes. NULL and inline values take 26 bytes, an
//   out-of-line one 28 + n.
// Key-range list (msg_put_ikeys):
//   i4 range count p (0: nothing follows); i4 width w, the value count of
//   the first lower bound; p times the lower then the upper bound: i4
//   value count k, k times an i4 marker, -1 (below every key) or 1 (above
//   every key) alone, 0 followed by the value's expression.
//
// Readers work at the cursor of one joined payload and raise level 3
// error 570 for a field past its end or a count, length, marker or type
// that no sound writer sends. Writers raise 230 for a value or block over
// 65,535 bytes and for a count above what its field carries, so nothing
// is cut short by a 16-bit length.
#pragma once

#include <cstdint>

#include "cluster/call/rfc_msg.h"
#include "types/ttype.h"

struct IKey;
struct TType;
struct ZMVar;

inline constexpr int ERR_SHIP_TOO_LONG = 230;
inline constexpr int ERR_SHIP_BAD = ERR_CALL_MSG_SHORT;  // 570
inline constexpr int ERR_SHIP_NOT_SHIPPED = 1138;
inline constexpr uint16_t SHIP_CELL_IMAGE = 24;

// Raises 570 unless `ok`.
void ship_check(bool ok);
// A count written as i2 (LEAST, CASE, IN, calls): 230 above 32,767.
int16_t ship_count_i2(int64_t n);

void msg_put_var(MsgBuff **b, const ZMVar *v);
// Into `v`: a value over 8 bytes gets a buffer of exactly its length from
// the current memory context, a shorter out-of-line one comes inline.
void msg_get_var(MsgBuff *b, ZMVar *v);

// A copy of the block in the current memory context; null for length 0.
void *msg_read_data(MsgBuff *b, uint32_t *n);

// `low`/`high`: `num` bounds each (IKey pointers, as the planner keeps them).
void msg_put_ikeys(char *frame, MsgBuff **b, IKey **low, IKey **high, int32_t num);
// The range count; for a count above 0 both arrays are new (current
// memory context), for 0 the caller's pointers stay as they are.
int32_t msg_get_ikeys(MsgBuff *b, IKey ***low, IKey ***high);

// The type of a shipped id: 0-47 the system types, 1008 REF CURSOR, above
// 1013 the current database's user-defined types; null for any other.
TType *msg_get_type(int32_t type_id);
// The sort compare function of a shipped type id; 570 when it has none.
CmpFunc msg_type_cmp(int32_t type_id);
