// IotSeqScan (818): every row of an index-organised table in key order,
// iotlet by iotlet of its primary index's piece list, with the store unit
// UIotScan (805) that walks one node-local iotlet's leaf chain.
//
// Frame: the unit reserves its state first, then the IotSeqScan. The
// IotSeqScan's output cells are the unit's value cells.
//
// Reading: the unit copies one leaf block at a time under its shared
// latch, with the block's successor as it stood then, and reads the rows
// from the copy. Rows only move to the right (a split moves the upper half
// of a leaf into a new block linked after it), so a block copied whole and
// followed by its old successor meets every row once. Each row's version
// is the one the transaction sees (storage/iot: iot_vi_image).
//
// For update: the unit holds its store's IX lock (kept by the transaction
// once a row was returned), stamps each matching row with the row lock
// (waiting for another owner; 372 at a snapshot level when a writer the
// reader cannot see changed it), reads the row again and re-tests the
// filter.
//
// Published for column expressions: the row's SRow, its position (global
// store << 32 | block << 16 | slot), writer and record id.
//
// Errors: 1126 table gone, 1127 table without its key index (level 3);
// 847 store record missing (level 7); 329 a block that cannot be read;
// 565 before image gone; 874, 372 as above; 245 for a partitioned key
// index and for an iotlet whose major copy is on another node (the remote
// unit is not built).
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "types/zm_var.h"

struct Store;
struct Index;

class UIotScan : public Scan {
 public:
  struct State {
    uint8_t done;
    uint8_t store_locked;  // the store's IX lock was taken here
    uint16_t node;
    uint32_t store_no;
    uint32_t gsto_no;      // published in row positions
    int16_t blk;           // the block copied into blk_cell; -1 none yet
    int16_t next_blk;      // its successor when copied (-1 the end)
    int32_t slot;          // the last slot looked at in the copy
    Store *store;
    ZMVar blk_cell;
    ZMVar row_cell;        // the current row's version
  };

  UIotScan(Eval **tgts, int32_t tgt_num, Eval *flt, bool for_upd);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool next_local(char *frame);
  bool end_store(char *frame);
  void publish(char *frame);
};

class IotSeqScan : public TabScan {
 public:
  struct State {
    uint8_t done;
    Index *index;
    int32_t let;           // the iotlet being read, -1 before the first
  };

  UIotScan unit;

  IotSeqScan(Table *tab, Eval **tgts, int32_t tgt_num, Eval *flt, Eval *local_flt, bool for_upd, uint16_t step,
             uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  // Starts the unit on the next iotlet; false when none is left.
  bool switch_iotlet(char *frame);

  State *st(char *frame) const { return state<State>(frame); }
};
