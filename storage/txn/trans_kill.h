// Killing transactions: an administrator's kill of a root transaction by
// id, and the kill of a session's transaction record when the session is
// killed or closed while it runs a request. Killing interrupts every other
// thread bound to the transaction wherever it waits (cancel code 101; the
// woken thread raises error 1 at level 4), stops its workers and proxies
// on other nodes, then aborts it here with the killer bound to it. The
// record keeps `killed` set: the session's next request reports error 1
// and clears it.
//
//   kill_root_trans(tid)        the root transaction with tid = root_tid =
//                               tid: 38 unknown or not a root, 45 with an
//                               autonomous child (both level 3)
//   kill_root_trans(record)     a session's record: nothing without a
//                               transaction or with an autonomous child
//   kill_trans_thds(tid)        cancel code 101 on every other bound thread,
//                               end its wait, again every 500 ms until none
//                               is bound
//   cancel_trans_thds(record)   one such pass over the threads bound to a
//                               record, without waiting and without the
//                               abort: their statements stop at their next
//                               check, and whoever ends the session or
//                               transaction rolls it back
//
// Waits a kill ends (Thd::wait_state): 4 to 9 a lock (the lock-waiter door
// below), 14 replica-sync acknowledgements, 24 participants' answers, 25
// modify-log answers (here, under the record's trans_op_lock), 15 to 18
// remote calls, 19 and 20 a streaming pipe, 21 to 23 a distributed stage
// (their doors). Any other wait is not ended: the thread sees its cancel
// code at its next check and the kill keeps waiting for it.
//
// Doors: the cluster owns lock waits, remote calls, pipes, stages and the
// other nodes. Each door is filled at start-up; an unset door ends no wait
// and, for the participants, tells nobody (a single node has none).
//
// Locks: trans_maint_lock for a whole kill (one kill at a time), taken
// before anything else; then a hash bucket mutex, inside it a record's
// trans_op_lock. Threads are woken after both are released. The event
// "Kill transaction %ld" (KILL_TRANS) is written for each kill done.
#pragma once

#include <cstdint>

struct Thd;
struct TransCtl;

// Filled by: server/kill_doors.cpp `fill_kill_doors` (abort_lock_waiter,
//  abort_rpc_waiter, abort_stage_waiter from exec/stages/ej_registry.cpp,
//  kill_proxy_workers, kill_proxy_transs). Not filled, so at its default:
//  abort_call_waiter.
struct TransKillIf {
  // Ends a lock wait (wait states 4 to 9) of the thread with that Linux
  // thread id with a kill code.
  void (*abort_lock_waiter)(int32_t thd_id, int code);
  // Ends a remote-call wait (15 to 18) of the thread working for tid.
  void (*abort_call_waiter)(Thd *thd, uint64_t tid);
  // Ends a streaming-pipe wait (19, 20) of the thread working for tid.
  void (*abort_rpc_waiter)(Thd *thd, uint64_t tid);
  // Ends a distributed stage's wait (21 to 23) of the thread working for tid.
  void (*abort_stage_waiter)(Thd *thd, uint64_t tid);
  // Stops the threads working for tid on every live participant node,
  // then meets those nodes at the sync barrier.
  void (*kill_proxy_workers)(TransCtl *trans, uint64_t tid);
  // Asks every participant node, live or not, to kill its proxy of tid.
  void (*kill_proxy_transs)(TransCtl *trans, uint64_t tid);
};
void set_trans_kill_if(const TransKillIf &kif);
// The installed table (the start-up check of the doors).
TransKillIf trans_kill_if_now();

int kill_root_trans(uint64_t tid);
int kill_root_trans(TransCtl *trans);
// True when some thread was interrupted.
bool kill_trans_thds(uint64_t tid);
// The threads bound to `trans` (the caller excepted) interrupted once;
// nothing while a kill of the record is under way (it stops them itself).
// Takes trans_act_lock and then the record's trans_op_lock, each alone,
// then what ends a wait (a lock-table stripe, a hash bucket); the caller
// holds none of them. Returns how many were interrupted.
int cancel_trans_thds(TransCtl *trans);
// Kills, oldest first, the local root transactions whose first redo
// record is not above pos (the forced checkpoint, for room in the redo
// log); their rollback may use the log's reserve. Stops at a transaction
// it cannot kill (a failed kill, an autonomous child, one rooted on
// another node, the caller's own: that one is handed to kill_old_trans
// through the event centre). Nothing while another kill runs.
void kill_old_transs(uint64_t pos);
// Kills the local root transaction with that id likewise (the event
// centre's old-transaction event); nothing when it is gone or is another
// node's. Errors of level 3 or below are ignored.
void kill_old_trans(uint64_t tid);
// Ends one thread's wait as the table above says; 1 when a wait was ended
// (or handed to its door), else 0.
int kill_trans_thd(Thd *thd, uint64_t tid);
