// Global-store notices from a master to the nodes that listen on the
// store's owner (database id << 32 | object id), by multi-node calls:
//   41 rnt_append_gstore  the chain's head, its previous last store and
//                         the new one, 88 bytes each
//   42 rnt_alter_gstore   one entry whose copies or major copy changed
//   43 rnt_drop_gstore    u32 global store number
//   44 rnt_clr_gstores    u32 first global store of a chain
// Listeners are collected under the registry's read lock (live nodes
// other than this one and node 0) and called after it is released; with
// none, nothing is sent. The master changes its own cache itself. A
// listener renews its cached entries (41, 42) or clears them (43: the
// entry, 44: the chain from it).
//
// rnt_invalid_copy tells the acting master of a store's group that this
// node's copy went bad: a 44-byte global-store notice (message kind 25):
// common header with length 44, i32 sub-kind 4 at 24, u32 global store at
// 32, the node id as u32 at 36, u32 local store at 40; no reply.
//
// The index-piece notices (calls 34-40) wait for the index pieces they
// announce.
#pragma once

#include <cstdint>

struct GStore;

inline constexpr int RMC_APPEND_GSTORE = 41;
inline constexpr int RMC_ALTER_GSTORE = 42;
inline constexpr int RMC_DROP_GSTORE = 43;
inline constexpr int RMC_CLR_GSTORES = 44;
inline constexpr int GSTO_NOTICE_INVALID_COPY = 4;
inline constexpr int GSTO_NOTICE_LEN = 44;

// Each returns 0; errors of the call (1125 when a listener died) propagate.
int rnt_append_gstore(const GStore &head, const GStore &prev_last, const GStore &added);
int rnt_alter_gstore(const GStore &e);
int rnt_drop_gstore(uint32_t gsto_no, uint64_t key);
int rnt_clr_gstores(uint32_t first, uint64_t key);
void rnt_invalid_copy(uint32_t gsto_no, uint16_t node, uint32_t store_no);

// Registers the receivers of 41-44 and fills the global-store chain
// code's listener notices (cluster/gstore/gchain.h).
void init_rnt_notices();
