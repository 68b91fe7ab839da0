// Remote calls on large-object stores: the LOB store primitives
// (storage/lob/loblet.h) run on the node that holds the store's major
// copy, by that node and its local store number. Each answers the
// primitive's result first (0, or 1132 when the store is not, or no longer,
// the major copy: the caller refreshes and calls again); no call retries
// or catches by itself. A store not in use on the target is 847 at level
// 7; errors of the primitive come back raised with their level and number.
//
// Single-node calls (frame rfc_frame.h; an entry list is a u16 byte count,
// 8 per entry, then the entries; at most 8,191 entries):
//   code  request                                       reply
//   110   trans head, u32 sto, i64 id, u8 for write      rc, the 120-byte LobCtl
//   111   trans head, u32 sto, i32 mode, u16 120, LobCtl  rc; after 0 the sync report
//   112   u32 sto, i32 wanted                            rc; after 0 i32 got, entry list
//   113   u32 sto, i64 pos                               rc
//   114   u32 sto, i64 pos, i32 entry                    rc, i64 value
//   115   u32 sto, i64 pos, i32 first, i32 n, entry list  rc
//   116   u32 sto, i64 pos, i32 first, i32 n             rc; after 0 entry list of n
//   117   u32 sto, i32 n, entry list                     rc
// 110 and 111 run inside the caller's transaction (the identity names its
// root: a proxy's change joins the transaction that commits); the nodes a
// save names in its sync report become participants awaited at commit.
//
// Pipes (cluster/pipe/rpc_pipe.h), after the pipe code:
//   31  u32 sto, i32 count           i32 rc; after 0 i32 got, got u64 positions
//   32  identity, i32 flags, u32 sto, i32 count, count u64 positions, i32 len,
//       len bytes                     i32 rc, i32 written; after 0 the sync
//                                     report (i32 n, n? 4 bytes of two u16
//                                     nodes, u64 duplicate mask)
//   33  identity, u32 sto, i32 count, count u64 positions, i32 want
//                                     pieces (i16 length, bytes), i16 0
// Receivers check counts and lengths against the message: 570 (single-node
// calls) or 73 (pipes) at level 3.
#pragma once

#include <cstdint>

#include "storage/lob/loblet.h"

int rfc_loblet_open_lob(uint16_t node, uint32_t sto_no, int64_t id, LobCtl &out, bool for_write);
int rfc_loblet_save_lob_ctl(uint16_t node, uint32_t sto_no, const LobCtl *ctl, int mode);
int rfc_loblet_alloc_blks(uint16_t node, uint32_t sto_no, uint64_t *out, int wanted, int &got);
int rfc_loblet_init_meta(uint16_t node, uint32_t sto_no, int64_t pos);
int rfc_loblet_get_lob_meta_idx(uint16_t node, uint32_t sto_no, int64_t pos, int entry, uint64_t &out);
int rfc_loblet_reg_lob_idx(uint16_t node, uint32_t sto_no, int64_t pos, int first, const uint64_t *ents, int n);
int rfc_loblet_get_lob_idx(uint16_t node, uint32_t sto_no, int64_t pos, int first, uint64_t *out, int n);
int rfc_loblet_free_blks(uint16_t node, uint32_t sto_no, const uint64_t *poss, int n);

int rpc_loblet_alloc_blks(uint16_t node, uint32_t sto_no, uint64_t *out, int count, int &got);
int rpc_loblet_write_data(uint16_t node, uint32_t sto_no, const uint64_t *poss, int count, const char *data, int len,
                          int &written, int flags);
int rpc_loblet_read_data(uint16_t node, uint32_t sto_no, const uint64_t *poss, int count, char *buf, int want);

// The most entries one entry list carries.
inline constexpr int LOB_LIST_MAX = 8191;

// Registers the receivers of codes 110-117 and pipes 31-33.
void init_rfc_loblet();
