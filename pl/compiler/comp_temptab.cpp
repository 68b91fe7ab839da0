// CREATE TABLE in routine code: checked here (the column limit, no
// constraints on a temporary table) and run as its text each time the
// code runs. A local temporary table the routine creates is remembered on
// the routine, so the routine's end drops it when the statement asks for
// that (the grammar's x_bool), with the dynamic DROP TABLE of comp_proc.cpp.
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/table.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"

namespace {

constexpr int32_t kMaxColumns = 1023;

}  // namespace

void compile_create_table(Compiler *c, CreateTabStmt *s) {
  int32_t cols = 0;
  bool constraints = false;
  for (List *l = s->elements; l; l = l->next) {
    if (is_a(lfirst(l), T_ColumnSpec))
      ++cols;
    else
      constraints = true;
  }
  if (cols > kMaxColumns) add_parse_error(CE_TAB_COLS);
  if (s->flags != TEMP_NONE && constraints) add_parse_error(CE_TEMP_CONS);
  if (s->flags == TEMP_LOCAL && s->rel_name) {
    // Only its name is read at the routine's end.
    auto *t = (Table *)mc_alloc0(curr_mem(), sizeof(Table));
    t->name = mc_strdup(curr_mem(), s->rel_name);
    t->temp_type = TEMP_LOCAL;
    t->db_id = curr_thd->db_id;
    t->schema_id = curr_thd->schema_id;
    auto *rt = (RoutineTempTab *)mc_alloc0(curr_mem(), sizeof(RoutineTempTab));
    rt->table = t;
    rt->drop_at_end = s->x_bool;
    ProcState *st = proc_state(nearest_routine(c));
    st->temp_tabs = lappend(st->temp_tabs, rt);
  }
  compile_sql(c, (Node *)s);
}
