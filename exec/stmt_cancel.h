// A statement's cancellation as the executor's loops see it. Any canceller
// (a kill of the transaction, the client hanging up) stores cancel code
// 101 in the thread's storage state (StoThd::cancel_code) and ends its
// waits; the loops take the code at their next check and raise error 1
// (ERR_ABORT) at level 4. Other codes are dropped here: a deadlock victim
// is told in its lock wait.
//
// Cost: while nothing is pending a check is one relaxed load of the
// thread's own word. Loops that spend little per pass count their passes
// with CancelTick and look only every 1024th.
//
// What a loop holds when the check raises goes back as for any raised
// error: spill files and work memory through the thread's held-resource
// list, the rest with the plan (exec/README.md).
#pragma once

#include <cstdint>

// True when a cancellation is pending; nothing is taken (for loops that
// must first get out of what they are in).
bool stmt_cancel_pending();
// True when a cancellation was pending; the code is taken.
bool stmt_cancel_take();
// Raises error 1 at level 4 when a cancellation is pending.
void stmt_cancel_check();

// Every 1024th tick checks.
struct CancelTick {
  uint32_t n = 0;
  void tick() {
    if ((++n & 1023) == 0) stmt_cancel_check();
  }
};
