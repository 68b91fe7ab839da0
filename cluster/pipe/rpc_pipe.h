// Streaming pipes: a remote call whose request and answer are byte streams
// of any length, and the service that runs the called end.
//
//   caller                                  called node
//   p = rpc_begin(node, code)   kind 42 ->  create_rpc_pipe / task 7
//   rpc_touch_rtrans(p)                     rpc_req_handler (task 6 or 7):
//   rpc_send(p, args..)         kind 43 ->    code = rpc_read u16
//   rpc_read(p, results..)  <- kind 43        handler(p): rpc_read/rpc_send
//   rpc_stop(p)             <- end answer     end answer i32 0, rpc_stop_srv
//                           <- kind 45        (or the handler's error)
//   receipts (kind 44) return one credit per buffer taken up after the first
//
// Wire fields behind the 24-byte common header (msg_buff.h), little-endian:
//   off width kinds  field
//    24 i32   42-45  owner node of the pipe (the opening node)
//    32 u64   42-45  id of the receiving end (the sender's id, low bit flipped)
//    40 u32   42,43  flags: bit 31 only on a kind 42 sent by rpc_flush (the
//                    whole request is in this message)
//    44 bytes 42,43  data; length = 44 + data bytes (at most msg_data_size)
//    40 i32   45     error level
//    44 i32   45     error number; length 48
//   kind 44 (receipt) ends at 40.
// Ids: a caller's end is even (2, 4, 6 ...), its called end the next odd id;
// an end is found by (owner node, id). Ids are opaque: nothing taken from
// the wire is used as an address, and a message for an end that is not
// hashed here, or that comes from another node than the end's peer, is
// dropped.
//
// Both ends on this node: no message is posted, the buffers go straight to
// the receiving routines, receipts and errors are handed over in place.
//
// Errors: a failed end (kind 45, node death, a killed waiter) raises its
// (level, number) with zm_raise2 on the next send or flush, and on a read
// as soon as it has no current buffer. Opening a pipe to node 0 or to a
// node that is not alive raises 3/1125.
//
// Concurrency: one thread uses an end at a time. The stripe mutex of the
// end's bucket (rpc_op_spin[stripe]) guards the chain links, `window`, the
// error fields, the received queue and `writer`/`reader`; `send_buf`,
// `send_len`, `read_pos` and `recv_cur` belong to the using thread (moving
// on to the next queued buffer is done under the mutex). A waiter sleeps on
// its own Thd::sem; wakers clear its field under the mutex and post after
// releasing it. No pipe-layer mutex is held while a handler runs or while a
// buffer is handed over.
//
// See also: rpc_pipe.cpp (table, opening, ending, node death, kills),
// rpc_send.cpp, rpc_read.cpp, rpc_recv.cpp (message receivers), rpc_srv.cpp
// (request service, code registry, throughput pair), rpc_rtrans.cpp
// (transaction identity).
#pragma once

#include <cstdint>

#include "base/thd.h"

struct MsgBuff;

// Wire offsets of the pipe kinds.
inline constexpr int RPC_OFF_OWNER = 24;
inline constexpr int RPC_OFF_ID = 32;
inline constexpr int RPC_OFF_FLAGS = 40;
inline constexpr int RPC_OFF_ERR_LEVEL = 40;
inline constexpr int RPC_OFF_ERR_NO = 44;
inline constexpr int RPC_HEAD_SIZE = 44;      // data messages: data from here
inline constexpr int RPC_RPT_LEN = 40;
inline constexpr int RPC_ERR_LEN = 48;
inline constexpr uint32_t RPC_FLAG_WHOLE = 0x80000000u;

// `window` bits.
inline constexpr uint8_t RPC_WIN_CREDITS = 0x3F;
inline constexpr uint8_t RPC_WIN_FIRST = 0x40;   // first message not yet sent
inline constexpr uint8_t RPC_WIN_ARMED = 0x80;   // first buffer taken up: receipts armed

// Wait states of a pipe waiter (Thd::wait_state).
inline constexpr uint16_t WAIT_RPC_DATA = 19;
inline constexpr uint16_t WAIT_RPC_CREDIT = 20;

struct RpcLink {
  RpcLink *prev;
  RpcLink *next;
};

