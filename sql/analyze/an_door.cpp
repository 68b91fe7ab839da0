// Defaults of the analysis door (an_door.h): the real functions for the
// seams; "none" or error 245 for the doors.
#include "sql/analyze/an_door.h"

#include "base/err.h"
#include "base/thd.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan.h"

namespace {

Expr *none_ident(Query *, Ident *) { return nullptr; }

constexpr AnDoor kAnDoorDefaults = {
    parse_select,
    compute_expr_once,
    none_ident,
    [](DBC *) { return 0; },
    [] { return 0; },
    [](DBC *) { return 0; },
    [](int32_t, int32_t *, const char **, ZMVar **) -> bool {
      if (curr_thd->param_num > 0) zm_raise(ERROR, ERR_NO_SUPPORT);
      return false;
    },
};

}  // namespace

AnDoor g_an_door = kAnDoorDefaults;

AnDoor an_door_defaults() { return kAnDoorDefaults; }
