// `Distinct` (837): removes duplicate rows. begin reads the whole child,
// evaluates the n key expressions (also the output columns) of each row
// and collects one row image per row in a HashSpill (exec/hash_row.h): the
// first 2,000 outside the SGA, then in the operator's SGA work memory, and
// past `max_hash_mem` in `hash_parti_num` spill files by hash. next walks
// the table (partition by partition after a spill) and delivers each
// distinct row once, in bucket order.
//
// Two rows are equal when their images are: every column both NULL, or
// both non-NULL with the same length and bytes (so NULL and '' differ).
// Duplicates are dropped as the table is walked: the first entry of a
// value in its chain is delivered and every later equal entry of the chain
// is marked (the entry's match mark) and passed over.
//
// Frame state after the common head: the HashSpill, the bucket being
// walked, the entry delivered last, the prepared flag.
//
// Lifecycle: init -> begin (reads once; a begin without stop does not
// restart delivery) -> next -> stop (everything freed, so a begin reads
// the child again) -> clean. An empty child gives a begin that is true and
// a next that is false at once.
#pragma once

#include <cstdint>

#include "exec/hash_row.h"
#include "exec/scan.h"

struct MemCtx;

class Distinct : public Scan {
 public:
  Scan *child = nullptr;
  Eval **keys = nullptr;
  uint32_t bucket_num = 0;   // the planner's estimate within 200..1,048,576

  Distinct(MemCtx *mem, Scan *child, Eval **keys, int n, uint32_t buckets, uint16_t step,
           uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

 private:
  struct State {
    HashSpill hs;
    uint32_t cur_bucket;
    HashRow *cur;
    uint8_t prepared;
    uint8_t started;
  };
  void prepare(char *frame);
  HashRow *next_entry(State *s);
};
