#include "catalog/systab/sys_views.h"

#include "catalog/systab/sys_defs.h"

const SysViewDef *find_sys_view_def(const char *name) {
  for (const SysViewDef &v : g_sys_view_defs)
    if (cata_name_eq(v.name, name)) return &v;
  return nullptr;
}
