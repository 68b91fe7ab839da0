// CREATE TABLE in routine code: checked here (the column limit, no
// constraints on a temporary table) and run as its text each time the
// code runs. A local temporary table the routine creates is described on
// the session's list while the routine compiles, so that its later
// statements analyse against the table's columns; the routine's end takes
// the description off again and, when the statement asks for that (the
// grammar's x_bool), drops the table with the dynamic DROP TABLE of
// comp_proc.cpp.
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/tab_fields.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "stmt/ddl/col_defs.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kMaxColumns = 1023;

uint32_t session_charset() {
  const CharSet *cs = curr_thd->client_cs;
  return cs ? (uint32_t)cs->id : 0;
}

// The columns as table creation prepares them; null after a compile
// error with the preparation's message.
Table *describe(CreateTabStmt *s) {
  Thd *thd = curr_thd;
  try {
    process_table_elements(thd->db_id, s);
    std::vector<ColRow> rows;
    int32_t i = 0;
    for (List *l = s->elements; l; l = l->next, ++i) {
      auto *col = (ColumnSpec *)lfirst(l);
      auto *tn = (Typenam *)col->type_name;
      ColRow r{};
      r.col_name = col->col_name;
      r.col_no = i;
      r.type_name = get_type_full_name((const TType *)tn->resolved_type);
      r.scale = tn->typmod;
      r.varying = tn->varying;
      r.not_null = col->x_bool;
      r.timestamp_t = tn->is_timestamp ? (char)tn->auto_update : 0;
      rows.push_back(r);
    }
    LocalTempDef d{};
    d.db_id = thd->db_id;
    d.owner = thd->user_id;
    d.schema_id = thd->schema_id;
    d.name = s->rel_name;
    d.charset_id = session_charset();
    d.col_num = (int32_t)rows.size();
    d.cols = rows.data();
    return make_temp_table_desc(d, TEMP_LOCAL);
  } catch (ZMEx &x) {
    if (x.level > ERROR) throw;
    add_caught_error(CE_DML_ANALYSE);
    return nullptr;
  }
}

}  // namespace

void note_temp_table(Compiler *c, const char *name, Table *t, bool drop_at_end) {
  auto *rt = (RoutineTempTab *)mc_alloc0(curr_mem(), sizeof(RoutineTempTab));
  rt->name = mc_strdup(curr_mem(), name);
  rt->table = t;
  rt->drop_at_end = drop_at_end;
  ProcState *st = proc_state(nearest_routine(c));
  st->temp_tabs = lappend(st->temp_tabs, rt);
}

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
  // Only a local temporary table lives in the session: another kind is
  // made in the catalog when the code runs, and its statements analyse
  // against the catalog then.
  if (s->flags == TEMP_LOCAL && s->rel_name)
    note_temp_table(c, s->rel_name, cols <= kMaxColumns ? describe(s) : nullptr, s->x_bool);
  compile_sql(c, (Node *)s);
}
