// `Distinct` (837): removes duplicate rows. begin reads the whole child,
// evaluates the n key expressions (also the output columns) of each row
// and keeps one row image per distinct row in a HashSpill (exec/hash_row.h)
// table of `bucket_num` chains, tripling past one row per chain up to
// 1,048,576: a row equal to a kept one is dropped as it arrives. The first 2,000 kept rows live outside the SGA, the rest in the
// operator's SGA work memory; past `max_hash_mem` every row goes by hash to
// one of `hash_parti_num` spill files, each de-duplicated on its own (a
// table sized by its row count) when its turn to be delivered comes. A
// partition whose rows do not fit keeps the table it loaded so far and
// sorts the rest (ImgSort), each distinct row of it delivered once after
// the table's.
// next walks the table (partition by partition after a spill) and
// delivers each kept row once, in bucket order.
//
// Two rows are equal when every column is both NULL, or both non-NULL
// with the same length and bytes (so NULL and '' differ); a NUMERIC
// column with the same value (1.5 and 1.50, -0 and 0), a DOUBLE or REAL
// one the same bytes with -0.0 as 0.0, the first row's value delivered.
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
#include "exec/ops/img_sort.h"
#include "exec/scan.h"

struct MemCtx;

class Distinct : public Scan {
 public:
  Scan *child = nullptr;
  Eval **keys = nullptr;
  uint32_t bucket_num = 0;   // the planner's estimate within 200..1,048,576
  uint8_t *num_keys = nullptr;  // key kinds: NUMERIC, float keys compared by value (num_key_flags)
  static constexpr uint32_t kMaxBuckets = 1048576;

  Distinct(MemCtx *mem, Scan *child, Eval **keys, int n, uint32_t buckets, uint16_t step,
           uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
          int key_num, Eval **keys_in, EjeList *stages, EjeList *last) override;  // exec/stages/order_runs.cpp

  // The chains of the table in use (it grows with its rows).
  uint32_t buckets_in(char *frame) { return state<State>(frame)->hs.bucket_num; }

 private:
  struct State {
    HashSpill hs;
    HsWalk walk;
    ImgSort rest;        // rows of the current partition the table could not take
    uint8_t prepared;
  };
  void prepare(char *frame);
  void load_parti(State *s, int k);
  const uint8_t *next_row(State *s);
};
