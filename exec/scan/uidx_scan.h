// UIdxScan (801): fetches the rows at a group of local positions (LPos)
// on one node, in position order, by the heap units' shared steps
// (visibility, filter, row lock). The driver owns the sorted position
// vector and, per group, fills the unit with set_group, then begin, next
// until false, stop; init before the first group, clean after the last.
//
// Positions naming no row (a slot past the block's count, a freed slot or
// an overflow piece, a block past the store's end or not a heap block)
// are passed over. For update the unit takes its store's IX lock (kept by
// the transaction) and a store not in its normal state counts as moved:
// retried every 100 ms on the refreshed major copy, the group's positions
// of the old copy rewritten, error 1148 after 1000 tries; a unit serving
// another node (report_move) reports the move instead.
//
// With entries (keep-index-order, bt_idx_scan.h) each position comes with
// the index row that named it, and a version read that does not carry
// that row's key under the index is passed over: an entry a rolled-back
// change left behind.
//
// A group on another node is read there over pipe 19 (uidx_rpc.cpp); its
// unit reports a move (1148 with the global store) and the retry above
// runs here. The entries' index rows go with the positions, so the
// stale-entry test is made there; the row test only where rows are local.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/heap_row.h"
#include "exec/scan/rowpos.h"

struct BtIdx;

class UIdxScan : public Scan {
 public:
  struct State {
    uint8_t done;
    int32_t err;
    LPosTab pos;
    void *pipe;
    int32_t first;
    int32_t last;
    int32_t cur;
    uint16_t node;
    uint32_t store_no;
    uint32_t locked_sto;    // store whose IX lock this unit took, 0 none
    int16_t end_blk;        // the current store's last block
    HeapRowCtx r;
    const uint8_t *const *ents;  // index row of each position of `pos`, or null
    const BtIdx *ent_idx;
    ZMVar pipe_row;              // the last remote row; cells point into it
    bool (*row_test)(void *arg, const uint8_t *row);  // null: none
    void *row_test_arg;
  };

  uint8_t latest = 0;
  uint8_t report_move = 0;

  UIdxScan(Eval **tgts, int32_t tgt_num, Eval *flt, bool for_upd, bool hold);

  void set_group(char *frame, const LPosTab &pos, int32_t first, int32_t last);
  // The index rows of the positions (null: none), kept across groups.
  void set_entries(char *frame, const uint8_t *const *ents, const BtIdx *idx);
  // A test of each local version read (the Row image) before the filter:
  // a row it refuses is passed over, as a stale entry's is (null: none).
  void set_row_test(char *frame, bool (*fn)(void *arg, const uint8_t *row), void *arg);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  bool re_test(char *frame) { return heap_row_retest(st(frame)->r, this, frame); }
  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool next_local(char *frame);
  void take_store(char *frame, uint32_t store_no);
  // True when the pipe's answer is 1; false after a refusal (its code in
  // `err`, the pipe ended).
  bool begin_remote(char *frame);
  bool next_remote(char *frame);
  void end_pipe(char *frame);
};
