// IdxJoinEj (862): the index join of one processing element. Input 2
// streams rows (hashed by their producers on the streamed side's join
// keys); input 1 is the stage's own B-tree index scan over a local piece.
// The streamed rows are taken in batches of up to 10,000: each batch is
// kept as HashRow entries in SGA work memory (error 1040 when refused: a
// batch never spills) with one lookup key per row, the index scan fetches
// the rows of all keys of the batch in one begin, and every index row,
// hashed here over its index-side join keys (tag_hash chained from seed
// 0, as producers hash), is joined with the batch rows of equal hash for
// which the join condition is absent or true.
//
// Join forms (JType): 0 inner (the filter folded into the condition by
// the planner), any other value but 1 and 2 right: streamed rows kept,
// the batch's unmatched rows emitted after its index rows with the index
// columns NULL. Left and full joins would have to keep index rows no
// streamed key reaches, and an index row fetched in two batches would
// come out both joined and padded: they are refused (245).
//
// Rows the expressions read: the streamed row in the input-2 slot, the
// index row (the scan's output columns as a row image) in the input-1
// slot. Buckets: (h / n) mod (rows + 10), n = dest_num. Index scans of a
// node's index join stages are initialised one at a time (eje_mutex).
#pragma once

#include "exec/stages/data_ej.h"
#include "runtime/sga.h"

class BtIdxScan;
struct HashRow;
struct IKey;

inline constexpr uint32_t EJ_IDXJOIN = 862;
inline constexpr int EJ_IDX_BATCH = 10000;

struct IdxJoinEj : DataEj {
  IdxJoinEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, BtIdxScan *scan, int lookup_num, Eval **lookup_keys, int join_key_num,
            Eval **idx_keys, Eval **stream_keys, Eval *cond, int32_t jtype, int32_t stream_src);

  void execute(char *frame) override;
  void clear(char *frame) override;

  int prepare(char *frame);
  void build_hash_table(HashRow *list, uint32_t count);
  void do_inner_join(char *frame);
  void do_right_join(char *frame);

  int32_t jtype;
  int32_t lookup_num;
  int32_t join_key_num;
  Eval **lookup_keys;
  BtIdxScan *scan;
  Eval **idx_keys;
  Eval **stream_keys;   // kept: the producers hash
  SGACtl sga{};
  uint32_t bucket_num = 0;
  HashRow **buckets = nullptr;
  ZMVar idx_row{};      // the current index row's image
  IKey *lookup_lo = nullptr;
  IKey *lookup_hi = nullptr;
  bool sga_ready = false;
  bool scan_ready = false;
  bool scan_begun = false;

 private:
  uint32_t bucket_of(uint32_t h) const { return (h / (dest_num < 1 ? 1u : (uint32_t)dest_num)) % bucket_num; }
  const uint8_t *next_idx_row(char *frame, uint32_t &h);
  void free_batch();
};
