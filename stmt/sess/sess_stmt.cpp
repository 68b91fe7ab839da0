// The session statements' view of the session record (sess_stmt.h).
#include "stmt/sess/sess_stmt.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/exec_doors.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "net/sess_rows.h"
#include "net/show_lists.h"
#include "net/tcp_pool.h"
#include "stmt/sess/cursor.h"
#include "stmt/sess/prepare.h"
#include "types/zm_var.h"

namespace {

// A value copied into `mem`: objects by the runtime's clone (var_copy),
// other values into a buffer of `mem` when they do not fit the cell.
void copy_value(MemCtx *mem, ZMVar *dst, const ZMVar *src) {
  *dst = ZMVar{};
  if (var_is_null(src)) return;
  if (src->len & VF_OBJECT) {
    // The clone is made with the thread's current context set to mem, which is then put back;
    // otherwise the copy's parts would lie outside mem.
    MemCtx *saved = curr_thd->curr_mem;
    curr_thd->curr_mem = mem;
    var_copy(dst, src);
    curr_thd->curr_mem = saved;
    return;
  }
  mcSetData(mem, dst, var_ptr(src), var_len(src));
}

void close_sess_stmts(DBC *s) {
  close_all_cursor(s);
  close_all_prepares(s);
}

}  // namespace

// The view holds pointers into the session record, so a write through it changes the session's own
// lists; it is of use only while the record lives.
bool sess_state_of(DBC *s, SessStmtState *out) {
  if (!s || !s->mem) return false;
  out->cursors = &s->cursors;
  out->prepares = &s->prepares;
  out->quota = &s->quota;
  out->mem = s->mem;
  out->serial = s->session_id;
  out->dbc = s;
  return true;
}

SessStmtState sess_stmt_state() {
  SessStmtState s{};
  if (!sess_state_of(curr_thd->dbc, &s)) zm_raise(ERROR, ERR_NO_SUPPORT);
  return s;
}

// Names are duplicated and values go through copy_value, so a cursor can go on using them after
// the request that bound them has ended.
void *copy_request_params(MemCtx *mem, const void *params, int32_t n) {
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

void fill_sess_doors() {
  // The door table is read, changed in one place and written back, so doors already filled in
  // elsewhere are kept.
  ExecDoors ed = exec_doors();
  ed.cursor_col = cursor_col;
  set_sess_sql_walk([](DBC *s, SessSqlEach each, void *arg) { walk_prepares(s, each, arg); });
  set_cursor_walk(walk_cursors);
  set_dbc_close_hook(close_sess_stmts);
  set_exec_doors(ed);
}
