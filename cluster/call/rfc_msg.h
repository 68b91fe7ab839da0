// The call messages of the single-node, multi-node and batched families
// (kinds 46-54) and the encoding of their payloads.
//
// Call fields behind the 24-byte common header (little-endian):
//   off width field
//    24 u16   function code (requests; rmc answers 0)
//    26 u16   answer slot (multi-node calls: the target's index in the list)
//    28 u32   call counter of the calling thread (echoed by answers)
//    32 i32   payload cursor, 0 on the wire
//    32 i16   error level   } error answers (kinds 48, 51): length 48,
//    34 i16   error number  } no payload
//    40 u64   caller token: opaque id of the caller's call-thread record
//             (rfc_thd.h), echoed by answers
//    48 ...   payload
// A finished buffer leaves with cursor 0 and length 48 + its payload.
//
// Payload: values in the order the pair agrees on, read back in that
// order at the cursor.
//   bool 1 byte 0/1; i2 2; i4, ui4, oid 4; i8 8 (signed, little-endian)
//   any     n bytes: a record's memory image
//   data    u16 count n, then n bytes
//   text    u16 count n = length + 1, then the characters and a zero byte
// Writers: a fixed-width value (1, 2, 4, 8 bytes, the counts included)
// never splits; when the buffer in hand has fewer bytes left than the
// value, append_msg_buff chains a new large buffer of the same gate and
// the value goes there. Byte runs fill the buffer in hand to its last
// byte and go on in the next. One buffer carries at most msg_data_size
// payload bytes.
// Readers work on one buffer (a joined chain) and check every value
// against the message's length: a value that runs past it raises level 3
// error 570, so a short or forged message cannot make a receiver read
// beyond what arrived.
#pragma once

#include <cstdint>

#include "cluster/msg/msg_buff.h"

// Views of a call message inside a MsgBuff.
using MsgRfc = MsgBuff;
using MsgRfcErr = MsgBuff;

inline constexpr uint32_t CALL_CODE_OFF = 24;
inline constexpr uint32_t CALL_SLOT_OFF = 26;
inline constexpr uint32_t CALL_COUNTER_OFF = 28;
inline constexpr uint32_t CALL_CURSOR_OFF = 32;
inline constexpr uint32_t CALL_ERR_LEVEL_OFF = 32;
inline constexpr uint32_t CALL_ERR_NO_OFF = 34;
inline constexpr uint32_t CALL_TOKEN_OFF = 40;

// Level 3 error of a call message that is shorter than what it claims.
inline constexpr int ERR_CALL_MSG_SHORT = 570;

inline int32_t call_cursor(const MsgBuff *b) { return msg_get<int32_t>(b, CALL_CURSOR_OFF); }
inline void set_call_cursor(MsgBuff *b, int32_t c) { msg_set<int32_t>(b, CALL_CURSOR_OFF, c); }
inline uint64_t call_token(const MsgBuff *b) { return msg_get<uint64_t>(b, CALL_TOKEN_OFF); }
inline uint32_t call_counter(const MsgBuff *b) { return msg_get<uint32_t>(b, CALL_COUNTER_OFF); }
inline uint16_t call_code(const MsgBuff *b) { return msg_get<uint16_t>(b, CALL_CODE_OFF); }
inline uint16_t call_slot(const MsgBuff *b) { return msg_get<uint16_t>(b, CALL_SLOT_OFF); }

// Clears the wire header and the call fields and sets kind, source node
// (this node) and the gate byte from the buffer's gate.
void call_head_init(MsgBuff *b, uint8_t kind);
// Closes the buffer in hand: length 48 + cursor, cursor 0.
void call_buff_close(MsgBuff *b);

// Writers; *b is the buffer in hand and moves to a chained buffer when
// the value does not fit. Counts above 65,535 raise level 3 error 74.
void append_msg_buff(MsgBuff **b);
void msg_put_bool(MsgBuff **b, bool v);
void msg_put_i2(MsgBuff **b, int16_t v);
void msg_put_i4(MsgBuff **b, int32_t v);
void msg_put_ui4(MsgBuff **b, uint32_t v);
void msg_put_oid(MsgBuff **b, uint32_t v);
void msg_put_i8(MsgBuff **b, int64_t v);
void msg_put_any(MsgBuff **b, const void *p, uint32_t n);
void msg_put_data(MsgBuff **b, const void *p, uint32_t n);
void msg_put_text(MsgBuff **b, const char *s);   // null: the empty text

// Readers at the cursor of one buffer (see above).
bool msg_get_bool(MsgBuff *b);
int16_t msg_get_i2(MsgBuff *b);
int32_t msg_get_i4(MsgBuff *b);
uint32_t msg_get_ui4(MsgBuff *b);
uint32_t msg_get_oid(MsgBuff *b);
int64_t msg_get_i8(MsgBuff *b);
void msg_get_any(MsgBuff *b, void *out, uint32_t n);
// The bytes of a data run, inside the buffer (valid while it is); *n its count.
const uint8_t *msg_get_data(MsgBuff *b, uint32_t *n);
// A text inside the buffer, zero-terminated; its count must include the
// zero byte and the byte must be there, else error 570.
const char *msg_get_text(MsgBuff *b);
