// Remote transactions: proxies of other nodes' transactions on this node,
// the control message (kind 24) between a transaction's root node and its
// participants, the processing lines that apply those messages in order,
// and the root's side (participants' answers, liveness questions, node
// death, the global deadlock check's questions).
//
// Control message (56 bytes, little-endian, offsets from the wire header):
//    0 24  wire header: kind 24, source node, length 56
//   24 i32 action (RtransAct, 7..12 below)
//   28 i32 argument
//   32 i32 thread number (actions 9 and 10)
//   36 u16 the waiting thread's wait number (actions 9 and 10), else 0
//   40 u64 transaction id on the root node
//   48 u64 commit clock (action 2)
// Posted on gate (id mod gates). Unknown actions are dropped.
//
// Answers (action 11): argument 1 done; argument 0 refused (a prepare that
// failed or a commit that raised on the participant), which the root
// counts as an answer and marks STUB_REFUSED, so that it never waits for a
// participant that failed and never commits over a refused prepare.
//
// Proxies: a TransCtl found by (root node, root id) in proxy_tab (8192
// buckets, the bucket's stripe mutex one of cata_parti_num). A proxy is
// made by the first request of its transaction here (touch_proxy_trans) and
// leaves the table by commit or abort. One whose prepare was answered is
// in doubt until its root decides: neither its root's death nor an "abort"
// from a root that no longer knows it (a restarted root) rolls it back;
// only the commit, a rollback from the root, the root's recovery or an
// administrator's kill (abort_proxy_trans) ends it.
//
// Binding from the wire: a header naming this node as the root binds to
// the local transaction only when the sender is this node or one of its
// participants; otherwise 3/245 and a "TRANS" trace. A header naming
// another root binds only that root's proxy.
//
// Lines: rtran_thd_num lines (at most 32), one thread of kind 0x14 each;
// every message of one transaction goes to line (id mod lines), so a line
// applies them in arrival order. Rollbacks (actions 4-6) run as tasks of
// type 23; the line defers the transaction's later messages to the task,
// which applies them after the rollback, in order.
//
// Locks (outer first): a proxy stripe mutex, then a record's
// trans_op_lock; trans_act_lock, then trans_op_lock; a line's mutex and
// its deferral mutex stand alone (nothing is taken under them).
//
// See also: rtrans_proxy.cpp (table, binding, participant actions),
// rtrans_line.cpp (lines, rollback task, sending), rtrans_root.cpp (root
// side, remote calls 7, 9, 10, the doors), rtrans_dead.cpp (node death,
// deadlock questions).
#pragma once

#include <cstdint>
#include <vector>

struct MemCtx;
struct MsgBuff;
struct OwnInserts;
struct TransCtl;

// The control message.
inline constexpr uint32_t RT_MSG_LEN = 56;
inline constexpr int RT_ACTION_OFF = 24, RT_ARG_OFF = 28, RT_THD_OFF = 32, RT_SEQ_OFF = 36, RT_TID_OFF = 40,
                     RT_CLOCK_OFF = 48;

// Actions beyond the root's (storage/txn/rtrans_if.h has 1 to 6).
enum RtransAct2 : int {
  RT_ALIVE = 7,        // participant to root: is the transaction alive?
  RT_ABORT = 8,        // root to participant: the transaction is gone
  RT_MTRANS_RES = 9,   // to the root: report its locks for a waiting thread
  RT_XTRANS_RES = 10,  // to a participant: report the proxy's locks
  RT_DONE = 11,        // answer to 1..6
  RT_MODI_DONE = 12,   // answer of a modify-log server
};

// Start-up: the proxy table, `lines` processing lines (at most 32) and
// their threads, kind 24, task 23, remote calls 7-12, 15 and 16, and the doors
// of the transaction lifecycle, the pipes, the redo writer and the
// deadlock checker. Again is harmless (the table stays).
void init_trans_proxy(int table_size, int lines);

