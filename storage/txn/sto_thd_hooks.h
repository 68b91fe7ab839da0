// Storage's thread hooks: what storage does for every server thread at its
// start and end and after a failed task, registered with the thread manager
// (runtime/thd_mgr.h) by init_sto_thd at start-up.
//
//   start      attach a StoThd (sto_thd.h) when the thread has none, then
//              take its own transaction record (thd_take_trans)
//   end        a record still listing lock owners has them traced and the
//              thread pauses 2 s before it goes back; then thd_give_trans
//   task_fail  bind the worker back to its own record (bind_trans)
//   task_start clear the cancel code an earlier task's transaction left
//
// The boot thread gets its state the same way, through run_thd_start_hook
// at its slot step.
#pragma once

struct Thd;

// Empties the transaction-record pool and registers the hooks. At start-up,
// before any thread starts (right after init_thd_mgr).
void init_sto_thd();

void sto_thd_start(Thd *thd);
void sto_thd_end(Thd *thd);
void sto_thd_task_fail(Thd *thd);
void sto_thd_task_start(Thd *thd);
