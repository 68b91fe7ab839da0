// RtIdxScan (815): the rows of an R-tree index path. begin evaluates the
// key tree into query rectangles, collects the row positions of every
// piece the picker names (rtlet_get_rowposs here; a piece on another node
// is not readable yet: 245), sorts them without repeats and fetches the
// rows through the member unit (UIdxScan) run by run of one node; next
// tests the second filter on each row. The piece picker names no piece
// (catalog/table/rt_idx.h), so a run yields no rows.
//
// init raises 1126 (table gone) or 1127 (index gone) at level 3. begin
// clears the done flag, as the other index scans do, and sets it when
// nothing is found. The operator is never a distributed stage (run
// answers 0).
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/rt_key.h"
#include "exec/scan/uidx_scan.h"

struct Index;

class RtIdxScan : public TabScan {
 public:
  struct State {
    uint8_t done;
    int64_t cur_pos;
    Table *tab;
    Index *idx;
    Rect *rects;
    int32_t rect_num;
    LPosTab lpos;
  };

  int32_t idx_id = 0;
  Index *index = nullptr;
  RKey *key = nullptr;
  UIdxScan unit;

  RtIdxScan(MemCtx *mem, Index *ix, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num,
            IKey **sp_low, IKey **sp_high, int32_t sp_num, RKey *k, Eval *flt, Eval *local_flt, bool for_upd,
            uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  State *st(char *frame) const { return state<State>(frame); }
  // The sorted, distinct global positions of the pieces the picker names
  // for the state's rectangles.
  void collect_rowpos(char *frame, RowPosTab &out);

 private:
  void start_group(char *frame, int32_t first);
  void free_rects(State *s);
};
