// SyncScan: the rows of one heap table last changed within a window of
// writer transaction ids [low, high), each in its state at the end of the
// window, with `isdel` telling whether that state is a deletion; for the
// incremental copy of a table (the table export and snapshot refreshes).
// The store unit USyncScan (807) reads one local store; a store on another
// node is read there over pipe 24 (scan_rpc.h). The index-organised form
// is ISyncScan (isync_scan.h).
//
// Per row, w its stored writer:
//   low <= w < high   returned as stored; deleted flag = the row's mark
//   w < low, w < high unchanged since before the window: passed over
//   otherwise         changed after the window: the newest version
//                     written inside it (copy_bi_row with the window),
//                     deleted flag 0; none: passed over
// No visibility test is made: the window decides; the scan's filter (the
// snapshot SELECT's WHERE) then drops rows it does not pass. Targets are ROWPOS, then
// every column not marked DELETED, in column order; row images stored
// compressed are decompressed before the targets read them.
//
// Walk: every partition and sub-partition in order, each chain to its
// current end, always the major copy; no pruning, retry or skipping.
// Errors: 1126 table gone, 847 store record missing (level 7) or no major
// copy, 329 block unreadable (level 7).
//
// Locks: the unit keeps its block buffer shared from row to row until the
// block is done or the scan is paused or stopped.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/heap_row.h"

struct SyncCtl {
  uint64_t low;    // lowest writer id inside the window
  uint64_t high;   // first writer id after it
  uint64_t pos = 0;  // a snapshot consumer's position: change rows it was sent before
};

class USyncScan : public Scan {
 public:
  struct State {
    uint8_t done;
    uint8_t deleted;     // the version returned is a deletion
    uint16_t node;
    uint32_t store_no;
    void *pipe;
    int16_t last_blk;
    uint64_t writer;     // writer id of the version returned
    HeapRowCtx r;
    ZMVar pipe_row;      // the last remote row; cells point into it
  };

  uint64_t low = 0;
  uint64_t high = 0;

  // The storage-node form; the embedding SyncScan fills the window at init.
  USyncScan(Eval **tgts, int32_t tgt_num, uint64_t lo, uint64_t hi);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool next_local(char *frame);
  bool begin_remote(char *frame);
  bool next_remote(char *frame);
  void end_pipe(char *frame);
};

class SyncScan : public TabScan {
 public:
  struct State {
    Table *tab;
    int32_t parti;
    int32_t subparti;
    uint32_t gsto;
    uint8_t done;
  };

  USyncScan unit;
  SyncCtl win;

  // Builds the targets in `mem`.
  SyncScan(MemCtx *mem, Table *tab, const SyncCtl &ctl);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  bool isdel(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool next_store(char *frame);
};
