// Single-node remote calls (the rfc_ family): one numbered operation run
// on one node, this node included, while the calling thread waits.
//
// Sender (every rfc_ sender):
//   MsgBuff *req = rfc_new_req();          // kind 46, caller token
//   MsgHold hold(req);                     // released if a writer raises
//   MsgBuff *w = req;  msg_put_i4(&w, x);  // arguments (rfc_msg.h)
//   MsgHold res(rfc_call(node, code, hold.release()));
//   ... msg_get_i4(res.b) ...              // results, from cursor 0
// rfc_call raises 3/1125 for node 0 or a node not alive (nothing sent),
// the receiver's (level, number) for an error answer, and 3/1125 when the
// awaited node dies. A call to this node takes the same road: the local
// post hands the request to msg_handler1, a worker runs it as task 3.
//
// Receiver (registered with set_rfc_fn; `_rfc_` receivers):
//   MsgBuff *res = rfc_new_res(req);       // kind 47, the pending reply
//   MsgBuff *w = res;  ... read req, run, write results to &w ...
//   rfc_post_res(req, res);                // binds back, closes, posts
// A result longer than one buffer goes as a chain, which rfc_call joins
// before the caller reads it.
// Errors a receiver raises (ZMEx) go back as kind 48; the worker's
// transaction binding, latches, held resources and its own transaction's
// locks are released before the next request (rfc_serve.cpp).
//
// Codes 0-153. A code with no receiver registered (0, 85 and 103 never
// have one) is answered with level 3 error 245, so no caller waits for an
// answer that will not come.
//
// Concurrency: the wait is guarded by the caller's call-thread record
// (rfc_thd.h); it is armed before the request is posted, so an answer that
// overtakes the caller's wait is kept. One rfc at a time per thread.
#pragma once

#include <cstdint>

#include "cluster/call/rfc_msg.h"

inline constexpr int RFC_CODE_NUM = 154;

// Owns a buffer chain for a scope; release() hands it on.
struct MsgHold {
  MsgBuff *b;
  explicit MsgHold(MsgBuff *buff) : b(buff) {}
  ~MsgHold();
  MsgBuff *release() {
    MsgBuff *x = b;
    b = nullptr;
    return x;
  }
  MsgHold(const MsgHold &) = delete;
  MsgHold &operator=(const MsgHold &) = delete;
};

// Sender steps (see above). rfc_call takes the request chain in every case.
MsgBuff *rfc_new_req();
MsgBuff *rfc_call(uint16_t node, uint16_t code, MsgBuff *req);

// Receivers: one per code, filled by the subsystem that owns the code
// when it starts (a null fn removes it). Codes 0, 85, 103 and 154 and
// above are refused.
using RfcFn = void (*)(MsgRfc *req);
bool set_rfc_fn(int code, RfcFn fn);
// The receiver registered for a code (null: none).
RfcFn rfc_fn_now(int code);
MsgBuff *rfc_new_res(MsgRfc *req);
void rfc_post_res(MsgRfc *req, MsgBuff *res);

// Both steps around a writer: `fill(MsgBuff **w)` writes the request (or
// the reply); what it leaves is released if it raises.
template <class Fill>
MsgBuff *rfc_call_with(uint16_t node, int code, Fill fill) {
  MsgBuff *req = rfc_new_req();
  MsgHold hold(req);
  MsgBuff *w = req;
  fill(&w);
  return rfc_call(node, (uint16_t)code, hold.release());
}
template <class Fill>
void rfc_answer_with(MsgRfc *req, Fill fill) {
  MsgBuff *res = rfc_new_res(req);
  MsgHold hold(res);
  MsgBuff *w = res;
  fill(&w);
  rfc_post_res(req, hold.release());
}

// Transport entries: kind 47 (deliver: takes the buffer), kind 48
// (borrows it), task 3.
int deliver_rfc_res(MsgBuff *b);
void on_msg_rfc_err(MsgRfcErr *b);
void rfc_req_handler(MsgBuff *b);
// Wakes every caller waiting for `node` with 3/1125 (node-death recovery).
void rfc_on_node_dead(uint16_t node);

// Registers kinds 47, 48 and task 3 with the dispatch. At start-up after
// the transport (init_upd_comm); again is harmless.
void init_rfc_system();

// Shared with the other call families' services (rmc, batches): the
// preparation of a worker for a remote request, the clean-up after a
// receiver raised, and the end of every request.
struct Thd;
struct CharSet;
// Clears the worker's per-call state: wait fields, cancel code, sync
// report, and its character set back to the server's (every remote
// request starts from it).
void call_serve_begin(Thd *thd);
const CharSet *call_default_charset();
// Run before a served call's answer or error answer leaves, and when its
// service ends: waits for the replica acknowledgements its receiver's
// changes left open, so its caller sees them on the copies once answered.
// Filled by: cluster/dsync/dsync_idx_ack.cpp `sync_idx_wait_own` (set by
// init_dsync).
void set_call_answer_fn(void (*fn)());
void call_serve_fail(Thd *thd, int level);
void call_serve_end(Thd *thd);
// The request service of a family: joins a chain, prepares the worker,
// runs the receiver `find` gives for the code (none: answered 3/245)
// guarded against faults, and answers an error it raises with `err_kind`.
using CallFn = void (*)(MsgBuff *req);
void call_serve(MsgBuff *b, uint8_t err_kind, CallFn (*find)(uint16_t code));
// Sends an error answer of `kind` (48, 51, 54) for `req`: length 48,
// level and number as i16, counter, slot and token echoed.
void call_post_err(const MsgBuff *req, uint8_t kind, int level, int no);
