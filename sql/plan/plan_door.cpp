// The planner's seam and doors (plan_door.h): each part of sql/ sets the
// entries it answers; the doors keep 245, none for the parallel collector
// and 0 for the session's show-schema option until their owners fill them.
#include "sql/plan/plan_door.h"

#include "base/err.h"
#include "catalog/sysdb/schema.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_link.h"
#include "sql/plan/plan_util.h"
#include "exec/stages/ej_collector.h"

namespace {

[[noreturn]] void not_landed() {
  zm_raise(ERROR, ERR_NO_SUPPORT);
  __builtin_unreachable();
}

PlanDoor make_defaults() {
  PlanDoor d{};
  opt_seam_defaults(d);
  plan_entry_seam_defaults(d);
  plan_util_seam_defaults(d);
  plan_build_seam_defaults(d);
  plan_with_seam_defaults(d);
  plan_link_seam_defaults(d);
  plan_view_seam_defaults(d);
  d.schema_name = [](int32_t db, int32_t schema) -> const char * { return get_schema_name(db, schema); };
  d.routine_ids = [](void *, int32_t *) -> bool { not_landed(); };
  d.show_schema = []() -> int { return 0; };
  d.new_ej_collector = new_ej_collector;
  return d;
}

}  // namespace

const PlanDoor &plan_door_defaults() {
  static const PlanDoor d = make_defaults();
  return d;
}

PlanDoor g_plan_door = plan_door_defaults();
