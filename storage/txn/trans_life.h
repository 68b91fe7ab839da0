// Transaction lifecycle, commands, savepoints, row counts and autonomous
// transactions: what the request handler, DDL, the heap and recovery call
// to begin, commit, roll back and abort the calling thread's transaction,
// to hook work onto the end of a command or a transaction, and to push and
// pop autonomous transactions.
//
// Rollback undoes the changes and leaves the transaction active; a commit
// then ends it (commit clock recorded, locks released). abort_trans does
// both, popping autonomous transactions on the way.
//
// Records written here (common head: u16 kind at 0, u32 stamp at 4, all
// little-endian; bytes not listed are zero and ignored):
//   kind 77 row-count change (redo, also undone), XROWNUM_LEN = 40
//     16 u64 tid   28 i32 store_no   32 i32 row_num after   36 i32 change
//   kinds 101 command begin and 102 savepoint (undo): the bare 36-byte
//     undo item head (storage/undo/undo.h); at 32 the command number, or
//     for 102 the level (low 16 bits of sp_level, sign-extended)
// (kind 79, the begin record, is the redo log's own: xrec.h.)
//
// Concurrency: every routine works on the calling thread's current record
// (or the record passed); fields are changed by its bound threads only,
// except the answer counters, waiter fields, stub lists and owner_list,
// which change under the record's trans_op_lock. Callbacks run without any
// lock held.
//
// See also: trans_commit.cpp, trans_rollback.cpp, trans_cb.cpp,
// trans_cmd.cpp, trans_savepoint.cpp, trans_rownum.cpp, trans_auto.cpp,
// trans_lockref.cpp, rtrans_if.h (participants and modify-log nodes).
#pragma once

#include <cstdint>

#include "storage/trans_ctl.h"
#include "storage/txn/xvector3.h"

struct Store;

// --- Callbacks ------------------------------------------------------------
using TransCbFn = void (*)(void *data, bool ok);

// A node of one of the record's callback lists, from the record's `mem`.
struct TransCallback {
  TransCallback *next;
  TransCbFn fn;
  void *data;
  int32_t sp_level;  // on_trans_committed_sp: the savepoint level; else -1
};

// Push onto the list of the same name of the current transaction; run
// newest first. Registering does not check that a transaction is active.
void on_trans_commit(TransCbFn fn, void *data);
void on_trans_abort(TransCbFn fn, void *data);
// Run first in the commit, before anything is committed: an error rolls
// the transaction back, ends it and passes to the committer.
void on_trans_precommit(TransCbFn fn, void *data);
// Run just before the commit record is registered, after every step that
// can still fail, with no checkpoint passing them until the commit ends:
// what they log is binding once the commit record follows it, so that
// recovery can finish work of on_trans_committed that a crash cut. They
// must not fail once they logged anything.
void on_trans_committing(TransCbFn fn, void *data);
// Run once the commit record is registered, the transaction still bound:
// changes without undo that the commit must come before in the redo log
// (a crash between them never leaves them done and the commit undone).
void on_trans_committed(TransCbFn fn, void *data);
// Run, oldest first, once every participant has committed and readers see
// the transaction's rows, before its locks are released: what other nodes must learn of the
// change while the locks still hold their users off, reading it committed.
// A failure is traced; the commit stands.
void on_trans_settled(TransCbFn fn, void *data);
// on_trans_committing and on_trans_committed for a change a rollback to a
// savepoint can undo: the callback is dropped when the transaction rolls
// back to a savepoint made before it was registered (or to its start).
// Register it when the change's command has ended well (from an on_cmd_ok
// callback), so that the command's own rollback drops it too.
void on_trans_committing_sp(TransCbFn fn, void *data);
void on_trans_committed_sp(TransCbFn fn, void *data);
// Drops the _sp callbacks, and the delayed index work do_all_on_cmd_ok
// moved onto on_commit, registered at savepoint level `level` or above
// (rollback_trans_to).
void drop_callbacks_from_level(TransCtl *trans, int32_t level);
void on_cmd_ok(TransCbFn fn, void *data);
void on_cmd_err(TransCbFn fn, void *data);
void on_cmd_end(TransCbFn fn, void *data);
void on_cmd_idx_delay(TransCbFn fn, void *data);

