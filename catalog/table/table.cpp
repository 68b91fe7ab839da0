/*
 * Finds a column by linear scan; unlike get_field_no's scan, dropped columns match too.
 */
#include "catalog/table/table.h"

#include "catalog/systab/sys_defs.h"

int table_col_no(const Table *tab, const char *name) {
  for (int i = 0; i < tab->field_num; ++i)
    if (cata_name_eq(tab->fields[i].name, name)) return i;
  return -1;
}
