// Global deadlock detection, for local and global locks alike. The
// deadlock-check thread of every node (thread kind 18) reports each thread
// that has waited for a lock for a while to the acting master of global
// locks (master group 0): the lock ids its transactions hold and the id it
// waits for. On the acting master the same thread builds a wait-for graph
// from the reports after every pass, prunes every thread that cannot be on
// a cycle and chooses victims, oldest report first. A victim's node ends
// its wait with kill code 102; the waiting call raises error 32 at level 5.
//
// Messages (bytes 0-23 the common header, sender at 6; all to the acting
// master except 38, which goes to the victim's node):
//   35 owned resources  +24 u16 waiting thread's node, +26 u16 wait number,
//                       +28 i32 thd_id, +32 u32 node of the listed locks,
//                       +36 i32 read position (0), +40 i32 count n,
//                       +44 n x u64 lock ids; split into fragments that
//                       repeat bytes 0-39 and carry further ids from 40
//   36 awaited resource +24 u16 waiting thread's node, +26 u16 resource
//                       node (0 for a global id), +28 i32 thd_id,
//                       +32 u64 lock id, +40 u16 wait number         48 bytes
//   37 cancel check     +24 i32 thd_id                               28 bytes
//   38 kill waiter      +24 i32 thd_id, +28 u16 wait number          32 bytes
// The wait number (StoThd::gdl_seq) is drawn node-wide for each reported
// wait. The master remembers the number of each wait it kills and ignores
// reports of that wait still on their way (sent before the kill arrived,
// or served after the node's withdrawal): a victim rolling back slowly
// would otherwise be re-created as a waiter, and the survivor of the
// broken cycle killed too. A kill is honoured only for the wait it names.
// The global-lock service thread runs the handlers: on_msg_own_res (35,
// chain merged first), on_msg_wait_res (36), on_msg_cancel_gdl (37) and
// abort_lock_waiter(thd_id, 102, wait number) (38).
//
// Locks: wait_que_lock, then a lock-table stripe or a transaction's
// trans_op_lock (storage/txn/lock_share.h); chk_tab_lock alone.
// See also: gdl_int.h, gdl_chk.cpp (the master's graph), gdl_node.cpp
// (check thread, reports, aborting a wait).
#pragma once

#include <cstdint>
#include <vector>

struct Thd;
struct MsgBuff;

inline constexpr int GDL_KILL_ABORT = 101;     // administrator's kill: error 1 at level 4
inline constexpr int GDL_KILL_DEADLOCK = 102;  // deadlock victim: error 32 at level 5

// Once at start-up after init_lock_mgr, with lock_hash_size: the checker's
// pool, lock and table; registers the check thread's body.
void init_global_dead_lock_checker(int size);

// The check thread's loop (thread kind 18); it ends at shutdown or when
// stop_dlchk_thd is called (tests), which also readies it for a restart.
void dead_lock_check_daem(Thd *thd);
void stop_dlchk_thd();
// One walk of the lock-wait list at `now` seconds (what the loop does each
// period before the master's check); exposed for tests.
void gdl_scan_waiters(int64_t now);

// Reports one waiting thread. REQUIRES: wait_que_lock held.
void request_gdl_check(Thd *thd);
// Send kinds 35 and 36 to the acting master.
void report_own_resrc(uint16_t node, int32_t thd_id, uint16_t seq, uint16_t res_node,
                      const std::vector<uint64_t> &ids);
void report_wait_resrc(uint16_t node, int32_t thd_id, uint16_t seq, uint16_t res_node, uint64_t id);
// Sends kind 37 for a thread of this node (the cancel_gdl_check slot of
// storage/txn/glock_if.h).
void send_cancel_gdl(int32_t thd_id);

// Ids of every lock `trans` holds, local and global (its trans_op_lock).
// The remote-transaction service reports a proxy's or root's locks with
// these and report_own_resrc.
struct TransCtl;
void collect_trans_lock_ids(TransCtl *trans, std::vector<uint64_t> &ids);

// Asks another node for the locks a transaction family holds there: the
// remote-transaction control with action 10 (to a proxy's node: its
// transaction id) or 9 (to the root's node: the root id), naming this node,
// the waiting thread and its wait number. Until it is filled no other node
// holds a part of any transaction and nothing is asked.
using GdlRtransFn = void (*)(uint16_t node, int action, uint64_t tid, uint16_t from_node, int32_t thd_id,
                             uint16_t seq);
// Filled by: cluster/rtrans/rtrans_root.cpp `init_trans_proxy`.
void set_gdl_rtrans_fn(GdlRtransFn fn);
// The installed function (the start-up check of the doors).
GdlRtransFn gdl_rtrans_fn_now();

// Ends a lock wait of a thread of this node with a kill code (101 or 102).
// Nothing happens for a thread that does not wait for a lock; a deadlock
// kill is also ignored for a wait that was never reported or whose number
// is not `seq` (a late kill; seq -1: any reported wait).
void abort_lock_waiter(int32_t thd_id, int code, int32_t seq = -1);

// Acting master: the handlers (buffers borrowed; kind 35 already merged)
// and the check run after every pass.
void on_msg_own_res(MsgBuff *b);
void on_msg_wait_res(MsgBuff *b);
void on_msg_cancel_gdl(MsgBuff *b);
void global_dead_lock_check(int64_t now);

// Second step of lock_on_node_dead: reported waiters are reported again
// (the acting master may have changed) or their reports withdrawn.
void gdl_on_node_dead();

// Is this node the acting master of global locks (of master group 0).
bool gdl_is_master();
