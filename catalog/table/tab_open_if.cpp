#include "catalog/table/tab_open_if.h"

#include "base/err.h"
#include "catalog/core/cache_obj.h"
#include "catalog/table/tab_hash_cache.h"
#include "catalog/table/tab_insert_ctl.h"
#include "catalog/table/tab_modify_key.h"
#include "catalog/table/tab_temp.h"

namespace {

// Level 3 always throws.
void not_ready() { zm_raise(3, 245); }

TabOpenIf defaults() {
  TabOpenIf f{};
  f.obj_info_by_name = [](int32_t, const char *, ObjInfo &) -> bool {
    not_ready();
    return false;
  };
  f.obj_info_by_id = [](int32_t db, int32_t id, ObjInfo &out) -> bool {
    if (cache_get_obj_info(db, id, out)) return true;
    not_ready();
    return false;
  };
  f.temp_by_id = [](int32_t db, int32_t id) { return temp_list_find(db, id); };
  f.temp_by_name = [](int32_t db, int32_t schema, const char *name, int kind) {
    return temp_list_find(db, schema, name, kind);
  };
  f.temp_add = temp_list_add;
  f.temp_remove = temp_list_remove;
  f.load_constraints = [](Table *) { not_ready(); };
  f.load_triggers = [](Table *) -> void * { return nullptr; };
  f.load_vpd_policies = [](int32_t, int32_t) -> void * { return nullptr; };
  f.load_partis = [](Table *) { not_ready(); };
  f.table_row_num = [](Table *, bool, bool) -> int64_t {
    not_ready();
    return 0;
  };
  f.compute_field_repeat = [](Table *) { not_ready(); };
  f.build_insert_ctls = build_insert_ctls;
  f.build_hash_cache = build_tab_hash_cache;
  f.build_modify_key = [](Table *t) { build_modify_key(t, true); };
  f.set_parti_key_vals = [](Table *, MemCtx *, const int32_t *, int32_t, const char *) -> void * {
    not_ready();
    return nullptr;
  };
  f.pre_set_clip_flag = [](Index *) { not_ready(); };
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
  KEEP(table_row_num);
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
