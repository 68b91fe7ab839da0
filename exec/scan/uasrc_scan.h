// UASrcScan (809): a sample of one local store's rows, read straight from
// its blocks, for the automatic statistics analysis. The driver (the
// analysis request of the node holding the copies) calls init once, then
// per store: set_store (this node), begin, next until false; finally stop
// and clean.
//
// Sampling over a skip pattern of 2k counts (k the spacing, at least 1):
// 0, 1, ..., k-1, k-1, k, ..., 2k-2, the skips growing and falling back,
// entered at a random position per store. Row mode (1) takes one live row
// whenever the skipped rows reach the pattern's count; block mode (any
// other) skips that many blocks and returns every live row of the block
// entered. A store of at most 1999 rows is read in row mode.
//
// Rows: a slot without a row head is passed over, so is a row flagged
// deleted by a writer below the visibility horizon (the oldest active
// transaction, else the next id to hand out); other rows are returned in
// their current image, decompressed when stored compressed. No other
// visibility test: a statistical sample needs no consistent view.
//
// Errors: 847 (level 3) a store on another node, 847 (level 7) a store
// record missing, 329 (level 7) a block unreadable.
//
// Locks: at most one block buffer, shared, held between rows until the
// block is done, pause or stop; no other lock.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/heap_row.h"

class UASrcScan : public Scan {
 public:
  struct State {
    uint16_t node;
    uint32_t store_no;
    int16_t last_blk;
    int32_t mode;
    uint64_t horizon;
    uint64_t writer;       // of the current row
    int32_t *pattern;
    int32_t pat_len;
    int32_t pat_pos;
    int32_t skipped;
    uint8_t entered;       // block mode: the current block was sampled
    HeapRowCtx r;
  };

  int32_t spacing;
  int32_t conf_mode;

  UASrcScan(Eval **tgts, int32_t tgt_num, int32_t spacing, int32_t mode);

  void set_store(char *frame, uint16_t node, uint32_t store_no) {
    st(frame)->node = node;
    st(frame)->store_no = store_no;
  }

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool next_row(char *frame);
  bool live_row(char *frame);
  bool end(char *frame);
};

// The skip pattern of spacing k into `out` (2k counts).
void uasrc_pattern(int32_t k, int32_t *out);
