// The built-in aggregate registry (registry.h): the records of
// aggr_tab.def, numbered in table order, and the aggregate lookup.
//
// Lookup: COUNT (any case) is the one COUNT of the system whatever the
// argument type; otherwise the first record of the name whose argument
// type name is the argument's, else the first of the name whose argument
// type the argument converts to.
#include <cstring>

#include "base/setup.h"
#include "types/bldin_funcs.h"
#include "types/conv_matrix.h"
#include "types/registry.h"

Aggre *buildin_aggrs[BUILDIN_AGGR_NUM];

namespace {

#define AGGR(name, arg, res, ini, step, fin, to_var, merge, result, size, median) \
  {name, arg, res, ini, step, fin, to_var, merge, result, size, median, median, 0},
Aggre aggr_rows[] = {
#include "types/aggr_tab.def"
};
#undef AGGR

static_assert(sizeof aggr_rows / sizeof aggr_rows[0] == BUILDIN_AGGR_NUM);

Aggre *const agg_count_i1 = &aggr_rows[0];

bool name_eq(const char *a, const char *b) {
  return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0;
}

}  // namespace

void init_buildin_aggrs() {
  for (int i = 0; i < BUILDIN_AGGR_NUM; ++i) {
    aggr_rows[i].ordinal = i + 1;
    buildin_aggrs[i] = &aggr_rows[i];
  }
}

Aggre *get_aggregate(int32_t ordinal) {
  if (ordinal < 1 || ordinal > BUILDIN_AGGR_NUM) return nullptr;
  return buildin_aggrs[ordinal - 1];
}

Aggre *get_aggregate(const char *name, TType *arg) {
  if (!arg || !name) return nullptr;
  if (astricmp(name, "COUNT") == 0) return agg_count_i1;
  for (Aggre *a : buildin_aggrs)
    if (name_eq(a->name, name) && name_eq(a->arg_name, arg->name)) return a;
  for (Aggre *a : buildin_aggrs) {
    if (!name_eq(a->name, name)) continue;
    TType *t = get_sys_type(a->arg_name);
    if (t && can_convert(arg->type_id, -1, t->type_id, -1)) return a;
  }
  return nullptr;
}