// Kind 24 from the dispatcher: queued on its line; takes the buffer.
int deliver_rtrans_msg(MsgBuff *b);
// The redo writer: a pending proxy commit is durable.
void on_rtrans_commited(TransCtl *proxy);

// Builds and posts one control message.
void send_rtrans_ctl(uint16_t node, uint64_t tid, int action, int arg, int32_t thd = 0, uint16_t seq = 0,
                     uint64_t clock = 0);
// The root's sending to its participants: the lifecycle's door behind
// send_rtrans_ctls (storage/txn/rtrans_if.h).
void rtrans_send_ctls(TransCtl *trans, int action, int arg);

// What a reader that may outlive the bound command (a stage of a cursor)
// needs of the bound record, read while the record is still that
// transaction's: its local id (0: the transaction ended meanwhile) and its
// clock-check id. The record itself is reset once the transaction ends.
struct BoundTrans {
  uint64_t tid;
  uint64_t check_tid;
};

// For a reader that reads on after the current command: the inserts the
// transaction (root, tid) made on this node so far (mark_own_inserts), in
// `mem`, each later one answering `later_cmd`. Binds nothing; a
// transaction not here has inserted nothing here.
OwnInserts *mark_trans_inserts(uint16_t root, uint64_t tid, MemCtx *mem, int32_t later_cmd);

// Binds the calling thread for a request from `from` (see above). Returns
// 1 when bound. touch_ makes a missing proxy; try_ returns 0 instead.
// `bound`, when given, is filled for a binding.
int touch_proxy_trans(uint16_t from, uint16_t root, uint64_t tid, uint64_t parent_tid, int sp_level,
                      int32_t cmd_no, int iso_level, bool begin_read_only, bool cmd_read_only,
                      uint64_t cmd_clock, BoundTrans *bound = nullptr);
int try_touch_proxy_trans(uint16_t from, uint16_t root, uint64_t tid, int sp_level, int32_t cmd_no,
                          int iso_level, bool begin_read_only, bool cmd_read_only, uint64_t cmd_clock);

// Participant actions (root node, root id, the action's argument). Each
// answers the root as the header says except abort.
void prepare_proxy_trans(uint16_t root, uint64_t tid);
void commit_proxy_trans(uint16_t root, uint64_t tid, bool defer, uint64_t clock);
void proxy_create_savepoint(uint16_t root, uint64_t tid, int level);
void rollback_proxy_trans(uint16_t root, uint64_t tid);
void rollback_proxy_trans_to(uint16_t root, uint64_t tid, int level);
void rollback_proxy_trans_cmd(uint16_t root, uint64_t tid, int cmd_no);
// Rolls the proxy back and ends it (in doubt or not): the kill paths.
// The other threads working for it are interrupted first, as a kill
// does, and waited for (at most 10 s, traced). False when there was none.
bool abort_proxy_trans(uint16_t root, uint64_t tid);
// Action 8 and the root's death: aborts unless the proxy is in doubt
// (then traced and kept). 1 aborted, 0 none, -1 kept in doubt.
int abort_proxy_unless_prepared(uint16_t root, uint64_t tid);
// A proxy kept in doubt at its root's death is noted; once the root is
// back, its answer (codes 15 and 16) settles it: committed, or rolled back
// and ended. True when an in-doubt proxy was settled.
void note_root_lost(uint16_t root, uint64_t tid);
bool root_was_lost(uint16_t root, uint64_t tid);
bool settle_in_doubt_proxy(uint16_t root, uint64_t tid, bool committed);

// Root side.
void check_rtrans_alive(uint16_t node, uint64_t tid);
void on_proxy_resp(uint16_t node, uint64_t tid, int arg);
// Argument 0: the items are written; otherwise the node could not keep
// them (STUB_REFUSED), and the commit fails.
void on_modi_srv_resp(uint16_t node, uint64_t tid, int arg);
void on_dsync_resp(uint16_t node, uint64_t tid);
void add_modi_srv_stub(uint16_t node);
// Interrupts the threads working for the proxy of (root, tid), if any.
void kill_xtrans_thds(uint16_t root, uint64_t tid);

