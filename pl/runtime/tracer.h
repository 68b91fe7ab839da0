// The PL debugger's shared record and its interpreter hook.
//
// One session (the tracing one) makes a `Tracer` with TRACE BEGIN and
// binds it to another (the traced one) with TRACE SESSION; both sessions'
// DBC::tracer point at it. While bound, the traced session's interpreter
// calls `tracer_ctl` before each instruction: it decides by the command
// word `state` whether to pause, publishes where, and polls until the
// tracing side writes the next command. The tracing side gives a command
// by clearing `ready`, writing `state` and polling in `wait_trace_ok`.
//
// State words: 0 run, 1 pause at the next positioned instruction (also the
// value while paused), 2 continue to a breakpoint, 3 next (step over),
// 4 step (into), 6 run to the target, 7 out, 8 run to a breakpoint,
// 9 out or a breakpoint, 10 stop (error 1 at level 4 in the traced side).
// Status: 2 paused at a statement, 4 at a breakpoint, 5 at the target,
// 6 after leaving the procedure, 8 nothing runs.
//
// Locks, in this order: trace_mutex (every Tracer field and every
// session's tracer field), then trace_spin (the free list). A session's
// net_mutex entry is never taken under trace_mutex: the session-close
// hook calls trace_stop while holding one. `state`, `ready`, `status` and `traced` are also read
// by polling without the lock: atomics, each value standing alone
// (release on write, acquire on read, so the fields published with them
// under the lock are seen). While the traced thread is paused its frames
// and stack stay as they were; the tracing side reads them then only.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "net/dbc.h"
#include "pl/word_code.h"

struct Executor;
struct Procedure;

inline constexpr int32_t TRACE_MAX_BREAKS = 200;
inline constexpr int32_t TRACE_FREE_KEEP = 10;

// Command words.
inline constexpr int32_t TRC_RUN = 0;
inline constexpr int32_t TRC_PAUSE = 1;
inline constexpr int32_t TRC_CONTINUE = 2;
inline constexpr int32_t TRC_NEXT = 3;
inline constexpr int32_t TRC_STEP = 4;
inline constexpr int32_t TRC_RUN_TO = 6;
inline constexpr int32_t TRC_OUT = 7;
inline constexpr int32_t TRC_RUN_BREAK = 8;
inline constexpr int32_t TRC_OUT_BREAK = 9;
inline constexpr int32_t TRC_STOP = 10;
// Status words.
inline constexpr int32_t TRS_STMT = 2;
inline constexpr int32_t TRS_BREAK = 4;
inline constexpr int32_t TRS_TARGET = 5;
inline constexpr int32_t TRS_OUT = 6;
inline constexpr int32_t TRS_IDLE = 8;

struct TraceBreak {
  Procedure *proc;
  int32_t ip;        // first code index of the statement
  uint32_t start;    // packed positions: line << 16 | column, from 0
  uint32_t end;
  uint8_t enabled;   // 1 in a tracer's list; a lookup's result has 0
};

struct Tracer {
  std::atomic<DBC *> traced;
  Procedure *paused_proc;
  Executor *executor;
  int32_t paused_calls;
  int32_t paused_ip;
  int32_t refs;
  int32_t bp_count;
  TraceBreak bps[TRACE_MAX_BREAKS];
  int32_t stmt_first;
  int32_t stmt_last;
  uint32_t stmt_start;
  uint32_t stmt_end;
  Procedure *target_proc;
  int32_t target_ip;
  uint32_t target_start;
  uint32_t target_end;
  std::atomic<int32_t> state;
  std::atomic<int32_t> ready;
  std::atomic<int32_t> status;
  Tracer *next_free;
};

extern Mutex trace_mutex;

// Start-up: the locks and the trace memory. Idempotent.
void init_trace_mgr();
// A zeroed record; never null (the trace memory raises when it is out).
Tracer *alloc_tracer();
// Back to the free list (at most 10 kept) or the trace memory, once no
// session holds it (refs 0); null or held: nothing. REQUIRES trace_mutex.
void free_tracer(Tracer *t) REQUIRES(trace_mutex);
// Records on the free list (tests).
int32_t free_tracer_count();

// The interpreter's hook: `ip` is past the opcode word, `depth` the
// current frame. Raises error 1 at level 4 when told to stop.
void tracer_ctl(DBC *sess, Executor *ex, Procedure *running, int32_t calls, int32_t ip, int32_t depth);
// The interpreter's per-instruction step (g_pl_trace_step) over tracer_ctl.
struct Interp;
void trace_step(Interp &in, DBC *sess);
// The tracing side's wait until the traced side paused or was unbound.
// Called and returns with trace_mutex held; released while it sleeps.
// False when the tracing statement was cancelled meanwhile (a kill of its
// session): the caller raises it once the lock is released.
bool wait_trace_ok(Tracer *t) REQUIRES(trace_mutex);
// End of a client request that ran a call or a block: the traced run ends.
void trace_unbind(DBC *sess);
// The session is being deleted: its part in any debugging relation ends.
void trace_stop(DBC *sess);
// The tracing session lets go of `t` (TRACE END, TRACE BEGIN again, its
// close): a traced side that paused is told to stop; one bound that never
// paused is unbound at once, so it never waits for nobody. REQUIRES
// trace_mutex; the caller clears its own tracer field.
void trace_give_up(Tracer *t) REQUIRES(trace_mutex);
// The source-map entry holding code index `ip`, or null.
const CodeSrcPos *get_pos_by_ip(const Procedure *p, int32_t ip);

// The session's tracer (DBC::tracer), or null.
inline Tracer *sess_tracer(const DBC *s) { return (Tracer *)s->tracer.load(std::memory_order_acquire); }
inline void set_sess_tracer(DBC *s, Tracer *t) { s->tracer.store(t, std::memory_order_release); }
