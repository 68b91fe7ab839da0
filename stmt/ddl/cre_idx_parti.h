// The partition layout of a new index: not partitioned, local (one list
// per partition of its table, the table's scheme) or global with a
// PARTITION BY clause of its own; the SYS_IDX_PARTIS rows and one new
// global store per index partition.
//
// Errors: 420 a primary or unique index whose leading key columns are not
// the partition keys (LOCAL, or a GLOBAL clause); 1142 HASH with a
// sub-partition clause; 464 a key column missing or not comparable; 398 /
// 396 / 465 a bound's value count, a value that is not a constant or does
// not convert; 1143 an interval clause on more than one column or not on
// a DATE or DATETIME column; 463 / 462 repeated partition / sub-partition
// names; 445 repeated or empty bounds, two unbounded partitions. A
// sub-partitioned scheme, and an interval clause on an index, answer 245
// after those checks.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

class NewStores;
struct Table;
struct Index;

enum class IdxLayout { plain, local, global };

// The fields of the index's SYS_INDEXES row the layout decides.
struct IdxPartiDesc {
  IdxLayout layout = IdxLayout::plain;
  int32_t parti_type = 0, parti_num = 0, subparti_type = 0, subparti_num = 0;
  const char *parti_key = nullptr, *subparti_key = nullptr;
  uint32_t gsto_no = 0;  // the one store of a plain index
};

// The layout of the statement's index on the open table (`formed` gives
// its key columns); a GLOBAL clause is checked here.
IdxLayout choose_idx_layout(Table *tab, IndexStmt *stmt, const Index *formed);
// The stores (registered for undo in `stores`) and the SYS_IDX_PARTIS
// rows of index `index_id` under `layout`.
IdxPartiDesc process_idx_partis(Table *tab, IndexStmt *stmt, IdxLayout layout, int32_t index_id, NewStores &stores);