// Node death and the deadlock check.
void mark_dead_proxy(uint16_t node);
// The 10-second system job (rtrans_corpse.cpp): once the oldest active
// transaction stayed the same for a whole interval, those over 0x500000
// ids or 30 s old are looked at: over 0x8000000 ids old killed where
// rooted; a root's waits on lost participants released (a replica-sync
// wait with 1125); a proxy's root asked (alive) or the proxy aborted.
void clear_corpse_trans(void *arg);
void trans_on_node_dead(uint16_t node);
void report_mtrans_res(uint16_t wait_node, int32_t thd, uint16_t seq, uint16_t sender, uint64_t tid);
void report_xtrans_res(uint16_t wait_node, int32_t thd, uint16_t seq, uint16_t sender, uint64_t tid);

// Remote calls on transactions (single-node calls; 3/1125 when the node
// is 0 or not alive). Code 7 records `peer` as a participant of the root
// transaction on `root`; 9 interrupts the threads of a proxy there; 10
// aborts it. 9 and 10 swallow errors up to level 3.
void rfc_create_rtrans_stub(uint16_t root, uint64_t tid, uint16_t peer);
void rfc_kill_proxy_thds(uint16_t node, uint64_t tid);
void rfc_kill_proxy_trans(uint16_t node, uint64_t tid);

// Remote calls on another node's root transactions and sessions. 8 kills
// the root transaction `tid` there; 11 kills the session of that serial,
// 12 only its transaction (both raise 245 on a node whose session layer
// has not filled set_sess_kill_fns); they raise 3/1125 for a node that is
// 0, not alive or dies. After a crash: 15 tells the root `node` that its
// transaction `tid` committed here (errors up to level 3 swallowed); 16
// asks it whether `tid` committed there: 1 yes, 0 no, -1 no answer (the
// node is not alive). A failed question is asked again while the node is
// alive: no answer is never taken for "not committed".
void rfc_kill_root_trans(uint16_t node, uint64_t tid);
void rfc_kill_session(uint16_t node, uint32_t serial);
void rfc_kill_session_trans(uint16_t node, uint32_t serial);
void rfc_set_mtrans_commit(uint16_t node, uint64_t tid);
// A restarted root's recovery: code 15 of each id to every other live node,
// each sent until answered or the node dies.
void rtrans_tell_commits(const std::vector<uint64_t> &root_tids);
int rfc_chk_mtrans_commit(uint16_t node, uint64_t tid);
// The same, asked for at most max_ms while the root has not decided: -2
// then (-1 once the node is not alive, 0 rolled back, 1 committed).
int rfc_chk_mtrans_commit_for(uint16_t node, uint64_t tid, int max_ms);
// Registers the receivers of 8, 11, 12, 15 and 16 (init_trans_proxy).
void init_rtrans_rfc();

// The session layer's kills, run by the receivers of 11 and 12.
using SessKillFn = void (*)(uint32_t serial);
// Filled by: server/kill_doors.cpp `fill_kill_doors`.
void set_sess_kill_fns(SessKillFn kill_session, SessKillFn kill_session_trans);
SessKillFn sess_kill_fn_now();

// The kill of a root transaction on its participants (the killer's
// door): stops the threads working for it on every live participant, then
// meets those nodes at the sync barrier; asks every participant to abort
// its proxy.
void kill_proxy_workers(TransCtl *trans, uint64_t tid);
void kill_proxy_transs(TransCtl *trans, uint64_t tid);

// The proxy of (root, tid), or null (diagnostics and tests; the record may
// end at once after the stripe is released).
TransCtl *find_proxy_trans(uint16_t root, uint64_t tid);
// Proxies in the table.
int proxy_trans_num();
