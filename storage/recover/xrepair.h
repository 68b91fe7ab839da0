// Crash recovery: replaying the redo log from the last checkpoint
// (xlog_rollforward) with the tables of transactions it meets, the
// registration of the storage base's replay routines with the dispatcher
// that replays one record by its kind (init_redo_replay; do_redo_item in
// log/xdispatch.h), and the table of root transactions known to have
// committed that other nodes ask about.
//
// Every kind owned by a part that registers no replay routine fails the
// replay loudly (the start-up ends with status 3), so a record that would
// need a replay never passes silently; the parts that own kinds register
// their routines with set_redo_handler at start-up.
//
// The roll-forward runs in the start-up thread before the server takes
// requests, and only it uses uncommit_tab and commited_ltab; commited_mtab
// is also read and written by calls from other nodes, under cmt_tab_lock
// (xrepair_tab.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "storage/log/xdispatch.h"

// Registers the replay routines of the storage base's kinds (chunk
// bitmaps, store records, block images and encryptors, overflow pieces,
// heap rows and blocks, B-tree pieces) and of the log's begin and end
// records (79, 80) with the dispatcher: start-up, before any roll-forward
// (xreplay.cpp).
void init_redo_replay();

// Replays from the written position; stop_time (server-local microseconds,
// 0 none) and stop_tid (0 none) bound a point-in-time restore.
void xlog_rollforward(int64_t stop_time, uint64_t stop_tid);

// One transaction known to recovery.
struct Trans {
  uint16_t root_node;
  uint64_t root_tid;
  uint64_t tid;
};

// The roll-forward's results: written on the boot thread during the
// replay, read afterwards.
extern uint64_t max_repair_tid;
extern int64_t commited_num;
// Marks set by the replay (and by start-up) and read later by other
// threads; flags with nothing published behind them: relaxed. The
// dispatcher's marks (use_undo_repair, use_redo_repair) are in
// log/xdispatch.h.
extern std::atomic<uint8_t> g_b_repair;     // this start repaired the database

// commited_mtab takes ids from open_mtrans_tab (the roll-forward's start)
// to clean_repair; set_mtrans_commit outside that is ignored.
void open_mtrans_tab();
void set_mtrans_commit(uint64_t root_tid);
int chk_mtrans_commit(uint64_t root_tid);
// What this node, as the root, durably knows of its transaction root_tid,
// for a participant that restarted with its proxy unfinished: committed
// when recovery met its end (commited_mtab) or the commit-clock log holds
// a commit clock for it; undecided while it is still active here (its
// commit may yet succeed or fail); otherwise rolled back (recorded without
// a clock, or unknown and not active).
enum RootOutcome : int { ROOT_ROLLED_BACK = 0, ROOT_COMMITTED = 1, ROOT_UNDECIDED = 2 };
RootOutcome root_trans_outcome(uint64_t root_tid);
// Gives each of this node's root transactions whose end recovery met
// (commited_mtab) a commit-clock entry when the crash lost it, so that
// root_trans_outcome answers "committed" after the tables are gone. The
// clock given, 1, lies below every later snapshot, as the lost clock did.
// Returns how many entries were made.
int rebuild_own_commit_clocks();
// This node's root transactions known committed (commited_mtab).
std::vector<uint64_t> repair_own_commits();
void remove_act_trans(uint64_t tid);
void clean_repair();
// Was an end record of tid replayed (whether or not its begin was).
bool repair_trans_ended(uint64_t tid);
// Was that end record one of a transaction that ended rolled back.
bool repair_trans_rolled_back(uint64_t tid);
// The tables' sizes and entries (views and tests).
int repair_uncommit_num();
// The transactions still uncommitted, taken at once (the rollback's list).
std::vector<Trans> repair_uncommit_list();
int repair_commited_num();
bool repair_uncommit_at(int i, Trans *out);
bool repair_commited_at(int i, Trans *out);

// Replay of the log's own kinds (79 begin, 80 end).
bool redo_begin_trans(const uint8_t *rec);
bool redo_end_trans(const uint8_t *rec);
