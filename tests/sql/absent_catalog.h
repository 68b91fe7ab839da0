// The parts of the catalog door that tests, benchmarks and fuzz targets
// over a few stand-in tables leave absent: no other database, link, view
// or sequence, and no audit definition.
#pragma once

#include "base/err.h"
#include "sql/analyze/cata_door.h"

inline void stand_in_absent_catalog() {
  g_cata_door.open_remote_table = [](int32_t, const char *, const char *, int) -> CataTable * {
    zm_raise(ERROR, ERR_NO_SUPPORT);
    return nullptr;
  };
  g_cata_door.open_view = [](int32_t, const char *, int, int32_t, Node **) -> CataTable * { return nullptr; };
  g_cata_door.get_db_id = [](const char *) -> int32_t { return 0; };
  g_cata_door.open_sequence = [](int32_t, int32_t, const char *, int) -> CataSeq * {
    zm_raise(ERROR, ERR_NO_SUPPORT);
    return nullptr;
  };
  g_cata_door.find_audit_def = [](int32_t, int32_t, int32_t, int) -> int32_t { return 0; };
  g_cata_door.audit_reg = [](int, int32_t, int32_t, int32_t, const char *, int, int, int32_t) {};
}
