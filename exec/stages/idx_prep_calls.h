// Key data of a global partitioned index over a streaming pipe (code 53):
// the building node asks each data slice's node to read its stores, route
// every visible row to its index partition, sort each target partition's
// key rows and spill them (exec/stages/isrc_spool.h); the node answers
// one spool id per target partition, which the partition's builder later
// hands to a file source there (pipe 43, mode 2).
//
// Request (little-endian): the transaction block (rpc_touch_rtrans), i32
// charset number, i32 database id, i32 table id (the data node routes
// with its own copy of the table's columns), i32 k, k x i32 key type
// bytes (bit 7 a descending column), i32 m, m x i32 routing columns (the
// index's partition key columns, then its sub-partition key columns),
// k + 1 + m expressions (the keys, the row position, the routing
// columns), the scheme: i32 kind, i32 count, i32 key count, its columns,
// unless hash one bound text per partition (u32 length, bytes, as the
// catalog keeps it); i32 sub-partition kind, and when not 0 its count,
// key count, columns and texts likewise; i32 first target partition f,
// i32 count q, i32 t, t x u32 local store numbers.
// Answer: q x u64 spool ids, in partition order, each held for the
// asking node only.
//
// A slot number is partition x sub-partition count + sub-partition; a
// row no partition takes is in no file. Counts out of range, a routing
// column the table lacks or a bound that does not parse are refused (570
// or the parser's error); every file made is deleted when the call fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exec/scan/rowpos.h"

struct Eval;
struct RpcPipe;

inline constexpr int RPC_PREPARE_IDX_DATA = 53;

// The partition scheme of a global index as the data node rebuilds it.
struct IdxRouteDesc {
  int32_t db = 0;
  int32_t tab_id = 0;
  int32_t parti_type = 0;
  int32_t parti_num = 0;
  std::vector<int32_t> parti_keys;
  std::vector<std::string> parti_vals;
  int32_t subparti_type = 0;
  int32_t subparti_num = 0;
  std::vector<int32_t> subparti_keys;
  std::vector<std::string> subparti_vals;
};

// Sends the request for tablets [first, first + count) of `tablets` on
// `node` (`exprs`: k + 1 + m) and returns the open pipe; the caller reads
// q u64 ids and stops it.
RpcPipe *rpc_prepare_idx_data(char *frame, uint16_t node, int k, const int32_t *types, Eval **exprs, int m,
                              const int32_t *cols, const IdxRouteDesc &d, int f, int q, const TabletTab &tablets,
                              int64_t first, int64_t count);
void _rpc_prepare_idx_data(RpcPipe *p);

// Registers the receiver.
void init_idx_prep_calls();
