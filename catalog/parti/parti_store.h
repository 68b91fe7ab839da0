// Where a row of a partitioned heap table is stored: the global store of
// its partition and sub-partition (`gsto_nos`, p x subparti_num + s), for
// the table's row operations (catalog/table/tab_row_ops.cpp).
//
//   (callers hold PartiReadLock, tab_open.h, from routing until the row
//   is stored on interval-partitioned tables)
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

uint32_t parti_insert_store(Table *tab, const Record *rec);
void parti_check_update(Table *tab, const Record *before, const Record *rec);
