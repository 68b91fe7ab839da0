// Where a row of a partitioned heap table is stored: the global store of
// its partition and sub-partition (`gsto_nos`, p x subparti_num + s), for
// the table's row operations (catalog/table/tab_row_ops.cpp).
//
//   (callers hold PartiReadLock, tab_open.h, from routing until the row
//   is stored on interval-partitioned tables)
//   parti_insert_store(tab, rec)      store number; 1142 / 1143 when no
//                                     partition / sub-partition takes it
//   parti_row_moves(tab, old, new)    true when the updated row belongs to
//                                     another (sub-)partition: the row layer
//                                     then moves it rather than update it in
//                                     place, where pruning would not find it
//   parti_row_slot(tab, rec)          the slot (p x subparti_num + s) of a
//                                     stored row's partition, routed without
//                                     the interval hook; 0 when unpartitioned;
//                                     1142 / 1143 when none takes it
#pragma once

#include <cstdint>

struct Table;
struct Record;

uint32_t parti_insert_store(Table *tab, const Record *rec);
bool parti_row_moves(Table *tab, const Record *before, const Record *rec);
int32_t parti_row_slot(const Table *tab, const Record *rec);
