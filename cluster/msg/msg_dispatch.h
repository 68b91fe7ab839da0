// Dispatch of received messages. Every message delivered to this node -
// received in order by the transport or posted by this node to itself -
// enters through msg_handler1, the single entry. It runs short handlers on
// the calling thread (borrowing the buffer, released afterwards), hands
// kinds with queues of their own to their deliver routines (which take
// the buffer) and queues the rest on the task pool: task 2 runs
// msg_handler2, tasks 3 to 7 the call and pipe services.
//
// The route of each kind (inline, deliver, task n, released) is fixed
// here; the handlers are registries that the owning subsystems fill when
// they start. A kind whose handler is not registered is released without
// effect, so nothing waits on a buffer that nobody will free.
//
// Checks made before any handler runs: the length field lies between the
// header and the buffer's room (every fragment of a chain), the fields the
// dispatcher itself reads lie within the message, and a chain is made of
// fragments of one kind. A message failing them is released unread.
//
// Concurrency: msg_handler1 runs on a receiving thread holding its
// window's mutex, or on any thread posting to itself: inline handlers
// must be short and must not wait for a message of the same window.
// Registration is meant for start-up; each slot is an atomic pointer
// (release by the setter, acquire by the dispatcher).
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/task_pool.h"

struct MsgBuff;

using MsgOnFn = void (*)(MsgBuff *b);       // on_msg_ handlers: borrow the buffer
using MsgDeliverFn = int (*)(MsgBuff *b);   // deliver_ routines: take the buffer

// Inline handler of a kind that msg_handler1 runs on the calling thread.
void set_msg_on_fn(int kind, MsgOnFn fn);
// Routine that takes the buffer of a kind msg_handler1 hands on.
void set_msg_deliver_fn(int kind, MsgDeliverFn fn);
// Handler of a kind in msg_handler2 (task 2, on a worker).
void set_msg_task_fn(int kind, MsgOnFn fn);
// Registers the service of task type 3 to 7 with the task pool; until it
// is registered, msg_handler1 releases the messages routed to it.
void set_msg_req_handler(int task_type, TaskHandler fn);

// Pong completion (kinds 10 and 17) belongs to the pinging node's network
// test: it gets the pong with the figures below and resolves the ids it
// put in the ping itself (offsets 24 and 72 to 96 are opaque here, never
// addresses). Returns true when it took the buffer.
struct PongTimes {
  int64_t responder;             // time spent at the answering node
  int64_t round_trip;
  int64_t now;                   // arrival, also stored at offset 64
};
using PongFn = bool (*)(MsgBuff *b, const PongTimes &t, bool inline_call);
// Filled by: pl/builtins/bldin_diag.cpp `install_diag_pong` (the
// network tests of the built-ins, BLDIN_TEST_PING_PONG1-3).
void set_pong_fn(PongFn fn);

// The first-level dispatch (see above); returns what a deliver routine
// returned, else 0.
int msg_handler1(MsgBuff *b);
// Task 2 body: the second-level dispatch; always consumes the buffer.
void msg_handler2(MsgBuff *b);
// Registers msg_handler2 as task type 2. Once, at transport start.
void init_msg_dispatch();

// Media-error notices received (kind 25 with code 6).
extern std::atomic<int64_t> space_error_msg_num;
// The timing clock: microseconds since the epoch in the server's zone.
int64_t get_sys_time();
