// The index-source stage's creation over a streaming pipe (code 43): the
// builder asks each node holding data of the partition for a `BtISrcEj`
// (bt_bld_ej.h), which the receiver registers and queues at once; it
// streams its sorted key rows to the builder's PE.
//
// Request (little-endian):
//   PE dest (u16 node, u8 lpu, u8 0), i32 charset number (registry
//   number of the sender's session set, 0 none), u64 query id, i32 the
//   stage's lpu, i32 its input number at the builder, i32 mode;
//   mode 1 (rows): transaction block, i32 k, k x i32 key type bytes (bit 7
//     a descending column), k + 1 expressions (the keys', then the row
//     position's), i32 t, t x u32 local store numbers;
//   mode 2 (spool file): u64 spool id;
//   mode 3 (drop spool files): i32 n, n x u64 spool ids, each deleted
//     unless a source already took it (a failed build's leftovers).
// Answer: i32 1.
//
// The spool id is an opaque number the receiving node handed out for a
// file it holds (isrc_spool_put); no address travels, and an id the node
// does not hold, or holds for another node, is refused.
//
// Receivers refuse with 3/570 what no sound sender writes: a count out of
// range, a PE of node 0, a query id not coordinated by the sender, an
// lpu above 255, an input number of 0, an unknown mode or spool id.
#pragma once

#include <cstdint>

#include "cluster/pe/clu_pe.h"
#include "exec/scan/rowpos.h"

struct Eval;
struct RpcPipe;
struct VFile;

inline constexpr int RPC_CRE_ISRC_SCAN_EJ = 43;
// Key columns of one index at most.
inline constexpr int ISRC_MAX_KEYS = 64;

// Scanning source over tablets [first, first + count) of `tablets` (their
// local stores on `node`); `exprs` holds k + 1 expressions. Returns the
// receiver's answer.
int rpc_cre_isrc_scan_ej(char *frame, uint16_t node, PE dest, uint64_t tid, int lpu, int aim_input, int k,
                         Eval **exprs, const int32_t *types, const TabletTab &tablets, int64_t first,
                         int64_t count);
// File source: the spool file `spool_id` that `node` holds.
int rpc_cre_isrc_scan_ej(uint16_t node, PE dest, uint64_t tid, int lpu, int aim_input, uint64_t spool_id);
void _rpc_cre_isrc_scan_ej(RpcPipe *p);

// Drops spool files a build no longer replays: ids `node` does not hold
// for this node are skipped.
void rpc_drop_isrc_spools(uint16_t node, uint64_t tid, const uint64_t *ids, int n);

// The node's spool files handed to index sources, each held for the node
// that asked for it (`owner`): `put` gives an id (never 0), `take` hands
// the file back once, to its owner only (null otherwise); `drop` deletes
// it (false when not held for `peer`).
uint64_t isrc_spool_put(VFile *f, uint16_t owner);
VFile *isrc_spool_take(uint64_t id, uint16_t peer);
bool isrc_spool_drop(uint64_t id, uint16_t peer);
// Node loss (eje_on_node_dead): deletes every file held for `node`, which
// alone could take or drop them. Each file goes once, whichever of this
// and the owner's own take or drop gets it first. A file put after this
// ran is not left either: the pipe to the dead node already failed, so
// the answer carrying its id raises and the receiver drops it. Returns
// the count.
int isrc_spool_on_node_dead(uint16_t node);

// Registers the receivers of 43 and 53 (init_scan_ej_calls).
void init_isrc_ej_calls();
