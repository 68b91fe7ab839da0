// Transaction control toward the modify log: the fate of a transaction
// (commit 2, rollback 4, to savepoint 5, statement 6) sent as kind-65
// messages to every node in its modify stub list, and the cluster-wide
// pause and resume of all sending.
//
// modi_send_ctls counts the commits it sends (modi_sent) and marks their
// stubs 1 under the transaction's trans_op_lock before posting any, so an
// answer can never arrive before it is expected; the commit waits for
// them (storage/txn). Before a commit the transaction's redo so far is
// flushed, so that recovery knows any transaction whose items the log may
// hold. Each commit carries the number of items posted to
// that node, so that a node which lost them can say so.
#pragma once

#include <atomic>
#include <cstdint>

struct TransCtl;

// The body behind storage's send_modify_ctls (storage/txn/rtrans_if.h).
void modi_send_ctls(TransCtl *trans, int action, int value);
// Holds modi_send_lock exclusively for `node` until its resume (another
// thread may make it).
void pause_modi_send(uint16_t node);
void resume_modi_send(uint16_t node);
// The node the pause is held for; 0 when none.
extern std::atomic<uint16_t> req_pause_nid;
