// NestJoin (825): joins an outer input with an inner input by testing
// every pair against the join condition. Kinds 0 inner, 1 left, 2 full; a
// right join is built as a left join with the inputs exchanged. With the
// cache flag the inner input is read once: its first 1,000 rows kept as
// SRow images, the rest in a spill file, and one match bit per row; else
// the inner input is begun again for every outer row.
//
// matched (frame head): inner kind, the ordinal of the row among the
// current outer row's; left kind, 1 the first time a cached inner row is
// joined and 2 after that, 0 on a null-extended row.
//
// The inner kind tests the residual filter too when the planner gives one.
// A begin without stop frees the cache an earlier begin left.
// Errors: 1 (level 4) when the transaction is killed; 230 for an inner row
// image over the row limit.
#pragma once

#include "exec/ops/join_kind.h"
#include "exec/scan.h"
#include "types/zm_var.h"

struct VFile;

inline constexpr int NL_CACHE_ROWS = 1000;

class NestJoin : public Scan {
 public:
  struct State {
    int32_t outer_done;     // full kind: outer used up, unmatched inner rows next
    uint8_t outer_pending;  // the current outer row has no inner partner yet
    uint8_t *marks;         // one bit per cached inner row
    uint8_t **cache;        // the first 1,000 inner rows
    int32_t cache_num;
    int32_t row_num;        // inner rows counted when the cache was filled
    VFile *spill;           // inner rows from the 1,001st on
    ZMVar spill_cell;
    int32_t cursor;         // inner rows read in the current pass
  };

  Eval *cond;
  Eval *resid;
  int32_t kind;
  uint8_t cached;
  Scan *outer;
  Scan *inner;

  NestJoin(MemCtx *mem, int32_t tgt_num, Eval **tgts, Scan *outer, Scan *inner, Eval *cond,
           Eval *resid, int32_t kind, bool cached, uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // As stages (join_run.cpp).
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;
  bool rewind_inner(char *frame);

  State *st(char *frame) const { return state<State>(frame); }

 private:
  void fill_cache(char *frame);
  void free_cache(char *frame);
  bool fetch(char *frame);
  bool end(char *frame);
  bool next_inner(char *frame);
  bool next_left(char *frame);
  bool next_full(char *frame);
};
