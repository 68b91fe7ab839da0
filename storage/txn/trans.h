// Transaction ids and the node-wide registries of running transactions:
// id allocation from the control file's TRANS_ID, the hash table by id,
// the list of active transactions in start order, the list of those rooted
// on this node, and the one-megabyte bitmap of active ids (8,388,608 ids,
// repeating), with the routines that start and end a transaction's
// registration and the small lookups other subsystems call. The record
// itself is trans_ctl.h, its pool trans_pool.h.
//
// Ids: init_trans takes TRANS_ID and stores it + 1; when the id's bitmap
// bit is still set by a transaction 8,388,608 ids older (more than 1,048,576
// above the oldest active id), ids are skipped up to the first clear bit.
// `min_act_trans_id` is the oldest active id, or the next id to hand out
// when none is active (0 before the first transaction).
//
// Locks (outer first): a hash bucket mutex and trans_act_lock are never
// held together; a record's trans_op_lock may be taken inside either;
// stub_pool_spin and trans_pool_spin are innermost. trans_act_lock guards
// the two lists, and the bitmap, act_trans_num, min_act_trans_id and
// TRANS_ID change only under it while an id is handed out;
// trans_hash_lock[b % trans_para_num] guards bucket b. The bitmap, the
// oldest id and the count are also read without a lock (atomics, see
// there).
//
// See also: trans_mgr.cpp (registration), trans_info.cpp (lookups).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "storage/trans_ctl.h"

struct TransList {
  TransCtl *first;
  TransCtl *last;
};

// A participant entry: one other node taking part in a transaction. Taken
// from the stub pool (or g_mem when it is empty) and never freed.
struct TransStub {
  TransStub *next;
  uint16_t node;
  int16_t stub_state;      // 0 nothing sent, 1 sent, 2 answered (3, 4: rtrans_if.h)
  // Modify-log stubs: items posted to the node, so that it can tell a
  // transaction that sent nothing from one whose items it lost.
  uint32_t modi_items;
  // Participants of a root, under trans_op_lock: the node was declared
  // dead while listed (what it held of the transaction is gone, even once
  // it is back), and the other holders of the changes made there, one
  // entry per distinct set (node ids, 0 for none; {0, 0}: no other node
  // holds the change). See trans_note_change_holders.
  uint8_t died;
  uint8_t held_num;
  uint16_t held[4][2];
};

inline constexpr int trans_hash_size = 4096;
inline constexpr uint32_t ACT_TRANS_MASK_BYTES = 1048576;

// Bucket b under trans_hash_lock[b % trans_para_num] (trans_para_num is
// set at start-up, so the analysis cannot name the lock).
extern TransList trans_hash_tab[trans_hash_size];
extern Mutex trans_hash_lock[256];
extern uint32_t trans_para_num;
extern Mutex trans_act_lock;
extern Mutex trans_maint_lock;
extern Mutex stub_pool_spin;
extern TransList active_trans_list GUARDED_BY(trans_act_lock);  // act_link, oldest first
extern TransList main_trans_list GUARDED_BY(trans_act_lock);    // main_link, root on this node
// Set and cleared under trans_act_lock with release; tested without a
// lock with acquire, one bit per test.
extern std::atomic<uint8_t> act_trans_masks[ACT_TRANS_MASK_BYTES];
// Changed under trans_act_lock; read without it (the commit-clock log's
// maintenance) with acquire.
extern std::atomic<uint64_t> min_act_trans_id;
// Changed under trans_act_lock; a count for views: relaxed.
extern std::atomic<int32_t> act_trans_num;
// Flags and ids set at start-up or by an administrator while transactions
// run; values with nothing behind them: relaxed.
extern std::atomic<uint8_t> enable_trans;
extern std::atomic<uint64_t> global_clock_check_tid;

// Is the id's bit set in the active bitmap (no lock).
inline bool trans_id_active(uint64_t tid) {
  return (act_trans_masks[(tid >> 3) & 0xFFFFF].load(std::memory_order_acquire) >> (tid & 7)) & 1;
}

// Once at start-up, before any transaction (the argument is not used).
void init_trans_mgr(int);
void init_global_clock_check_tid(uint64_t tid);

// Registers a new transaction in the record: id, bitmap, lists, hash,
// clocks; unless read_only, also its own lock (X) and its begin record.
void init_trans(TransCtl *trans, bool read_only);
// Records the commit clock and ends the registration.
void inactive_trans(TransCtl *trans);
// Back to idle after inactive_trans and free_trans_locks.
void reset_trans_ctl(TransCtl *trans);
// free_trans_locks, inactive_trans when active, reset_trans_ctl.
void clean_trans(TransCtl *trans);
void enable_new_trans(bool on);

TransStub *alloc_trans_stub();
void free_trans_stub(TransStub *stub);

// Root side (trans_holders.cpp): a change of the transaction made on
// participant `node` was sent to the n copy holders of `copies` besides
// it. Nothing is kept when this node is one of them. A change no holder
// lists is that node's alone: should the node die, the commit refuses.
void trans_note_change_holders(TransCtl *trans, uint16_t node, const uint16_t *copies, int n);
// Root side at commit: a participant that died since it joined made a
// change none of the live participants that were sent it, nor this node,
// holds.
bool trans_lost_only_copy(TransCtl *trans);

// Lookups.
TransCtl *get_trans_ctl(uint64_t tid);
// The clock-check id of active tid, read under its hash bucket's mutex;
// false when tid is no longer registered.
bool get_trans_check_tid(uint64_t tid, uint64_t &check);
// 0 when tid is not active; else its root node, with tid replaced by the
// root's id when the root is another node.
int get_org_trans_info(uint64_t &tid, int &sp_level, unsigned &cmd_no, int &iso_level);
uint64_t get_min_check_tid();
uint64_t get_min_main_trans_clock();
// Oldest redo position still needed by an active transaction (the first
// record of the oldest one that has written), with its start time; -1
// when no active transaction has written.
long get_trans_min_xpos(long &start_time);
int prepare_proxy_trans(TransCtl *trans);
