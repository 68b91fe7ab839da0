// Defaults of the analysis door (an_door.h): error 245, or "none".
#include "sql/analyze/an_door.h"

#include "base/err.h"
#include "base/thd.h"
#include "sql/analyze/analyze.h"

namespace {

[[noreturn]] void not_built() {
  zm_raise(ERROR, ERR_NO_SUPPORT);
  __builtin_unreachable();
}

Expr *none_ident(Query *, Ident *) { return nullptr; }

}  // namespace

AnDoor g_an_door = {
    parse_select,
    parse_setop,
    parse_insert,
    parse_insert_multi_tab,
    parse_update,
    parse_delete,
    parse_mergeinto,
    [](MemCtx *, Query *) -> void * { not_built(); },
    [](MemCtx *, Expr *, ZMVar *) { not_built(); },
    parse_sublink,
    parse_expr_in,
    parse_expr_vin,
    parse_least,
    parse_greatest,
    parse_window_func,
    parse_qry_param,
    param2const,
    parse_sys_func,
    none_ident,
    parse_routine_call,
    parse_cursor_param,
    parse_member,
    [](DBC *) { return 0; },
    [] { return 0; },
    [](DBC *) { return 0; },
    [](int32_t, int32_t *, const char **, ZMVar **) -> bool {
      if (curr_thd->param_num > 0) not_built();
      return false;
    },
};
