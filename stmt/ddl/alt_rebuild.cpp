/*
 * Moves a heap table's rows into fresh stores inside the running statement. The entry point checks
 * the table and makes a scratch descriptor of it; the move then closes the original, creates new
 * stores, reopens the table by id and copies the rows from the scratch to the reopened table. The
 * old stores must stay readable until that copy ends, so they are queued for dropping only after
 * it.
 */
#include "stmt/ddl/alt_rebuild.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/depend/depend_items.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_rebuild.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "stmt/ddl/new_stores.h"
#include "stmt/ddl/obj_name.h"

namespace {

constexpr int NOTICE_REOPEN = 26;

// The store numbers of an index's pieces (or its one store), for the
// delayed drop once the new ones are committed.
void old_index_stores(const Index *x, std::vector<uint32_t> &out) {
  if (x->gsto_no != 0) out.push_back(x->gsto_no);
  if (x->idx_partis == nullptr) return;
  // A count of zero stands for one: 4 partitions with 3 sub-partitions give 12 slots, 4 with none
  // give 4.
  int32_t slots = (x->parti_num > 0 ? x->parti_num : 1) * (x->subparti_num > 0 ? x->subparti_num : 1);
  for (int32_t s = 0; s < slots; ++s) {
    const IdxParti &p = x->idx_partis[s];
    if (p.head_gsto_no != 0) out.push_back(p.head_gsto_no);
    for (int32_t i = 0; i < p.let_num; ++i) {
      uint32_t g = 0;
      // The store number is the first four bytes of the entry; memcpy reads it without relying on
      // alignment.
      memcpy(&g, p.lets[i], sizeof g);
      if (g != 0) out.push_back(g);
    }
  }
}

}  // namespace

Table *alt_move_rows(Table *tab, Table *scratch, NewStores &stores) {
  const int32_t db = tab->db_id, owner = tab->user_id, id = tab->obj_id;
  const std::string name = tab->name;
  // Index ids and old store numbers are gathered before the stores are recreated, because the
  // catalog rows name the new stores afterwards.
  std::vector<int32_t> idx_ids;
  std::vector<uint32_t> old_idx;
  for (int i = 0; i < tab->idx_num; ++i) {
    if (tab->indexes[i] == nullptr) continue;
    idx_ids.push_back(tab->indexes[i]->index_id);
    old_index_stores(tab->indexes[i], old_idx);
  }
  // Kept allocated: the scratch copy shares what it did not copy.
  close_table(tab, true);
  rebuild_tab_depends(db, owner, id);
  std::vector<uint32_t> made;
  try {
    recreate_table_stores(db, id, 0, scratch->encry_id, &made);
    for (int32_t x : idx_ids) recreate_table_stores(db, id, x, scratch->encry_id, &made);
  } catch (ZMEx &) {
    // If a later index fails, the stores already listed in made are still handed over, so the
    // caller's undo covers them too.
    for (uint32_t h : made) stores.adopt(h);
    throw;
  }
  for (uint32_t h : made) stores.adopt(h);
  Table *fresh = open_table(db, id, LOCK_NONE);
  if (fresh == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name.c_str());
  ddl_notify(db, id, NOTICE_REOPEN, 1, nullptr);
  transfer_table_rows(scratch, fresh);
  drop_table_stores(scratch);
  // Reached only when the copy succeeded; an error before this leaves the old index stores
  // unqueued.
  for (uint32_t g : old_idx) delay_drop_gstores(g);
  if (fresh->idx_num > 0) reopen_table_indexes(fresh);
  return fresh;
}

void rebuild_table_store(AlterTableStmt *stmt, NewStores &stores) {
  const int32_t db = curr_thd->db_id;
  const char *name = stmt->rel_name;
  Table *tab = open_table(db, name, LOCK_NONE, -1);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  if (tab->is_sys) zm_raise(ERROR, 402, name);
  if (tab->temp_type != TEMP_NONE) zm_raise(ERROR, 403, name);
  if (tab->table_type > TAB_IOT) zm_raise(ERROR, 410);
  // The import writes heap tables only; an index-organised table has no
  // importer yet.
  if (tab->table_type != TAB_HEAP) zm_raise(ERROR, ERR_NO_SUPPORT);
  Table *scratch = dup_temp_table(tab, makeObjectName("ALT_TMP_", NameModule::ALTER_TMP));
  // The stores object belongs to the caller, which decides whether the new stores are kept.
  alt_move_rows(tab, scratch, stores);
}
