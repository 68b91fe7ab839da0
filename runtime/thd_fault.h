// Faults of server threads: SIGSEGV, SIGFPE and SIGILL raised by the
// thread's own code.
//
// A fault is written to "exception_stack.trc" (back-trace, build time,
// time stamp) and then, by the thread's kind:
//   - kinds 0x02, 0x03, 0x05, 0x06, 0x07 (network listener and manager,
//     buffer manager, disk writer, redo writer): event line, process ends
//     with status 1 so that the watchdog starts a new server;
//   - otherwise the work in hand fails with error 3 (SIGILL) or 2 at level
//     7, raised at the innermost fault catch point of the thread
//     (run_fault_guarded), after the event line ("Task thread error." on
//     a task worker, "Exception (Thread type:%d)" on other kinds);
//   - a thread without a catch point, or without a record, ends the
//     process with status 1.
//
// Mechanism: the handler jumps back (siglongjmp) to the catch point and the
// error is raised there, outside the handler. Throwing from the handler
// instead cannot be relied on: a fault inside a C library call made from a
// frame with cleanups finds no unwind entry and ends in std::terminate.
// Frames between the fault and the catch point are abandoned without their
// destructors, so locks and memory the failed work held must be reachable
// from the thread record: the held-latch stack and the held-resource list
// (held_res.h), which every catcher releases, and the memory contexts,
// which are reset as a whole. A lock taken outside those (the C library's
// allocator or stdio lock, a MutexLock in an abandoned frame) stays taken:
// resuming after a fault is only as safe as that rule is kept.
//
// A fault signal sent by another process (kill) is not a fault of the
// thread and is ignored. With the setting `core_dump` on no handler is
// installed: a fault takes the system's default action.
#pragma once

#include <signal.h>

#include <csetjmp>

// Catch point of one run_fault_guarded call; a stack per thread through
// Thd::fault_top.
struct FaultPoint {
  sigjmp_buf env;
  FaultPoint *prev;
  // Written by the handler on the same thread between sigsetjmp and
  // siglongjmp; volatile because setjmp leaves a changed non-volatile
  // local indeterminate, not to share it between threads.
  volatile int sig;
};

// Unblocks SIGSEGV, SIGFPE and SIGILL for the calling thread and, unless
// `core_dump` is on, installs the fault handler for them (process-wide).
// Called at thread start and again by catchers after errors of levels 7
// and 9.
void set_signal_handler();
// The fault handler proper for a fault `sig` of the calling thread; does
// not return. `mask_before`: the thread's signal mask when the fault
// struck (the handler's context), put back before the jump to the guard.
[[noreturn]] void exception_handle(int sig, const sigset_t *mask_before = nullptr);
// Runs fn(arg). A fault of the calling thread inside it abandons fn and
// raises its error (ZMEx2, level 7) from here; other errors pass through.
void run_fault_guarded(void (*fn)(void *arg), void *arg);
