// The item message `MsgModiDat` (cluster kind 64) and the buffer chain it
// is built in. Every buffer of an item starts with the same 80-byte
// header; data follows from byte 80, at most modi_msg_data_size() bytes a
// buffer. Little-endian, offsets from the wire message:
//   off width field
//     0 24   wire header: kind 64 at 2, source node at 6, u32 length at 16
//            (80 + this buffer's data bytes)
//    24 u8   item kind
//    25 u8   partition (0 for statement items)
//    28 u32  database id
//    32 u32  object id
//    40 u64  transaction id
//    48 u32  savepoint number
//    52 u32  statement number
//    56 u32  rows the transaction modified so far
//    64 u64  build time (microseconds)
//    72 u16  LOB descriptors ending the data
//    76 u32  build cursor: data bytes in this buffer (0 in closed buffers)
// A field of 2, 4 or 8 bytes never straddles two buffers; byte runs are
// split at the buffer's end. A closed buffer is followed by a copy of its
// first 88 bytes (header and 8 data bytes) in the next, which is linked as
// its next fragment.
//
// Ownership: the builder owns the chain until it posts it (udp_post_msg)
// or frees it (free_udp_buff).
#pragma once

#include <cstddef>
#include <cstdint>

struct MsgBuff;

inline constexpr int MODI_MSG_HEAD = 80;
inline constexpr int MDAT_KIND = 24, MDAT_PARTI = 25, MDAT_DB = 28, MDAT_OBJ = 32, MDAT_TID = 40, MDAT_SP = 48,
                     MDAT_CMD = 52, MDAT_ROWS = 56, MDAT_TIME = 64, MDAT_LOBS = 72, MDAT_CURSOR = 76;

// The data bytes one buffer carries: the transport's largest message less
// 100 (never below 8 bytes of room).
uint32_t modi_msg_data_size();
// For tests: a smaller data size (0 puts the transport's back).
void set_modi_msg_data_size(uint32_t n);

struct MsgModiDat {
  MsgBuff *first;
  MsgBuff *cur;
};

// A new chain of one buffer on `gate`, its header zeroed.
MsgModiDat modi_msg_begin(int gate);
// Appends bytes, continuing in new buffers as needed.
void msg_put_any(MsgModiDat &m, const void *p, size_t n);
// Appends a 2-, 4- or 8-byte field, closing the buffer first when it
// would straddle.
void msg_put_field(MsgModiDat &m, const void *p, size_t width);
inline void msg_put_i2(MsgModiDat &m, uint16_t v) { msg_put_field(m, &v, 2); }
inline void msg_put_i4(MsgModiDat &m, int32_t v) { msg_put_field(m, &v, 4); }
inline void msg_put_i8(MsgModiDat &m, int64_t v) { msg_put_field(m, &v, 8); }
// Closes the current buffer and continues in a new one.
void append_msg_buff(MsgModiDat &m);
// Sets the last buffer's total length to its cursor + 80.
void modi_msg_finish(MsgModiDat &m);
// A copy of a whole chain, buffer by buffer.
MsgBuff *dup_msg_buffs(const MsgBuff *chain);
// The concatenated data of a received or built chain (test and service
// helper): each buffer's length less 80.
size_t modi_chain_data_len(const MsgBuff *chain);
void modi_chain_copy_data(const MsgBuff *chain, uint8_t *out);
