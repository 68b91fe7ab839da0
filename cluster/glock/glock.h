// Global locks: a lock on a 64-bit id that holds across the cluster.
//
// Two levels. The acting master of global locks (the acting node of
// master group 0) grants modes to nodes (node-level grants, master table
// below); each node grants its own transactions from the node-level grants
// it holds, in its ordinary lock table (storage/txn/lock_share.h) with bit
// 59 set in the id. An item's own_modes / req_modes / revoke_modes are the
// node's granted, requested and revoked masks (bit m for mode m). S, IS
// and IX grants stay cached on the node after their last holder; X and SIX
// go back to the master as soon as no local transaction holds them.
//
// Waits: a queued global waiter has Thd::wait_state 4 (no limit) or 5
// (limit), Thd::wait_item = the global id, StoThd::wait_litem / wait_mode
// / wait_start as a local waiter. A waiting conversion keeps its former
// hold (linked in its item's and transaction's owner lists) and waits for
// the merged mode; StoThd::wait_owner names that hold. So a conversion
// that must wait is never overtaken by a conflicting writer on this node;
// a converter that would wait for another converter of the item is a
// deadlock victim at once (error 32).
//
// Messages (bytes 0-23 the common header, sender at 6):
//   27 request / 28 cancel / 32 return   to the master      +24 u64 id, +32 i32 mode   40 bytes
//   29 grant                             master to node     +24 u64 id, +32 i32 mode, +36 i32 1
//   30 revoke / 31 cancel revoke         master to node     +24 u64 id, +32 i32 wanted mode
//   33 owner record / 34 release         to the mirror      +24 u16 node, +32 u64 id, +40 i32 mode  48
// All kinds 26-39 are queued for the service thread (thread kind 19):
// 35 and 36 on the report queue, served only while the main queue is
// empty; the others on the main queue. 35-38 are the deadlock checker's
// (gdl.h), run through the handlers it registers with set_gdl_msg_fn.
//
// Lock order (outer first): wait_que_lock; a lock-table stripe; a
// transaction's trans_op_lock; glock_tab_spin (the master table, taken by
// this node's own requests under a stripe); the master never takes a
// stripe. gl_msg_spin (the service queues) is a leaf. Nothing is sent
// under a stripe or glock_tab_spin: grants, revokes, requests and mirror
// records decided there are queued on the thread and sent once those
// locks are released (GlockOutbox, glock_int.h).
//
// See also: glock_node.cpp (requesting side), glock_master.cpp (master
// table and operations), glock_master_srv.cpp (service thread, mirror),
// glock_sync.cpp (restart copy from the mirror).
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "storage/txn/lock.h"
#include "storage/txn/lock_share.h"

struct Thd;
struct MsgBuff;

inline constexpr int MSG_GLOCK_REQ = 27;
inline constexpr int MSG_GLOCK_CANCEL = 28;
inline constexpr int MSG_GLOCK_GRANT = 29;
inline constexpr int MSG_GLOCK_REVOKE = 30;
inline constexpr int MSG_GLOCK_CANCEL_REVOKE = 31;
inline constexpr int MSG_GLOCK_RETURN = 32;
inline constexpr int MSG_GLOCK_OWN = 33;
inline constexpr int MSG_GLOCK_REL = 34;
inline constexpr int MSG_GLOCK_LEN = 40;       // kinds 27-32
inline constexpr int MSG_GLOCK_OWN_LEN = 48;   // kinds 33, 34

// ---- Requesting side (every node) ----

// Results as lock (lock.h): 1, 3, 5, 7, 0. A negative timeout waits
// without limit; 0 to 9 ms wait 10 ms. Errors: 1 at level 4 (killed by an
// administrator), 32 at level 5 (deadlock victim, also a conversion that
// would wait for another waiting conversion), 33 at level 5 (a
// conversion's wait ran out; the transaction is to be rolled back). The
// limit refuses only a wait for a conflict: a grant this node's own master
// has already made is awaited past it (10 s at most).
int node_glock(uint64_t id, LockT mode, int timeout);
// Releases the current transaction's hold on id (mode only has to be
// non-zero); an id not held writes "not owned(id=%ld type=%d)" under UNGLK.
void node_gunlock(uint64_t id, LockT mode);
// Releases one hold already taken off its transaction's owner list.
void node_gunlock_owner(LockOwner *owner);
// Lowers the mode of a hold of the current (or an enclosing) transaction;
// sends nothing.
void degrade_glock(uint64_t id, LockT mode);

// Send request / cancel / return to the acting master, or call the master
// operation directly when this node is the acting master. Mode 0 returns
// nothing.
void request_glock(uint64_t gid, LockT mode);
void cancel_glock(uint64_t gid, LockT mode);
void revert_glock(uint64_t gid, LockT mode);

// Handlers of kinds 29-31 (service thread).
void on_grant_glock(uint64_t gid, LockT mode, int flag);
void on_revoke_glock(uint64_t gid, LockT mode);
void on_cancel_revoke_glock(uint64_t gid, LockT mode);

