// The session-level statements' door (stmt/sess/sess_stmt.h) over the
// session record and the request's parameter array, the sessions view's
// walk of prepared statements, and the session-close hook that closes a
// session's cursors and prepared statements.
#include <cstring>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "net/sess_rows.h"
#include "net/show_lists.h"
#include "net/tcp_pool.h"
#include "server/boot.h"
#include "stmt/sess/cursor.h"
#include "stmt/sess/prepare.h"
#include "stmt/sess/sess_stmt.h"
#include "types/zm_var.h"

namespace {

bool sess_state(DBC *s, SessStmtState *out) {
  if (!s || !s->mem) return false;
  out->cursors = &s->cursors;
  out->prepares = &s->prepares;
  out->quota = &s->quota;
  out->mem = s->mem;
  out->serial = s->session_id;
  return true;
}

// A value copied into `mem`: objects by the runtime's clone (var_copy),
// other values into a buffer of `mem` when they do not fit the cell.
void copy_value(MemCtx *mem, ZMVar *dst, const ZMVar *src) {
  *dst = ZMVar{};
  if (var_is_null(src)) return;
  if (src->len & VF_OBJECT) {
    MemCtx *saved = curr_thd->curr_mem;
    curr_thd->curr_mem = mem;
    var_copy(dst, src);
    curr_thd->curr_mem = saved;
    return;
  }
  mcSetData(mem, dst, var_ptr(src), var_len(src));
}

void *copy_params(MemCtx *mem, const void *params, int32_t n) {
  if (!params || n <= 0) return nullptr;
  auto *src = (const ZMParam *)params;
  auto *dst = (ZMParam *)mc_alloc0(mem, (uint32_t)(sizeof(ZMParam) * (size_t)n));
  for (int32_t i = 0; i < n; ++i) {
    dst[i].type_id = src[i].type_id;
    dst[i].mode = src[i].mode;
    dst[i].length = src[i].length;
    dst[i].name = src[i].name ? mc_strdup(mem, src[i].name) : nullptr;
    copy_value(mem, &dst[i].value, &src[i].value);
  }
  return dst;
}

void close_sess_stmts(DBC *s) {
  close_all_cursor(s);
  close_all_prepares(s);
}

}  // namespace

void fill_stmt_doors() {
  SessStmtIf d{};
  d.state = sess_state;
  d.copy_params = copy_params;
  set_sess_stmt_if(d);
  set_sess_sql_walk([](DBC *s, SessSqlEach each, void *arg) { walk_prepares(s, each, arg); });
  set_cursor_walk(walk_cursors);
  set_dbc_close_hook(close_sess_stmts);
}
