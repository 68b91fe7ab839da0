// NEXTVAL and name resolution.
//
// BM_NextVal: values per second of one sequence with blocks of 1, 20 and
// 100 values on 1 and 8 threads; each new block is a reservation in the
// row's store (block latch, in-place write, redo record). BM_AtomicCounter
// is the floor: one shared fetch_add per value. Blocks of fewer than 32
// values are logged a stretch of 32 values ahead. Blocks of 1, two
// alternating runs on a shared disk: 1.42k / 1.20k values/s on 1 thread,
// 5.76k / 3.79k on 8, while each block waited for its own log sync;
// 29.7k / 23.1k and 10.2k / 23.1k since.
//
// BM_Resolve: get_obj_info of an unqualified name: an object in the
// catalog cache (0), one read from SYS_OBJECTS of 2,000 rows through its
// name index (1), and a cached synonym whose target is cached (2; the
// synonym's own name is first looked for as an object, in SYS_OBJECTS).
//
// The data home (removed at exit) holds every block in its buffer pool
// (a full redo log is made durable, never waited for);
// one node masters the one group; rows are written by the set-up thread's
// transaction, which the benchmark threads then read through.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "bench_home.h"
#include "bench_systab.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/cata_hash_int.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/seq/seq.h"
#include "catalog/systab/sys_open.h"
#include "storage/heap/heap.h"
#include "storage/txn/trans_life.h"
#include "tests/catalog/mem_db_row.h"
#include "types/ttype.h"

namespace {

constexpr int DB = 7, SCH = 10, OBJECTS = 2000;

// The open system tables, by record, for the table-row insert door.
std::map<Table *, BenchSysTab> &sys_tabs() {
  static std::map<Table *, BenchSysTab> m;
  return m;
}

void open_tab(Tablespace *ts, const char *name, const char *index, uint32_t no) {
  BenchSysTab s = bench_sys_table(ts, name, index, no);
  sys_tabs()[s.tab] = s;
  sys_tables[sys_tab_pos(name)] = s.tab;
}

void insert_row(Table *t, Record *rec, ROWID *rid, int) { bench_sys_insert(sys_tabs().at(t), rec, rid); }

struct Catalog {
  int seq[3] = {};
  Catalog() {
    BenchHomeOpts home = bench_cata_home("seq", "/DATA/SEQ.DBF");
    home.log_only_chkpt = true;  // a full log is made durable, never waited for
    Tablespace *ts = bench_home_make(home);
    bench_one_node_cluster();
    init_dtype_tab();
    init_heap_undo();
    init_catalog_cache(8192);
    open_tab(ts, "SYS_OBJECTS", "OBJ_IDX1", 900);
    open_tab(ts, "SYS_SEQUENCES", nullptr, 910);
    open_tab(ts, "SYS_SYNONYMS", nullptr, 920);
    TabRowOpIf rif{};
    rif.insert_row = insert_row;
    set_tab_row_op_if(rif);
    set_mem_db_row_if();
    curr_thd->db_id = DB;
    curr_thd->schema_id = SCH;
    curr_thd->user_id = -1;

    begin_trans(false);
    const int caches[3] = {1, 20, 100};
    for (int i = 0; i < 3; ++i)
      seq[i] = cmd_create_sequence(DB, nullptr, 1, false, 1, 1, INT64_MAX, 1, caches[i], true, nullptr);
    for (int i = 0; i < OBJECTS; ++i) {
      char name[32];
      snprintf(name, sizeof name, "OBJ_%05d", i);
      reg_obj_info(DB, 1, SCH, 0x110000 + i, name, OBJ_TYPE_TABLE, false);
    }
    // The cached object and the synonym that leads to it.
    auto *o = (ZMDBObj *)mc_alloc0(cata_mem, sizeof(ZMDBObj));
    o->obj_id = 0x120000;
    o->db_id = DB;
    o->schema_id = SCH;
    o->name = mc_strdup(cata_mem, "CACHED_OBJ");
    o->obj_type = OBJ_TYPE_TABLE;
    cache_add_obj(DB, SCH, o->name, o);
    auto *s = (Synonym *)mc_alloc0(cata_mem, sizeof(Synonym));
    s->obj_id = 0x120001;
    s->db_id = DB;
    s->schema_id = SCH;
    s->name = mc_strdup(cata_mem, "SYN_TO_CACHED");
    s->obj_type = 15;
    s->targ_schema_id = SCH;
    s->targ_name = mc_strdup(cata_mem, "CACHED_OBJ");
    cache_add_synonym(DB, SCH, s->name, s);
  }
};

Catalog &catalog() {
  static Catalog c;
  return c;
}

// Arg: the block size (1, 20, 100).
void BM_NextVal(benchmark::State &state) {
  int which = state.range(0) == 1 ? 0 : state.range(0) == 20 ? 1 : 2;
  int id = catalog().seq[which];
  bench_thd_start();
  Sequence *s = open_sequence(DB, id);
  if (s == nullptr) state.SkipWithError("no sequence");
  for (auto _ : state) benchmark::DoNotOptimize(get_next_seq_val(s));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextVal)->Arg(1)->Arg(20)->Arg(100)->Threads(1)->Threads(8)->UseRealTime();

std::atomic<int64_t> g_counter{0};
void BM_AtomicCounter(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_counter.fetch_add(1, std::memory_order_relaxed));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtomicCounter)->Threads(1)->Threads(8)->UseRealTime();

// Arg 0 cached, 1 SYS_OBJECTS, 2 through a cached synonym.
void BM_Resolve(benchmark::State &state) {
  catalog();
  int kind = (int)state.range(0);
  unsigned k = 0;
  char name[32];
  for (auto _ : state) {
    if (kind == 1)
      snprintf(name, sizeof name, "OBJ_%05u", k++ * 7919u % OBJECTS);
    const char *n = kind == 0 ? "CACHED_OBJ" : kind == 1 ? name : "SYN_TO_CACHED";
    MemCtx *m = curr_mem();
    ObjInfo oi = get_obj_info(DB, 0, n);
    if (oi.obj_type != OBJ_TYPE_TABLE) state.SkipWithError("not resolved");
    if (kind != 0 && oi.obj_name && mc_owner(oi.obj_name) == m) mc_free(m, (void *)oi.obj_name);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kind == 0 ? "cached" : kind == 1 ? "SYS_OBJECTS" : "synonym");
}
BENCHMARK(BM_Resolve)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace
