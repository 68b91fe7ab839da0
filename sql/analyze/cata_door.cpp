// The catalog door's defaults (error 245 or "none") and the column-name
// look-ups that analysis does over an open table's description.
#include "sql/analyze/cata_door.h"

#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "sql/analyze/an_int.h"

namespace {

[[noreturn]] void no_catalog() {
  zm_raise(ERROR, ERR_NO_SUPPORT);
  __builtin_unreachable();
}

}  // namespace

CataDoor g_cata_door = {
    [](int32_t, const char *, int, int32_t) -> CataTable * { no_catalog(); },
    [](int32_t, const char *, const char *, int) -> CataTable * { no_catalog(); },
    [](int32_t, const char *, int, int32_t, Node **) -> CataTable * { return nullptr; },
    [](int32_t, const char *) -> int32_t { no_catalog(); },
    [](const char *) -> int32_t { return 0; },
    [](int32_t, int32_t, const char *, int) -> CataSeq * { no_catalog(); },
    [](int32_t, int32_t, int32_t, int32_t, int32_t, int, int) -> bool { no_catalog(); },
    [](int32_t, int32_t, int32_t, int) -> int32_t { return 0; },
    [](int, int32_t, int32_t, int32_t, const char *, int, int, int32_t) {},
};

int32_t get_field_no(const CataTable *t, const char *name) {
  if (!name) return -101;
  for (int32_t i = 0; i < t->col_num; ++i)
    if (t->cols[i].name && an_name_eq(t->cols[i].name, name)) return i;
  return get_pseudo_field_no(name);
}
