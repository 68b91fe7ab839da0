// The catalog door's entries (the catalog's own functions, and "none"
// for the views until their filler runs) and the column-name look-ups
// that analysis does over an open table's description.
#include "sql/analyze/cata_door.h"

#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "sql/analyze/an_int.h"
#include "sql/analyze/cata_open.h"

CataDoor g_cata_door = {
    open_cata_table,
    open_remote_cata_table,
    [](int32_t, const char *, int, int32_t, Node **) -> CataTable * { return nullptr; },
    cata_schema_id,
    cata_db_id,
    open_cata_sequence,
    cata_check_auth,
    cata_find_audit_def,
    cata_audit_reg,
};

int32_t get_field_no(const CataTable *t, const char *name) {
  if (!name) return -101;
  for (int32_t i = 0; i < t->col_num; ++i)
    if (t->cols[i].name && an_name_eq(t->cols[i].name, name)) return i;
  return get_pseudo_field_no(name);
}
