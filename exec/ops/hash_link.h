// HashLink (831): a sub-query link of a WHERE clause evaluated as a hash
// semi- or anti-join. It returns each outer row for which the link is
// TRUE, unchanged (its output cells are the outer input's), at most once.
// The inner input is the sub-query (a SubQry); its first `key_num` output
// columns are the hash keys, matched byte for byte (NUMERIC or float on
// both sides: by value) against `key_exprs` evaluated on the outer row. Candidates are the inner rows whose keys
// match and for which the residual condition holds; the link's kind
// (SubLkT) and comparison (ROp) decide over them.
//
// Two key forms:
//   correlation keys: the moved correlation equalities' outer sides. An
//     outer row with a NULL key has no candidate (the kind's empty answer:
//     kinds 2, 3 and 8 return it).
//   left keys (`key_exprs` are the comparison expressions): only for
//     x IN (q) (kind 4, =) and x NOT IN (q) (kind 3, <>), or without keys.
//     NOT IN follows SQL's NULL rules: a sub-query row of NULLs only ends
//     the operator; a NULL in an outer value keeps the row only when every
//     sub-query row compares TRUE (a lone NULL: only over an empty q);
//     sub-query rows with some NULL are kept aside and tested per row.
//
// Comparisons are three-valued; a row passes only on TRUE. Answers do not
// depend on which side is hashed: single-row kinds (1, 5, 6) raise 960 on
// a second candidate (kind 5 on a second TRUE one) in both modes.
//
// Build side: the inner input, or with `swap` (the inner estimate above
// 1.5 times the outer's) the outer rows, which the inner rows then mark:
// bit 0 of the image's first byte the deciding mark, bit 2 "seen once"
// (kinds 1, 6, 8). The multi-column NOT IN form never swaps. When work
// memory runs out the rows go to hash partitions (exec/hash_row.h) and the
// link runs partition by partition.
//
// Errors: 960 a single-row kind meets a second candidate; 64 a partition
// does not fit; 1 (level 4) the statement is killed.
// Concurrency: one thread runs it on its frame.
#pragma once

#include "exec/hash_row.h"
#include "exec/scan.h"
#include "types/ttype.h"
#include "types/zm_var.h"

// Outer values against an inner row's cells (column positions[i] for
// value i) by ROp, three-valued (SLK_TRUE, SLK_FALSE, SLK_UNKNOWN):
//   =, <>  a NULL pair is UNKNOWN and the other pairs still decide
//   > < >= <=  the first unequal pair decides; a NULL met first is UNKNOWN
int link_rop_test(int32_t rop, int32_t n, ZMVar *lvals, ZMVar *cells, const int32_t *positions,
                  const CmpFunc *cmps);

class HashLink : public Scan {
 public:
  struct State {
    HashSpill hs;
    ZMVar *own_cells;     // the operator's own (empty) output cells
    ZMVar *key_vals;      // key_num: the outer keys, or an inner row's
    ZMVar *lvals;         // cmp_num: comparison expressions' values
    ZMVar spill_cell;     // a probe image read back from a partition
    ZMVar empty_cell;     // empty_val's value
    HashRow *null_rows;   // NOT IN: inner rows with a NULL compared value
    HsWalk walk;          // swap: output cursor over the marked table
    int64_t inner_rows;   // rows the sub-query gave
    uint8_t prepared;
    uint8_t finished;
    uint8_t open;         // inputs begun and not yet stopped
  };

  uint8_t sel_flag;       // the link's planner value has upper bits set
  uint8_t sel_low;        // its low byte
  uint8_t stage_val;      // for the distributed stage
  int32_t swap;
  int32_t link_kind;      // SubLkT
  int32_t cmp;            // ROp
  Scan *outer;
  Scan *inner;
  int32_t cmp_num;
  Eval **cmp_exprs;
  TypeID *cmp_types;
  CmpFunc *cmp_funcs;
  int32_t *positions;     // inner column of each comparison
  int32_t key_num;
  Eval **key_exprs;
  uint8_t *num_keys = nullptr;  // key kinds (num_key_flags): NUMERIC, float ones hashed and matched by value
  Eval *resid;            // may be null
  // Comparison with a grouped sub-query: the compared value of a key with
  // no group (the aggregate's value over no rows, COUNT's 0); null when
  // such a key compares with NULL.
  Eval *empty_val = nullptr;

  HashLink(MemCtx *mem, int32_t link_kind, int32_t cmp, Scan *outer, Scan *inner, int32_t cmp_num,
           Eval **cmp_exprs, int32_t *positions, TypeID *cmp_types, CmpFunc *cmp_funcs, int32_t key_num,
           Eval **key_exprs, Eval *filter, Eval *resid, int32_t selector, uint8_t stage_val, uint16_t step,
           uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
          int key_num, Eval **keys_in, EjeList *stages, EjeList *last) override;  // exec/stages/link_runs.cpp

  State *st(char *frame) const { return state<State>(frame); }
  // The keys are the comparison expressions (the IN / NOT IN form).
  bool left_keys() const { return left_keys_; }

 private:
  bool left_keys_ = false;

  Scan *build_side() const { return swap ? outer : inner; }
  Scan *probe_side() const { return swap ? inner : outer; }
  bool not_in_form() const;
  void prepare(char *frame);
  void spill_probe(char *frame);
  void parti_begin(char *frame, int k);
  bool probe_row(char *frame, int32_t h);
  int decide_null_outer(char *frame);
  int test_all_inner(char *frame);
  void mark_outer(char *frame);
  int cmp_inner(char *frame, ZMVar *inner_cells);
  void eval_lefts(char *frame);
  bool output_ok(char *frame, HashRow *e);
  bool next_probe(char *frame, int32_t *h);
  bool show(char *frame);
  bool all_compared_null(ZMVar *inner_cells);
  int test_empty(char *frame);
};