// Honours revocations, then grants queued global waiters in queue order;
// untimed ones are collected in `wake` (post them with wakeup_waiters of
// lock_share.h once the stripe is released), timed ones are posted at once.
void wakeup_gwaiters(LockItem *item, LockWakeList &wake) REQUIRES(lock_stripe_cap);
// If thd is the item's first waiter with a request outstanding for its
// mode, cancels it at the master.
void cancel_glock_req(LockItem *item, Thd *thd) REQUIRES(lock_stripe_cap);
// Ends the queued global wait of `thd` on `item` (the deadlock checker's
// abort of a waiter in state 4 or 5): cancels its outstanding request,
// takes it out of the queue, keeps a conversion's former hold (the
// transaction ends it), clears its wait fields except wait_state, and runs
// wakeup_gwaiters. The caller sets the kill code and wakes the thread.
void abort_gwaiter(LockItem *item, Thd *thd, LockWakeList &wake) REQUIRES(lock_stripe_cap);

// Node death, first step of lock_on_node_dead: every outstanding request
// is sent again (the acting master may have changed).
void glock_resend_requests();
// Node-death step 12: the requests sent again, then the deadlock
// checker's reported waits reported again or withdrawn.
void lock_on_node_dead();

// The acting master of global locks (acting node of master group 0;
// my_node_id on a one-node system).
uint16_t glock_master_node();

// ---- Master (acting master and mirror) ----

struct GLockOwner {
  GLockOwner *prev, *next;
  uint16_t modes;     // bit m per mode held by the node
  uint16_t node_id;
};

struct GLockWaiter {
  GLockWaiter *prev, *next;
  int32_t mode;
  uint16_t node_id;
};

struct GLockItem {
  uint64_t id;
  GLockItem *bucket_prev, *bucket_next;
  GLockWaiter *wait_first, *wait_last;
  GLockOwner *owner_first, *owner_last;
  int16_t hold_num[5];   // nodes holding each mode (mode - 1)
};

extern Mutex glock_tab_spin;

// Once at start-up after init_lock_mgr, with lock_hash_size: table, free
// lists, service queues; fills storage/txn/glock_if.h and registers the
// service thread's body and the delivery of kinds 26-39.
void init_glock_mgr(int size);
// The service thread's loop. It survives every error a handler raises:
// traced, its memory context reset, the message dropped.
void glock_msg_handle_daem(Thd *thd);
// Queues a message of kinds 26-39 for the service thread (takes b).
int deliver_glock_msg(MsgBuff *b);
// The handlers of the deadlock checker's kinds 35-38 (buffers borrowed;
// 35 already merged into one buffer).
using GdlMsgFn = void (*)(MsgBuff *b);
void set_gdl_msg_fn(int kind, GdlMsgFn fn);
// The deadlock checker's withdrawal of a reported wait (the
// cancel_gdl_check slot of storage/txn/glock_if.h).
// Filled by: cluster/glock/gdl_node.cpp `init_global_dead_lock_checker`.
void set_gdl_cancel_fn(void (*fn)(int32_t thd_id));
// The installed function (the start-up check of the doors).
auto gdl_cancel_fn_now() -> void (*)(int32_t thd_id);

// Master operations, under glock_tab_spin.
void sys_glock_i(uint16_t node, uint64_t id, LockT mode) REQUIRES(glock_tab_spin);
void sys_cancel_glock_i(uint16_t node, uint64_t id, LockT mode) REQUIRES(glock_tab_spin);
void sys_gunlock_i(uint16_t node, uint64_t id, LockT mode) REQUIRES(glock_tab_spin);
// Node-death step 11, on every node; takes glock_tab_spin.
void release_node_glocks(uint16_t node) EXCLUDES(glock_tab_spin);
// Mirror copy; each takes glock_tab_spin.
void on_sync_own_glock(uint16_t node, uint64_t id, int mode) EXCLUDES(glock_tab_spin);
void on_msg_own_glock(MsgBuff *b) EXCLUDES(glock_tab_spin);
void on_msg_rel_glock(MsgBuff *b) EXCLUDES(glock_tab_spin);

// Restart copy (pipe code 1): a master restarting into a running cluster
// loads the owner records of its mirror master before the stores are
// mounted. The stream is one record per held mode, u16 node, u64 id, i32
// mode, ended by a u16 0; the restarting node answers u16 99 once it has
// applied them, and the mirror holds its table until then.
inline constexpr int RPC_LOAD_GLOCKS = 1;
struct RpcPipe;
void sync_all_glocks(uint16_t mirror) EXCLUDES(glock_tab_spin);
void _rpc_load_glocks(RpcPipe *p) EXCLUDES(glock_tab_spin);

// Read access for tests and the system views, under glock_tab_spin.
GLockItem *find_glock_item(uint64_t id) REQUIRES(glock_tab_spin);
// Calls fn for every entry of the master table, bucket by bucket, in
// chain order.
using GlockItemFn = void (*)(void *ctx, const GLockItem *it);
void glock_each_item(GlockItemFn fn, void *ctx) REQUIRES(glock_tab_spin);
// Entries in the master table.
int64_t glock_item_count() EXCLUDES(glock_tab_spin);

// Where global-lock messages go: udp_post_msg by default. Tests put a
// capture here to see what is sent to made-up nodes; it also receives the
// mirror record of each grant as a kind-33 body instead of remote call 150.
using GlockPostFn = void (*)(uint16_t node, int kind, const uint8_t *body, int body_len);
// Filled by: none: a seam; its default is udp_post_msg, and only tests
// replace it.
void set_glock_post_fn(GlockPostFn fn);
