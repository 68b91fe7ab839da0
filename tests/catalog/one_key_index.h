// A one-column, one-partition B-tree index descriptor over the chain of
// pieces at `head`, in a memory context of its own, its piece list read
// from the chain: what the piece-split checks of the tests and of the
// torture node open.
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "storage/btree/bt_list.h"

// With `table_type` given, the index belongs to a bare table record of that
// kind (an index-organised table's key index lists iotlets).
inline Index *open_one_key_index(int32_t db_id, int32_t table_id, int32_t index_id, const char *name, uint32_t head,
                                 int table_type = -1) {
  auto *m = (MemCtx *)create_link_mem(cata_mem, true);
  auto *x = (Index *)mc_alloc0(m, sizeof(Index));
  x->mem = m;
  if (table_type >= 0) {
    auto *tb = (Table *)mc_alloc0(m, sizeof(Table));
    tb->table_type = table_type;
    x->table = tb;
  }
  x->db_id = db_id;
  x->table_id = table_id;
  x->index_id = index_id;
  x->index_name = mc_strdup(m, name);
  x->key_num = 1;
  x->key_cols = (int32_t *)mc_alloc0(m, sizeof(int32_t));
  x->key_types = (uint8_t *)mc_alloc0(m, 1);
  x->copy_num = 1;
  x->parti_num = x->subparti_num = 1;
  x->idx_partis = (IdxParti *)mc_alloc0(m, sizeof(IdxParti));
  x->idx_partis[0].head_gsto_no = head;
  open_btidx_list(x, 0);
  return x;
}
