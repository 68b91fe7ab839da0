#include "catalog/table/tab_store_sweep.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "base/err.h"
#include "base/mutex.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/cata_row_int.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "storage/txn/trans_life.h"

using namespace tab_rows;

namespace {

// User object ids run from 0x100000 up.
constexpr int32_t SWEEP_FIRST_OID = 0x100000;

// A table's key: database id << 32 | table id, as in a store's owner key.
uint64_t sweep_key(int32_t db, int32_t table_id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)table_id; }

// What the catalog says of the stores, over every database.
struct SweepCatalog {
  std::unordered_set<int32_t> dbs;        // databases with their row
  std::unordered_set<int32_t> keep_dbs;   // a store column tied to no table could not be read
  std::unordered_set<uint64_t> kept;      // tables whose heads all stay, there or not
  std::unordered_set<uint32_t> named;     // every store number a row names
};

// Adds the store numbers of column `col` of the current row to `named`:
// NULL names none, four bytes one, a longer multiple of four a list (one
// per sub-partition). False for any other value: the row cannot be read.
bool sweep_take_stores(CScan *cs, const char *col, std::unordered_set<uint32_t> &named) {
  if (cata_test_null(cs, col)) return true;
  const int len = get_field_len(cs, col);
  const auto *b = (const uint8_t *)get_field_bin(cs, col);
  if (b == nullptr || len <= 0 || len % 4 != 0) return false;
  for (int i = 0; i < len; i += 4) {
    uint32_t g;
    memcpy(&g, b + i, 4);
    if (g != 0) named.insert(g);
  }
  return true;
}

// Every row of the system table, of all databases.
std::unique_ptr<CScan> sweep_scan(const char *table) {
  return std::unique_ptr<CScan>(new CScan(0, sys_tab(table), nullptr, nullptr, false));
}

int32_t sweep_db(CScan *cs) { return get_field_i4(cs, "DB_ID"); }

// Every store column of the catalog.
SweepCatalog sweep_read_catalog() {
  SweepCatalog c;
  {
    auto cs = sweep_scan("SYS_DATABASES");
    if (cs->begin())
      while (cs->next()) c.dbs.insert(sweep_db(cs.get()));
  }
  {
    auto cs = sweep_scan("SYS_TABLES");
    if (cs->begin())
      while (cs->next()) {
        const uint64_t k = sweep_key(sweep_db(cs.get()), get_field_i4(cs.get(), "TABLE_ID"));
        const int32_t type = get_field_i4(cs.get(), "TABLE_TYPE");
        // Kinds whose stores no row names (a temporary table's are its
        // sessions'), or whose stores are not this sweep's.
        const bool other = get_field_bool(cs.get(), "IS_SYS") || get_field_i4(cs.get(), "TEMP_TYPE") != TEMP_NONE ||
                           (type != TAB_HEAP && type != TAB_IOT);
        if (!sweep_take_stores(cs.get(), "GSTO_NO", c.named) || other) c.kept.insert(k);
      }
  }
  // Rows tied to their table by TABLE_ID.
  const struct {
    const char *table, *col;
  } by_table[] = {{"SYS_PARTIS", "GSTO_NOS"}, {"SYS_LOBS", "LOB_GSTOS"}};
  for (const auto &t : by_table) {
    auto cs = sweep_scan(t.table);
    if (cs->begin())
      while (cs->next())
        if (!sweep_take_stores(cs.get(), t.col, c.named))
          c.kept.insert(sweep_key(sweep_db(cs.get()), get_field_i4(cs.get(), "TABLE_ID")));
  }
  std::unordered_map<uint64_t, uint64_t> index_table;   // index key -> table key
  {
    auto cs = sweep_scan("SYS_INDEXES");
    if (cs->begin())
      while (cs->next()) {
        const int32_t db = sweep_db(cs.get());
        const uint64_t k = sweep_key(db, get_field_i4(cs.get(), "TABLE_ID"));
        index_table[sweep_key(db, get_field_i4(cs.get(), "INDEX_ID"))] = k;
        // Other kinds of index may keep stores of their own.
        if (!sweep_take_stores(cs.get(), "GSTO_NO", c.named) || get_field_i4(cs.get(), "INDEX_TYPE") != IDX_BTREE)
          c.kept.insert(k);
      }
  }
  {
    auto cs = sweep_scan("SYS_IDX_PARTIS");
    if (cs->begin())
      while (cs->next()) {
        if (sweep_take_stores(cs.get(), "GSTO_NOS", c.named)) continue;
        const int32_t db = sweep_db(cs.get());
        auto it = index_table.find(sweep_key(db, get_field_i4(cs.get(), "INDEX_ID")));
        if (it == index_table.end())
          c.keep_dbs.insert(db);
        else
          c.kept.insert(it->second);
      }
  }
  return c;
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
  std::unique_ptr<SweepCatalog> c;   // read once, at the first candidate
  for (const GStore &e : entries) {
    if (e.gsto_no == 0 || e.gsto_no > GSTO_MAX_NO || !e.present() || !e.is_head()) continue;
    if (gstore_pos(e.gsto_no, grps) < GSTO_RESERVED) continue;
    const int32_t db = (int32_t)(e.obj_id >> 32), table_id = (int32_t)(uint32_t)e.obj_id;
    if (db < 1 || table_id < SWEEP_FIRST_OID) continue;
    if (c == nullptr) c = std::make_unique<SweepCatalog>(sweep_read_catalog());
    // Without the system database's own row the rows were not read whole:
    // nothing is judged.
    if (c->dbs.count(SYS_DB_ID) == 0) return {};
    // A database without its row was dropped, or its creation rolled back:
    // its stores are judged by the same rows as any other's.
    if (c->keep_dbs.count(db) != 0 || c->named.count(e.gsto_no) != 0) continue;
    if (c->kept.count(sweep_key(db, table_id)) != 0) continue;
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
      reg_sys_trace("StoreSweep", "dropped gstore chain %u: no catalog row names it", h);
    } catch (ZMEx1 &e) {
      reg_sys_event("STORE_SWEEP", "SYSTEM", "", "gstore %u not dropped: error %d", h, e.no);
      clear_error();
    }
  }
  return n;
}
