// parti_insert_store, parti_row_moves (parti_store.h).
#include "catalog/parti/parti_store.h"

#include <vector>

#include "base/err.h"
#include "catalog/parti/parti_int.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"

uint32_t parti_insert_store(Table *tab, const Record *rec) {
  // parti_num is read after get_parti_no returns, so the range test uses the count as it stands
  // once routing is done.
  int32_t p = get_parti_no(tab, rec);
  if (p < 0 || p >= tab->parti_num) zm_raise(ERROR, ERR_PARTI_NOT_FOUND);
  // These defaults make the slot below equal p when there are no sub-partitions: p * 1 + 0.
  int32_t s = 0, sn = 1;
  if (tab->subparti_type != PARTI_NONE) {
    sn = tab->subparti_num;
    s = get_subparti_no(tab, rec);
    if (s < 0 || s >= sn) zm_raise(ERROR, ERR_SUBPARTI_NOT_FOUND);
  }
  // The stores lie partition by partition: with 4 sub-partitions each, p = 2 and s = 3 give slot
  // 11. A missing array yields 0 and ends in the same error as an unfilled slot.
  uint32_t g = tab->gsto_nos != nullptr ? tab->gsto_nos[p * sn + s] : 0;
  // A partition no catalog row supplied has no store to take the row.
  if (g == 0) zm_raise(ERROR, ERR_PARTI_NOT_FOUND);
  return g;
}

bool parti_row_moves(Table *tab, const Record *before, const Record *rec) {
  // This comes before the null check, so an unpartitioned table may pass null images.
  if (tab->parti_type == PARTI_NONE) return false;
  if (before == nullptr || rec == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The new image: a cell the statement set (or marked changed), else the
  // old one.
  std::vector<ZMVar> cells(before->vals, before->vals + before->col_num);
  for (int i = 0; i < rec->col_num && i < before->col_num; ++i) {
    const ZMVar &c = rec->vals[i];
    // A null cell counts only with CF_CHANGED, which separates "set to NULL" from "not mentioned
    // by the statement".
    if (!var_is_null(&c) || (c.cap & CF_CHANGED)) cells[(size_t)i] = c;
  }
  // The record points into cells, so the vector must stay alive and keep its size until the last
  // route call.
  Record after{before->col_num, cells.data()};
  // Compared without the interval hook: an update never adds a partition.
  using namespace parti;
  Scheme ps = tab_scheme(tab), ss = tab_subscheme(tab);
  bool moves = route(ps, RecSrc{before, tab->parti_keys}, Cmp::markers) !=
               route(ps, RecSrc{&after, tab->parti_keys}, Cmp::markers);
  // Sub-partitions are compared only when the partition is the same, since a different partition
  // already means a move.
  if (!moves && tab->subparti_type != PARTI_NONE)
    moves = route(ss, RecSrc{before, tab->subparti_keys}, Cmp::markers) !=
            route(ss, RecSrc{&after, tab->subparti_keys}, Cmp::markers);
  // The routing results were only compared, not range-checked as parti_row_slot does.
  return moves;
}

int32_t parti_row_slot(const Table *tab, const Record *rec) {
  if (tab->parti_type == PARTI_NONE) return 0;
  using namespace parti;
  int32_t p = route(tab_scheme(tab), RecSrc{rec, tab->parti_keys}, Cmp::markers);
  if (p < 0 || p >= tab->parti_num) zm_raise(ERROR, ERR_PARTI_NOT_FOUND);
  if (tab->subparti_type == PARTI_NONE) return p;
  int32_t s = route(tab_subscheme(tab), RecSrc{rec, tab->subparti_keys}, Cmp::markers);
  if (s < 0 || s >= tab->subparti_num) zm_raise(ERROR, ERR_SUBPARTI_NOT_FOUND);
  // This is the same formula that indexes gsto_nos in parti_insert_store; the two must stay alike.
  return p * tab->subparti_num + s;
}
