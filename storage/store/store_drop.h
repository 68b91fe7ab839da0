// Dropping stores, delayed drops, freeing dropped stores at checkpoints,
// the start-up check for copies no longer used, and the door to the
// cluster these and the media-error handling (media_err.h) speak through.
//
// A store is not freed at once. Dropping moves its record to the dropped
// list (record 1) stamped with the current checkpoint number (kept in
// `row_num`, named drop_chk_no here); a checkpoint later frees the
// dropped records older than every checkpoint it keeps, pushing them on
// the free list (record 2) with their chunk, so that the chunk is reused
// only by a later create_store, once no replay from a kept checkpoint can
// touch the old store's blocks. A copy others may still read is delayed
// first: appended to the delayed list (record 0) in mirror state with
// STO_F_DELAY, and its number put into the slot of the minute it is due
// (delay_drop_slots, 120 one-minute slots). A record with the media-error
// bit keeps that bit through drop and free and loses its chunk when freed.
//
// Lists: record h's next_no is the first entry, head_tail_no the last (0
// when empty); entries chain through next_no. An append finds the real
// last entry by following next_no from the recorded one, so a tail
// pointer left stale by a crash between two records cannot cut an entry
// off.
//
// Redo: every list change that moves a record is one record of kind 15
// (three store records), so a crash never leaves a record in no list or
// in two: a drop (list head, old last entry, store), a delayed drop
// (record 0, old last delayed entry, store), carrying out a delayed drop
// (record 0 after the unlink, old last dropped entry, store; then a kind
// 13 of record 1 for its tail when the list was not empty), freeing
// (record 1 after the unlink, record 2, store).
//
// Concurrency: every list change, the list counters and the slot table
// run under the system space's mutex. The checkpoint's call only tries
// that mutex: a thread holding it may itself run a checkpoint when the
// redo log is short of room, and freeing can always wait for the next
// checkpoint. A record's flags and counters change under its latch too
// (store.h). Overflow blocks are freed outside the mutex.
#pragma once

#include <cstdint>

#include "storage/store/store.h"

// The checkpoint number a dropped record was dropped under.
inline int32_t &drop_chk_no(Store *s) { return s->row_num; }

// Temporary numbers go to drop_tmp_store (tmp_store.h).
void drop_store(uint32_t store_no);
void drop_stores(uint32_t store_no);
// Batched-call code 4: the store number (u32) at 16; reply length 16.
int on_rbc_drop_store(int node, const uint8_t *arg, uint8_t *reply);
void delay_drop_store(uint32_t store_no);
void drop_delay_stores(bool all);
void free_droped_stores(uint32_t chk_no, bool now);
// Task type 18: frees the overflow chains of the vector and the vector.
void free_store_ov(void *vec);
void drop_noused_stores();
// Batched-call code 7, on the master of the global store's group:
// argument u32 gsto_no at 16, u32 store_no at 20 -> reply u32 store_no at
// 16, u8 used at 20; length 24.
int on_chk_store_used(int node, const uint8_t *arg, uint8_t *reply);
// The answer's callback on the asking node: drops the store at 16 when
// the byte at 20 is 0.
void on_chk_store_used_ret(int node, const uint8_t *reply);
// Registers the task body of type 18 (the checkpoint's call to
// free_droped_stores is registered by the start-up: the checkpoint sits
// above the stores, chkpt/chkpt.h).
void init_store_drop();

// The checkpoint's services the stores use, a door filled in by
// init_checkpoint (the checkpoint sits above the stores): the newest
// checkpoint sample number, which a drop is stamped with, and a forced
// checkpoint (the media-error handling). Until set the number is 0 and
// no checkpoint is run.
// Filled by: storage/chkpt/chkpt.cpp `init_checkpoint` (every slot).
struct StoreChkptIf {
  int32_t (*sample_no)();
  void (*force)(bool all);
};
void set_store_chkpt_if(const StoreChkptIf &cif);
// The installed table (the start-up check of the doors).
StoreChkptIf store_chkpt_if_now();
int32_t sto_chkpt_no();
void sto_force_chkpt(bool all);

// Argument record of the calls above: 8 bytes reply-handler number, 8
// bytes context id, then the call's fields. The number of the handler
// that takes code 7's answers (on_chk_store_used_ret), registered by the
// cluster's batched calls.
inline constexpr int CHK_USED_ARG = 24;
inline constexpr int CHK_USED_REPLY = 24;
inline constexpr uint64_t CHK_USED_REPLY_NO = 1;

// --- Cluster door ---------------------------------------------------------
// Filled by the cluster when it starts; until then every entry answers as
// a single node: one node, one master group mastered by this node, no
// calls (the check for unused copies does nothing), no messages.
// Filled by: cluster/call/rbc_serve.cpp `init_rbc_system` (rbc_begin,
// rbc_add_call, rbc_call_end: a batch that ignores errors), rnt_notice.cpp
// of catalog/listen `init_rnt_notices` (rnt_invalid_copy),
// cluster/gstore/gcall.cpp `install_store_clu_doors` (master_grp_num,
// group_master, check_store_used); not the others.
struct StoreCluIf {
  int (*node_count)();                  // nodes in the cluster
  int (*master_grp_num)();              // master groups
  int (*group_master)(int grp);         // acting master of group grp (0-based)
  int (*check_store_used)(uint32_t gsto_no, int node, uint32_t store_no);
  void *(*rbc_begin)();                 // a batched-call control for all nodes
  void (*rbc_add_call)(void *ctl, int node, int code, const uint8_t *arg, int len);
  void (*rbc_call_end)(void *ctl);      // posts, waits for every answer, frees
  int (*msg_room)();                    // the longest message, bytes
  void (*post_msg)(int node, const uint8_t *msg, int len);   // copies the message
  void (*rnt_invalid_copy)(uint32_t gsto_no, int node, uint32_t store_no);
};
void set_store_clu_if(const StoreCluIf &cif);
// The installed table (the start-up check of the doors).
StoreCluIf store_clu_if_now();

int clu_node_count();
int clu_master_grp_num();
// The acting master of a global store's group: group (gsto_no - 1) mod
// the master group count.
int clu_gsto_grp(uint32_t gsto_no);
int clu_group_master(int grp);
void clu_post_msg(int node, const uint8_t *msg, int len);
int clu_msg_room();
void clu_invalid_copy(uint32_t gsto_no, int node, uint32_t store_no);