// One end of a pipe.
struct RpcPipe {
  HeldRes clean;           // link and routine (rpc_abort) in the opener's cleanup list; caller's end only
  RpcLink hash;            // its bucket chain; null while not hashed
  uint32_t stripe;         // rpc_op_spin index of its bucket
  uint8_t window;          // RPC_WIN_ bits (stripe mutex)
  uint8_t err_class;       // bits 2-7 the failure's level (stripe mutex)
  int16_t err_code;        // failure's number, 0 healthy (stripe mutex)
  uint16_t owner_node;     // the opening node (same on both ends)
  uint16_t peer_node;      // node of the other end
  uint64_t pipe_id;        // even on the caller's end, odd on the called end
  uint16_t read_pos;       // bytes of recv_cur's data already read
  uint16_t send_len;       // bytes held in send_buf
  bool whole;              // called end of a whole request not yet answered: nothing
                           // more can come until it sends
  MsgBuff *recv_head, *recv_tail;  // queued received buffers (stripe mutex)
  MsgBuff *recv_cur;       // buffer being read
  MsgBuff *send_buf;       // buffer being filled
  Thd *writer;             // waiting for a credit (stripe mutex)
  Thd *reader;             // waiting for data (stripe mutex)
};

// Set-up at start-up: the record memory, cata_parti_num stripe mutexes and
// `buckets` buckets; registers the receivers of kinds 42-45 and tasks 6
// and 7 with the dispatch. Called again (tests) it keeps the table and
// starts the ids afresh; REQUIRES then: no pipe is open.
void init_rpc_system(int buckets);

// Caller side.
RpcPipe *rpc_begin(uint16_t node, uint64_t code);
void rpc_send(RpcPipe *p, const void *data, int len);
void rpc_flush(RpcPipe *p);
void rpc_read(RpcPipe *p, void *dst, int len);
// True when the end has no send credit left: its next full buffer waits
// for the peer's receipt (a streaming sender lets go of latches first).
bool rpc_no_credit(RpcPipe *p);
void rpc_stop(RpcPipe *p);
void rpc_abort(RpcPipe *p);
// Called side.
void rpc_err(RpcPipe *p, int level, int no);
void rpc_stop_srv(RpcPipe *p);

// Fixed-width helpers over rpc_send / rpc_read.
template <class T>
inline void rpc_send_val(RpcPipe *p, T v) {
  rpc_send(p, &v, (int)sizeof v);
}
template <class T>
inline T rpc_read_val(RpcPipe *p) {
  T v;
  rpc_read(p, &v, (int)sizeof v);
  return v;
}

// Message receivers (registered with the dispatch by init_rpc_system).
int create_rpc_pipe(MsgBuff *b);       // kind 42; takes the buffer
int deliver_rpc_data(MsgBuff *b);      // kind 43; takes the buffer
void on_msg_rpc_receipt(MsgBuff *b);   // kind 44; borrows it
void on_msg_rpc_err(MsgBuff *b);       // kind 45; borrows it

// Ends in the table now, both kinds (each bucket counted under its
// stripe).
int rpc_pipe_num();

// Node death: every end whose peer is `node` fails with 3/1125 and its
// waiters wake.
void rpc_on_node_dead(uint16_t node);
// A killed transaction's thread: the first end it waits on, while its
// current transaction is `tid`, fails with 4/1 and the thread wakes.
void abort_rpc_waiter(Thd *thd, uint64_t tid);

// Request service (the called end).
using RpcCodeFn = void (*)(RpcPipe *p);
inline constexpr int RPC_CODE_MAX = 64;   // codes 1..64; 64 is the throughput sink
// The handler of a code 1..63, set by the subsystem that serves it when it
// starts (null: none). A code without a handler is answered with 3/245.
void set_rpc_code_fn(int code, RpcCodeFn fn);
// The handler set for a code (null: none).
RpcCodeFn rpc_code_fn_now(int code);
void rpc_req_handler(RpcPipe *p);      // task 6, and the body of task 7
void rpc_msg_handler(MsgBuff *b);      // task 7

// Writes the calling thread's transaction identity into the pipe: u64 home
// id (0 and nothing else without an active transaction), u64 parent id,
// u16 home node, u16 savepoint, i32 command, u16 isolation level, u8 begin
// not registered, u8 read-only command (as its caller began it, before
// levels 3 and 4 make it writing), u64 command clock.
void rpc_touch_rtrans(RpcPipe *p);
// Door to the remote-transaction calls: registers `peer` as a participant
// of the transaction (home node, home id) on its home node. Until the
// cluster fills it a proxy transaction cannot be touched: 3/1125.
using RtransStubFn = void (*)(uint16_t home, uint64_t home_tid, uint16_t peer);
// Filled by: cluster/rtrans/rtrans_root.cpp `init_trans_proxy`.
void set_rtrans_stub_fn(RtransStubFn fn);
// The installed function (the start-up check of the doors).
RtransStubFn rtrans_stub_fn_now();

// Throughput test: streams 1,024,000 blocks of 1024 bytes to code 64 on
// `node`; prints and returns the elapsed milliseconds. `blocks` < 0 means
// the standard count.
int test_rpc_send(uint16_t node, int blocks = -1);
