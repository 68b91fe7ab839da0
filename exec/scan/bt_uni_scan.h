// BtUniScan (814): the rows of a table named by index key lookups,
// typically equalities on unique or primary keys, possibly through
// several indexes of the table. Each begin evaluates every lookup's bounds
// once, searches the pieces of each partition slot of its index, and turns
// the positions, 2000 at a time, into local positions merged into one
// sorted, distinct list; the rows are fetched group by group (one node;
// for update one store) through the embedded UIdxScan (801). A row named
// by two lookups comes once.
//
// Locks and errors as BtIdxScan: the automatic-partition lock around the
// collection, released on every way out; 1126 table gone at init, 1127 a
// lookup's index gone; cancel code 101 raises ERR_ABORT. Pieces on
// another node (pipe 9) are a door. `run` (under a collector) collects
// the positions here and builds one IdxScanEj per node they name
// (scan_calls.h); 1138 for update, with a local filter or without
// targets.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/uidx_scan.h"

struct Index;

// One lookup: a range of an index (its key-range node). `index` may be
// null in a plan rebuilt elsewhere: it is found by id in the table.
struct IdxKeyRange {
  int32_t index_id;
  Index *index;
  IKey *low;
  IKey *high;
};

class BtUniScan : public TabScan {
 public:
  struct State {
    uint8_t done;
    Table *tab;
    LPosTab lpos;
  };

  UIdxScan unit;
  IdxKeyRange *lookups = nullptr;  // plan memory
  int32_t lookup_num = 0;

  BtUniScan(MemCtx *mem, Table *tab, Eval **tgts, int32_t tgt_num, IdxKeyRange *lks, int32_t lk_num, Eval *flt,
            Eval *local_flt, bool for_upd, uint16_t step, uint8_t side);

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
  bool stage_fits() const;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  void collect_rowpos(char *frame);
  void start_group(char *frame, int32_t first);
};
