// Cluster messages: the 24-byte wire header common to every kind, the
// table of kinds, the in-memory buffer `MsgBuff` that carries a message,
// the buffer pools and the chains of fragments.
//
// Wire header (little-endian; this system runs on x86-64 only):
//   off width field
//     0 u16   CRC-16 of the whole message with this field 0 (when MSG_HAVE_CRC)
//     2 u8    kind (MsgKind)
//     3 u8    gate byte: bits 0-3 gate of the send window, 4-7 gate that carried it
//     4 u8    attempt number (1 first transmission .. 127; 0 control messages)
//     5 u8    reserved 0
//     6 u16   source node id
//     8 u16   destination node id
//    10 u16   run stamp of the sender (random per process start, never 0)
//    12 u8    fragment count: 1 single; in a chain's first fragment the count; 0 others
//    13 u8    fragment number: 0 single and first; 1, 2, ... the following ones
//    14 u16   run stamp of the destination as the sender last saw it (0 unknown)
//    16 u32   length of this message, header included (<= max_msg_size)
//    20 u32   sequence number in the sender's window (0 unsequenced and local)
//    24 ...   fields of the kind: calls u16 code at 24, counter at 28, cursor at
//             32, caller token at 40, payload from 48; pipes owner node at 24,
//             pipe id at 32, flags at 40, data from 44
// Bytes 12-13 read as one u16 equal 1 exactly when the message is whole.
// The run stamps let a node tell a restarted peer from the one it numbered
// its windows with (udp_sock.cpp): a killed node that restarts before
// anyone declares it dead would otherwise be sent the old numbers.
//
// MsgBuff: a 48-byte control header that never travels, then the wire
// message. Types: 0 plain (joined chain), 1 small pooled, 2 large pooled,
// 3 small beyond the pool, 4 large beyond the pool.
//
// Pools (all memory from msg_mem): large buffers of 48 + max_msg_size
// bytes, msg_buff_num of them dealt round-robin to the gates' free lists;
// small buffers of 512 bytes in one list. Each thread keeps up to 4 large
// buffers of its own (the receiving threads up to 32) so that most
// allocations take no lock; a thread that has to lock a gate's list takes
// two buffers and keeps the second.
//
// Ownership: the allocating sender until it posts the buffer; then the
// transport; then the handler, which releases it. A buffer is released
// only by its owner, with free_udp_buff, which releases the whole chain.
//
// Concurrency: any thread allocates and releases. Each gate's large list
// has its own mutex, the small list one; a thread cache is touched only by
// its thread. The in-flight flag lets a buffer be released while its
// poster is still inside the send call: releases to memory and every reuse
// wait for it to clear (release by the sender, acquire by the waiter).
// Counters of buffers in existence change by atomic adds.
//
// See also: msg_pool.cpp (pools, thread caches), msg_chain.cpp (fragment
// numbering and joining), msg_dispatch.h, udp_post.h.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "wire fields are little-endian");

inline constexpr int MSG_HEAD_SIZE = 24;
inline constexpr int MSG_CALL_HEAD_SIZE = 48;   // single-, multi-node and batched calls
inline constexpr int MSG_SBUFF_SIZE = 512;      // small buffer, control header included

enum MsgKind : uint8_t {
  MSG_PORT_DET = 1,        // port detection
  MSG_PORT_RES = 2,        // its answer
  MSG_LIVE_ASK = 3,        // heartbeat detection
  MSG_LIVE_NOT = 4,        // heartbeat
  MSG_HAND_SHAKE = 5,
  MSG_SHAKE_ACK = 6,
  MSG_SLIP = 7,            // acknowledgement, discard notice, resend request
  MSG_TEST = 8,            // network test, dropped on receipt
  MSG_PING = 9,            // unsequenced ping
  MSG_PONG = 10,
  MSG_TCLOCK_REQ = 11,
  MSG_TCLOCK_RES = 12,
  MSG_TCLOCK_NOT = 13,     // last unsequenced kind
  MSG_TEST_SEQ1 = 14,
  MSG_TEST_SEQ2 = 15,
  MSG_PING_SEQ = 16,
  MSG_PONG_SEQ = 17,
  MSG_STAT_NOT = 18,       // node state notice (3 dead, 4 recovery finished)
  MSG_HALT_REQ = 19,
  MSG_HALT_ORD = 20,
  MSG_BARR_IN = 21,
  MSG_BARR_OUT = 22,
  MSG_SETUP = 23,          // setting change broadcast
  MSG_RTRANS = 24,         // remote-transaction control
  MSG_GSTO_NOT = 25,       // global-store notice
  MSG_GLOCK_FIRST = 26,    // 26-39 global locks and deadlock detection
  MSG_GDL_OWNED = 35,
  MSG_GLOCK_LAST = 39,
  MSG_NONE = 40,
  MSG_PCLOCK = 41,         // global pseudo clock
  MSG_RPC_OPEN = 42,       // pipe open
  MSG_RPC_DATA = 43,
  MSG_RPC_RPT = 44,        // pipe receipt (credit)
  MSG_RPC_ERR = 45,
  MSG_RFC_REQ = 46,        // single-node call
  MSG_RFC_RES = 47,
  MSG_RFC_ERR = 48,
  MSG_RMC_REQ = 49,        // multi-node call
  MSG_RMC_RES = 50,
  MSG_RMC_ERR = 51,
  MSG_RBC_REQ = 52,        // batched call
  MSG_RBC_RES = 53,
  MSG_RBC_ERR = 54,
  MSG_EJE_DATA = 55,       // stage data
  MSG_EJE_END = 56,
  MSG_EJE_RPT = 57,
  MSG_EJE_SIG = 58,
  MSG_EJE_CANCEL_RESP = 59,
  MSG_EJE_ERR = 60,
  MSG_SYS_SYNC = 61,
  MSG_DSYNC = 62,          // replica data sync
  MSG_DSYNC_RES = 63,
  MSG_MODI_FIRST = 64,     // 64-66 modify-log data and control
  MSG_MODI_LAST = 66,
  MSG_MODI_FLUSH = 67,     // local marker, never sent
  MSG_BLD_IDX = 68,
  MSG_IDX_FIN = 69,
};
inline constexpr int MSG_KIND_NUM = 256;
inline constexpr int MSG_LAST_UNSEQ = 13;       // kinds 1..13 travel outside the windows

