// HashJoinEj (861): the hash join of one processing element of a
// distributed join step. Input 2 (the inner rows) is loaded into a table
// of HashRow entries, the build side; input 1 (the outer rows) is
// streamed past it. Every row arrives with the hash tag its producer
// computed over its join keys; the stage never hashes a row, and a pair
// is a candidate when the tags are equal and matches when the join
// condition is absent or true.
//
// Join forms (JType): 0 inner (the filter is not evaluated: the planner
// folded it into the condition), 1 left (outer rows kept), 3 right (inner
// rows kept), any other full. Outer forms test the filter on every row
// they would emit; unmatched rows read the other side's columns as NULL
// (its slot empty). An inner or right join whose build side is empty sets
// early_end and never reads input 1 (its producers get discard receipts).
//
// Memory and spill: the build rows go to the stages' row table
// (ej_row_tab.h): the first 2000 from a context of its own, later ones
// from the stage's SGA work memory (at most max_hash_mem). When the SGA
// refuses, the stage spills (one way): P = hash_parti_num partitions, each
// with an inner and an outer spill file (records: u32 hash, u16 length,
// image), the held rows written out and their memory given back, and
// every pass then runs partition by partition.
//
// Chains and partitions come from the row table's mixed tag quotient
// (every row a stage gets by hash shares h mod dest_num): join keys that
// differ only above each word's lowest byte share the tag's low bits, so
// the quotient alone put them in one partition and a few chains. The
// in-memory table has rows + 10 chains (capped at max_hash_size from
// 10000 rows on), a partition's table half its rows, at least 10.
//
// Marks: bit 0 of a stored image's first byte (left 0 by the row format)
// is the right and full joins' matched mark; it is cleared before a
// stored image is handed on. Errors: 64 when a partition does not fit in
// the stage's limit when it is loaded back.
#pragma once

#include "exec/stages/data_ej.h"
#include "exec/stages/ej_row_tab.h"

struct VFile;

inline constexpr uint32_t EJ_HASHJOIN = 861;

struct HashJoinEj : DataEj {
  HashJoinEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys,
             int out_num, Eval **outs, Eval *filter, int join_key_num, Eval **outer_keys, Eval **inner_keys,
             Eval *cond, int32_t jtype, int32_t inner_src, int32_t outer_src);

  void execute(char *frame) override;
  void clear(char *frame) override;

  void prepare();
  void build_hash_table(uint64_t count);
  void prepare_outer_data();
  int parti_begin(int p);
  void load_inner_rows(VFile *f, uint32_t count);

  void do_inner_join(char *frame);
  void do_left_join(char *frame);
  void do_right_join(char *frame);
  void do_full_join(char *frame);

  int32_t jtype;
  int32_t join_key_num;
  Eval **outer_keys;   // kept: the producers hash
  Eval **inner_keys;
  EjRowTab tab{};      // the build side; partitioned once parti_num > 0
  ZMVar outer_buf{};   // an outer row read back from a partition
  uint64_t build_rows = 0;  // build rows read, held or spilled

 private:
  const uint8_t *next_outer(uint32_t &h);
  template <class PerOuter>
  // Returns the unmatched inner rows emitted.
  int64_t passes(char *frame, bool keep_inner, PerOuter per_outer);
  int64_t emit_unmatched(char *frame);
};
