// The debugger's record pool, the interpreter hook and the ends of a
// debugging relation (tracer.h).
#include "pl/runtime/tracer.h"

#include <unistd.h>

#include <new>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/stmt_cancel.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/procedure.h"

Mutex trace_mutex = {PTHREAD_MUTEX_INITIALIZER};

namespace {

constexpr uint32_t kTraceMemPiece = 4194304;
constexpr useconds_t kPollUs = 1000;

Mutex trace_spin = {PTHREAD_MUTEX_INITIALIZER};
BinMem trace_mem;
std::atomic<bool> g_trace_ready{false};
Tracer *trace_free_head GUARDED_BY(trace_spin) = nullptr;
Tracer *trace_free_tail GUARDED_BY(trace_spin) = nullptr;
int32_t free_trace_num GUARDED_BY(trace_spin) = 0;

bool in_stmt(const Tracer *t, const Procedure *f, int32_t at) {
  return f == t->paused_proc && t->stmt_first <= at && at <= t->stmt_last;
}

// The first enabled breakpoint on the statement whose first word `at` is.
bool at_break(const Tracer *t, const Procedure *f, int32_t at) {
  for (int32_t i = 0; i < t->bp_count; ++i) {
    const TraceBreak &b = t->bps[i];
    if (b.proc == f && b.ip == at && b.enabled) return true;
  }
  return false;
}

// Leaving the paused procedure: a caller of it, never a frame of the same
// procedure (a recursive call is not "out").
bool out_of(const Tracer *t, const Procedure *f, int32_t calls) {
  return f != t->paused_proc && calls < t->paused_calls;
}

}  // namespace

void init_trace_mgr() {
  if (g_trace_ready.load(std::memory_order_acquire)) return;
  init_bin_mem(&trace_mem, kTraceMemPiece, true, nullptr);
  g_trace_ready.store(true, std::memory_order_release);
}

Tracer *alloc_tracer() {
  init_trace_mgr();
  Tracer *t = nullptr;
  {
    MutexLock g(trace_spin);
    if (trace_free_head) {
      t = trace_free_head;
      trace_free_head = t->next_free;
      if (!trace_free_head) trace_free_tail = nullptr;
      --free_trace_num;
    }
  }
  if (!t) t = (Tracer *)mc_alloc(&trace_mem, sizeof(Tracer));
  memset((void *)t, 0, sizeof *t);
  return new (t) Tracer();
}

void free_tracer(Tracer *t) {
  if (!t || t->refs >= 1) return;
  t->~Tracer();
  MutexLock g(trace_spin);
  if (free_trace_num >= TRACE_FREE_KEEP) {
    g.unlock();
    mc_free(&trace_mem, t);
    return;
  }
  t->next_free = nullptr;
  if (trace_free_tail) trace_free_tail->next_free = t;
  else trace_free_head = t;
  trace_free_tail = t;
  ++free_trace_num;
}

int32_t free_tracer_count() {
  MutexLock g(trace_spin);
  return free_trace_num;
}

const CodeSrcPos *get_pos_by_ip(const Procedure *p, int32_t ip) {
  if (!p || p->n_srcpos <= 0 || !p->srcpos) return nullptr;
  int32_t lo = 0, hi = p->n_srcpos - 1;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    const CodeSrcPos &e = p->srcpos[mid];
    if (ip < e.first) hi = mid;
    else if (ip <= e.last) return &e;
    else lo = mid + 1;
  }
  const CodeSrcPos &e = p->srcpos[lo];
  return e.first <= ip && ip <= e.last ? &e : nullptr;
}

