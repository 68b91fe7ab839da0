// The data home, the made-up one-node cluster and the system tables of the
// catalog benchmarks:
//
//   Tablespace *ts = bench_home_make(bench_cata_home("cscan", "/DATA/CS.DBF"));
//   bench_one_node_cluster();
//   BenchSysTab t = bench_sys_table(ts, "SYS_TABLES", "TAB_IDX2", 900);
//   ... bench_sys_insert(t, &rec, &rid) for each row ...
//
// A table's heap is a major store of this node under global store `no`,
// its one index (if named) under `no + 1`, both recorded in the global
// store cache. Rows go in as the table insert stores them: the heap row,
// then the index entry, each in the calling thread's transaction.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "bench_home.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/systab/sys_defs.h"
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
#include "tests/cluster/one_copy.h"

// A buffer pool of 256 MiB that holds every block, 258 spaces, one
// write-back thread, transactions, a 64 MiB redo log that keeps the undo,
// an 8 MiB system space and the 64 MiB data space DATA1 in `file`.
inline BenchHomeOpts bench_cata_home(const char *name, const char *file) {
  return {.name = name,
          .buff_mb = 256,
          .space_num = 258,
          .wb_thds = 1,
          .trans = true,
          .redo_mb = 64,
          .use_undo_space = false,
          .sys_mb = 8,
          .data = {"DATA1", file, 64, 64}};
}

// One node, master of the one group, as a lone server starts.
inline void bench_one_node_cluster() {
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

// A major store of this node under global store `no`, in the cache.
inline Store *bench_node_store(Tablespace *ts, uint32_t no) {
  Store *s = create_store(no, 0, STO_MAJOR, 0, 0, 0, ts->number);
  cache_one_copy({.gsto_no = no, .store_no = s->store_no});
  return s;
}

struct BenchSysTab {
  Table *tab = nullptr;
  Store *heap = nullptr;
  Store *idx = nullptr;  // the store of tab->indexes[0]; nullptr: no index
};

// The system table `name` over stores of its own, with its index `index`
// (nullptr: none); aborts when the definitions lack either.
inline BenchSysTab bench_sys_table(Tablespace *ts, const char *name, const char *index, uint32_t no) {
  int pos = sys_tab_pos(name);
  if (pos < 0) abort();
  BenchSysTab s;
  s.tab = build_sys_table(sys_tab_def(pos));
  s.tab->gsto_no = no;
  s.heap = bench_node_store(ts, no);
  if (index) {
    const SysIdxDef *def = nullptr;
    for (const SysIdxDef *d : get_sys_idx_defs(name))
      if (cata_name_eq(d->name, index)) def = d;
    if (def == nullptr) abort();
    Index *x = build_sys_index(s.tab, def);
    s.tab->indexes = (Index **)mc_alloc0(cata_mem, sizeof(Index *));
    s.tab->indexes[0] = x;
    s.tab->idx_num = 1;
    s.idx = bench_node_store(ts, no + 1);
    get_btlet_info(0, s.idx->store_no, x->key_num);
    x->gsto_no = no + 1;
  }
  return s;
}

// `rec` into the table's heap (its place in `rid`) and its index entry;
// aborts when either store refuses it.
inline void bench_sys_insert(const BenchSysTab &s, Record *rec, ROWID *rid) {
  Row *row = make_heap_row(curr_mem(), rec, false);
  if (insert_heap_row(s.heap, row, 15, *rid, 0) != 0) abort();
  if (s.idx) {
    Index *x = s.tab->indexes[0];
    std::vector<IdxKeyCol> cols((size_t)x->key_num);
    for (int k = 0; k < x->key_num; ++k) cols[(size_t)k] = {x->key_cols[k], nullptr};
    IdxRowDef irow{x->key_num, cols.data()};
    uint8_t *ir = make_bt_irow(&irow, rec, rid->pos, curr_mem());
    if (btlet_insert(s.idx, ir, x->key_types, x->key_num) != 0) abort();
    mc_free(mc_owner(ir), ir);
  }
  mc_free(mc_owner(row), row);
}
