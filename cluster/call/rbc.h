// Batched remote calls (the rbc_ family): many small calls to many nodes
// without a round trip per call.
//
// Caller:
//   RbcCtl ctl(strict, ignore_errors);        // opens the batch
//   RbcArg a{};  a.head = {RBC_REPLY_x, ctx};  ... the call's fields ...
//   rbc_add_call(ctl, node, RBC_ID_x, &a, len);   // may wait for a window
//   rbc_call_end(ctl);                        // every posted buffer answered
// Calls for one node are packed into that node's open buffer (kind 52),
// which leaves once 256 bytes of room or fewer remain, or at the end. A
// node has at most 4 unanswered buffers (1 in a strict batch); the caller
// waits for its window in wait state 17 and for the whole batch in 18,
// re-checking every 100 ms. The first failure of a batch that does not
// ignore errors (a node not alive: 3/1125; an error answer; the node's
// death) drops every later call and is raised by rbc_call_end; a batch
// that ignores errors skips the failed nodes and raises nothing.
//
// Wire (offsets in the message):
//   52/53: 24 i32 records, 28 u32 batch counter, 32 i32 cursor (0),
//          40 u64 caller token (rfc_thd.h), 48 records;
//          request record: i16 id, u16 n, n bytes of RbcArg;
//          reply record:   i16 id, u16 m, m bytes (the head echoed first)
//   54:    24 u32 batch counter, 28 i16 level, 30 i16 number,
//          32 u64 caller token; length 40
//
// An RbcArg's 16-byte head is chosen by the caller and opaque to the
// receiver: a reply-handler number (registered with set_rbc_reply_fn, 0
// none) and a context id the handler resolves itself. Never an address:
// a reply comes from another node. A reply record whose head was not sent
// to that node in this batch is skipped.
//
// Receiver (task 5): runs the records of a request in order on one worker
// with the handler set for each id; a handler that raises ends the
// request with one kind-54 answer, after the worker is bound back to its
// own transaction and its held resources released (rfc.h clean-up).
//
// Concurrency: every change of a batch is made under the caller's
// call-thread record mutex (rfc_thd.h); reply handlers run outside it, on
// a task-2 worker, while the caller may still be adding calls. A batch
// opened while another is open on the thread nests inside it: both are
// answered, the inner one ends first.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cluster/msg/msg_buff.h"

struct CallThd;
struct Thd;

using MsgRbc = MsgBuff;
using MsgRbcErr = MsgBuff;

inline constexpr uint16_t CALL_WAIT_RBC_WIN = 17;
inline constexpr uint16_t CALL_WAIT_RBC_END = 18;

inline constexpr uint32_t RBC_COUNT_OFF = 24;
inline constexpr uint32_t RBC_ERR_COUNTER_OFF = 24;
inline constexpr uint32_t RBC_ERR_LEVEL_OFF = 28;
inline constexpr uint32_t RBC_ERR_NO_OFF = 30;
inline constexpr uint32_t RBC_ERR_TOKEN_OFF = 32;
inline constexpr uint32_t RBC_ERR_LEN = 40;

// A buffer leaves once this much room or less is left after a call.
inline constexpr int RBC_SEND_ROOM = 256;
// The longest argument record that never spills into a second buffer.
inline constexpr int RBC_ARG_MAX = RBC_SEND_ROOM - 3;
inline constexpr int RBC_HEAD_SIZE = 16;
// The reply area a call handler writes into (a tablet descriptor fits).
inline constexpr int RBC_REPLY_MAX = 2048;
inline constexpr int RBC_WIN_NORMAL = 4;
inline constexpr int RBC_END_RECHECK_MS = 100;

enum RbcID : int16_t {
  RBC_GET_LSN = 1,
  RBC_SET_MIRROR = 2,
  RBC_DROP_DUP = 3,
  RBC_DROP_STORE = 4,
  RBC_SYNC_GSTORE = 5,
  RBC_RENEW_GSTORE = 6,
  RBC_CHK_STORE_USED = 7,
  RBC_GET_BTLET = 8,
  RBC_GET_BMPLET = 9,
  RBC_GET_FTLET = 10,
  RBC_ENCRY_STORE = 11,
  RBC_ID_NUM = 12,
};

