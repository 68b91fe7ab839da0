// Picking the sorted key rows of a bitmap build where the table's stores
// are: pipe code 34, both ends.
//
// Request, after the u16 code: the caller's transaction identity
// (rpc_touch_rtrans), u32 charset number, i32 key column count n, n i32
// key type ids, n + 1 expression trees (the key values, then the row
// position), the filter tree (the i2 0 for none), i32 store count m, m
// u32 local store numbers.
// Answer: one row per visible table row of the listed stores, sorted by
// the n key columns (each ascending by its type's sort compare, NULL
// after every value; the position takes no part): u16 length and the
// SRow of the n + 1 values; u16 0 ends. The sort spills to a work file
// when it outgrows its memory.
//
// A key type without a sort compare is 71; a count out of range 570; a
// listed store missing here 847 (level 7).
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/uisrc_scan.h"

struct Eval;
struct RpcPipe;
struct Sort;

inline constexpr int RPC_PICK_IDX_DATA = 34;

// Opens the pipe to `node`, writes the request for tablets[first ..
// first + count) and flushes it; the caller reads the rows and stops the
// pipe after the end marker.
RpcPipe *rpc_pick_idx_data(uint16_t node, int key_num, Eval **tgts, const int32_t *types,
                           const TabletTab &tablets, int64_t first, int64_t count, Eval *filter);
void _rpc_pick_idx_data(RpcPipe *p);
// Registers code 34 (start-up).
void install_idx_pick_rpc();

// Tests of a node killed mid-build: with ZAMO_HALT_PICK set to 34 or 35,
// that picking receiver stops its thread for good once its rows are
// sorted, after one line on stdout ("PICK HALTED code <c>").
void maybe_halt_pick(int code);

// The request tail both picking pipes (34 and 35) share: the n + 1
// target trees, the filter tree, then the i32 count and the u32 store
// numbers of tablets[first .. first + count).
void pick_send_source(RpcPipe *p, int n, Eval **tgts, Eval *filter, const TabletTab &tablets, int64_t first,
                      int64_t count);

// That tail read back: a source scan over the targets and the filter, the
// frame length it asks, and the listed stores (a negative count is 570),
// for uisrc_each_row.
struct PickSource {
  Eval **tgts;
  UISrcScan *u;
  uint32_t frame_len;
  uint32_t *stores;
  int32_t store_num;
};
PickSource pick_read_source(RpcPipe *p, MemCtx *mem, int n);

// Sorts what `sort` gathered and answers its rows: u16 length and the
// SRow each (963 past 65,535 bytes), u16 0 at the end. `code` is the
// pipe's, for maybe_halt_pick.
void pick_send_sorted(RpcPipe *p, Sort *sort, int code);
