// The settings message: a server-wide change made by SET on one node,
// applied by every other live node.
//
// Message (cluster kind 23), 96 bytes, little-endian:
//   off width field
//     0   24  common header (kind 23 at 2, length 96 at 16; the transport
//             fills the rest, cluster/msg/msg_buff.h)
//    24    4  VarToken, signed; 0 for a settings key by name
//    28    4  0
//    32   64  SetupVal, by token:
//               0   the key's name, NUL, the value text, NUL
//               29  one byte: the audit switch
//               38  one byte: the debug-print switch
//               42  i32: error number to exclude (> 0), include again (< 0),
//                   0 clears the set
//               45  i64: the trace mask
//               46  the analysis time text, NUL-terminated
//               52  i32: the message timeout
//
// broadcast_setup posts one message to every other node whose state is
// alive; nothing waits for an answer. on_msg_setup runs on a task worker
// (msg_handler2) and acts only on a message of full length from another
// node the node table holds as alive, the peers the transport accepts.
#pragma once

#include <cstdint>

struct MsgBuff;

inline constexpr int SETUP_MSG_LEN = 96;
inline constexpr int SETUP_VAL_LEN = 64;

struct SetupVal {
  uint8_t b[SETUP_VAL_LEN];
};

// Block builders; the block starts zeroed. setup_val_named answers false
// when the name and value with their NULs do not fit (nothing written).
bool setup_val_named(SetupVal *v, const char *name, const char *value);
SetupVal setup_val_byte(uint8_t b);
SetupVal setup_val_i32(int32_t n);
SetupVal setup_val_i64(int64_t n);
// A NUL-terminated text of at most 63 bytes (longer is cut).
SetupVal setup_val_text(const char *text);

// Writes the whole message (header fields kind, source, destination and
// length) into b, which has room for SETUP_MSG_LEN bytes.
void setup_msg_fill(MsgBuff *b, uint16_t dst, int32_t token, const SetupVal &v);
void broadcast_setup(int32_t token, const SetupVal &v);
void on_msg_setup(MsgBuff *b);
// Registers on_msg_setup for kind 23.
void init_setup_msg();
