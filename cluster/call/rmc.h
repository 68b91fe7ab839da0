// Multi-node remote calls (the rmc_ family): one numbered operation run on
// several nodes at once while the calling thread waits for all of them.
//
// Sender (every rmc_ sender):
//   uint16_t nodes[...];  int n = rmc_nodes_one_or_all(node, nodes);
//   if (n == 0) return;                       // no target left
//   RmcCtl *ctl;
//   MsgBuff *req = rmc_new_req(nodes, n, &ctl);
//   MsgHold hold(req);
//   MsgBuff *w = req;  msg_put_i4(&w, x);     // arguments (rfc_msg.h)
//   rmc_call(ctl, code, hold.release(), answers, size, stride);
// One request per target, copied from the one buffer (a request must fit
// in it); each carries its answer slot. An answer's first `size` payload
// bytes land at answers + slot * stride. The caller is woken once, when
// the last slot is closed by an answer, an error answer or the target's
// death; then the last error to arrive (3/1125 for a dead or not alive
// target) is raised, the other targets' results staying in place.
//
// Receiver (registered with set_rmc_fn; `_rmc_` receivers): reads its
// arguments at the request's cursor, runs, and answers once with
// rmc_answer (a fixed-size result or none) or rmc_post_err (a failure
// reported without raising). Errors it raises go back as kind 51, after
// the clean-up of rfc.h. A code without a receiver (any above 55, or one
// not registered) is answered 3/245.
//
// Concurrency: the caller's call-thread record (rfc_thd.h) guards the
// RmcCtl and the wait; answers arrive in any order on any thread. One
// multi-node call at a time per thread.
#pragma once

#include <cstdint>

#include "cluster/call/rfc.h"

using MsgRmc = MsgBuff;
using MsgRmcErr = MsgBuff;

inline constexpr int RMC_CODE_NUM = 56;
inline constexpr uint32_t RMC_NO_RESULT_LEN = MSG_CALL_HEAD_SIZE + 8;

struct CallThd;

struct RmcSlot {
  uint16_t node;           // cleared when the slot is answered
  uint8_t rsv;
};

// One call's control record, in the caller's memory context (curr_mem);
// nothing frees it on its own. Guarded by the caller's record mutex once
// the wait is armed.
struct RmcCtl {
  CallThd *thd;
  int32_t count;           // targets the request went to
  int32_t answered;        // answered, failed or dead
  void *answers;           // may be null
  int32_t answer_size;
  int32_t answer_stride;
  RmcSlot slots[1];        // count of them
};

// Candidate lists (step 1 of a sender); `out` has room for max_node_num
// ids; each returns the count.
// node 0: every alive node, this one included; else that node, which
// must be alive (3/1125 at once).
int rmc_nodes_one_or_all(uint16_t node, uint16_t *out);
// Every alive node whose flags have all of `flags` (0: any), leaving out
// this node when `skip_self` and node `skip` (0: none).
int rmc_nodes_alive(uint16_t *out, uint32_t flags, bool skip_self, uint16_t skip);

// Steps 2-3: the request buffer (kind 49) and the control record with
// one slot per listed node that is alive; a listed node that is not sets
// the thread's remote error to 3/1125, raised by rmc_call before anything
// is sent.
MsgBuff *rmc_new_req(const uint16_t *nodes, int n, RmcCtl **ctl);
// Steps 4-11 (see above); takes the request in every case. A request
// that does not fit in one buffer raises level 3 error 74.
void rmc_call(RmcCtl *ctl, uint16_t code, MsgBuff *req, void *answers, int32_t size,
              int32_t stride);

// Receivers: one per code 0-55, filled by their subsystems at start-up.
using RmcFn = void (*)(MsgRmc *req);
bool set_rmc_fn(int code, RmcFn fn);
// The answer to `req`: `size` result bytes (none: length 56).
void rmc_answer(MsgRmc *req, const void *result, uint32_t size);
// A failure reported without raising: kind 51, level 3, number `no`.
void rmc_post_err(MsgRmc *req, int no);

// Transport entries: kinds 50 and 51 (borrow the buffer), task 4.
void on_msg_rmc_resp(MsgRmc *b);
void on_msg_rmc_err(MsgRmcErr *b);
void rmc_req_handler(MsgBuff *b);
// Closes every slot of `node` with 3/1125 (node-death recovery).
void rmc_on_node_dead(uint16_t node);

// Registers kinds 50, 51 and task 4. At start-up after the transport.
void init_rmc_system();
