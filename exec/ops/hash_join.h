// HashJoin (826): joins a probe input with a build input on equal key
// hashes, the join condition deciding each candidate pair. The build
// input is read once into a table of HashRow entries (exec/hash_row.h);
// when work memory runs out, both inputs go to hash partitions in spill
// files and the join runs partition by partition.
//
// Kinds (JType): 0 inner, 1 left (probe rows kept), 2 full, 3 right (build
// rows kept). Unmatched build entries of the right and full kinds come in
// phase 1, after the probe rows (of the partition). The residual filter is
// tested on every row the join would return, joined or null-extended.
//
// matched (frame head): +1 per pair satisfying the condition; 0 on every
// null-extended row; cleared in the inner and right kinds when a new probe
// row is taken; MERGE reads it through get_matched.
//
// A second begin without stop reuses the table: the probe input restarts
// (or partition 0 is loaded again), the chain cursor, current hash and
// match marks are reset. stop frees the table and spill files.
//
// Errors: 1 (level 4) when the transaction is killed; 64 when one
// partition does not fit in the operator's work memory.
#pragma once

#include "exec/hash_row.h"
#include "exec/ops/join_kind.h"
#include "exec/scan.h"
#include "types/zm_var.h"

class HashJoin : public Scan {
 public:
  struct State {
    HashSpill hs;
    int32_t phase;         // 0 probing, 1 returning unmatched build entries
    uint32_t bucket_cur;   // phase 1: bucket being walked
    int32_t cur_hash;
    HashRow *chain;        // next entry to try (phase 0) or visit (phase 1)
    HashRow *cur_build;    // entry last paired or returned
    ZMVar spill_cell;      // probe image read back from a partition file
    ZMVar *key_vals;       // scratch cells of the key values
    uint64_t build_rows;   // rows the build input gave (memory and spilled)
    uint8_t prepared;
    uint8_t building;      // the build input is begun and not yet stopped
    uint8_t have_probe;    // a probe row is current
    uint8_t probe_pending; // the current probe row has no pair yet
  };

  Eval *cond;        // may be null
  Eval *resid;       // may be null
  int32_t kind;
  Scan *probe;
  Scan *build;
  Eval **probe_keys;
  Eval **build_keys;
  int32_t key_num;
  // Key kinds (num_key_flags): NUMERIC or float keys on both sides hash by
  // value, so a COALESCE's 1.5 meets a column's 1.50 and -0.0 meets 0.0;
  // the join condition tests them.
  uint8_t *num_keys = nullptr;

  HashJoin(MemCtx *mem, int32_t tgt_num, Eval **tgts, Scan *probe, Scan *build, int32_t key_num,
           Eval **probe_keys, Eval **build_keys, Eval *cond, Eval *resid, int32_t kind, uint16_t step,
           uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // As stages (join_run.cpp).
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  void prepare(char *frame);
  void prepare_outer_data(char *frame);
  void parti_begin(char *frame, int k);
  bool next_probe(char *frame);
  HashRow *find_pair(char *frame);
  HashRow *next_unmatched(char *frame);
  void reset_cursor(char *frame);
};
