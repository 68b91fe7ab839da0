// Transaction control record `TransCtl`: one per unit of work (a thread's
// own transaction, an autonomous or a proxy transaction). Records are
// pooled (trans_pool.h) and never freed; a record is idle (`tid` 0) between
// transactions and is started again for the next one (trans.h: init_trans,
// inactive_trans, reset_trans_ctl). Every server thread takes one when it
// starts, through storage's thread hooks (sto_thd_hooks.h).
//
// Concurrency (see trans.h for the registries):
//   - trans_op_lock[pool_no & 0xFF] (trans_op_mutex) guards `owner_list`,
//     `participants`, `own_ins`, `cmd_blks` and `thd_list` (with the threads'
//     StoThd::tr_next / tr_prev links), and `modi_stubs`, `row_deltas`, the answer counters
//     and waiter fields while other threads extend them;
//   - trans_act_lock guards `act_link` and `main_link` while the record is
//     active; trans_pool_spin guards `act_link` while it is in the pool;
//   - the bucket mutex of trans_hash_tab guards `hash_link`;
//   - x_buff_lock of the redo log guards `commit_link` while queued;
//   - `first_xpos` and `begin_clock` are written by the record's thread
//     while other threads read them (atomics, see there);
//   - every other field is written only by the thread whose current
//     transaction it is, or by a killer holding trans_maint_lock; what
//     other threads read of them through the registries (tid, start_time,
//     no_write, check_tid) is set before or under the trans_act_lock that
//     registers the record, and changed again only after inactive_trans
//     took it out.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mem_ctx.h"
#include "base/mutex.h"

struct Thd;
struct TransCtl;
struct LockOwner;
struct TransStub;
struct TransCallback;
struct RowNumDelta;
struct UndoLog;
struct OwnInserts;
struct UndoBlks;

// Previous/next links of a record in one list.
struct TransLink {
  TransCtl *prev;
  TransCtl *next;
};

// Head of a transaction's lock-owner list (LockOwner::trans_link).
struct OwnerList {
  LockOwner *first;
  LockOwner *last;
};

// A record's operation lock is one of 256 by its pool number (trans_pool.cpp).
extern Mutex trans_op_lock[256];

// What a command's scans see of their own transaction's work (the rule is
// txn/trans_visible.h's): the changes of the commands before `cmd`.
struct CmdSnap {
  int32_t cmd;        // 0: no snapshot, every own change is seen
  uint8_t all_own;    // taken in an earlier transaction: every own change came after it
  uint64_t undo_num;  // TransCtl::undo_num then: nothing written since while equal
  uint64_t rec_mark;  // highest record id issued on this node then
  // While blk_gen equals TransCtl::blk_gen (the command's own snapshot,
  // 0 never), an undo position tells old from new without reading the
  // item: `undo_at` is the log's fill point then (an undo address, -1
  // before its first block; with undo in the redo log the last undo
  // position), and the blocks the log took since are in `cmd_blks`.
  uint32_t blk_gen;
  int64_t undo_at;
};

// The commit clock of a transaction that never committed: one that
// recovery rolled back, and one that ended after its rollback (abort_trans:
// its end record says so, and no snapshot sees what it wrote).
inline constexpr uint64_t NEVER_COMMIT_CLOCK = ~0ull;

