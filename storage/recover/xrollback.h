// The rollback of crash recovery: after the roll-forward (xrepair.h), the
// transactions that began and never ended are settled with the other
// nodes (a transaction whose root committed it elsewhere is kept) and the
// rest are taken back, from their undo heads when undo lives in undo
// spaces, else by reading the redo log backwards and undoing the undo
// items kept there (each such transaction then gets its end record).
//
// With undo in undo spaces the list comes from the undo heads still in
// use, less those whose end record the roll-forward replayed (a crash
// between a commit and the release of its head leaves the head naming a
// committed transaction).
//
// Every transaction rolled back here is never visible to later readers
// (trans_visible.h: its commit clock NEVER_COMMIT_CLOCK, written to
// "TRANSCMT.LOG" before the rollback ends). A transaction whose undo fails
// is not counted as rolled back: the event "REPAIR_ERR" names it and, with
// exit_when_redo_err on, the start ends with status 3 before anything
// forgets it; with the setting off the start goes on, the transaction
// stays invisible, and with undo in the redo log the checkpoint position
// is not moved past its records, so the next recovery meets it again.
//
// A node joining a running cluster settles a proxy whose root is down
// only once that root is back and answers: until then its start waits.
//
// Runs in the start-up thread. The cluster's part (barriers, telling roots
// of their commits, asking roots) goes through RepairClusterIf; until the
// cluster fills it the node recovers as a single node.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/recover/xrepair.h"

// Filled by: cluster/rtrans/rtrans_root.cpp `init_trans_proxy`, which sets
// only `tell_commits`; with the barrier unset the node recovers as a single
// node.
struct RepairClusterIf {
  int (*start_stage)();                                   // cluster start stage
  void (*barrier)();                                      // meet every node
  bool (*node_alive)(uint16_t node);
  void (*set_mtrans_commit)(uint16_t node, uint64_t root_tid);  // rfc_set_mtrans_commit
  int (*chk_mtrans_commit)(uint16_t node, uint64_t root_tid);   // rfc_chk_mtrans_commit: 1 committed
  // Tells every other live node that these root transactions of this node
  // committed (code 15), so that a participant holding one in doubt
  // commits it; returns once each was told or died.
  void (*tell_commits)(const std::vector<uint64_t> &root_tids);
};
// Set by the cluster at start-up, before recovery.
void set_repair_cluster_if(const RepairClusterIf &cif);
// The cluster start stage; 0 on a single node.
int repair_start_stage();

// Settles and rolls back the transactions left uncommitted; the tables of
// recovery are freed at its end.
void xlog_rollback();
// Rolls back the listed transactions from their undo heads; the ids of
// those whose undo failed are appended to `failed`.
void undo_log_rollback(const std::vector<Trans> &list, std::vector<uint64_t> &failed);
// Appends (root node, root id, id) of every undo head in use with an id.
void load_uncommited_trans(std::vector<Trans> &out);
