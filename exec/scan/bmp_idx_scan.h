// BmpIdxScan (822): the rows of a table named by a condition tree over
// its bitmap indexes. Each begin evaluates the tree into one sorted,
// distinct set of row positions (leaves: a key range of one index, read
// from the pieces the range touches in every partition slot the run's
// partition restrictions allow; inner nodes: union, intersection,
// difference), turns them into local positions (GPos2LPos) and fetches the
// rows group by group (one node, and with the major-copy flag one store)
// through the embedded UIdxScan (801), which applies visibility and the
// filter; a second filter is tested on each row it returns.
//
// Inserts leave no undo, so a rolled-back insert or key change can leave
// a bit set for a key the row does not carry. Extra positions are
// harmless: the planner's filter keeps every condition and is tested on
// every row. A difference would drop rows wrongly, so its right side is
// read but never subtracted: the filter removes those rows instead.
//
// Condition tree (plan memory): leaves BmpKeyRange (821), set nodes
// BmpKeySet (820) with a child list (a union) or two sides and an
// operator byte: '|' union, '&' intersection, anything else left minus
// right.
//
// Locks: the global S lock of an automatically partitioned table is held
// while positions are collected. Pieces on another node raise 245 until
// the remote row-position reads land; `run` (distributed stages) likewise.
//
// Errors: 1126 table gone (init), 1127 a leaf's index gone.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/uidx_scan.h"

struct Index;

inline constexpr int32_t T_BmpKeySet = 820;
inline constexpr int32_t T_BmpKeyRange = 821;

struct BmpCond {
  int32_t tag;  // T_BmpKeySet or T_BmpKeyRange
};

// One key range of one bitmap index; `index` may be null in a plan rebuilt
// elsewhere (looked up by id). IKey counts are the bound key columns.
struct BmpKeyRange : BmpCond {
  int32_t index_id;
  Index *index;
  IKey *low;
  IKey *high;
};

struct BmpKeySet : BmpCond {
  char op;              // with two sides: '|', '&', else difference
  int32_t child_num;    // > 0: a union of `children`
  BmpCond **children;
  BmpCond *left;
  BmpCond *right;
};

class BmpIdxScan : public TabScan {
 public:
  struct State {
    int64_t calls;   // next() calls of this pass
    uint8_t done;
    int64_t row_pos; // position of the current row
    Table *tab;
    LPosTab lpos;
  };

  BmpCond *cond = nullptr;
  Eval *second_filter = nullptr;
  UIdxScan unit;

  // The planner's form.
  BmpIdxScan(MemCtx *mem, Table *tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num,
             IKey **sp_low, IKey **sp_high, int32_t sp_num, BmpCond *tree, Eval *flt, Eval *flt2, bool for_upd, bool major,
             uint16_t step, uint8_t side);
  // A shipped plan's form: the table by its ids.
  BmpIdxScan(MemCtx *mem, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high,
             int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, BmpCond *tree, Eval *flt, Eval *flt2,
             bool for_upd, bool major, uint16_t step, uint8_t side);

  void init(char *frame) override;
  void set_plain_read(uint8_t v) override { plain_read = unit.plain_read = v; }
  void set_lock_wait(int32_t ms) override { lock_wait = unit.lock_wait = ms; }
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  State *st(char *frame) const { return state<State>(frame); }
  // The positions of `node`, sorted and distinct.
  RowPosTab collect_rowpos(char *frame, const BmpCond *node);

 private:
  void setup(Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num, IKey **sp_low,
             IKey **sp_high, int32_t sp_num, BmpCond *tree, Eval *flt, Eval *flt2, bool for_upd, bool major, uint16_t step,
             uint8_t side);
  RowPosTab collect_leaf(char *frame, const BmpKeyRange *leaf);
  void start_group(char *frame, int32_t first);
};
