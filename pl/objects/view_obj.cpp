#include "pl/objects/view_obj.h"

#include <new>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/obj/obj_name_lock.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/trig_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/trig_door.h"
#include "catalog/view/view_rows.h"
#include "pl/objects/trig_fire.h"
#include "pl/objects/trig_obj.h"
#include "sql/nodes/list.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int kVoNotUpdatable = 249;

View *cached(void *o) {
  auto *h = (ZMDBObj *)o;
  return h && h->obj_type == OBJT_VIEW ? static_cast<View *>(h) : nullptr;
}

View *load_view(int32_t db, const ViewRow &row) {
  auto *v = new (mc_alloc0(cata_mem, sizeof(View))) View();
  v->obj_id = row.view_id;
  v->db_id = db;
  v->schema_id = row.schema_id;
  v->user_id = row.user_id;
  v->obj_type = OBJT_VIEW;
  v->name = mc_strdup(cata_mem, row.name.c_str());
  v->tab = view2table(db, row.view_id, row.schema_id, row.user_id, row.name.c_str());
  // In the cache before its triggers compile: a body that names the view
  // finds the record (without triggers yet) instead of loading it again.
  cache_add_obj(db, row.schema_id, v->name, v);
  try {
    v->triggers = load_table_triggers(v->tab);
  } catch (...) {
    close_view(v);
    throw;
  }
  return v;
}

// The enabled INSTEAD OF triggers' events (1 insert, 2 update, 4 delete).
int instead_events(int32_t db, int32_t view_id) {
  View *v = open_view_rec(db, view_id);
  int ev = 0;
  for (List *l = v ? v->triggers : nullptr; l; l = l->next) {
    auto *t = (Trigger *)lfirst(l);
    if (t->enabled && (t->timing & TRIG_INSTEAD)) ev |= t->events;
  }
  return ev;
}

int run_view_triggers(int32_t db, int32_t view_id, int level, int event, Record *nw, Record *old) {
  View *v = open_view_rec(db, view_id);
  int ran = v ? try_run_triggers(v->triggers, level, event, TRIG_PHASE_INSTEAD, nw, old, false, nullptr) : 0;
  // A kept plan made while the trigger existed: without it the row would
  // vanish, so the view is as unchangeable as the planner finds it now.
  if (!ran && level == TRIG_LEVEL_ROW) zm_raise(ERROR, kVoNotUpdatable, v && v->name ? v->name : "");
  return ran;
}

}  // namespace

Table *view2table(int32_t db, int32_t view_id, int32_t schema, int32_t owner, const char *name) {
  auto *t = new (mc_alloc0(cata_mem, sizeof(Table))) Table();
  t->mem = create_link_mem(cata_mem, true);
  t->obj_id = view_id;
  t->db_id = db;
  t->schema_id = schema;
  t->user_id = owner;
  t->name = mc_strdup(t->mem, name);
  std::vector<std::string> cols = view_column_names(db, view_id);
  t->field_num = (int32_t)cols.size();
  t->fields = (FieldInfo *)mc_alloc0(t->mem, (uint32_t)(sizeof(FieldInfo) * (cols.size() + 1)));
  for (size_t i = 0; i < cols.size(); ++i) t->fields[i].name = mc_strdup(t->mem, cols[i].c_str());
  return t;
}

void free_view_table(Table *t) {
  if (t == nullptr) return;
  free_trigger_list((List *)t->triggers);
  MemCtx *m = t->mem;
  t->~Table();
  mc_free(mc_owner(t), t);
  if (m) {
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
}

View *open_view_rec(int32_t db, int32_t view_id) {
  if (glock(tab_lock_id(db, view_id), LOCK_IS, -1) == 0) return nullptr;
  if (View *v = cached(cache_get_obj(db, view_id))) return v;
  ObjNameLock loading(db);
  if (View *v = cached(cache_get_obj(db, view_id))) return v;
  ViewRow row;
  if (!find_view_row(db, view_id, row)) return nullptr;
  return load_view(db, row);
}

void close_view(View *v) {
  if (v == nullptr) return;
  cache_remove_obj(v->db_id, v->obj_id);
  free_trigger_list(v->triggers);
  v->triggers = nullptr;
  free_view_table(v->tab);
  if (v->name) mc_free(mc_owner(v->name), v->name);
  v->~View();
  mc_free(mc_owner(v), v);
}

void install_view_objects() {
  set_obj_closer(OBJT_VIEW, [](ZMDBObj *o, int) { close_view(static_cast<View *>(o)); });
  g_trig_door.view_instead_events = instead_events;
  g_trig_door.run_view_triggers = run_view_triggers;
}