struct MsgHead {
  uint16_t crc;
  uint8_t kind;
  uint8_t gate;
  uint8_t attempt;
  uint8_t rsv5;
  uint16_t src;
  uint16_t dst;
  uint16_t src_run;
  uint8_t frag_cnt;
  uint8_t frag_no;
  uint16_t dst_run;
  uint32_t len;
  uint32_t seq;
};
static_assert(sizeof(MsgHead) == 24);
static_assert(offsetof(MsgHead, kind) == 2 && offsetof(MsgHead, src) == 6 &&
              offsetof(MsgHead, dst) == 8 && offsetof(MsgHead, src_run) == 10 &&
              offsetof(MsgHead, frag_cnt) == 12 && offsetof(MsgHead, dst_run) == 14 &&
              offsetof(MsgHead, len) == 16 && offsetof(MsgHead, seq) == 20);

enum MsgBuffType : uint8_t {
  MSGB_PLAIN = 0,
  MSGB_SMALL = 1,
  MSGB_LARGE = 2,
  MSGB_SMALL_EXTRA = 3,
  MSGB_LARGE_EXTRA = 4,
};

struct MsgBuff {
  uint64_t first;                 // not used by the transport; zeroed
  MsgBuff *link;                  // free list, thread cache or a family's queue
  MsgBuff *next_frag;             // following fragment of a chain
  uint64_t rsv[2];
  uint8_t type;                   // MsgBuffType
  uint8_t rsv41;
  std::atomic<uint8_t> in_flight; // 1 while the poster hands it to the socket
  uint8_t attempts;               // copied into the header at every transmission
  uint8_t gate;                   // low 4 bits: gate of its send window
  uint8_t home_gate;              // low 4 bits: pool a large buffer returns to
  uint8_t rsv46[2];
  MsgHead head;                   // the wire message starts here

  uint8_t *msg() { return (uint8_t *)&head; }
  const uint8_t *msg() const { return (const uint8_t *)&head; }
};
static_assert(offsetof(MsgBuff, type) == 40 && offsetof(MsgBuff, in_flight) == 42 &&
              offsetof(MsgBuff, home_gate) == 45 && offsetof(MsgBuff, head) == 48);
inline constexpr int MSG_CTL_SIZE = 48;

// Little-endian field access at a byte offset of the wire message. The
// caller has checked that the field lies within the message's length.
template <class T>
inline T msg_get(const MsgBuff *b, uint32_t off) {
  T v;
  __builtin_memcpy(&v, b->msg() + off, sizeof v);
  return v;
}
template <class T>
inline void msg_set(MsgBuff *b, uint32_t off, T v) {
  __builtin_memcpy(b->msg() + off, &v, sizeof v);
}

// Room for the wire message in a buffer (what its length may reach).
uint32_t msg_capacity(const MsgBuff *b);

// Builds the pools (msg_buff_num buffers of each size; msg_mem first).
// Once, from init_upd_comm; later calls do nothing.
void init_msg_pools();
// A large buffer for `gate` (negative: the calling thread's loop counter
// modulo msg_gate_num). Control header zeroed, type 2 (4 beyond the
// pool); the wire header is the caller's to fill. Raises the out-of-memory
// error rather than return null.
MsgBuff *alloc_udp_lbuff(int gate);
// A small buffer (type 1, 3 beyond the pool), the gate chosen likewise.
MsgBuff *alloc_udp_sbuff(int gate);
// Releases a buffer and every buffer of its chain.
void free_udp_buff(MsgBuff *b);
// Puts an acknowledged or received large pooled buffer without fragments
// into the calling thread's cache while it holds fewer than `limit`;
// false (nothing done) otherwise.
bool msg_cache_put(MsgBuff *b, int limit);

// Header size of a kind whose chains can be joined (35: 40; 46, 47, 49,
// 50, 52, 53: 48; 55: 42; 62: 56); 0 for any other kind.
int msg_join_head_size(int kind);
// A new plain buffer (type 0) holding the chain's whole payload behind
// the first fragment's header, its length the total; the caller releases
// the chain. Null when the chain cannot be joined: a kind without a join
// header size, a fragment of another kind, a length below its header or
// above its buffer.
MsgBuff *merge_udp_buffs(const MsgBuff *chain);
// Numbers a chain as the sender does: fragment count/number 1/0 for a
// single buffer; for a chain n/0 on the first and 0/1, 0/2, ... on the
// others, each given the first's destination, low gate bits and sequence.
void msg_number_frags(MsgBuff *b);

// Pool figures (diagnostics and tests).
int32_t free_lms_buff_count(int gate);
int32_t free_sms_buff_count();
int32_t msg_thd_cache_count();
extern std::atomic<int32_t> lmsg_buff_num;   // large buffers in existence
extern std::atomic<int32_t> smsg_buff_num;   // small buffers in existence
