// Catalog cache look-ups: cached objects found by name ("T3" keys, folded)
// with 1 and 8 threads over 10,000 cached objects, and get_db_info of a
// cached database (the common path of every session and statement: one
// lookup under a stripe lock shared, one copy) with 1 and 8 threads.
// Read-mostly traffic takes the 256 stripe locks shared, so the 8-thread
// rate should be well above 5 times the single-thread one on 8 free cores.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <new>
#include <vector>

#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/core/cata_hash.h"
#include "base/mem_ctx.h"

namespace {

constexpr int OBJS = 10000;

struct Names {
  std::vector<std::string> names;
  std::vector<ZMDBObj *> objs;
  Names() {
    if (!g_mem->alloc) init_mem_mgr();
    init_catalog_cache(8192);
    for (int i = 0; i < OBJS; ++i) {
      char n[32];
      snprintf(n, sizeof n, "table_%05d", i);
      names.emplace_back(n);
      ZMDBObj *o = new ZMDBObj{};
      o->db_id = 1;
      o->schema_id = 1 + i % 8;
      o->obj_id = 0x100000 + i;
      o->obj_type = OBJ_TYPE_TABLE;
      objs.push_back(o);
      cache_add_obj(1, o->schema_id, n, o);
    }
  }
};

Names &setup() {
  static Names n;
  return n;
}

void BM_CacheGetObjByName(benchmark::State &state) {
  Names &n = setup();
  unsigned i = (unsigned)state.thread_index() * 7919u;
  for (auto _ : state) {
    unsigned k = i++ % OBJS;
    void *o = cache_get_obj(1, 1 + (int)k % 8, n.names[k].c_str());
    benchmark::DoNotOptimize(o);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheGetObjByName)->Threads(1)->Threads(8)->UseRealTime();

// Eight open databases; the threads ask for them by id in turn.
void BM_GetDbInfoCached(benchmark::State &state) {
  static bool dbs = [] {
    setup();
    for (int i = 0; i < 8; ++i) {
      DBInfo *d = new (mc_alloc0(cata_mem, sizeof(DBInfo))) DBInfo();
      d->db_id = 2 + i;
      snprintf(d->name, sizeof d->name, "SHOP%d", i);
      snprintf(d->charset_name, sizeof d->charset_name, "GBK");
      d->online = true;
      cache_add_dbinfo(d->name, d);
    }
    return true;
  }();
  (void)dbs;
  int k = state.thread_index();
  DBInfo info;
  for (auto _ : state) {
    bool ok = get_db_info(2 + (k++ & 7), info);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("database not cached");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetDbInfoCached)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
