// Where a row of a partitioned heap table is stored: the global store of
// its partition and sub-partition (`gsto_nos`, p x subparti_num + s), for
// the table's row operations (catalog/table/tab_row_ops.cpp).
//
//   PartiRouteLock g(tab);            interval-partitioned tables: the
//                                     partition-extension lock in S mode
//                                     from routing until the row is stored
//   parti_insert_store(tab, rec)      store number; 1142 / 1143 when no
//                                     partition / sub-partition takes it
//   parti_check_update(tab, old, new) an update that would move the row to
//                                     another partition is refused (245):
//                                     rows are updated in place, and a row
//                                     left in the wrong partition would be
//                                     pruned away from the scans that look
//                                     for it
#pragma once

#include <cstdint>

struct Table;
struct Record;

class PartiRouteLock {
 public:
  explicit PartiRouteLock(const Table *tab);
  ~PartiRouteLock();
  PartiRouteLock(const PartiRouteLock &) = delete;
  PartiRouteLock &operator=(const PartiRouteLock &) = delete;

 private:
  uint64_t id_ = 0;
};

uint32_t parti_insert_store(Table *tab, const Record *rec);
void parti_check_update(Table *tab, const Record *before, const Record *rec);
