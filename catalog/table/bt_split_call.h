// The catalog side of piece splits and appends between nodes: the
// receivers of single-node calls 60, 61 (a piece split or appended, to
// one node), 87 (split on the acting master), 89 (append on the acting
// master), their bitmap kin 59, 93 and 94, and the multi-node notices to
// the nodes that cache the table, with their senders: split 35 (B-tree),
// 34 (bitmap), 36 (full-text), 37 (R-tree); append 38 (B-tree), 39
// (bitmap), 40 (full-text).
//
// Notice payloads (rfc_msg.h encoding): split: i32 db, tab, idx, parti; u32
// gsto of the piece that split; the new piece's descriptor, the first
// and the second global-store record as data runs (88 bytes each). append:
// i32 db, tab, idx, parti; the descriptor. Each kind's descriptor keeps its
// own layout (checked against its run, 570). Answers carry nothing.
//
// A receiver renews the two global-store entries (the new one first) and
// adds the piece to every cached list of the index (once: a notice
// received twice adds it once), all under the lists' exclusive locks, as
// the master saves them: a reader never sees the old list with the
// piece's new copies. A split notice for a table being opened is queued on the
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

#include "catalog/table/bt_split.h"

struct GStore;
struct Table;

inline constexpr int RMC_NOTIFY_BMPLET_SPLIT = 34;
inline constexpr int RMC_NOTIFY_BTLET_SPLIT = 35;
inline constexpr int RMC_NOTIFY_FTLET_SPLIT = 36;
inline constexpr int RMC_NOTIFY_RTLET_SPLIT = 37;
inline constexpr int RMC_NOTIFY_BTLET_APPEND = 38;
inline constexpr int RMC_NOTIFY_BMPLET_APPEND = 39;
inline constexpr int RMC_NOTIFY_FTLET_APPEND = 40;

void rnt_split_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                     const uint8_t *desc, const GStore &first, const GStore &second);
// The same for a piece of any kind (its own notice code).
void rnt_split_let(LetKind kind, int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                   const uint8_t *desc, const GStore &first, const GStore &second);
// Announces an appended piece and adds it to this node's own cached lists
// (bitmap and full-text pieces; an R-tree piece is never appended).
void rnt_append_let(LetKind kind, int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const uint8_t *desc);
// Announces the piece and adds it to this node's own cached lists.
void rnt_append_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const uint8_t *desc);
// The master-side append (call 89): rnt_append_btlet.
void sys_append_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                      const uint8_t *desc);

// The opening's end: applies the queued notices to the table's indexes
// in arrival order and frees them (trace IDX_SPLIT per notice and for
// the count). REQUIRES op_mutex2[tab & 0x7f].
void merge_cached_idxlets(Table *t);
// A slot's list was just read from the catalog under its chain's lock:
// the queued split notices of that chain (head `head`) are in it already
// and go (trace IDX_SPLIT each). Queued appends stay: a repeat adds once.
// Takes op_mutex2[tab & 0x7f].
void remove_cached_idxlets(Table *t, uint32_t head);
// Frees what is queued (an opening that failed).
void free_cached_idxlets(Table *t);

// Registers the receivers of the notices and of 59-63, 87, 89, 93, 94, 99,
// 104 and 106.
void init_bt_split_calls();
