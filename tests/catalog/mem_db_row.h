// The database-row door (CataIf) over one row of counters in process
// memory, for catalog tests and benchmarks that have no SYS_DATABASES:
// every database opens the same row, and a counter never written reads
// 0x100000, the first id alloc_oid hands out.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "catalog/core/cata_if.h"

inline void set_mem_db_row_if() {
  using Row = std::map<std::string, int64_t>;
  static Row row;
  CataIf c{};
  c.db_row_open = [](int) -> void * { return &row; };
  c.db_row_get = [](void *r, const char *col) {
    auto &m = *(Row *)r;
    auto it = m.find(col);
    return it != m.end() ? it->second : (int64_t)0x100000;
  };
  c.db_row_update = [](void *r, const char *col, int64_t v) { (*(Row *)r)[col] = v; };
  c.db_row_close = [](void *) {};
  set_cata_if(c);
}
