// The debugger's hook decisions (which instruction pauses, with which
// status), the source-position search and the record pool.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/dbc.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/procedure.h"
#include "pl/runtime/tracer.h"

namespace {

// Entries (first, last) 2-5, 6-9, 10-14; lines 1, 2, 3 from 0.
CodeSrcPos kMap[] = {{2, 5, 1 << 16 | 2, 1 << 16 | 9}, {6, 9, 2 << 16, 2 << 16 | 4}, {10, 14, 3 << 16, 3 << 16 | 7}};

TEST(PlTracer, PosByIp) {
  Procedure p{};
  p.srcpos = kMap;
  p.n_srcpos = 3;
  struct Case {
    int32_t ip;
    int want;   // entry index, -1 none
  } cases[] = {{1, -1}, {2, 0}, {5, 0}, {6, 1}, {9, 1}, {10, 2}, {14, 2}, {15, -1}};
  for (const Case &c : cases) {
    const CodeSrcPos *e = get_pos_by_ip(&p, c.ip);
    EXPECT_EQ(e ? (int)(e - kMap) : -1, c.want) << "ip " << c.ip;
  }
  Procedure one{};
  one.srcpos = kMap + 1;
  one.n_srcpos = 1;
  EXPECT_EQ(get_pos_by_ip(&one, 7), kMap + 1);
  EXPECT_EQ(get_pos_by_ip(&one, 5), nullptr);
  Procedure none{};
  EXPECT_EQ(get_pos_by_ip(&none, 3), nullptr);
}

TEST(PlTracer, PoolKeepsTen) {
  init_trace_mgr();
  int32_t before = free_tracer_count();
  std::vector<Tracer *> ts;
  for (int i = 0; i < 12; ++i) ts.push_back(alloc_tracer());
  EXPECT_EQ(free_tracer_count(), 0);
  MutexLock g(trace_mutex);
  ts[0]->refs = 1;
  free_tracer(ts[0]);   // held: nothing
  EXPECT_EQ(free_tracer_count(), 0);
  ts[0]->refs = 0;
  for (Tracer *t : ts) free_tracer(t);
  EXPECT_EQ(free_tracer_count(), TRACE_FREE_KEEP);
  g.unlock();
  // First in, first out, and zeroed when taken again.
  Tracer *again = alloc_tracer();
  EXPECT_EQ(again, ts[0]);
  EXPECT_EQ(again->refs, 0);
  EXPECT_EQ(again->bp_count, 0);
  g.lock();
  free_tracer(again);
  (void)before;
}

// One hook call on its own thread: the status it paused with, or 0 when
// it ran on. A paused call is resumed with RUN.
struct Hook {
  DBC sess{};
  Tracer *t = nullptr;
  Executor ex{};
  CallFrame frames[8]{};
  Hook() {
    t = alloc_tracer();
    t->refs = 2;
    t->traced.store(&sess);
    set_sess_tracer(&sess, t);
    ex.frames = frames;
  }
  ~Hook() {
    trace_unbind(&sess);
    MutexLock g(trace_mutex);
    t->refs = 0;
    free_tracer(t);
  }
  int32_t run(Procedure *running, int32_t calls, int32_t ip, int32_t depth) {
    frames[depth].proc = running;
    t->ready.store(0);
    std::atomic<bool> done{false};
    std::thread th([&] {
      tracer_ctl(&sess, &ex, running, calls, ip, depth);
      done = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && !t->ready.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int32_t status = 0;
    if (!done && t->ready.load()) {
      status = t->status.load();
      t->state.store(TRC_RUN);
    }
    th.join();
    return status;
  }
};

TEST(PlTracer, HookDecisions) {
  Procedure a{}, b{};
  a.srcpos = b.srcpos = kMap;
  a.n_srcpos = b.n_srcpos = 3;
  struct Case {
    const char *what;
    int32_t state;
    Procedure *running;
    int32_t calls;
    int32_t ip;     // past the opcode
    int32_t want;   // status, 0 no pause
  } cases[] = {
      {"pause: at a positioned instruction", TRC_PAUSE, &a, 1, 3, TRS_STMT},
      {"pause: no position", TRC_PAUSE, &a, 1, 16, 0},
      {"step: same statement", TRC_STEP, &a, 1, 5, 0},
      {"step: next statement", TRC_STEP, &a, 1, 7, TRS_STMT},
      {"step: same range, other procedure", TRC_STEP, &b, 2, 5, TRS_STMT},
      {"next: inside a called procedure", TRC_NEXT, &b, 2, 7, 0},
      {"next: next statement of the frame", TRC_NEXT, &a, 1, 7, TRS_STMT},
      {"next: back in a caller", TRC_NEXT, &b, 0, 7, TRS_STMT},
      {"out: still in the procedure", TRC_OUT, &a, 1, 11, 0},
      {"out: a recursive frame below", TRC_OUT, &a, 0, 11, 0},
      {"out: in a caller", TRC_OUT, &b, 0, 11, TRS_OUT},
      {"out: a callee", TRC_OUT, &b, 2, 11, 0},
      {"continue: breakpoint's first word", TRC_CONTINUE, &b, 1, 7, TRS_BREAK},
      {"continue: inside that statement", TRC_CONTINUE, &b, 1, 8, 0},
      {"run break: elsewhere", TRC_RUN_BREAK, &a, 1, 7, 0},
      {"out break: breakpoint first", TRC_OUT_BREAK, &b, 2, 7, TRS_BREAK},
      {"out break: else a caller", TRC_OUT_BREAK, &b, 0, 11, TRS_OUT},
      {"run to: the target", TRC_RUN_TO, &a, 1, 11, TRS_TARGET},
      {"run to: another word", TRC_RUN_TO, &a, 1, 12, 0},
      {"run", TRC_RUN, &a, 1, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Hook h;
    // Paused last in a at its first statement (2-5), one call deep.
    h.t->paused_proc = &a;
    h.t->paused_calls = 1;
    h.t->stmt_first = 2;
    h.t->stmt_last = 5;
    h.t->bp_count = 1;
    h.t->bps[0] = TraceBreak{&b, 6, 0, 0, 1};
    h.t->target_proc = &a;
    h.t->target_ip = 10;
    h.t->state.store(c.state);
    EXPECT_EQ(h.run(c.running, c.calls, c.ip, 1), c.want);
  }
}

// A pause publishes where it stopped: the statement's range and
// positions, the frame's procedure and the depth.
TEST(PlTracer, PausePublishes) {
  Procedure a{};
  a.srcpos = kMap;
  a.n_srcpos = 3;
  Hook h;
  h.t->state.store(TRC_PAUSE);
  EXPECT_EQ(h.run(&a, 3, 7, 2), TRS_STMT);
  EXPECT_EQ(h.t->paused_proc, &a);
  EXPECT_EQ(h.t->paused_calls, 3);
  EXPECT_EQ(h.t->stmt_first, 6);
  EXPECT_EQ(h.t->stmt_last, 9);
  EXPECT_EQ(h.t->stmt_start, (uint32_t)(2 << 16));
  EXPECT_EQ(h.ex.depth, 2);
  // The run's end: unbound, idle, the session's field cleared.
  trace_unbind(&h.sess);
  EXPECT_EQ(h.t->traced.load(), nullptr);
  EXPECT_EQ(h.t->status.load(), TRS_IDLE);
  EXPECT_EQ(h.t->paused_proc, nullptr);
  EXPECT_EQ(sess_tracer(&h.sess), nullptr);
  EXPECT_EQ(h.t->refs, 1);
}

}  // namespace
