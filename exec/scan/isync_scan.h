// ISyncScan: the rows of one index-organised table last changed within a
// window of writer transaction ids [low, high), each in its state at the
// end of the window, with `isdel` telling whether that state is a
// deletion; the index-organised form of SyncScan (sync_scan.h), for the
// table export and snapshot refreshes. Per row, w its stored writer, the
// same three cases decide (copy_bi_brow with the window gives the newest
// version written inside it). Targets are ROWPOS (the row's record id),
// then every column not marked DELETED, in column order.
//
// The store unit UISyncScan (808) reads one iotlet: its leaf chain from the
// first leaf, one leaf at a time. Under the leaf's shared latch the
// versions of all its rows are taken into the unit's batch, then the
// latch goes and the rows are returned from the batch, so no latch is held
// between rows; rows only move to the right, so a leaf taken whole and
// followed by its old successor meets every row once. An iotlet on
// another node is read there over pipe 25 (scan_rpc.h): the called end
// runs a unit of its own and streams the target values, the writer and
// the deleted flag of each row.
//
// Walk: every partition and sub-partition in order (a partition the
// table's existence bitmap clears is passed over), each piece list in
// order, always the major copy; no pruning.
// Errors: 1126 table gone, 1127 no key index (level 3), 847 store record
// missing (level 7) or no live major copy, 329 a block that cannot be read.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/sync_scan.h"
#include "types/zm_var.h"

struct Index;
struct Store;
struct RpcPipe;

class UISyncScan : public Scan {
 public:
  struct State {
    uint8_t done;
    uint8_t deleted;     // the version returned is a deletion
    uint16_t node;
    uint32_t store_no;
    int16_t next_blk;    // the leaf after the batch's (-1 the end)
    uint8_t started;     // the first leaf was taken
    Store *store;
    RpcPipe *pipe;
    uint64_t writer;     // writer id of the version returned
    uint32_t at;         // read offset in the batch
    ZMVar batch;         // the leaf's rows: per row u16 length, u64 writer,
                         // u8 deleted, the BRow image
    ZMVar row_cell;      // the row returned (a remote row's SRow)
  };

  uint64_t low = 0;
  uint64_t high = 0;

  UISyncScan(Eval **tgts, int32_t tgt_num, uint64_t lo, uint64_t hi);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool next_local(char *frame);
  bool take_leaf(char *frame);
  bool begin_remote(char *frame);
  bool next_remote(char *frame);
  void end_pipe(char *frame);
  bool end(char *frame);
};

class ISyncScan : public TabScan {
 public:
  struct State {
    Table *tab;
    Index *index;        // the storage index of the rows
    int32_t parti;
    int32_t subparti;
    int32_t let;         // the piece being read in the current list
    uint8_t done;
  };

  UISyncScan unit;
  SyncCtl win;

  // Builds the targets in `mem`.
  ISyncScan(MemCtx *mem, Table *tab, const SyncCtl &ctl);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  bool isdel(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool next_store(char *frame);
};
