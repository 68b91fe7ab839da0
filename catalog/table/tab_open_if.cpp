#include "catalog/table/tab_open_if.h"

#include "base/err.h"
#include "catalog/cons/cons_load.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/parti/parti_bound.h"
#include "catalog/parti/parti_load.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/table/tab_hash_cache.h"
#include "catalog/table/tab_insert_ctl.h"
#include "catalog/table/tab_modify_key.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/trig_door.h"

namespace {

TabOpenIf defaults() {
  TabOpenIf f{};
  // The registry answers name and id lookups (synonyms followed, dropped
  // objects by id only).
  f.obj_info_by_name = [](int32_t db, const char *name, ObjInfo &out) -> bool {
    out = get_obj_info(db, 0, name);
    return out.obj_type != 0;
  };
  f.obj_info_by_id = [](int32_t db, int32_t id, ObjInfo &out) -> bool {
    out = get_obj_info(db, id);
    return out.obj_type != 0;
  };
  f.temp_by_id = [](int32_t db, int32_t id) { return temp_list_find(db, id); };
  f.temp_by_name = [](int32_t db, int32_t schema, const char *name, int kind) {
    return temp_list_find(db, schema, name, kind);
  };
  f.temp_add = temp_list_add;
  f.temp_remove = temp_list_remove;
  f.load_constraints = load_constraints;
  f.load_triggers = [](Table *t) -> void * {
    return g_trig_door.load_table_triggers ? g_trig_door.load_table_triggers(t) : nullptr;
  };
  f.load_vpd_policies = [](int32_t, int32_t) -> void * { return nullptr; };
  f.load_partis = load_table_partis;
  f.table_row_estimate = get_table_row_estimate;
  f.compute_field_repeat = compute_field_repeat;
  f.build_insert_ctls = build_insert_ctls;
  f.build_hash_cache = build_tab_hash_cache;
  f.build_modify_key = [](Table *t) { build_modify_key(t, true); };
  f.set_parti_key_vals = [](Table *tab, MemCtx *mem, const int32_t *keys, int32_t n, const char *text) -> void * {
    return parti_bound_key(tab, mem, keys, n, text);
  };
  f.pre_set_clip_flag = pre_set_clip_flag;
  f.free_hash_cache = free_tab_hash_cache;
  return f;
}

TabOpenIf g_if = defaults();

}  // namespace

#define KEEP(m) g_if.m = f.m ? f.m : d.m
void set_tab_open_if(const TabOpenIf &f) {
  TabOpenIf d = defaults();
  KEEP(obj_info_by_name);
  KEEP(obj_info_by_id);
  KEEP(temp_by_id);
  KEEP(temp_by_name);
  KEEP(temp_add);
  KEEP(temp_remove);
  KEEP(load_constraints);
  KEEP(load_triggers);
  KEEP(load_vpd_policies);
  KEEP(load_partis);
  KEEP(table_row_estimate);
  KEEP(compute_field_repeat);
  KEEP(build_insert_ctls);
  KEEP(build_hash_cache);
  KEEP(build_modify_key);
  KEEP(set_parti_key_vals);
  KEEP(pre_set_clip_flag);
  KEEP(free_hash_cache);
}
#undef KEEP

void reset_tab_open_if() { g_if = defaults(); }

const TabOpenIf &tab_open_if() { return g_if; }