// on_cmd_ok (true), on_cmd_end (true); moves on_cmd_idx_delay onto
// on_commit, tagged with the savepoint level; empties the four command
// lists. A callback's exception passes.
void do_all_on_cmd_ok(TransCtl *trans);
// For the current record (if any): on_cmd_err (false), on_cmd_end (false);
// empties the four command lists.
void do_all_on_cmd_err();
// Runs on_precommit newest first with true; an error passes (the list is
// emptied first).
void do_all_on_precommit(TransCtl *trans);
// Runs on_commit newest first with true; errors are traced ("TRANS_COMMIT")
// and never stop the commit. Empties on_commit and on_abort.
void do_all_on_commit(TransCtl *trans);
// Run on_committing / on_committed newest first with true; errors are
// traced ("TRANS_COMMIT") and never stop the commit.
void do_all_on_committing(TransCtl *trans);
void do_all_on_committed(TransCtl *trans);
void do_all_on_settled(TransCtl *trans);

// --- Lifecycle -------------------------------------------------------------
// Starts a transaction in the current record unless one is active; turns
// an active reading one into a writing one when read_only is false.
void begin_trans(bool read_only);
// Commits (null: the current record). An error leaves it active; the
// caller rolls it back. Returns 0.
int commit_trans(TransCtl *trans = nullptr);
// Ends a proxy transaction on a participant: 0 when handed to the redo
// writer to finish later, 1 when complete.
int commit_proxy_trans(TransCtl *trans, bool defer);
// Undoes every change and leaves the transaction active (null: current).
void rollback_trans(TransCtl *trans = nullptr);
// rollback_trans and pop_autonomous_trans repeatedly, then
// end_rolled_back.
void abort_trans(TransCtl *trans);
// Ends a transaction just rolled back (rollback_trans, nothing done
// since): commit_trans, but with the commit clock NEVER_COMMIT_CLOCK
// (sent to its proxies too) and an end record marked rolled back, so that
// neither recovery nor a participant asking later takes it for a commit.
void end_rolled_back(TransCtl *trans);
// Waits for the expected replica-sync acknowledgements: 0, or 1125 when a
// participant was lost; error 1 (level 4) when killed.
int wait_sync_finish(TransCtl *trans);
// Holds a catalog object's global lock across statements (counted).
long inc_lock_ref(uint64_t obj_id);
void dec_lock_ref(uint64_t obj_id);
// (free_trans_locks is the lock manager's: lock.h.)

// --- Commands and savepoints -------------------------------------------
inline constexpr int32_t MAX_SAVEPOINTS = 32767;
inline constexpr int MAX_SAVEPOINT_NAME = 64;

// Opens a command (begins the transaction when none is active); error 849
// for a writing command at READ ONLY.
void begin_command(bool read_only);
// Closes the current command; commits an implicit transaction of an
// auto-committing session.
void end_command();
// Rolls back the work of command cmd_no of the current transaction.
void rollback_cmd(unsigned cmd_no);
// A command snapshot kept beyond its command (a cursor's, trans_visible.h),
// with the transaction it was taken in.
struct KeptSnap {
  uint64_t tid;
  CmdSnap snap;
};
// Keeps the current record's snapshot: until it is released, the later
// commands of its transaction keep the insert record whole (own_ins.h).
KeptSnap keep_cmd_snap();
void release_kept_snap(const KeptSnap &k);

// Saves the current record's snapshot and puts it back when the scope
// ends, unless the transaction ended inside (a statement run inside
// another, a cursor's step).
class CmdSnapSave {
 public:
  CmdSnapSave();
  ~CmdSnapSave();
  CmdSnapSave(const CmdSnapSave &) = delete;
  CmdSnapSave &operator=(const CmdSnapSave &) = delete;

 private:
  TransCtl *t_;
  uint64_t saved_tid_;
  CmdSnap saved_;
};

