// Doors of the transaction lifecycle to subsystems built later: the
// cluster (control messages to participant nodes and modify-log nodes,
// node liveness, the replica-sync barrier) and the session (commit flags,
// temporary tables). Each owner fills its door with its set_ call when it
// starts; until then the node answers as a single node: no other node is
// alive, so no message is sent, nothing is counted and nothing is waited
// for; a thread serves no session (no strict or auto commit, no temporary
// tables).
//
// Participant answers: the cluster's answer handler marks a stub answered
// (stub_state 2) or refused (STUB_REFUSED: a prepare that failed or a
// commit that raised on the participant), adds 1 to the record's answered
// counter under trans_op_lock and posts the waiter. A refusal is an answer
// too, so the root never waits for a participant that failed; a refused
// prepare makes the root's commit fail (error 1125) and the caller rolls
// back. A stub the node-death pass counts while this node is cut off from
// all the others is STUB_LOST: the participant may live on the other side,
// where its root's death rolls back what it had not prepared, so a prepare
// counted so fails the commit as a refusal does.
//
// Concurrency: each function of a door is swapped on its own (door_fn.h).
#pragma once

#include <cstdint>

struct Thd;
struct TransCtl;

// Actions of the remote-transaction control message.
enum RtransAct : int {
  RT_PREPARE = 1,
  RT_COMMIT = 2,
  RT_SAVEPOINT = 3,
  RT_ROLLBACK = 4,
  RT_ROLLBACK_TO = 5,
  RT_ROLLBACK_CMD = 6,
};

inline constexpr int16_t STUB_ANSWERED = 2;
inline constexpr int16_t STUB_REFUSED = 3;
inline constexpr int16_t STUB_LOST = 4;

// Filled by: cluster/rtrans/rtrans_root.cpp `init_trans_proxy`
//  (send_rtrans_ctls, node_alive, sync_barrier); tools/modi/modi_start.cpp
//  `init_modi_sender_doors` (send_modify_ctls, after the former).
struct RtransIf {
  // Sets rt_sent/rt_done to 0 and sends the action to every live
  // participant, counting each in rt_sent.
  void (*send_rtrans_ctls)(TransCtl *trans, int action, int arg);
  // Same for the modify-log nodes of modi_stubs (modi_sent, modi_done).
  void (*send_modify_ctls)(TransCtl *trans, int action, int value);
  // Is the node alive (cluster node state 2).
  bool (*node_alive)(uint16_t node);
  // Returns when the listed live nodes finished the sync work in flight.
  void (*sync_barrier)(const uint16_t *nodes, int n);
};
void set_rtrans_if(const RtransIf &rif);
// The installed table (the start-up check of the doors).
RtransIf rtrans_if_now();

void send_rtrans_ctls(TransCtl *trans, int action, int arg);
void send_modify_ctls(TransCtl *trans, int action, int value);
bool trans_node_alive(uint16_t node);
void rmc_sync_barrier(const uint16_t *nodes, int n);

// Filled by: net/net_init.cpp `init_net_front` (has_session, strict_commit,
//  auto_commit). Not filled, so at their defaults: truncate_commit_tmps
//  (the temporary tables empty themselves at the end of the transaction,
//  catalog/table/tab_temp.cpp `temp_rows_end_with_trans`) and
//  clear_compile_ctx (the procedural language's trigger compiles).
struct TransSessIf {
  // Does the thread serve a session.
  bool (*has_session)(Thd *thd);
  // The session's STRICTLY_COMMIT and AUTO_COMMIT flags.
  bool (*strict_commit)(Thd *thd);
  bool (*auto_commit)(Thd *thd);
  // truncate_table (table, true) for every temporary table of the session
  // whose rows are deleted at commit.
  void (*truncate_commit_tmps)(Thd *thd);
  // Clears the thread's compile context at the end of a command.
  void (*clear_compile_ctx)(Thd *thd);
};
void set_trans_sess_if(const TransSessIf &sif);
// The installed table (the start-up check of the doors).
TransSessIf trans_sess_if_now();

bool sess_has_session(Thd *thd);
bool sess_strict_commit(Thd *thd);
bool sess_auto_commit(Thd *thd);
void sess_truncate_commit_tmps(Thd *thd);
void sess_clear_compile_ctx(Thd *thd);
