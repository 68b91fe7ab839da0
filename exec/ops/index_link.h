// IndexLink (832): a sub-query link of a WHERE clause evaluated through a
// B-tree index. It returns each outer row for which the link is TRUE,
// unchanged (its output cells are the outer input's), at most once.
// Candidates of an outer row are the sub-query rows whose first
// `hash_num` columns equal, byte for byte (NUMERIC or float on both
// sides: by value), `outer_hash` on the outer row,
// and for which the residual condition holds; the kind and comparison
// decide over them with SQL's three-valued rules, as in HashLink.
//
// direction 1, the outer input drives: batches of up to 10,000 outer rows
// are hashed; their probe keys (`probe_keys` on each outer row) are given
// at once to the index scan inside the sub-query, which is then run once
// per batch; each sub-query row marks the batch rows it decides (bit 0
// decided, bit 2 seen once), and the rows whose marks pass are returned.
// Every outer row belongs to one batch, so every kind is answered.
//
// direction 0, the sub-query drives: the outer input is itself the index
// scan. Only for the kinds a candidate answers (0, 1, 4, 5, 6): an outer
// row that no key fetches is not returned. The whole sub-query is hashed
// (work memory; error 1040 when it runs out), its distinct probe keys are
// sorted and handed to the index scan 10,000 at a time, so each outer row
// is fetched once and decided against all of its candidates.
//
// The index scan is planned with its first range open (it reads nothing
// until probe keys come): the outer input in direction 0, the top of the
// sub-query's plan in direction 1.
//
// The residual condition decides candidates; the filter (the planner
// sets it) is tested on every row returned.
//
// Errors: 960 a single-row kind meets a second candidate; 1040 work
// memory cannot hold a row; 1 (level 4) the statement is killed.
// Concurrency: one thread runs it on its frame.
#pragma once

#include "exec/hash_row.h"
#include "exec/scan.h"
#include "exec/scan/rowpos.h"
#include "types/ttype.h"
#include "types/zm_var.h"

class BtIdxScan;
struct IKey;
struct Key;

inline constexpr int32_t IDX_LINK_BATCH = 10000;

class IndexLink : public Scan {
 public:
  struct State {
    HashSpill hs;           // the batch's (direction 0: the sub-query's) rows
    ZMVar *own_cells;
    ZMVar *hash_vals;       // hash_num: the outer hash values
    ZMVar *lvals;           // cmp_num: comparison expressions' values
    XVec1K<Key *> keys;     // direction 0: the sorted distinct probe keys
    int64_t key_next;       // direction 0: first key of the next probe
    HsWalk walk;            // direction 1: cursor over the batch
    uint8_t batch;          // a batch (direction 0: the table) is held
    uint8_t finished;
    uint8_t outer_open;     // direction 1: the outer input is begun
    uint8_t probing;        // direction 0: the index scan holds a probe
  };

  Eval *resid;              // may be null
  uint8_t sel_low;
  int32_t link_kind;        // SubLkT
  int32_t cmp;              // ROp
  Scan *outer;
  Scan *inner;              // the SubQry
  int32_t cmp_num;
  Eval **cmp_exprs;
  TypeID *cmp_types;
  CmpFunc *cmp_funcs;
  int32_t *positions;
  int32_t hash_num;
  Eval **outer_hash;
  uint8_t *num_keys = nullptr;  // hashed key kinds (num_key_flags): NUMERIC, float ones hashed and matched by value
  int32_t direction;
  int32_t probe_num;
  Eval **probe_keys;
  BtIdxScan *iscan = nullptr;  // the index scan the probe keys go to
  IKey *probe_ikey = nullptr;

  IndexLink(MemCtx *mem, int32_t link_kind, int32_t cmp, Scan *outer, Scan *inner, int32_t probe_num,
            Eval **probe_keys, int32_t cmp_num, Eval **cmp_exprs, int32_t *positions, TypeID *cmp_types,
            CmpFunc *cmp_funcs, int32_t hash_num, Eval **outer_hash, Eval *resid, int32_t selector, int32_t mode,
            int32_t direction, uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
          int key_num, Eval **keys_in, EjeList *stages, EjeList *last) override;  // exec/stages/link_runs.cpp

  State *st(char *frame) const { return state<State>(frame); }
  // Whether the direction may serve this kind.
  static bool dir0_kind(int32_t kind);

 private:
  bool prepare(char *frame);
  bool prepare_all(char *frame);
  bool probe_more(char *frame);
  void add_key(char *frame, XVec1K<Key *> &keys);
  void free_keys(XVec1K<Key *> &keys);
  void hold_row(char *frame, int32_t h, ZMVar *cells, int n);
  void mark_outer(char *frame);
  bool decide(char *frame);
  bool output_ok(char *frame, HashRow *e);
  void release_batch(char *frame);
};
