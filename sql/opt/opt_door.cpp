// The optimizer's doors and seam (opt.h), and its entries of the
// planner's seam (plan_door.h).
#include "catalog/table/tab_row_num.h"
#include "catalog/table/table.h"
#include "sql/analyze/cata_door.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan_door.h"

namespace {

// Whether a lone COUNT(*) may read the stored count: asked again when the
// count is read, since a kept plan can run in another snapshot.
bool stored_count_is_snapshot(RTable *r) {
  auto *t = r && r->table ? (Table *)r->table->handle : nullptr;
  int64_t n = 0;
  return t != nullptr && get_snapshot_table_row_num(t, n);
}

constexpr OptDoor kOptDoorDefaults = {
    []() -> int32_t { return 0; },
    stored_count_is_snapshot,
    []() -> uint32_t { return 0; },
};

}  // namespace

OptDoor g_opt_door = kOptDoorDefaults;

OptDoor opt_door_defaults() { return kOptDoorDefaults; }

void opt_seam_defaults(PlanDoor &d) {
  d.pullup_subqry = pullup_subqry;
  d.pullup_sublinks = pullup_sublinks;
  d.path_one_qry = [](Query *q) -> void * { return path_one_qry(q); };
  d.path_setop = [](Query *q) -> void * {
    return q->setop && q->setop->tag == T_RSetOp ? path_setop((RSetOp *)q->setop) : nullptr;
  };
}
