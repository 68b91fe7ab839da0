// The grouping stages, kind 866: `HashGrpEj` (GROUP BY with built-in
// aggregates, whole or in two phases) and `GroupingEj` (GROUPING SETS,
// ROLLUP and CUBE over the partial groups of HashGrpEj stages).
//
// Both keep their groups in the entries of the serial hash grouping
// (grp_entry.h: chain link, hash, k + a + 1 signed 16-bit offsets, key
// bytes, states) carved from the stage's SGA work memory, in a bucket
// array fixed at start; nothing spills: a group that work memory
// (max_hash_mem) refuses raises 3/1040, one larger than 32 KB 3/230. NULL
// keys (and '' under empty_str_as_null) form one group, delivered as NULL.
//
// HashGrpEj: `outs` holds the k keys then one argument per aggregate; its
// rows have the same k + a columns. grp_mode:
//   0  rows tagged with the key hash by the sender; results
//   1, 3  untagged rows, hashed here; partial values
//   2  partial rows of mode-1 stages, hashed here, merged; results
//   4  tagged rows; partial values
//   other  nothing read, nothing emitted
// A partial value is the aggregate's to-cell image, or its state's bytes.
// Bucket: (hash / dest_num) % bucket_num. Groups leave in bucket order,
// newest first within a bucket; `filter` (HAVING) tests each.
//
// GroupingEj: partial rows (k keys, a partial values) merged into one
// table over all keys; then per order (GroupingCore: cols, and the prefix
// width of each set it serves, widest first) one quicksort and a walk that
// ends each set's group where its prefix changes. Rows: k keys (those
// outside the set NULL), a results, the grouping bits (bit (k-1-g) mod 32
// set for each key g outside the set). A set of width 0 gives its grand
// total also over an empty input, as plain aggregation does.
#pragma once

#include <cstdint>

#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/stages/data_ej.h"
#include "runtime/sga.h"
#include "types/ttype.h"

struct Aggre;

inline constexpr uint32_t EJ_HASHGRP = 866;
inline constexpr int ERR_SGA_EXHAUSTED = 1040;

struct HashGrpEj : DataEj {
  HashGrpEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, int grp_key_num, int aggr_num, const int32_t *aggr_ids, int src_num,
            int32_t bucket_num, int grp_mode);
  void execute(char *frame) override;
  void clear(char *frame) override;

  // A raw row's cells into its group; a partial row's cells likewise.
  void add_new_item(ZMVar *cells, int32_t hash);
  void add_mid_item(ZMVar *cells, int32_t hash);

  int32_t grp_key_num, aggr_num;
  Aggre **aggrs;
  TypeID *key_types;
  CmpFunc *cmps;
  uint32_t bucket_num;
  int32_t grp_mode;
  int64_t groups = 0;     // emitted or rejected by the filter
  SGACtl sga;
  GrpEntry **buckets = nullptr;
  ZMVar *cells = nullptr;  // k + a

 private:
  GrpEntry **bucket_of(int32_t hash);
  void free_groups();
};

struct GroupingEj : DataEj {
  // REQUIRES: `cores` (and their arrays) live as long as the stage.
  GroupingEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys,
             int out_num, Eval **outs, Eval *filter, int grp_key_num, int aggr_num, const int32_t *key_types,
             const int32_t *aggr_ids, int src_num, int core_num, GroupingCore *cores, uint32_t bucket_num);
  void execute(char *frame) override;
  void clear(char *frame) override;

  void add_mid_item(ZMVar *cells, int32_t hash);
  int cmp_agrp(const GroupingCore &gc, int n, const GrpEntry *a, const GrpEntry *b) const;
  void quick_sort_agrp(const GroupingCore &gc, GrpEntry **items, int64_t lo, int64_t hi, int &rotation) const;

  int32_t grp_key_num, aggr_num;
  Aggre **aggrs;
  TypeID *key_types;
  CmpFunc *cmps;
  int32_t core_num;
  GroupingCore *cores;
  uint32_t bucket_num;
  int32_t max_sets = 0;
  int64_t groups = 0;
  SGACtl sga;
  GrpEntry **buckets = nullptr;
  GrpEntry **items = nullptr;
  int64_t item_num = 0;
  ZMVar *cells = nullptr;       // k + a, the decoded input row
  ZMVar *row_cells = nullptr;   // k + a + 1, the output row
  uint8_t *set_states = nullptr;  // max_sets x a state areas
  uint8_t *set_active = nullptr;

 private:
  uint8_t *set_state(int set, int j) const;
  void reset_set(int set);
  void end_group(char *frame, const GroupingCore &gc, int set, const GrpEntry *item);
  void free_groups();
};
