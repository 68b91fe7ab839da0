// Lookups over the built-in definitions and the store-number rule.
#include "catalog/systab/sys_defs.h"

#include <cstring>

#include "base/setup.h"

bool cata_name_eq(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0;
}

const SysTabDef *sys_tab_def(int pos) {
  return pos >= 0 && pos < SYS_TAB_NUM ? &g_sys_tab_defs[pos] : nullptr;
}

int sys_tab_pos(const char *name) {
  for (int i = 0; i < SYS_TAB_NUM; ++i)
    if (cata_name_eq(g_sys_tab_defs[i].name, name)) return i;
  return -1;
}

const SysTabDef *find_sys_tab_def(int schema_id, const char *name) {
  if (name == nullptr) return nullptr;
  for (const SysTabDef &d : g_sys_tab_defs)
    if (cata_name_eq(d.name, name) && (schema_id == 0 || d.owner == schema_id)) return &d;
  return nullptr;
}

// def is read without a null check, so test the result of find_sys_tab_def or sys_tab_def before
// passing it here.
int sys_col_no(const SysTabDef *def, const char *name) {
  for (int i = 0; i < def->col_num; ++i)
    if (cata_name_eq(def->cols[i].name, name)) return i;
  return -1;
}

std::vector<const SysIdxDef *> get_sys_idx_defs(const char *table_name) {
  std::vector<const SysIdxDef *> out;
  if (table_name == nullptr) return out;
  for (const SysIdxDef &d : g_sys_idx_defs)
    if (cata_name_eq(d.table_name, table_name)) out.push_back(&d);
  return out;
}

// Kind 0, negative kinds and 31 upwards share slot 0, which keeps the index inside the 31-entry
// array.
const char *obj_type_name(int kind) { return g_obj_kind_names[kind >= 1 && kind <= 30 ? kind : 0]; }

// grps is the divisor and must not be 0. For OBJ_IDX1, s=70 and t=6 with grps=4: r = (2^32 + 5)
// mod 4 = 1, and 4*(17+1)+1+1 gives 74.
uint32_t sys_gstore_no(int64_t s, int32_t t, int grps) {
  uint64_t m = (uint64_t)grps;
  uint64_t k = (1ull << 32) + (uint64_t)(uint32_t)t;
  uint64_t r = (k - 1) % m;
  return (uint32_t)(m * ((uint64_t)(s - 1) / m + 1) + r + 1);
}
