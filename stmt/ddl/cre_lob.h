// The large-object columns of a new table: one LOB storage chain per
// column and partition (store type 2), registered for undo with the
// statement's other stores, and its SYS_LOBS row (PARTI_NO the partition,
// 0 for an unpartitioned table).
#pragma once

#include <cstdint>

#include "stmt/ddl/new_stores.h"

struct List;
struct Table;

void process_lob(int32_t db, int32_t table_id, List *columns, int32_t parti_num, int copies, int zone,
                 NewStores &stores);
// A large-object column added to `tab` (ALTER TABLE ... ADD): its store
// and SYS_LOBS row in every partition, with the table's copy count and
// encryptor.
void add_lob_col_stores(const Table *tab, int32_t col_no, NewStores &stores);
