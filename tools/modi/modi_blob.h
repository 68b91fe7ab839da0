// The LOB pipe (rpc code 60): a LOB value streamed to the modify-log
// nodes of a partition, each of which writes it at once as an item of its
// own and answers where the item's header lies, so that the row item sent
// later can refer to it by file number and offset.
//
// Request, little-endian: i32 partition, u64 transaction id, i32 savepoint,
// i32 statement, i32 item kind, i32 database id, i32 object id, i32 length
// L, the L bytes. Answer: i32 file number, i64 offset of the item header.
//
// A failure of one target (level 3 or lower) aborts its pipe only; the
// value still goes to the other, and the failed target's half of the
// information keeps what was filled before.
#pragma once

#include <cstdint>

struct RpcPipe;

inline constexpr int RPC_MODI_BLOB = 60;

// Where the two targets wrote the value (0 where none did).
struct Lob_Info_Tag {
  uint32_t major_len;
  uint32_t mirror_len;
  int32_t major_file_no;
  int32_t mirror_file_no;
  int64_t major_offset;
  int64_t mirror_offset;
};

// Sends the value of the LOB record `blob` (an inline, pointer or stored
// object record) to partition `parti`'s major and mirror under the shared
// send lock, with the current transaction's identity.
void modi_send_blob(int parti, int kind, int32_t db, int32_t obj, Lob_Info_Tag *info, const uint8_t *blob);
// The receiver of code 60 on a modify-log node (registered by
// open_modify_logs).
void _modi_recv_blob(RpcPipe *p);
