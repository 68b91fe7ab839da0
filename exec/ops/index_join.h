// IndexJoin (827): joins a driving input with a table read through one of
// its B-tree indexes. The driving rows come in batches of up to 10,000,
// kept as HashRow images in shared work memory with one bucket per row;
// each row gives one probe key (the probe Evals over it), and the index
// scan is begun once per batch with the whole key list. Every fetched
// index row is hashed on its join columns and matched back to the batch
// rows of equal hash, the join condition deciding each pair. Without a
// join condition the join values themselves must be equal (type compare,
// NULL equal to nothing): equal hashes alone may collide.
//
// Kinds: 0 inner and 3 right outer (every driving row kept: unmatched ones
// come after the batch's index rows, with the index columns NULL). The
// planner maps the other outer kinds onto these; left and full raise 245
// rather than answer nothing. A driving value that cannot equal any key
// (NULL, or not exactly of the key's type) probes nothing.
//
// The index input is the join's first child (a BtIdxScan whose own ranges
// are open: it reads only through the probe batches), the driving input its
// second. Errors: 1040 when a batch row does not fit in shared work
// memory; 1 (level 4) when the transaction is killed.
#pragma once

#include "exec/hash_row.h"
#include "exec/ops/join_kind.h"
#include "exec/scan.h"
#include "runtime/sga.h"
#include "types/zm_var.h"

class BtIdxScan;

inline constexpr int IJ_BATCH_ROWS = 10000;

class IndexJoin : public Scan {
 public:
  struct State {
    SGACtl sga;             // the batch's row images
    int32_t unmatched;      // right kind: returning the batch's unmatched rows
    uint32_t bucket_num;    // = rows in the batch
    int32_t bucket_cur;     // unmatched phase: bucket walked, -1 before the first
    int32_t cur_hash;       // of the index row being matched
    HashRow **buckets;
    HashRow *cur;           // next entry to look at
    const uint8_t *cur_img; // driving image last unpacked
    ZMVar *idx_vals;        // scratch: the index row's join values
    ZMVar *drv_vals;        // scratch: a driving row's join values
    uint8_t have_idx_row;   // an index row is being matched
    uint8_t batches;        // a batch was prepared (the index input is begun)
  };

  Eval *cond;               // may be null
  Eval *resid;              // may be null
  int32_t kind;
  BtIdxScan *index;
  Scan *driving;
  int32_t probe_num;
  Eval **probes;
  int32_t hash_num;
  Eval **idx_hashes;
  Eval **drv_hashes;
  uint8_t *num_keys = nullptr;  // hashed key kinds (num_key_flags): NUMERIC, float ones hashed by value

  IndexJoin(MemCtx *mem, int32_t tgt_num, Eval **tgts, BtIdxScan *index, Scan *driving, int32_t probe_num,
            Eval **probes, int32_t hash_num, Eval **idx_hashes, Eval **drv_hashes, Eval *cond, Eval *resid,
            int32_t kind, uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // As stages (join_run.cpp).
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  // Reads the next batch and begins the index scan on its keys; false when
  // the driving input has no row left.
  bool prepare(char *frame);
  void build_hash_table(char *frame, HashRow *list, uint32_t count);

  State *st(char *frame) const { return state<State>(frame); }

 private:
  IKey *probe_lo_ = nullptr;  // the probe Evals as one range
  IKey *probe_hi_ = nullptr;

  void free_batch(char *frame);
  bool next_idx_row(char *frame);
  bool pair_holds(char *frame, HashRow *e);
  HashRow *next_unmarked(char *frame);
};
