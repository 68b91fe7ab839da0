// BtIdxScan (813): the rows of a table named by key ranges of one of its
// B-tree indexes. Each begin evaluates the ranges into storage Keys,
// picks, in every index partition the partition restraints can touch
// (clip_partitions; all of them without restraints), the pieces that can
// hold each range (pick_btlets), collects the row positions of the matching index rows
// (the range search, with the index filter over index columns), turns them
// into sorted distinct local positions (GPos2LPos) and fetches the rows
// group by group (one node; for update one store) through the embedded
// UIdxScan (801), which applies visibility and re-tests the filter.
//
// Key ranges: per range a low and a high IKey (a value Eval, or the open
// marks IKEY_BELOW / IKEY_ABOVE). Evaluated values are converted to the key
// column's type; a value that does not convert exactly leaves that side
// open, and a descending column has its two sides swapped into the piece's
// order. Ranges are inclusive: strict comparisons stay in the filter.
//
// Keep-index-order (planner, for an index of one partition only) keeps
// the positions in index order. One row may be named by two entries (one
// left behind by a rolled-back insert or key change, whose entry stays
// until the row's next committed change of that key); each position keeps
// its entry's index row, the unit passes over a row whose version read
// does not carry that entry's key, and a position named twice under one
// key is kept once: so each row comes once, where its key puts it.
// Otherwise the positions are sorted and distinct, and a list of more
// than 1024 starts at a random position (LCG over rand_seed, relaxed
// atomics) and wraps, visiting each position once.
//
// An operator whose first range is open on both sides, or that its parent
// drives (parent_driven in its frame state), collects nothing at begin:
// it gets its keys from the probe-key batches of index joins.
//
// Locks: the global S lock of an automatically partitioned table is held
// while positions are collected and released on every way out. Pieces on
// another node are read over pipe 9, a door (245) until the pipes land.
//
// Stages (`run`): the ranges are evaluated and the pieces picked here;
// each node holding picked pieces gets one BtRowposEj (this step) over
// all ranges, sending positions to one BtreeScanEj (the next step) on
// every destination PE, which fetches and sends the rows. 1138 (the tree
// then runs serially) for a scan that keeps index order, reads for
// update, a temporary table, with a local filter, without targets, or
// that index joins drive.
//
// Errors: 1126 table gone, 1127 index gone (at init); cancel code 101
// stops the scan and raises ERR_ABORT.
#pragma once

#include <cstdint>
#include <vector>

#include "exec/scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/uidx_scan.h"

struct Index;
struct Key;

class BtIdxScan : public TabScan {
 public:
  struct State {
    uint8_t done;            // the pass yields nothing more
    uint8_t parent_driven;   // keys come only from probe batches; stop clears it
    int32_t rand_start;      // first index of the random start, 0 none
    Table *tab;
    Index *idx;
    int32_t key_num;         // evaluated ranges
    Key *lows;
    Key *highs;
    LPosTab lpos;
    // Keep-index-order: the index row of each entry of lpos (null where
    // none was read, a piece on another node), in `ent_mem`.
    LinkMem *ent_mem;
    const uint8_t **ents;
  };

  int32_t idx_id = 0;
  Index *index = nullptr;
  int32_t unbounded = 0;     // the first range is open on both sides
  int32_t range_num = 0;
  IKey **lows = nullptr;
  IKey **highs = nullptr;
  Eval *idx_filter = nullptr;  // over index columns, tested on index rows
  bool same_cs = false;        // key text is never converted to the table's set
  uint8_t keep_order = 0;      // positions in index order, duplicates kept
  uint8_t temp_tab = 0;        // over a temporary table: the session's own
  UIdxScan unit;

  // The planner's form.
  BtIdxScan(MemCtx *mem, Index *ix, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num,
            IKey **sp_low, IKey **sp_high, int32_t sp_num, IKey **k_low, IKey **k_high, int32_t k_num,
            Eval *ix_flt, Eval *flt, Eval *local_flt, bool for_upd, bool major, uint16_t step, uint8_t side);
  // The internal form (catalog lookups, key checks): no partition ranges,
  // step and side 0, key text taken as it is.
  BtIdxScan(MemCtx *mem, Index *ix, Eval **tgts, int32_t tgt_num, IKey **k_low, IKey **k_high, int32_t k_num,
            Eval *ix_flt, Eval *flt, Eval *local_flt, bool for_upd, bool major);
  // A shipped plan's form: table and index by their ids, opened at init.
  BtIdxScan(MemCtx *mem, int32_t db, int32_t tab, int32_t idx, Eval **tgts, int32_t tgt_num, IKey **p_low,
            IKey **p_high, int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, IKey **k_low,
            IKey **k_high, int32_t k_num, Eval *ix_flt, Eval *flt, Eval *local_flt, bool major, uint16_t step,
            uint8_t side);

  void init(char *frame) override;
  void set_lock_wait(int32_t ms) override { lock_wait = unit.lock_wait = ms; }
  void set_plain_read(uint8_t v) override { plain_read = unit.plain_read = v; }
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;
  // Whether `run` can make stages of this scan (the tree's shape alone).
  bool stage_fits() const;

  State *st(char *frame) const { return state<State>(frame); }
  // Evaluates the key ranges of this run into the state (Keys of the
  // current memory context, freed by stop).
  void init_scan_key(char *frame);
  // Fills the state's position list from the evaluated ranges.
  void collect_rowpos(char *frame);

  // Probe-key batches (bt_probe.cpp): the rows of every key of `keys`
  // (storage Keys over the index's leading columns, all of one value
  // count, owned by the caller), each distinct key looked up once per
  // piece. Repeated for every batch without init.
  bool begin(char *frame, XVec1K<Key *> &keys);
  void collect_rowpos(char *frame, XVec1K<Key *> &keys);

 private:
  void setup(Index *ix, Eval **tgts, int32_t tgt_num, IKey **k_low, IKey **k_high, int32_t k_num, Eval *ix_flt,
             Eval *flt, Eval *local_flt, bool for_upd, bool major, uint16_t step, uint8_t side);
  int copy_mode(const State *s) const;
  void start_first_group(char *frame);
  void start_group(char *frame, int32_t first);
  void free_keys(State *s);
  void free_ents(State *s);
  // Keep-index-order: the entries of `found` (their rows in `rows`) with a
  // position named twice under one key kept once, as global positions.
  void keep_entries(State *s, XVector1K &found, std::vector<const uint8_t *> &rows, RowPosTab &g);
};

// Probe-key order: a bound kind decides first, a NULL sorts below every
// value, then the value type's compare; over a's value count.
int key_cmp(const Key *a, const Key *b);
// Whether `b` repeats `a`: every value present, not NULL and equal; a key
// without values repeats any.
bool key_repeats(const Key *a, const Key *b);

// The next random start for a list of `count` (> 2) positions: in 1 ..
// count - 2, from two LCG steps over rand_seed.
int32_t bt_rand_start(int64_t count);
