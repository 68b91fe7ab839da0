// The sort grouping stage `SortGrpEj` (867): GROUP BY with aggregates by
// sorting, for a plan part that runs as stages. Its producers hash the
// group keys (tagged rows), so every row of a group reaches one stage.
//
// Input rows are re-projected through `outs` (g group keys, then one
// argument per aggregate) into the sort engine, ordered by the g sort
// items; the sorted rows are walked once, a group being the rows whose
// key fields are both NULL or hold the same length and bytes as the
// group's first row (copied). Each group gives one row of the g keys and
// the a results, emitted when `filter` (HAVING) is true. A NULL argument
// is skipped with warning 964 (recorded on the thread, not raised); a
// DISTINCT aggregate (and MEDIAN) collects its values in a sort of its
// own and steps each distinct value once (exec/ops/agg_slot.h).
#pragma once

#include <cstdint>

#include "exec/stages/data_ej.h"

struct Aggre;
struct AggSlot;
struct CmpItem;
struct Sort;

inline constexpr uint32_t EJ_SORT_GRP = 867;
inline constexpr int WARN_AGGR_NULL_SKIPPED = 964;

struct SortGrpEj : DataEj {
  // aggr_ids: 1-based ordinals of buildin_aggrs (checked by the caller);
  // aggr_distinct is kept, not copied.
  SortGrpEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, int32_t grp_key_num, CmpItem *sort_items, int32_t aggr_num,
            const int32_t *aggr_ids, const uint8_t *aggr_distinct, int32_t src_num);

  void execute(char *frame) override;
  void clear(char *frame) override;

  void init_aggrs();
  void do_aggrs(const uint8_t *row);
  void final_aggrs();
  void eval_targets();

  Sort *sort = nullptr;
  AggSlot *aggr_vars = nullptr;
  uint8_t *grp_row = nullptr;
  const uint8_t *cur_row = nullptr;
  int32_t grp_key_num;
  int32_t aggr_num;
  CmpItem *sort_items;
  Aggre **aggrs;
  const uint8_t *aggr_distinct;
  ZMVar out_row{};

 private:
  void finish_group(char *frame);
  void keep_group_row(const uint8_t *r);
  void release();

  ZMVar *grp_cells_ = nullptr;  // the output cells of a group
  ZMVar work_{};
  int64_t emitted_ = 0;
};
