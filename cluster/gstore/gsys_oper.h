// Registered system operations: what the acting master of a group tells
// its partner master while it changes chains, copies or splits tablets,
// kept on the partner in `sys_op_que` until the master unregisters it.
//
// The partner writes the entries an append, a drop, a truncation or a
// full-text split carries into its own control area at registration, and
// a split's two entries at unregistration. When the partner takes over
// (the acting master died), cleanup_sys_operations finishes the queued
// splits as their unregistration would, so the nodes told of a split find
// both tablets known to the new master; every other entry is dropped.
//
// Locks: `sys_op_spin` guards the queue's links and every search; the
// append registration holds the master space's mutex while it compares
// and writes, and takes `sys_op_spin` only after releasing it. Entries
// saved at an unregistration are written holding `sys_op_spin`.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "cluster/gstore/gstore.h"

// Operation ids of the registrations sent from this node (low 32 bits of
// the value after the increment). Shared with the tablet-split senders.
extern std::atomic<uint64_t> sys_op_id_gen;
inline uint32_t take_sys_op_id() {
  return (uint32_t)(sys_op_id_gen.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Kinds of queued operations.
inline constexpr uint32_t SYS_OP_APPEND = 1;
inline constexpr uint32_t SYS_OP_DROP = 2;
inline constexpr uint32_t SYS_OP_TRUNC = 3;
inline constexpr uint32_t SYS_OP_MODIFY = 4;
inline constexpr uint32_t SYS_OP_SPLIT_BT = 5;
inline constexpr uint32_t SYS_OP_SPLIT_BMP = 6;
inline constexpr uint32_t SYS_OP_SPLIT_FT = 7;
inline constexpr uint32_t SYS_OP_SPLIT_RT = 8;

struct SysOper {
  SysOper *prev, *next;
  uint32_t kind;
  uint32_t op_id;
  // 1: head, old tail, appended; 2: second entry's number; 3: the gstore.
  uint32_t gsto_no[3];
  uint64_t obj_id;   // 2
  GStore entry;      // 4: as last registered
  // 5-8
  int32_t db_id, tab_id, idx_id, parti_no;
  GStore first, second;
  uint8_t *tablet;   // private copy (cata_mem)
  uint32_t tablet_len;
};

extern Mutex sys_op_spin;

// Start-up: an empty queue.
void init_sys_cooperation();

// Receivers on the partner master (codes 1-6).
void on_reg_append_gstore(uint32_t op_id, const GStore &e0, const GStore &head, const GStore &tail,
                          const GStore &n);
void on_reg_drop_gstore(uint32_t op_id, const GStore &a, const GStore &b);
void on_reg_trunc_gstore(uint32_t op_id, const GStore &e);
void on_reg_modify_gstore(uint32_t op_id, const GStore &e);
void on_rereg_modify_gstore(uint32_t op_id, const GStore &e);
void on_unreg_sys_oper(uint32_t op_id);
// Tablet splits (kinds 5-8): `rec` is the tablet record, `rec_len` its
// size as the caller checked it. A full-text split saves both entries now.
void on_reg_split_tablet(uint32_t kind, uint32_t op_id, int db_id, int tab_id, int idx_id, int parti_no,
                         const uint8_t *rec, uint32_t rec_len, const GStore &first, const GStore &second);

// Empties the queue at a takeover: splits are finished (their entries
// saved and announced), the rest dropped.
void cleanup_sys_operations();

// Door to the table layer for the splits a takeover finishes: the nodes
// caching the table and this node's cached lists learn of the new piece,
// as from the master that died (it may have died before telling them).
// Filled by: catalog/table/bt_split_call.cpp `init_bt_split_calls`.
struct SplitAnnounceIf {
  void (*announce)(const SysOper &split);
};
void set_split_announce_if(const SplitAnnounceIf &sif);

// The kind-7 redo record of an append registration; its log position.
uint64_t xlog_reg_append_gstore(const GStore *e0, const GStore *head, const GStore *tail, const GStore *n);

// For tests and the system views: copies of the queued entries in order
// (tablet pointers not copied); the number queued.
int sys_op_que_snapshot(SysOper *out, int max);