struct TransCtl {
  uint32_t pool_no;        // 1, 2, 3 ... in creation order; never 0
  UndoLog *undo_log;       // kept across reuse; null when none
  // Everything below is zeroed when the record is taken from the pool.
  int32_t iso_level;       // 0 READ ONLY ... 4 SERIALIZABLE; 1 when taken
  LinkMem mem;             // child of tran_mem[pool_no & 3]; reset at the end
  TransLink act_link;      // active_trans_list; free_trans_list while pooled
  TransLink commit_link;   // a queue of the redo writer or the remote service
  TransLink hash_link;     // its bucket of trans_hash_tab
  TransLink main_link;     // main_trans_list (root on this node only)
  Thd *thd_list GUARDED_BY(trans_op_lock[pool_no & 0xFF]);  // threads bound to it (StoThd::tr_next / tr_prev)
  // Redo position of its first record; 0 none yet. Read by the checkpoint
  // (get_trans_min_xpos): relaxed, a position with nothing behind it.
  std::atomic<uint64_t> first_xpos;
  int64_t last_undo_pos;   // newest undo item, -1 none
  // last_undo_pos when the current command began: its rollback stops
  // there (a statement run inside another, exec_sql, shares its command).
  int64_t cmd_undo_pos;
  // Undo items registered (reg_undo_item, under trans_op_lock); read by
  // the transaction's readers only to see whether it moved: relaxed.
  std::atomic<uint64_t> undo_num;
  uint64_t start_min_tid;  // oldest active id when it started
  uint64_t start_tid;
  uint64_t tid;            // local id; 0 while idle
  uint64_t root_tid;       // id on the root node
  uint16_t root_node;      // node where it began; this node when taken
  // 0 running, 2 preparing to commit; read by visibility checks of other
  // threads: release/acquire.
  std::atomic<int16_t> state;
  int32_t cmd_no;
  // The number of the last command begun: begin_command gives every
  // command a number above it, so a later command's snapshot always
  // covers an earlier one's changes.
  int32_t cmd_begun;
  // The snapshot the thread's scans read with now (begin_command, end_command,
  // a cursor's step); snap_holds counts this transaction's cursors that
  // keep an older one, for which own_ins must stay whole.
  CmdSnap snap;
  int32_t snap_holds;
  // Heap rows inserted, by command (txn/own_ins.h), in `mem`.
  OwnInserts *own_ins GUARDED_BY(trans_op_lock[pool_no & 0xFF]);
  // The undo blocks the log took since the latest command began
  // (undo/undo.h), in `mem`; blk_gen names that command's snapshot and
  // moves on with every command and every reset of the log.
  UndoBlks *cmd_blks GUARDED_BY(trans_op_lock[pool_no & 0xFF]);
  uint32_t blk_gen;
  uint64_t check_tid;      // global_clock_check_tid at its start
  // Snapshot clock (root only), set once the record is registered; read by
  // get_min_main_trans_clock: release/acquire.
  std::atomic<uint64_t> begin_clock;
  uint64_t commit_clock;   // 0 until the root commits; NEVER_COMMIT_CLOCK ending rolled back
  uint64_t cmd_clock;      // snapshot of the current command
  int64_t start_time;      // seconds
  int64_t last_cmd_time;   // seconds
  uint8_t no_write;        // only read so far: no own lock, no begin record
  uint8_t cmd_read_only;
  // The command's own read-only flag, as its caller gave it: at isolation
  // levels 3 and 4 `cmd_read_only` is 0 for every command, but a query
  // still changes nothing, and its stages may read without the record.
  uint8_t stmt_read_only;
  uint8_t read_only_level;
  uint8_t implicit;        // started by begin_trans, not by BEGIN
  uint8_t active;          // from init_trans to inactive_trans
  uint8_t cmd_open;
  // Set by a killer (txn/trans_kill.h) while the record's own threads
  // run, cleared by the session's request thread; the flag stands alone
  // (the killer's binding to the record, under trans_op_lock, orders the
  // rest).
  std::atomic<uint8_t> killed;
  uint8_t part_dead;       // a participant node died
  int16_t wait_err;        // 1 killed, 1125 participant lost
  int32_t modify_count;    // rows changed, against max_trans_modify
  int32_t sp_level;        // savepoints created
  char **sp_names;         // savepoint names by level, in `mem`
  int32_t sp_cap;          // entries of sp_names
  OwnerList owner_list GUARDED_BY(trans_op_lock[pool_no & 0xFF]);  // locks held (LockOwner::trans_link)
  RowNumDelta *row_deltas;
  // Deltas applied to their stores by a commit under way, until the
  // transaction has ended (row_num_watch.h).
  RowNumDelta *applied_deltas;
  TransCallback *on_commit, *on_abort, *on_cmd_ok, *on_cmd_err, *on_cmd_end, *on_cmd_idx_delay;
  TransCallback *on_precommit;  // checks that can still refuse the commit
  TransCallback *on_committing;  // intents logged just before the commit record
  TransCallback *on_committed;  // changes whose redo must follow the commit record
  TransCallback *on_settled;  // told to other nodes once committed everywhere
  TransStub *participants GUARDED_BY(trans_op_lock[pool_no & 0xFF]);  // other nodes taking part
  TransStub *modi_stubs;   // modify-log nodes told about it
  TransCtl *parent;        // enclosing transaction of an autonomous one
  // Autonomous transaction started from this one: set and cleared by the
  // record's thread, read by killers and session closers (acquire).
  std::atomic<TransCtl *> child;
  int32_t rt_sent, sync_want, modi_sent, rt_done, sync_done, modi_done;
  Thd *sync_waiter, *rt_waiter, *modi_waiter;
  uint8_t skip_idx_delay;
  int32_t idx_delay_done;
  uint8_t undo_failed;     // a rollback's undo raised: the commit retries it
};

inline Mutex &trans_op_mutex(const TransCtl *t) RETURN_CAPABILITY(trans_op_lock[t->pool_no & 0xFF]) {
  return trans_op_lock[t->pool_no & 0xFF];
}
