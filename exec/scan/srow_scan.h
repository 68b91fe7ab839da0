// SRowScan (804): the stored image of every row of a heap table that is
// not flagged deleted, with no visibility test, filter or targets, for the
// table hash cache. Each row is the thread's current row image (its SRow,
// decompressed when stored compressed) with its position and writer;
// rows of open transactions come in their current image. The store unit
// USRowScan (803) reads one local store; a store on another node (pipe
// 23) is a door (245) until the remote pipes land.
//
// Walk: SeqScan's (parti_walk.h) without key ranges or clause: every
// partition the existence bitmap admits, each chain up to the tail
// recorded on entry, always the major copy; a store without one is
// passed over under seqscan_skip_err. Errors: 1126 table gone, 847 store
// record missing (level 7), 329 block unreadable (level 7), 1 cancelled.
//
// Locks: the unit keeps its block buffer shared from row to row until the
// block is done or the scan is paused or stopped; a reader of the current
// row image uses it before the next call of next. No other lock is held
// after init (the interval-partition lock only while init copies).
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/heap_row.h"
#include "exec/scan/parti_walk.h"

class USRowScan : public Scan {
 public:
  struct State {
    uint8_t done;
    uint16_t node;
    uint32_t store_no;
    void *pipe;
    int16_t last_blk;
    HeapRowCtx r;
    ZMVar pipe_row;         // the last remote row: the current row image
  };

  USRowScan();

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

class SRowScan : public TabScan {
 public:
  struct State {
    uint8_t done;
    PartiWalk w;
  };

  USRowScan unit;

  explicit SRowScan(Table *tab);

  void init(char *frame) override;
  void set_plain_read(uint8_t v) override { plain_read = unit.plain_read = v; }
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool start_unit(char *frame);
};
