// TidScan (816): the rows of one heap table named by a list of row ids.
// The row ids are kept sorted and distinct; each begin turns them into
// local positions (GPos2LPos with the table's object key, so positions of
// other tables' stores are dropped) and fetches them group by group (one
// node, for update one store) through the embedded UIdxScan (801).
// `run` (under a collector) collects the positions here and builds one
// IdxScanEj per node they name (scan_calls.h); 1138 for update, with a
// local filter or without targets.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/uidx_scan.h"

class TidScan : public TabScan {
 public:
  struct State {
    uint8_t done;
    LPosTab lpos;
  };

  UIdxScan unit;
  RowPosTab rowids;
  // Row ids known only when the scan runs (parameters, sub-queries, an
  // outer row's columns): evaluated at each begin, joined to `rowids`.
  Eval **dyn_ids = nullptr;
  int32_t dyn_num = 0;

  // The planner's form: `ids` are nodes giving ROWID values, whose first
  // 8 bytes are the global positions; constant ones are resolved here.
  TidScan(MemCtx *mem, Table *tab, Eval **tgts, int32_t tgt_num, Eval **ids, int32_t id_num, Eval *flt,
          Eval *local_flt, bool for_upd, uint16_t step, uint8_t side);
  // A shipped plan's form: the ids of a table of this node and the global
  // positions as the sender resolved them (pages of the current context).
  TidScan(MemCtx *mem, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, const RowPosTab &pos, Eval *flt,
          Eval *local_flt, bool major, uint16_t step, uint8_t side);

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
  bool start_group(char *frame, int32_t first);
  LPosTab local_positions(char *frame);
};