// `ip` is past the opcode word; the instruction about to run is at ip - 1,
// and that index decides the statement (the word after a one-word
// instruction may already begin the next statement).
void tracer_ctl(DBC *sess, Executor *ex, Procedure *running, int32_t calls, int32_t ip, int32_t depth) {
  const int32_t at = ip - 1;
  Procedure *f = ex->frames[depth].proc;
  MutexLock g(trace_mutex);
  Tracer *t = sess_tracer(sess);
  if (!t || t->traced.load(std::memory_order_relaxed) != sess) return;
  int32_t state = t->state.load(std::memory_order_relaxed);
  int32_t status = 0;
  switch (state) {
    case TRC_PAUSE: status = TRS_STMT; break;
    case TRC_STEP:
      if (!in_stmt(t, f, at)) status = TRS_STMT;
      break;
    case TRC_NEXT:
      if (in_stmt(t, f, at)) break;
      if (calls > t->paused_calls && t->paused_calls != 0) break;
      status = TRS_STMT;
      break;
    case TRC_CONTINUE:
    case TRC_RUN_BREAK:
      if (at_break(t, f, at)) status = TRS_BREAK;
      break;
    case TRC_RUN_TO:
      if (running == t->target_proc && at == t->target_ip) status = TRS_TARGET;
      break;
    case TRC_OUT:
      if (out_of(t, f, calls)) status = TRS_OUT;
      break;
    case TRC_OUT_BREAK:
      if (at_break(t, f, at)) status = TRS_BREAK;
      else if (out_of(t, f, calls)) status = TRS_OUT;
      break;
    default: break;
  }
  const CodeSrcPos *e = status ? get_pos_by_ip(running, at) : nullptr;
  if (e) {
    ex->depth = depth;
    t->paused_calls = calls;
    t->paused_ip = ip;
    t->executor = ex;
    t->paused_proc = f;
    t->stmt_first = e->first;
    t->stmt_last = e->last;
    t->stmt_start = (uint32_t)e->begin;
    t->stmt_end = (uint32_t)e->end;
    t->status.store(status, std::memory_order_relaxed);
    t->state.store(TRC_PAUSE, std::memory_order_relaxed);
    t->ready.store(1, std::memory_order_release);
    g.unlock();
    // The record stays ours while we are bound: only our own unbind or
    // the session's deletion (which runs on this thread) frees it.
    while (t->state.load(std::memory_order_acquire) == TRC_PAUSE) {
      if (stmt_cancel_pending()) {
        // Killed while paused: no longer paused for the tracing side, which
        // must not read our frames while we unwind.
        MutexLock g2(trace_mutex);
        t->ready.store(0, std::memory_order_relaxed);
        break;
      }
      usleep(kPollUs);
    }
    stmt_cancel_check();
    if (t->state.load(std::memory_order_acquire) == TRC_STOP) zm_raise(ABORT, ERR_ABORT);
    return;
  }
  // Read under the lock: once it is released a tracer that never paused
  // us may be given up and freed.
  bool stop = t->state.load(std::memory_order_relaxed) == TRC_STOP;
  g.unlock();
  if (stop) zm_raise(ABORT, ERR_ABORT);
}

void trace_step(Interp &in, DBC *sess) {
  // The session's own tracer when it is the tracing side: nothing to do.
  Tracer *t = sess_tracer(sess);
  if (!t || t->traced.load(std::memory_order_relaxed) != sess) return;
  tracer_ctl(sess, in.ex, in.proc, in.calls, in.ip, in.depth);
}

bool wait_trace_ok(Tracer *t) {
  // Nothing between the release and the retake can raise.
  while (t->traced.load(std::memory_order_relaxed) && !t->ready.load(std::memory_order_relaxed)) {
    if (stmt_cancel_pending()) return false;
    trace_mutex.unlock();
    usleep(kPollUs);
    trace_mutex.lock();
  }
  return true;
}

void trace_unbind(DBC *sess) {
  if (!sess || !sess_tracer(sess)) return;
  MutexLock g(trace_mutex);
  Tracer *t = sess_tracer(sess);
  if (!t || t->traced.load(std::memory_order_relaxed) != sess) return;
  t->refs -= 1;
  set_sess_tracer(sess, nullptr);
  t->paused_proc = nullptr;
  t->executor = nullptr;
  t->paused_calls = t->paused_ip = 0;
  t->stmt_first = t->stmt_last = 0;
  t->stmt_start = t->stmt_end = 0;
  t->status.store(TRS_IDLE, std::memory_order_relaxed);
  t->state.store(TRC_RUN, std::memory_order_relaxed);
  t->traced.store(nullptr, std::memory_order_relaxed);
  t->ready.store(1, std::memory_order_release);
  free_tracer(t);
}

void trace_stop(DBC *sess) {
  if (!sess || !sess_tracer(sess)) return;
  MutexLock g(trace_mutex);
  Tracer *t = sess_tracer(sess);
  if (!t) return;
  DBC *traced = t->traced.load(std::memory_order_relaxed);
  set_sess_tracer(sess, nullptr);
  if (!traced) {
    t->refs -= 1;
    free_tracer(t);
  } else if (traced == sess) {
    // Unbound as at a run's end, so the tracing side can bind it again; the
    // stop word tells a thread of ours still in PL code to stop.
    t->refs -= 1;
    t->paused_proc = nullptr;
    t->executor = nullptr;
    t->paused_calls = t->paused_ip = 0;
    t->status.store(TRS_IDLE, std::memory_order_relaxed);
    t->state.store(TRC_STOP, std::memory_order_relaxed);
    t->traced.store(nullptr, std::memory_order_relaxed);
    t->ready.store(1, std::memory_order_release);
    free_tracer(t);
  } else {
    trace_give_up(t);
  }
}

void trace_give_up(Tracer *t) {
  trace_mutex.assert_held();
  t->refs -= 1;
  DBC *traced = t->traced.load(std::memory_order_relaxed);
  if (traced && t->status.load(std::memory_order_relaxed) != TRS_IDLE) {
    // The traced side stops at its next instruction; its request's end
    // unbinds and frees the record.
    t->ready.store(0, std::memory_order_relaxed);
    t->state.store(TRC_STOP, std::memory_order_release);
    return;
  }
  if (traced) {
    // Bound but never paused: nobody would resume it, so it is let go.
    t->refs -= 1;
    set_sess_tracer(traced, nullptr);
    t->traced.store(nullptr, std::memory_order_relaxed);
    t->state.store(TRC_RUN, std::memory_order_release);
  }
  free_tracer(t);
}
