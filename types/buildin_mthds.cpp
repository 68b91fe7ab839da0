// The built-in method registry (registry.h): the SQL function records of
// mthd_tab.def, their start-up preparation and the method lookups.
//
// Lookup by name and argument types: every record of the name is scored in
// sorted order. A record whose parameter list does not match the argument
// count is no candidate; no parameters and no arguments scores 1;
// otherwise 1 plus, per argument, 100 when its type id is the parameter
// type's, 10 for a NULL argument, else the implicit conversion score (0
// rejects the record). The first record with the highest score wins; a tie
// raises error 976 unless the caller marks the call no-cache (a NULL
// constant argument), when the first is returned.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "types/bldin_funcs.h"
#include "types/conv_matrix.h"
#include "types/reg_sort.h"
#include "types/registry.h"

Method *buildin_mthds[BUILDIN_MTHD_NUM];

namespace {

struct MthdRow {
  Method rec;
  const char *params;  // comma-separated type names
};

#define MTHD(name, res, params, f, props) {{name, res, 0, nullptr, f, 0, props}, params},
MthdRow mthd_rows[] = {
#include "types/mthd_tab.def"
};
#undef MTHD

static_assert(sizeof mthd_rows / sizeof mthd_rows[0] == BUILDIN_MTHD_NUM);

int mthd_cmp(const Method *a, const Method *b) { return reg_name_cmp(a->name, b->name, g_cata_caps); }

// The parameter chain in catalog memory: one 16-byte entry per name.
void build_params(MthdRow &row) {
  row.rec.params = nullptr;
  row.rec.param_num = 0;
  MethodParam **tail = &row.rec.params;
  for (const char *p = row.params; *p;) {
    const char *e = strchr(p, ',');
    size_t n = e ? (size_t)(e - p) : strlen(p);
    char *name = (char *)mc_alloc(cata_mem, (uint32_t)n + 1);
    memcpy(name, p, n);
    name[n] = 0;
    auto *mp = (MethodParam *)mc_alloc0(cata_mem, sizeof(MethodParam));
    mp->type_name = name;
    *tail = mp;
    tail = &mp->next;
    ++row.rec.param_num;
    p = e ? e + 1 : p + n;
  }
}

int score(const Method *m, TType *const *args, int nargs) {
  if (!m->params) return nargs == 0 ? 1 : -1;
  if (nargs == 0) return -1;
  int s = 1, i = 0;
  for (const MethodParam *p = m->params; p; p = p->next, ++i) {
    if (i >= nargs) return -1;
    TType *pt = get_type(p->type_name);
    if (!pt) return -1;
    TType *at = args[i];
    if (at && at->type_id == pt->type_id) {
      s += 100;
    } else if (at && at->type_id == TID_NULL) {
      s += 10;
    } else {
      int c = get_conver_core(at, pt);
      if (c == 0) return -1;
      s += c;
    }
  }
  return i == nargs ? s : -1;
}

}  // namespace

void init_buildin_mthds() {
  for (int i = 0; i < BUILDIN_MTHD_NUM; ++i) {
    build_params(mthd_rows[i]);
    buildin_mthds[i] = &mthd_rows[i].rec;
  }
  RegSort<Method *, int (*)(const Method *, const Method *)> qs(buildin_mthds, mthd_cmp);
  qs.sort(0, BUILDIN_MTHD_NUM - 1);
  for (int i = 0; i < BUILDIN_MTHD_NUM; ++i) buildin_mthds[i]->ordinal = i + 1;
}

Method *get_method(int32_t ordinal) {
  if (ordinal < 1 || ordinal > BUILDIN_MTHD_NUM) return nullptr;
  return buildin_mthds[ordinal - 1];
}

Method *get_method(const char *name, TType *const *args, int nargs, bool no_cache) {
  if (!name) return nullptr;
  bool fold = g_cata_caps;
  int lo = 0, hi = BUILDIN_MTHD_NUM;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (reg_name_cmp(buildin_mthds[mid]->name, name, fold) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  Method *best = nullptr;
  int best_score = 0, ties = 0;
  for (int i = lo; i < BUILDIN_MTHD_NUM && reg_name_cmp(buildin_mthds[i]->name, name, fold) == 0;
       ++i) {
    int s = score(buildin_mthds[i], args, nargs);
    if (s <= 0) continue;
    if (s > best_score) {
      best = buildin_mthds[i];
      best_score = s;
      ties = 1;
    } else if (s == best_score) {
      ++ties;
    }
  }
  if (!best) return nullptr;
  // Error 976 "候选函数%s出现多义性,请指明参数类型".
  if (ties > 1 && !no_cache) zm_raise(ERROR, 976, name);
  return best;
}