// Reads with a kept snapshot for the scope. One kept in an earlier
// transaction leaves out every change of the current one, all of which
// came after it.
class CmdSnapUse : public CmdSnapSave {
 public:
  explicit CmdSnapUse(const KeptSnap &k);
};

// Errors 34 (too many) and 69 (name over 64 bytes, the level still rises).
void create_savepoint(const char *name);
// To the lowest savepoint of that name; warning 36 when unknown.
void rollback_trans_to(const char *name);
// To savepoint `level` (0 or below: the transaction's start).
void rollback_trans_to(int level);

inline constexpr uint16_t XK_ROW_NUM = 77;
inline constexpr uint16_t XROWNUM_LEN = 40;
inline constexpr int XRN_TID = 16, XRN_STORE = 28, XRN_ROWS = 32, XRN_CHANGE = 36;

// Undo marks (kinds 101, 102) registered through the undo log (or the redo
// log when undo spaces are off); the position is returned and kept in
// last_undo_pos.
int64_t undo_reg_savepoint(TransCtl *trans);
int64_t undo_reg_cmd_begin(TransCtl *trans);
// (redo_reg_begin_trans, kind 79, is xlog.h.)

// Replay (redo) and undo of kind 77: set / take back a store's row_num.
bool redo_set_row_num(const uint8_t *rec);
void undo_set_row_num(const uint8_t *rec);

// --- Row counts --------------------------------------------------------------
// Per transaction and store, the rows inserted and deleted; applied to the
// store only at commit. Created by the heap (trans_row_delta).
struct RowNumDelta {
  RowNumDelta *next;
  Store *store;
  XVector3<int32_t> ins_by_level;  // by savepoint level
  XVector3<int32_t> del_by_level;
  int32_t cmd_ins;                 // current command
  int32_t cmd_del;
};

// The record's delta for the store, made (from its `mem`) and pushed at
// the head of row_deltas under trans_op_lock when there is none yet.
RowNumDelta *trans_row_delta(TransCtl *trans, Store *store);
// Commit: applies every delta to its store, saves it and logs kind 77;
// empties row_deltas.
void commit_row_deltas(TransCtl *trans);
// A transaction recovery finished as committed, whose counts never
// reached the store (a participant applies them at its commit): the
// change and deleted rows summed from its undo items, applied and logged
// as a commit logs them.
void apply_settled_row_change(uint64_t tid, uint32_t store_no, int32_t change, int32_t deleted);
// Rollback: every inserted row becomes a deleted row of its store.
void rollback_row_deltas(TransCtl *trans);
// Folds the command counts into the current savepoint level.
void fold_cmd_row_deltas(TransCtl *trans);
// The transaction's own inserts less its deletes in the store, at every
// savepoint level and in the current command.
int64_t trans_own_row_change(TransCtl *trans, Store *store);
// The end of a transaction whose commit applied counts: committed (visible
// by its commit clock from now on) or not; each store's watch is told.
void end_row_num_watch(TransCtl *trans, bool committed);
// The store's row count as the current transaction counts it (its own
// changes included) when the stored count is exactly what its snapshot
// sees: a transaction at level 1 or above whose stored count no other
// transaction is changing and, at the snapshot levels, took no change
// committed at or after the snapshot clock. False otherwise.
bool get_snapshot_store_rownum(Store *store, int64_t &n);

// At start-up, before the roll-forward: the replay and undo of kind 77.
void init_trans_life();

// --- Autonomous transactions -----------------------------------------------
// Pushes a new writing READ COMMITTED transaction over the current one.
void begin_autonomous_trans();
// Commits the current autonomous transaction, releases its locks and makes
// its parent current: false, doing nothing, when there is no parent.
bool pop_autonomous_trans();
// Runs `fn(ctx)` in an autonomous transaction committed on its own. The
// thread's error record is set aside meanwhile (an error's cleared, so
// the work does not see it pending) and put back after the commit. On an
// error the transaction is rolled back and popped, then `undo(ctx)` (when
// given) clears what lies outside it, and the error goes on.
void run_autonomous_trans(void (*fn)(void *ctx), void *ctx, void (*undo)(void *ctx) = nullptr);
