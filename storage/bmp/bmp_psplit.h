// Whole-piece split of a bmplet and the filling of a fresh one.
//
// BmpLoader fills a store from leaf rows in order, as a build pipe's
// receiver does: the store reset (build marker -1, block 0 kept for the
// root), leaves from block 1, a new leaf before a row once the free size is
// below a fifth of a block, each closed leaf sent to the copies and, with
// `redo`, logged whole; finish() builds the upper levels
// (bmplet_rebuild_nlblks). A full chunk raises 47 (level 3).
// REQUIRES nobody else uses the store; one thread.
//
// split_bmplet(from, first, second, n): REQUIRES the caller holds
// `from`'s store lock X (no insert or delete runs on it), and nobody uses
// `first` or `second` yet. The leaf blocks of `from` in chain order, whole blocks into `first` until
// half of its rows were sent, the rest into `second`; `from` is left as it
// was. Returns the descriptor of `second` (its first row, in the current
// memory context). 47 (level 3) when the piece has a single leaf.
#pragma once

#include <cstdint>

#include "storage/bmp/bmp.h"

class BmpLoader {
 public:
  BmpLoader(Store *s, int n, bool redo);
  void add(const uint8_t *row, int len);
  void finish();

 private:
  void open(int16_t blk);
  void close_cur();
  Store *s_;
  int n_;
  bool redo_;
  BuffHandle cur_;
  int16_t blk_ = 0;
  int total_ = 0;
};

uint8_t *split_bmplet(Store *from, Store *first, Store *second, int n);
