#include "catalog/table/tab_store_sweep.h"

#include <unordered_map>

#include "base/err.h"
#include "base/mutex.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/cata_row_int.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "storage/txn/trans_life.h"

using namespace tab_rows;

namespace {

// User object ids run from 0x100000 up; the database's MAX_OBJ_ID is the
// next one to hand out. An id at or past it was taken by a transaction the
// kill rolled back (the counter moves in the creating transaction), so no
// table holds it: its stores are swept like those of a dropped table.
constexpr int32_t SWEEP_FIRST_OID = 0x100000;

// The next object id of the database; 0 when it has no row.
int64_t sweep_next_oid(int32_t db) {
  CScan cs(db, sys_tab("SYS_DATABASES"), nullptr, nullptr, false);
  if (!cs.begin() || !cs.next()) return 0;
  return get_field_i4(&cs, "MAX_OBJ_ID");
}

bool sweep_table_exists(int32_t db, int32_t table_id) {
  auto cs = scan(db, "SYS_TABLES", "TABLE_ID", table_id, false);
  return cs->begin();
}

// Every entry of the cache in use, copied under its table's read lock.
std::vector<GStore> sweep_cached_entries() {
  std::vector<GStore> out;
  for (int g = 1; g <= master_grp_num && g < 256; ++g) {
    GStoreTab *tab = gstore_tabs[g];
    if (tab == nullptr) continue;
    int pages = tab->page_num.load(std::memory_order_acquire);
    for (int p = 0; p < pages; ++p) {
      GStore *page = tab->pages[p].load(std::memory_order_acquire);
      if (page == nullptr) continue;
      ReadLock rl(tab->lock);
      for (int i = 0; i < GSTO_PAGE; ++i)
        if (page[i].gsto_no != 0 && page[i].present()) out.push_back(page[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<uint32_t> unowned_gstore_heads(const std::vector<GStore> &entries) {
  std::vector<uint32_t> out;
  const int grps = master_grp_num > 0 ? master_grp_num : 1;
  std::unordered_map<int32_t, int64_t> next_oid;  // one SYS_DATABASES read per database
  for (const GStore &e : entries) {
    if (e.gsto_no == 0 || e.gsto_no > GSTO_MAX_NO || !e.present() || !e.is_head()) continue;
    if (gstore_pos(e.gsto_no, grps) < GSTO_RESERVED) continue;
    const int32_t db = (int32_t)(e.obj_id >> 32), table_id = (int32_t)(uint32_t)e.obj_id;
    if (db < 1 || table_id < SWEEP_FIRST_OID) continue;
    auto it = next_oid.find(db);
    if (it == next_oid.end()) it = next_oid.emplace(db, sweep_next_oid(db)).first;
    if (it->second == 0 || sweep_table_exists(db, table_id)) continue;
    out.push_back(e.gsto_no);
  }
  return out;
}

int drop_unowned_gstores() {
  std::vector<uint32_t> heads;
  begin_trans(true);
  try {
    heads = unowned_gstore_heads(sweep_cached_entries());
    commit_trans();
  } catch (ZMEx1 &e) {
    rollback_trans();
    commit_trans();
    reg_sys_event("STORE_SWEEP", "SYSTEM", "", "store sweep ended: error %d", e.no);
    clear_error();
    return 0;
  }
  int n = 0;
  for (uint32_t h : heads) {
    try {
      drop_gstores(h);
      ++n;
      reg_sys_trace("StoreSweep", "dropped gstore chain %u: its table is gone", h);
    } catch (ZMEx1 &e) {
      reg_sys_event("STORE_SWEEP", "SYSTEM", "", "gstore %u not dropped: error %d", h, e.no);
      clear_error();
    }
  }
  return n;
}
