// `SetOper` (829): UNION, INTERSECT and EXCEPT of two inputs of the same
// column count; its output columns are the left input's.
//
// UNION ALL passes the rows through: the left input's, then the right
// input's, the parent reading the input's own output cells. Every other
// form builds a HashSpill (exec/hash_row.h) table of 300,000 chains,
// tripling past one row per chain up to `max_hash_size` chains:
//   - UNION: the distinct rows of both inputs;
//   - INTERSECT / EXCEPT: the distinct left rows; each right row marks an
//     equal entry; the marked (INTERSECT) or unmarked (EXCEPT) entries are
//     returned;
//   - INTERSECT ALL / EXCEPT ALL keep every left row and each right row
//     marks one equal unmarked entry, so a row n times on the left and m
//     times on the right comes min(n, m) and max(n - m, 0) times.
// Two rows are equal when every column is both NULL or both non-NULL with
// the same length and bytes (a NUMERIC column: the same value; a DOUBLE
// or REAL one: -0.0 as 0.0): NULL equals NULL here.
//
// Past `max_hash_mem` the left (for UNION both) inputs' rows go by hash to
// `hash_parti_num` pairs of spill files, the right rows of INTERSECT and
// EXCEPT to the second file of each pair, and the partitions are loaded
// and marked one at a time. A partition whose left rows do not fit keeps
// the table loaded so far; its other left rows, and the right rows that
// mark no entry of that table, are sorted (ImgSort) and counted run by
// run, so each image still comes as often as the kind says: distinct
// forms once, INTERSECT ALL min(n, m) and EXCEPT ALL max(n - m, 0) times
// over the copies the table did not take.
// Rows come in bucket and chain order (partition by partition, the sorted
// rest after each partition's table), which no caller relies on.
//
// Lifecycle: init -> begin (reads both inputs again every time; false when
// the table is empty) -> next -> stop -> clean.
#pragma once

#include <cstdint>

#include "exec/hash_row.h"
#include "exec/ops/img_sort.h"
#include "exec/scan.h"

struct MemCtx;

enum SetOpT : int32_t { SETOP_UNION = 1, SETOP_INTERSECT = 2, SETOP_EXCEPT = 3 };

class SetOper : public Scan {
 public:
  bool all = false;
  SetOpT kind = SETOP_UNION;
  Scan *left = nullptr;
  Scan *right = nullptr;
  // The key kind of each column (null: all by bytes): NUMERIC, DOUBLE and
  // REAL values meet by value, 1.5 with 1.50 and -0 with 0.
  uint8_t *num_cols = nullptr;

  static constexpr uint32_t kBuckets = 300000;

  SetOper(MemCtx *mem, Scan *left, Scan *right, SetOpT kind, bool all, uint16_t step,
          uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
          int key_num, Eval **keys_in, EjeList *stages, EjeList *last) override;  // exec/stages/link_runs.cpp

  // The chains of the table in use (it grows with its rows).
  uint32_t buckets_in(char *frame) { return state<State>(frame)->hs.bucket_num; }

 private:
  struct State {
    HashSpill hs;
    ZMVar *own;          // this operator's output cells
    int32_t cur_input;   // UNION ALL: the input being read, 1 or 2; 0 when none
    HsWalk walk;         // delivery of the current table
    ImgSort rest;        // rows of the current partition the table could not take
    int64_t copies;      // copies of the rest's current run still to deliver
  };
  bool pass_through() const { return kind == SETOP_UNION && all; }
  bool multiset() const { return all && kind != SETOP_UNION; }
  bool returns(const HashRow *e) const;
  void add_input(Scan *in, char *frame, State *s);
  void mark_right(char *frame, State *s);
  void spill_right(char *frame, State *s);
  void load_parti(State *s, int k);
  const uint8_t *next_row(State *s);
  int64_t run_copies(const ImgSort &r) const;
  bool next_union_all(char *frame, State *s);
  void end_rows(char *frame, State *s);
};
