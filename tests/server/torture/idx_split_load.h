// The torture node's index-split load, switched on from the environment:
//
//   ZAMO_TORTURE_IDXSPLIT   threads inserting (default -1: off; 0: the
//                           verify below only)
//
// One index of one raw-byte key column over a chain of global stores made
// on the first round; its pieces are 1 MiB stores, so they fill and split
// (catalog/table/bt_split.cpp) within a round. Thread t inserts the index
// rows of positions round << 32 | t << 24 | n (n from 1), each with a
// 40-byte key that is a function of the position, in transactions of
// IDX_BATCH rows. A checkpoint driver runs beside them.
//
// Lines (the test books them and hands them back through the
// ZAMO_TORTURE_ACKS file):
//   IDX H <head>           the chain made and durable
//   IDX I <pos>            an insert durable (its batch's redo on disk)
//   IDX SPLIT <gsto>       a split of that piece begins
//   IDX SPLIT DONE <gsto>  it ended
//
// The verify, before the load starts: the list read from the chain; the
// chain in list order; every piece in key order (btlet_check_irows), its
// first row at its low key and its last below the next piece's low key;
// no position twice over all pieces and each row's key the one of its
// position; every acknowledged insert present. Prints "IDX VERIFY FAIL
// <what>" per finding, "IDX VERIFY OK <pieces> pieces, <rows> rows" when
// none, and "IDX VERIFY DONE" last.
#pragma once

#include <cstdint>

namespace torture {

inline constexpr int IDX_BATCH = 100;

// Verifies (when the load is on), then starts the load threads and
// returns. Runs on a thread with a record (NodeThd); round: the node's.
void run_idx_split_load(uint64_t round);

}  // namespace torture
