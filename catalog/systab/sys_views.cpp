/*
 * Looks up built-in views by name and lists them as rows, through a maker that must be registered
 * by name with the virtual-table dispatcher.
 */
#include "catalog/systab/sys_views.h"

#include "catalog/systab/sys_defs.h"
#include "catalog/systab/vt_makers.h"
#include "catalog/systab/vt_row.h"
#include "runtime/sys_state.h"

const SysViewDef *find_sys_view_def(const char *name) {
  for (const SysViewDef &v : g_sys_view_defs)
    if (cata_name_eq(v.name, name)) return &v;
  return nullptr;
}

int64_t sys_views_rows_maker(MemCtx *mem, const SysRowSink &out) {
  VtRow r(mem, out, "SYS_SYSTEM_VIEWS");
  // Read once before the loop, so all rows of one listing carry the same CREATE_TIME, which is the
  // time of the query.
  const int64_t now = sys_time_us.load();
  for (int i = 0; i < SYS_VIEW_NUM; ++i) {
    const SysViewDef &v = g_sys_view_defs[i];
    // The position, not the object id: the rows list the table in order.
    r.i4("VIEW_ID", i);
    r.str("VIEW_NAME", v.name);
    r.i4("SCHEMA_ID", 1);
    r.i4("USER_ID", 1);
    r.str("DEFINE", v.text);
    r.i4("OPTION", 0);
    r.time_us("CREATE_TIME", now);
    r.boolean("VALID", true);
    r.emit();
  }
  return r.rows();
}

void install_sys_views_maker() { set_vt_rows_maker("sys_views_rows_maker", sys_views_rows_maker); }
