// Dynamic SQL: EXECUTE IMMEDIATE of a text (DYNA_SQL), statements the
// compiler keeps as their UTF-8 source (DYNA_UTFSQL), and the INTO forms,
// which plan the text at every execution and treat the rows as static
// SQL does (9 without a row, 10 for several into one row's targets).
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/pl_sql.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_node.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dml/dml_into.h"

namespace {

bool blank(const char *t) {
  for (; *t; ++t)
    if (*t != ' ' && *t != '\t' && *t != '\n' && *t != '\r') return false;
  return true;
}

// Runs `text` (UTF-8) as a statement of the procedure's language; an
// empty text is a syntax error.
bool run_text(Interp &in, char *text) {
  if (blank(text)) {
    set_error(ERROR, ERR_PARSE);
    return false;
  }
  pl_publish(in);
  return exec_sql(text, in.proc && in.proc->is_tsql ? 1 : 0);
}

void dyna_sql(Interp &in) {
  int32_t pn = op_word(in);
  int32_t text_at = in.top - 2 * pn - 1;
  bool ok;
  {
    SqlThdScope sc;
    sc.params(&in.stack[in.top], pn);
    int len = 0;
    char *text = pl_text_utf8(&in.stack[text_at], &len);
    ok = run_text(in, text);
    mc_free(mc_owner(text), text);
  }
  free_cells(in, text_at, in.top);
  in.top = text_at;
  if (!ok) pl_sql_failed(in);
}

void dyna_utfsql(Interp &in) {
  ZMVar *cell = &in.stack[in.top - 1];
  bool ok;
  {
    // The constant's bytes are not zero-terminated in every cell: copy.
    uint32_t n = var_is_null(cell) ? 0 : var_len(cell);
    auto *text = (char *)mc_alloc0(curr_mem(), n + 2);
    if (n) memcpy(text, var_ptr(cell), n);
    ok = run_text(in, text);
    mc_free(mc_owner(text), text);
  }
  pl_release(pop_cell(in));
  if (!ok) pl_sql_failed(in);
}

// The INTO forms: the text, the PN pairs, then `cells` target cells.
void dyn_into(Interp &in, int32_t fn, int32_t pn, int32_t cells, int32_t kind, int32_t limit) {
  int32_t low = in.top - cells;
  int32_t text_at = low - 2 * pn - 1;
  bool ok = false;
  int32_t tag = 0;
  {
    SqlThdScope sc;
    sc.params(&in.stack[low], pn);
    int len = 0;
    char *text = pl_text_utf8(&in.stack[text_at], &len);
    pl_publish(in);
    bool empty = blank(text);
    auto *plan = empty ? nullptr : (DMLNode *)parse_and_plan(curr_mem(), text, true);
    mc_free(mc_owner(text), text);
    if (!plan && in.thd->err_level < ERROR) set_error(ERROR, empty ? ERR_PARSE : ERR_NO_SUPPORT);
    if (plan) {
      tag = plan->tag;
      DMLIntoCtl ctl{};
      try {
        set_dml_into(&ctl, plan, &in.thd->own_mem, &in.stack[low], fn, kind, limit);
      } catch (ZMEx &) {
        destroy_plan(plan);
        throw;
      }
      ok = try_exec_dml(plan, false);
      destroy_plan(plan);
    }
  }
  free_cells(in, text_at, in.top);
  in.top = text_at;
  if (!ok) return pl_sql_failed(in);
  pl_into_rows(in, tag, kind, pl_sess_rows(in));
}

void dynsql_into(Interp &in) {
  int32_t fn = op_word(in), pn = op_word(in);
  dyn_into(in, fn, pn, 3 * fn, INTO_VARS, -1);
}

void dynsql_into_rec(Interp &in) {
  int32_t fn = op_word(in), pn = op_word(in);
  dyn_into(in, fn, pn, 2 * fn + 1, INTO_RECORD, -1);
}

void dynsql_bulk(Interp &in) {
  int32_t fn = op_word(in), limit = op_word(in), pn = op_word(in);
  dyn_into(in, fn, pn, 4 * fn, INTO_COLLECTIONS, limit);
}

void dynsql_bulk_rec(Interp &in) {
  int32_t fn = op_word(in), limit = op_word(in), pn = op_word(in);
  dyn_into(in, fn, pn, 2 * fn + 2, INTO_RECORDS, limit);
}

}  // namespace

void reg_dynsql_ops(OpTab &t) {
  t.fn[OP_DYNA_SQL] = dyna_sql;
  t.fn[OP_DYNA_UTFSQL] = dyna_utfsql;
  t.fn[OP_DYNSQL_INTO] = dynsql_into;
  t.fn[OP_DYNSQL_INTO_REC] = dynsql_into_rec;
  t.fn[OP_DYNSQL_BULK] = dynsql_bulk;
  t.fn[OP_DYNSQL_BULK_REC] = dynsql_bulk_rec;
}
