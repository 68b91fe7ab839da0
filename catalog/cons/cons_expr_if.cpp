/*
 * Holds the single table of expression callbacks that constraint code calls through. It starts out
 * filled with the defaults; set_cons_expr_if overlays what the caller supplies and
 * reset_cons_expr_if puts the defaults back. Nothing here takes a lock, and cons_expr_if hands out
 * a reference to the live table.
 */
#include "catalog/cons/cons_expr_if.h"

#include "base/err.h"

namespace {

ConsExprIf defaults() {
  ConsExprIf f{};
  f.parse_check_val = [](MemCtx *, Table *, const char *) -> void * { return nullptr; };
  f.check_cols = [](void *, int32_t *, int32_t) -> int32_t { return 0; };
  f.eval_cond = [](void *, Table *, Record *) -> int {
    zm_raise(ERROR, ERR_NO_SUPPORT);
    return 0;
  };
  f.compute_default = [](void *, ZMVar *) { zm_raise(ERROR, ERR_NO_SUPPORT); };
  f.default_expr = [](void *) -> void * { return nullptr; };
  f.rename_check_col = [](const char *, const char *, const char *) -> std::string {
    zm_raise(ERROR, ERR_NO_SUPPORT);
    return {};
  };
  return f;
}

ConsExprIf g_if = defaults();
bool g_ready = false;

}  // namespace

#define KEEP(m) g_if.m = f.m ? f.m : d.m
// A null member falls back to the default, not to what an earlier call installed.
void set_cons_expr_if(const ConsExprIf &f) {
  ConsExprIf d = defaults();
  KEEP(parse_check_val);
  KEEP(check_cols);
  KEEP(eval_cond);
  KEEP(compute_default);
  KEEP(default_expr);
  KEEP(rename_check_col);
  g_ready = f.parse_check_val != nullptr;
}
#undef KEEP

void reset_cons_expr_if() {
  g_if = defaults();
  g_ready = false;
}

const ConsExprIf &cons_expr_if() { return g_if; }
ConsExprIf cons_expr_if_defaults() { return defaults(); }

bool cons_expr_ready() { return g_ready; }
