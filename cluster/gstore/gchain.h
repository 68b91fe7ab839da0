// Chain changes on the acting master of a group and their mirror side:
// append (ordinary and import), truncate (keeps the emptied head), drop,
// re-encrypt; the receivers that repeat them on the partner master; the
// replay of undo kind 103 (new gstores of a transaction).
//
// Locks, outermost first: group lock (GSTO_GRP_LOCK | g, IX), gstore lock
// of the chain's head (GSTO_LOCK | head, X), then the master space's
// mutex; the import append takes only the gstore lock and the mutex. Both
// transaction locks are taken for the calling thread's transaction and
// released before return, errors too. Entries are changed in place in the
// cache under these locks. Mirror receivers hold only the space mutex.
// Copies on this node are dropped, emptied and re-encrypted directly;
// copies on other nodes, the mirror master, listeners and read duplicates
// are reached through GChainRemoteIf (unset members: nothing to reach,
// the one-node case). Mirror calls are made only while
// gstore_live_mirror() names a node.
#pragma once

#include <cstdint>
#include <vector>

struct GStore;

// Master-side operations. Errors: 1210 at level 3 while the cluster is
// read-only (not for encryption); 1144 at level 3 when no entry is free
// and the master space cannot grow.
//
// Appends behind the chain's tail; when tail_seen is not 0 and is no longer
// the tail, appends nothing. Returns the tail after the call; `out` gets
// its entry. notify: tell the owner's listeners.
uint32_t sys_append_gstore(uint32_t head, uint32_t tail_seen, GStore *out, bool notify);
// Import form: always appends; only the gstore lock. Returns the new number.
uint32_t sys_append_imp_gstore(uint32_t head, GStore *out, bool notify);
// Empties the head's copies and releases the rest of the chain. A head
// that is not in use is left alone.
void sys_trunc_gstores(uint32_t head);
// Releases the whole chain and drops its copies; nothing for an entry
// without copies.
void sys_drop_gstores(uint32_t head);
// Releases entry n and drops its copies on every node, when n is in use,
// not a head, links to no other entry and is not reached from its head:
// one made for a change that failed before any chain named it (a piece
// split's new store). The caller holds the
// group lock (IX) and n's gstore lock (X), which this leaves alone.
void sys_drop_unlinked_gstore(uint32_t n);
// New encryptor for every entry and copy of the chain.
void sys_encry_gstores(uint32_t head, int encry_id);
// Sets the encryptor in every entry of the chain, with redo (kind 8).
void encry_gstore_ctls(uint32_t head, int encry_id);
// Drops the listed stores (same index: node, store) on their nodes; nodes
// that are down are skipped.
void drop_gstore_copys(const std::vector<uint16_t> &nodes, const std::vector<uint32_t> &stores);
// Empties every live copy of e (states 1 and 2 on nodes in service);
// errors up to level 3 are caught per copy.
void sys_zero_gstore_copys(const GStore &e);

// Mirror side (receivers of the acting master's calls).
void on_sync_create_gstore(const GStore &entry0, const GStore &new_entry);
void on_sync_drop_gstores(uint32_t head);
void on_sync_encry_gstores(uint32_t head, int encry_id);
// Batched call 5: 16-byte head, entry at 16; replies with the head alone.
// Returns the reply length (16).
int on_rbc_sync_gstore(int node, const uint8_t *arg, uint8_t *reply);

// Undo kind 103: only while the system repairs (sys_state 5) drops (flag
// 1) or truncates (0) the chain the item names. Registered by
// init_gchain_system.
int64_t undo_new_gstos(const uint8_t *item, uint32_t len);

// Parts built elsewhere; every member may be null.
// Filled by: catalog/listen/rnt_notice.cpp `init_rnt_notices` (clr_gstores,
//  append_notice, alter_notice); cluster/gstore/gstore_rbc.cpp `init_gstore_rbc`
//  (drop_store, encry_store, batch_end); cluster/gstore/store_rfc.cpp
//  `init_store_rfc` (zero_store); cluster/gstore/gmirror_rfc.cpp
//  `init_gmirror_calls` (reg_append_gstore, unreg_sys_oper,
//  sync_drop_gstores, sync_encry_gstores); cluster/gstore/gdup.cpp
//  `init_gdup` (drop_gstores_dups, drop_dup_notice).
struct GChainRemoteIf {
  // Mirror master (called only while it is set and alive).
  uint32_t (*reg_append_gstore)(const GStore &e0, const GStore &head, const GStore &tail,
                                const GStore &n);                       // code 1: op id
  void (*unreg_sys_oper)(uint32_t op_id);                               // code 6
  void (*sync_drop_gstores)(uint32_t head);                             // code 34
  void (*sync_encry_gstores)(uint32_t head, int encry_id);              // code 129
  // Copies on other nodes: batched calls 4 and 11 are queued, the end
  // posts them and waits; rfc 41 empties one copy.
  void (*drop_store)(uint16_t node, uint32_t store_no);
  void (*encry_store)(uint16_t node, uint32_t store_no, int encry_id);
  void (*batch_end)();
  void (*zero_store)(uint16_t node, uint32_t store_no);
  // Listeners of the owner key (catalog notices).
  void (*clr_gstores)(uint32_t head, uint64_t obj_id);
  void (*append_notice)(const GStore &head, const GStore &tail, const GStore &n);
  // An entry whose copies or major copy changed.
  void (*alter_notice)(const GStore &e);
  // Read duplicates of a chain, dropped before a drop, truncation or
  // encryption (run by the callers, gcall.h).
  void (*drop_gstores_dups)(uint32_t head);
  // This node dropped its read duplicate of e: batched call 3 to the
  // major copy's node and to both masters (queued; batch_end posts).
  void (*drop_dup_notice)(const GStore &e);
};
void set_gchain_remote_if(const GChainRemoteIf &rif);
const GChainRemoteIf &gchain_remote_if();

// Start-up, before recovery: registers undo kind 103.
void init_gchain_system();
