#include "sql/ddl/cre_temp.h"

#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/tab_fields.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "sql/ddl/cre_index.h"
#include "sql/ddl/new_stores.h"
#include "sql/nodes/list.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

constexpr int CONS_CHECK_KIND = 4;

}  // namespace

Table *make_temp_heap_table(int32_t db, int32_t owner, int32_t schema, const char *name, CreateTabStmt *stmt,
                            List *indexes, int32_t encry_id) {
  for (List *l = stmt->x_list; l; l = l->next)
    if (is_a(lfirst(l), T_ConstraintDef) && ((ConstraintDef *)lfirst(l))->contype == CONS_CHECK_KIND)
      zm_raise(ERROR, ERR_NO_SUPPORT);
  std::vector<ColRow> rows;
  int32_t i = 0;
  for (List *l = stmt->elements; l; l = l->next, ++i) {
    auto *col = (ColumnSpec *)lfirst(l);
    auto *tn = (Typenam *)col->type_name;
    ColRow r{};
    r.col_name = col->col_name;
    r.col_no = i;
    r.type_name = get_type_full_name((const TType *)tn->resolved_type);
    r.scale = tn->typmod;
    r.varying = tn->varying;
    r.not_null = col->x_bool;
    r.is_serial = col->is_serial;
    r.def_val = col->x_node ? strof(col->x_node) : nullptr;
    r.timestamp_t = tn->is_timestamp ? (char)tn->auto_update : 0;
    rows.push_back(r);
  }
  LocalTempDef d{};
  d.db_id = db;
  d.owner = owner;
  d.schema_id = schema;
  d.name = name;
  const CharSet *cs = curr_thd && curr_thd->client_cs ? curr_thd->client_cs : nullptr;
  d.charset_id = cs ? (uint32_t)cs->id : 0;
  d.encry_id = encry_id;
  d.on_commit_del = stmt->on_commit == 1;
  d.col_num = (int32_t)rows.size();
  d.cols = rows.data();
  Table *t = make_local_temp_table(d);
  try {
    // The key indexes live in the session with the table: no store of the
    // statement's to drop.
    NewStores none;
    for (List *l = indexes; l; l = l->next) create_index((IndexStmt *)lfirst(l), true, none);
    none.keep();
  } catch (...) {
    close_table(t, false);
    throw;
  }
  return t;
}