struct RbcHead {
  uint64_t reply_fn;   // reply-handler number, 0 for none
  uint64_t ctx;        // the handler's own context id
  bool operator==(const RbcHead &o) const { return reply_fn == o.reply_fn && ctx == o.ctx; }
};
static_assert(sizeof(RbcHead) == RBC_HEAD_SIZE);

// One call's argument and reply record: the head, then the call's fields.
struct RbcArg {
  RbcHead head;
  uint8_t data[RBC_ARG_MAX - RBC_HEAD_SIZE];
};

struct RbcHeadHash {
  size_t operator()(const RbcHead &h) const { return (size_t)(h.reply_fn * 0x9E3779B97F4A7C15ull ^ h.ctx); }
};

inline constexpr uint32_t RBC_SLOT_FLAG = 0x80000000u;   // sent: waits; answered: failed
inline constexpr uint32_t RBC_SLOT_COUNT = 0x7FFFFFFFu;

struct RbcSlot {
  uint32_t sent = 0;       // low 31 bits: buffers posted; top bit: the caller waits for the window
  uint32_t answered = 0;   // low 31 bits: answered or written off; top bit: the node failed
  MsgBuff *open = nullptr;
  // Heads of the calls sent to the node not yet answered, with their counts.
  std::unordered_map<RbcHead, uint32_t, RbcHeadHash> heads;
};

// A batch; opened by the constructor, ended by rbc_call_end, kept by the
// calling thread for its lifetime (usually on its stack).
struct RbcCtl {
  RbcCtl(bool strict, bool ignore_errors);
  ~RbcCtl();
  RbcCtl(const RbcCtl &) = delete;
  RbcCtl &operator=(const RbcCtl &) = delete;

  Thd *thd;
  CallThd *call;
  int32_t node_num;       // slots: the node table size when opened
  uint32_t counter;       // the batch's number; 0 once ended
  uint32_t sent = 0;      // buffers posted
  int32_t answered = 0;   // buffers answered, failed or written off
  int32_t err_level = 0;
  int32_t err_no = 0;
  bool strict;
  bool ignore_errors;
  std::vector<RbcSlot> slots;   // slot n - 1 belongs to node n
  RbcCtl *prev = nullptr;       // the batch this one was opened inside
};

void rbc_add_call(RbcCtl &ctl, uint16_t node, RbcID id, const void *arg, int len);
void rbc_call_end(RbcCtl &ctl);

// Call handlers: the caller node, the argument record (at least min_len
// bytes, the head included) and a reply area of RBC_REPLY_MAX bytes; each
// returns the reply length (16 to RBC_REPLY_MAX, the head included).
using RbcFn = int (*)(int node, const uint8_t *arg, uint8_t *reply);
bool set_rbc_fn(int id, RbcFn fn, int min_len);
// Reply handlers by number: the answering node, the reply record, its
// length and id.
using RbcReplyFn = void (*)(int node, const uint8_t *reply, int len, int id);
// Numbers in use: 1 answers of call 7 (storage/store/store_drop.h), 2
// tablet descriptors of call 8 (cluster/remote/rfc_btlet.h), 3 LSNs of
// call 1 (cluster/gstore/gmount.h).
inline constexpr int RBC_REPLY_NUM = 16;
bool set_rbc_reply_fn(int no, RbcReplyFn fn);

// Transport entries: kind 53 (task 2, a joined chain), kind 54 (inline),
// task 5; node-death recovery.
void on_msg_rbc_resp(MsgRbc *b);
void on_msg_rbc_err(MsgRbcErr *b);
void rbc_req_handler(MsgBuff *b);
void rbc_on_node_dead(uint16_t node);

// Registers kinds 53, 54, task 5, the handlers of the storage layer and
// the stores' batch door. At start-up after the transport.
void init_rbc_system();
