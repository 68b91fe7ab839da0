// NEXTVAL and name resolution.
//
// BM_NextVal: values per second of one sequence with blocks of 1, 20 and
// 100 values on 1 and 8 threads; each new block is a reservation in the
// row's store (block latch, in-place write, redo record). BM_AtomicCounter
// is the floor: one shared fetch_add per value.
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
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "bench_home.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/cata_hash_int.h"
#include "catalog/core/cata_if.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/seq/seq.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"
#include "storage/btree/idx_row.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"
#include "storage/txn/trans_life.h"
#include "types/ttype.h"

namespace {

constexpr int DB = 7, SCH = 10, OBJECTS = 2000;

void one_node_cluster() {
  static CluNode node{};
  static MasterGrp grp{1, 0};
  node.id = 1;
  node.flags = NODE_MASTER | NODE_STORE;
  node.state = NODE_ALIVE;
  clu_nodes = &node;
  masters = &grp;
  master_grp_num = 1;
  max_node_num = 1;
  my_node_id = 1;
  my_node_flags = NODE_MASTER | NODE_STORE;
  init_gstore_mgr();
}

Store *node_store(Tablespace *ts, uint32_t no) {
  Store *s = create_store(no, 0, STO_MAJOR, 0, 0, 0, ts->number);
  GStore e{};
  e.gsto_no = no;
  e.head_no = no;
  e.lsn = 1;
  e.set_head(true);
  e.set_store_num(1);
  e.set_copy_sta(0, GSTO_MAJOR);
  e.node_id[0] = 1;
  e.store_no[0] = s->store_no;
  cache_set_gstore(e);
  return s;
}

std::map<Table *, Store *> &heaps() {
  static std::map<Table *, Store *> m;
  return m;
}
std::map<Index *, Store *> &idx_stores() {
  static std::map<Index *, Store *> m;
  return m;
}

// A system table over stores of its own, with its named index.
Table *open_tab(Tablespace *ts, const char *name, const char *index, uint32_t no) {
  int pos = sys_tab_pos(name);
  Table *t = build_sys_table(sys_tab_def(pos));
  t->gsto_no = no;
  heaps()[t] = node_store(ts, no);
  if (index) {
    const SysIdxDef *def = nullptr;
    for (const SysIdxDef *d : get_sys_idx_defs(name))
      if (cata_name_eq(d->name, index)) def = d;
    Index *x = build_sys_index(t, def);
    t->indexes = (Index **)mc_alloc0(cata_mem, sizeof(Index *));
    t->indexes[0] = x;
    t->idx_num = 1;
    Store *is = node_store(ts, no + 1);
    get_btlet_info(0, is->store_no, x->key_num);
    x->gsto_no = no + 1;
    idx_stores()[x] = is;
  }
  sys_tables[pos] = t;
  return t;
}

void insert_row(Table *t, Record *rec, ROWID *rid, int) {
  Row *row = make_heap_row(curr_mem(), rec, false);
  if (insert_heap_row(heaps().at(t), row, 15, *rid, 0) != 0) abort();
  for (int i = 0; i < t->idx_num; ++i) {
    Index *x = t->indexes[i];
    std::vector<IdxKeyCol> cols((size_t)x->key_num);
    for (int k = 0; k < x->key_num; ++k) cols[(size_t)k] = {x->key_cols[k], nullptr};
    IdxRowDef irow{x->key_num, cols.data()};
    uint8_t *ir = make_bt_irow(&irow, rec, rid->pos, curr_mem());
    if (btlet_insert(idx_stores().at(x), ir, x->key_types, x->key_num) != 0) abort();
    mc_free(mc_owner(ir), ir);
  }
  mc_free(mc_owner(row), row);
}

struct Catalog {
  int seq[3] = {};
  Catalog() {
    Tablespace *ts = bench_home_make({.name = "seq",
                                      .buff_mb = 256,
                                      .space_num = 258,
                                      .wb_thds = 1,
                                      .trans = true,
                                      .redo_mb = 64,
                                      .use_undo_space = false,
                                      .log_only_chkpt = true,
                                      .sys_mb = 8,
                                      .data = {"DATA1", "/DATA/SEQ.DBF", 64, 64}});
    one_node_cluster();
    init_dtype_tab();
    init_heap_undo();
    init_catalog_cache(8192);
    open_tab(ts, "SYS_OBJECTS", "OBJ_IDX1", 900);
    open_tab(ts, "SYS_SEQUENCES", nullptr, 910);
    open_tab(ts, "SYS_SYNONYMS", nullptr, 920);
    TabRowOpIf rif{};
    rif.insert_row = insert_row;
    set_tab_row_op_if(rif);
    CataIf c{};
    c.db_row_open = [](int) -> void * { return &counters(); };
    c.db_row_get = [](void *r, const char *col) {
      auto &m = *(std::map<std::string, int64_t> *)r;
      return m.count(col) ? m[col] : (int64_t)0x100000;
    };
    c.db_row_update = [](void *r, const char *col, int64_t v) { (*(std::map<std::string, int64_t> *)r)[col] = v; };
    c.db_row_close = [](void *) {};
    set_cata_if(c);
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
  static std::map<std::string, int64_t> &counters() {
    static std::map<std::string, int64_t> m;
    return m;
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
