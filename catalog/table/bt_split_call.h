// The catalog side of B-tree piece splits and appends between nodes: the
// receivers of single-node calls 60, 61 (a piece split or appended, to
// one node), 87 (split on the acting master), 89 (append on the acting
// master), and the multi-node notices 35 (split) and 38 (append) to the
// nodes that cache the table, with their senders.
//
// Notice payloads (rfc_msg.h encoding): 35: i32 db, tab, idx, parti; u32
// gsto of the piece that split; the new piece's descriptor, the first
// and the second global-store record as data runs (88 bytes each). 38:
// i32 db, tab, idx, parti; the descriptor. Answers carry nothing.
//
// A receiver renews the two global-store entries, then adds the piece to
// every cached list of the index (once: a notice received twice adds it
// once). A split notice for a table being opened is queued on the
// opening record under op_mutex2[tab & 0x7f] (trace IDX_SPLIT "cache
// split btlet ..."), and merged into its indexes when the opening ends
// (merge_cached_idxlets, the same mutex); one that finds the table only
// after looking for the opening record is applied with the trace "add
// split btlet ...". An append notice for a table being opened is queued
// the same way, so no opened list misses a piece. A receiver that cannot
// apply a notice drops the cached table, so that its next use reloads it.
//
// Senders catch errors of level 3 and below gathered from the listeners
// (the listener is left with a stale list that its next 1132 or reload
// mends) and raise the others.
#pragma once

#include <cstdint>

struct GStore;
struct Table;

inline constexpr int RMC_NOTIFY_BTLET_SPLIT = 35;
inline constexpr int RMC_NOTIFY_BTLET_APPEND = 38;

void rnt_split_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                     const uint8_t *desc, const GStore &first, const GStore &second);
// Announces the piece and adds it to this node's own cached lists.
void rnt_append_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const uint8_t *desc);
// The master-side append (call 89): rnt_append_btlet.
void sys_append_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                      const uint8_t *desc);

// The opening's end: applies the queued notices to the table's indexes
// in arrival order and frees them. REQUIRES op_mutex2[tab & 0x7f].
void merge_cached_idxlets(Table *t);
// Frees what is queued (an opening that failed).
void free_cached_idxlets(Table *t);

// Registers the receivers of 35, 38, 60, 61, 87 and 89.
void init_bt_split_calls();
