// Key lookups through the catalog cursor on SYS_TABLES of 10,000 rows of
// one database: by TABLE_ID with the database id (the TAB_IDX2 B-tree
// search, then one heap version read) against the same key without the
// database id (no index leads with TABLE_ID: every row of the store is read
// and filtered), in one run. Each lookup builds the cursor, begins, takes
// the row and reads a column, as catalog code does.
//
// The data home (removed at exit) has a buffer pool that holds every
// block, and one node mastering one group; the rows are written by the
// benchmark thread's own transaction, which then reads them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "bench_home.h"
#include "bench_systab.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "storage/heap/heap.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_life.h"
#include "types/ttype.h"

namespace {

constexpr int ROWS = 10000;
constexpr int DB = 7;

struct CatalogRows {
  Table *tab = nullptr;

  CatalogRows() {
    Tablespace *ts = bench_home_make(bench_cata_home("cscan", "/DATA/CS.DBF"));
    bench_one_node_cluster();
    init_dtype_tab();
    init_heap_undo();
    BenchSysTab st = bench_sys_table(ts, "SYS_TABLES", "TAB_IDX2", 900);
    tab = st.tab;

    begin_trans(false);
    std::vector<ZMVar> cells((size_t)tab->field_num);
    for (int i = 0; i < ROWS; ++i) {
      memset(cells.data(), 0, sizeof(ZMVar) * cells.size());
      Record rec{(uint16_t)tab->field_num, cells.data()};
      char name[32];
      snprintf(name, sizeof name, "TABLE_%05d", i);
      set_field_i4(&rec, tab, "DB_ID", DB);
      set_field_i4(&rec, tab, "TABLE_ID", 0x100000 + i);
      set_field_str(&rec, tab, "TABLE_NAME", name);
      set_field_i4(&rec, tab, "SCHEMA_ID", 1);
      set_field_i4(&rec, tab, "USER_ID", 1);
      ROWID rid{};
      bench_sys_insert(st, &rec, &rid);
      ZMVar &n = cells[(size_t)table_col_no(tab, "TABLE_NAME")];
      mc_free(mc_owner(n.data.ptr), n.data.ptr);
    }
  }
};

CatalogRows &rows() {
  static CatalogRows r;
  return r;
}

// Arg 1: with the database id (TAB_IDX2); 0: the key alone (sequential).
void BM_CScanKeyLookup(benchmark::State &state) {
  Table *t = rows().tab;
  bool by_index = state.range(0) != 0;
  unsigned k = 0;
  for (auto _ : state) {
    ZMVar key{};
    var_set_scalar<int32_t>(&key, 0x100000 + (int32_t)(k++ * 7919u % ROWS));
    std::unique_ptr<CScan> cs(new CScan(by_index ? DB : 0, t, "TABLE_ID", &key, false));
    if (by_index != (cs->index() != nullptr)) state.SkipWithError("unexpected access path");
    if (!cs->begin() || !cs->next()) state.SkipWithError("row not found");
    benchmark::DoNotOptimize(get_field_i4(cs.get(), "SCHEMA_ID"));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(by_index ? "TAB_IDX2" : "sequential");
}
BENCHMARK(BM_CScanKeyLookup)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace
