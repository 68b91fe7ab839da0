// The planner door's defaults: error 245 until the owner fills the entry,
// none for the parallel collector, 0 for the session's show-schema option.
#include "sql/plan/plan_door.h"

#include "base/err.h"

namespace {

[[noreturn]] void not_landed() {
  zm_raise(ERROR, ERR_NO_SUPPORT);
  __builtin_unreachable();
}

}  // namespace

PlanDoor g_plan_door = {
    [](Query *, int) { not_landed(); },
    [](Query *) { not_landed(); },
    [](Expr *) -> Expr * { not_landed(); },
    [](Query *) -> void * { not_landed(); },
    [](Query *) -> void * { not_landed(); },
    [](MemCtx *, Query *, void *, uint16_t &, uint8_t, bool) -> Scan * { not_landed(); },
    [](MemCtx *, Query *, Relation *) -> void * { not_landed(); },
    [](Query *, Query *) -> int { not_landed(); },
    [](Relation *, int32_t) -> Expr * { not_landed(); },
    [](Query *, Expr *, List *) -> List * { not_landed(); },
    [](MemCtx *) -> SubLk * { not_landed(); },
    [](SubLk *, const SubLkSpec &) { not_landed(); },
    [](MemCtx *, CataTable *, const uint64_t *) -> Scan * { not_landed(); },
    nullptr,
    [](MemCtx *) -> Eval * { not_landed(); },
    [](RSubQry *, ViewInfo *) -> bool { not_landed(); },
    [](MemCtx *, void *, CataTable *) -> Eval * { not_landed(); },
    [](RSubQry *, Relation **) -> int { not_landed(); },
    [](RSubQry *, int32_t) -> int { not_landed(); },
    [](RSubQry *, int32_t, CataTable **, const char **) -> bool { not_landed(); },
    [](void *, int32_t *) -> bool { not_landed(); },
    []() -> int { return 0; },
    [](int32_t, int32_t) -> const char * { not_landed(); },
    [](int32_t, int32_t, int32_t *) -> bool { not_landed(); },
    nullptr,
};
