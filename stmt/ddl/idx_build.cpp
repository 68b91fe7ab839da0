#include "stmt/ddl/idx_build.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/table/tab_statis.h"
#include "cluster/setup/clu_setup.h"
#include "exec/scan/rowpos.h"
#include "exec/stages/bt_bld_ej.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/idx_prep_calls.h"
#include "exec/stages/isrc_calls.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "runtime/log.h"
#include "stmt/ddl/idx_func.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "stmt/ddl/ft_build.h"
#include "stmt/ddl/bmp_build.h"
#include "stmt/ddl/row_walk.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/scan/uisrc_scan.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_idx.h"
#include "storage/heap/row_image.h"

namespace {

// The table's data stores: every global store of every partition slot's
// chain, by major copy.
// Every slot's chain, or with `slot` >= 0 that one slot's.
std::vector<Tablet> table_tablets(Table *tab, int slot = -1) {
  std::vector<uint32_t> heads;
  int slots = (tab->parti_num > 0 ? tab->parti_num : 1) * (tab->subparti_num > 0 ? tab->subparti_num : 1);
  if (tab->gsto_nos != nullptr) {
    for (int s = 0; s < slots; ++s)
      if (slot < 0 || s == slot) heads.push_back(tab->gsto_nos[s]);
  } else {
    heads.push_back(tab->gsto_no);
  }
  std::vector<Tablet> out;
  for (uint32_t head : heads) {
    if (head == 0) continue;
    load_gstores(head);
    size_t n = 0;
    for (uint32_t g = head; g != 0; g = get_next_gstore(g)) {
      if (++n > 0xFFFF) raise_gstore_chain_loop();
      Tablet t{};
      uint32_t split = 0;
      get_major_info(g, t.node, t.store_no, split);
      out.push_back(t);
    }
  }
  return out;
}

// A store on another node comes over the pipe as every column's cell and
// the row's position.
Eval **every_column(Table *tab, MemCtx *mem) {
  auto **t = (Eval **)mc_alloc0(mem, sizeof(Eval *) * (size_t)(tab->field_num + 1));
  for (int i = 0; i < tab->field_num; ++i) t[i] = make_row_img_col(mem, 0, i, tab->fields[i].type_id);
  return t;
}

void build_store(BtIdx *bt, Table *tab, const Tablet &t, Record &rec) {
  ExecThd *ex = exec_thd();
  DdlOwnCounters own(ex);
  MemCtx *mem = curr_mem();
  const bool remote = t.node != (uint16_t)my_node_id;
  auto *u = remote ? new (mem) UISrcScan(every_column(tab, mem), tab->field_num, nullptr)
                   : new (mem) UISrcScan(nullptr, 0, nullptr);
  char *frame = exec_new_frame(mem, ex->frame_len);
  u->init(frame);
  u->set_store(frame, t.node, t.store_no);
  try {
    if (u->begin(frame)) {
      while (u->next(frame)) {
        if (remote) {
          Record got{(uint16_t)tab->field_num, scan_cells(u, frame)};
          insert_btidx(bt, &got, (int64_t)u->st(frame)->row_word);
          continue;
        }
        // Let go of the block; the row is copied out and published again.
        u->pause(frame);
        // The cells point into the row image: the record is read by the
        // index row builder and never released.
        ddl_point_cells(ex->cur_row, rec);
        insert_btidx(bt, &rec, (int64_t)ex->row_pos);
      }
    }
  } catch (...) {
    u->stop(frame);
    u->clean(frame);
    exec_clear_row_ctx(ex);
    throw;
  }
  u->stop(frame);
  u->clean(frame);
  exec_clear_row_ctx(ex);
}

}  // namespace

namespace {

void build_from(Index *idx, Table *tab, int slot) {
  if (tab->table_type != TAB_HEAP) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Each row's index row goes to the list of its partition (the upkeep
  // routes it), so one pass over every store builds every list.
  if (idx->bt_idx == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  std::vector<Tablet> tablets = table_tablets(tab, slot);
  std::vector<ZMVar> cells((size_t)tab->field_num, ZMVar{});
  Record rec{(uint16_t)tab->field_num, cells.data()};
  for (const Tablet &t : tablets) build_store((BtIdx *)idx->bt_idx, tab, t, rec);
}

}  // namespace

namespace {

// The chosen copies of the stores the partition's rows lie in: table slot
// `part`'s chain for a partitioned local index, else every slot's.
TabletTab lparti_tablets(const Index *idx, Table *tab, int part) {
  bool local = idx->is_local && idx->parti_type != 0;
  std::vector<Tablet> v = table_tablets(tab, local ? part : -1);
  TabletTab out;
  for (const Tablet &t : v) out.push_back(t);
  return out;
}

// The key columns as a source computes them (the stored row current): a
// plain column's stored bytes, a function entry's compiled expression;
// then the row's position.
Eval **source_exprs(const Index *idx, MemCtx *mem) {
  const int k = idx->key_num;
  auto **e = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(k + 1)));
  for (int i = 0; i < k; ++i) {
    const IdxKey *key = idx->keys ? &idx->keys[i] : nullptr;
    int type = key ? key->type_id : idx->key_types[i];
    if (key && key->expr) {
      e[i] = func_key_expr(key->eval);
      if (!e[i]) zm_raise(ERROR, ERR_NO_SUPPORT);
    } else {
      e[i] = make_row_img_col(mem, 0, key ? key->field_no : idx->key_cols[i], type);
    }
  }
  e[k] = make_field_val(mem, nullptr, COL_ROWPOS, 0, 0);
  return e;
}

// The pieces' type bytes: type id, bit 7 a descending column.
std::vector<int32_t> source_types(const Index *idx) {
  std::vector<int32_t> t((size_t)idx->key_num + 1, 0);
  for (int i = 0; i < idx->key_num; ++i) {
    const IdxKey *key = idx->keys ? &idx->keys[i] : nullptr;
    t[(size_t)i] = (key ? key->type_id : idx->key_types[i]) & 0x7F;
    if (key && key->is_desc) t[(size_t)i] |= 0x80;
  }
  return t;
}

// Whether the staged way can build the index: a heap table's B-tree index
// over piece lists.
bool staged_fits(const Index *idx, const Table *tab) {
  return tab->table_type == TAB_HEAP && tab->temp_type == TEMP_NONE && idx->bt_idx != nullptr &&
         idx->idx_partis != nullptr && idx->key_num > 0;
}

// The bound texts of a global index's partitions (or sub-partitions) by
// number, as the catalog keeps them; the data nodes parse them with
// their own copy of the table.
std::vector<std::string> gidx_bound_texts(const Index *idx, bool sub) {
  const int n = sub ? idx->subparti_num : idx->parti_num;
  std::vector<std::string> out((size_t)(n > 0 ? n : 0));
  ZMVar key = int_key(idx->index_id);
  std::unique_ptr<CScan> cs(
      new CScan(idx->db_id, sys_tables[sub ? SYSTAB_IDX_SUBPARTIS : SYSTAB_IDX_PARTIS], "INDEX_ID", &key, false));
  std::vector<bool> seen(out.size(), false);
  if (cs->begin()) {
    while (cs->next()) {
      int no = get_field_i4(cs.get(), sub ? "SUBPARTI_NO" : "PARTI_NO");
      if (no < 0 || no >= n) continue;
      char *v = get_field_str(cs.get(), sub ? "SUBPARTI_VAL" : "PARTI_VAL");
      if (v) {
        out[(size_t)no] = v;
        mc_free(mc_owner(v), v);
      }
      seen[(size_t)no] = true;
    }
  }
  // A partition without its row would route its rows nowhere.
  for (bool b : seen)
    if (!b) zm_raise(ERROR, 14);
  return out;
}

IdxRouteDesc gidx_route_desc(const Index *idx) {
  IdxRouteDesc d;
  d.db = idx->db_id;
  d.tab_id = idx->table_id;
  d.parti_type = idx->parti_type;
  d.parti_num = idx->parti_num;
  d.parti_keys.assign(idx->parti_keys, idx->parti_keys + idx->parti_key_num);
  if (d.parti_type != PARTI_HASH) d.parti_vals = gidx_bound_texts(idx, false);
  if (idx->subparti_type != PARTI_NONE && idx->subparti_num > 1) {
    d.subparti_type = idx->subparti_type;
    d.subparti_num = idx->subparti_num;
    d.subparti_keys.assign(idx->subparti_keys, idx->subparti_keys + idx->subparti_key_num);
    if (d.subparti_type != PARTI_HASH) d.subparti_vals = gidx_bound_texts(idx, true);
  }
  return d;
}

// The spool ids a failed build leaves: each node deletes those of its
// files no source took; an error here must not hide the build's.
void drop_spools(const std::vector<PE> &pes, const std::vector<std::vector<uint64_t>> &ids, size_t from,
                 uint64_t tid) {
  for (size_t i = 0; i < pes.size(); ++i) {
    std::vector<uint64_t> left;
    for (size_t l = from; l < ids.size(); ++l)
      if (ids[l][i] != 0) left.push_back(ids[l][i]);
    try {
      rpc_drop_isrc_spools(pes[i].node, tid, left.data(), (int)left.size());
    } catch (ZMEx &) {
      clear_error();
    }
  }
}

// Runs the partition build `bld` (registered here) once `fire` has asked
// the nodes for its sources, and prints the partition's line. A failure
// stops the sources still running before the stage goes.
template <class Fire>
void run_part_build(BtBldEj *bld, uint64_t tid, Index *idx, int part, const char *trace, Fire fire) {
  Table *tab = idx->table;
  reg_ejector(bld);
  try {
    fire();
    bld->build_index();
  } catch (ZMEx &) {
    try {
      cancel_ejectors(bld->places, 0, nullptr, tid);
    } catch (ZMEx &) {
      clear_error();
    }
    unreg_ejector(bld);
    bld->clear(nullptr);
    delete bld;
    throw;
  }
  unreg_ejector(bld);
  const int64_t rows = bld->insert_rows;
  bld->clear(nullptr);
  delete bld;
  if (rows > 0) {
    printf("%s.%s(part:%d) built,index rows: %lld\r\n", tab->name, idx->index_name, part, (long long)rows);
    fflush(stdout);
    reg_sys_trace(trace, "%s.%s(part:%d) built,index rows: %ld", tab->name, idx->index_name, part, (long)rows);
  }
}

}  // namespace

void build_btidx_lparti(PE builder, Index *idx, int part, int sources) {
  if (sources < 1) sources = 1;
  Table *tab = idx->table;
  TabletTab tabs = lparti_tablets(idx, tab, part);
  struct FreeTabs {
    TabletTab &t;
    ~FreeTabs() { t.release(); }
  } free_tabs{tabs};
  if (tabs.size() == 0) return;
  sort_tablet_tab(tabs);
  MemCtx *mem = curr_mem();
  const int k = idx->key_num;
  std::vector<int32_t> types = source_types(idx);
  Eval **exprs = source_exprs(idx, mem);
  // One source per slice: a node's run of r tablets in min(sources, r)
  // slices, the remainder in the last.
  int slices = 0;
  for (int64_t i = 0; i < tabs.size();) {
    int64_t j = i;
    while (j < tabs.size() && tabs[j].node == tabs[i].node) ++j;
    slices += (int)std::min<int64_t>(sources, j - i);
    i = j;
  }
  const uint64_t tid = ej_new_tid();
  char *frame = exec_new_frame(mem, exec_thd()->frame_len + 32);
  auto *bld = new BtBldEj(tid, 2, builder.lpu, idx, part, slices);
  run_part_build(bld, tid, idx, part, "BUILD_LIDX", [&] {
    for (int64_t i = 0; i < tabs.size();) {
      int64_t j = i;
      while (j < tabs.size() && tabs[j].node == tabs[i].node) ++j;
      const int64_t r = j - i;
      const int kk = (int)std::min<int64_t>(sources, r);
      const int64_t q = r / kk;
      int64_t at = i;
      for (int s = 0; s < kk; ++s) {
        int64_t cnt = s == kk - 1 ? r - q * (kk - 1) : q;
        int input = bld->add_source();
        // Listed before the call: a failure cancels what the node built.
        bld->places.add(EjeNode{tabs[i].node, 1, (uint8_t)s});
        rpc_cre_isrc_scan_ej(frame, tabs[i].node, builder, tid, s, input, k, exprs, types.data(), tabs, at, cnt);
        at += cnt;
      }
      i = j;
    }
  });
}

void build_btidx_gparti(PE builder, Index *idx, int part, int n, const PE *sources, const uint64_t *spool_ids) {
  const uint64_t tid = ej_new_tid();
  auto *bld = new BtBldEj(tid, 2, builder.lpu, idx, part, n > 0 ? n : 1);
  run_part_build(bld, tid, idx, part, "BUILD_GIDX", [&] {
    for (int i = 0; i < n; ++i) {
      int input = bld->add_source();
      bld->places.add(EjeNode{sources[i].node, 1, sources[i].lpu});
      rpc_cre_isrc_scan_ej(sources[i].node, builder, tid, sources[i].lpu, input, spool_ids[i]);
    }
  });
}

void build_gparti_btidx(Index *idx, int sources) {
  if (sources < 1) sources = 1;
  Table *tab = idx->table;
  TabletTab tabs = lparti_tablets(idx, tab, 0);
  struct FreeTabs {
    TabletTab &t;
    ~FreeTabs() { t.release(); }
  } free_tabs{tabs};
  if (tabs.size() == 0) return;
  sort_tablet_tab(tabs);
  MemCtx *mem = curr_mem();
  const int k = idx->key_num;
  std::vector<int32_t> types = source_types(idx);
  // Keys, the position, then the routing columns: the partition key
  // columns, then the sub-partition key columns.
  IdxRouteDesc desc = gidx_route_desc(idx);
  std::vector<int32_t> cols(desc.parti_keys);
  cols.insert(cols.end(), desc.subparti_keys.begin(), desc.subparti_keys.end());
  for (int32_t c : cols)
    if (c < 0 || c >= tab->field_num) zm_raise(ERROR, 14);
  const int m = (int)cols.size();
  Eval **keys = source_exprs(idx, mem);
  auto **exprs = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(k + 1 + m)));
  for (int i = 0; i <= k; ++i) exprs[i] = keys[i];
  for (int e = 0; e < m; ++e) exprs[k + 1 + e] = make_row_img_col(mem, 0, cols[(size_t)e], tab->fields[cols[(size_t)e]].type_id);
  const int slots = (idx->parti_num > 0 ? idx->parti_num : 1) * (desc.subparti_num > 1 ? desc.subparti_num : 1);
  char *frame = exec_new_frame(mem, exec_thd()->frame_len + 32);
  // One pass over every slice routes its rows to every partition at once:
  // ids[l][i] is partition l's spool file on slice i's node.
  std::vector<PE> pes;
  std::vector<RpcPipe *> pipes;
  std::vector<std::vector<uint64_t>> ids((size_t)slots);
  const uint64_t tid = ej_new_tid();
  size_t built = 0;
  try {
    try {
      for (int64_t i = 0; i < tabs.size();) {
        int64_t j = i;
        while (j < tabs.size() && tabs[j].node == tabs[i].node) ++j;
        const int64_t r = j - i;
        const int kk = (int)std::min<int64_t>(sources, r);
        const int64_t q = r / kk;
        int64_t at = i;
        for (int s = 0; s < kk; ++s) {
          int64_t cnt = s == kk - 1 ? r - q * (kk - 1) : q;
          pipes.push_back(rpc_prepare_idx_data(frame, tabs[i].node, k, types.data(), exprs, m, cols.data(), desc, 0,
                                               slots, tabs, at, cnt));
          pes.push_back(PE{tabs[i].node, (uint8_t)s, 0});
          for (auto &row : ids) row.push_back(0);
          at += cnt;
        }
        i = j;
      }
      for (size_t i = 0; i < pipes.size(); ++i) {
        RpcPipe *p = pipes[i];
        pipes[i] = nullptr;
        try {
          for (int l = 0; l < slots; ++l) ids[(size_t)l][i] = rpc_read_val<uint64_t>(p);
          rpc_stop(p);
        } catch (ZMEx &) {
          scan_rpc_drop(p);
          throw;
        }
      }
    } catch (ZMEx &) {
      // The other slices' nodes still answer their ids, so that the files
      // are dropped with the rest; a pipe that fails too is ended.
      for (size_t i = 0; i < pipes.size(); ++i) {
        RpcPipe *p = pipes[i];
        if (!p) continue;
        pipes[i] = nullptr;
        try {
          for (int l = 0; l < slots; ++l) ids[(size_t)l][i] = rpc_read_val<uint64_t>(p);
          rpc_stop(p);
        } catch (ZMEx &) {
          clear_error();
          scan_rpc_drop(p);
        }
      }
      throw;
    }
    for (; built < (size_t)slots; ++built)
      build_btidx_gparti(PE{(uint16_t)my_node_id, 0, 0}, idx, (int)built, (int)pes.size(), pes.data(),
                         ids[built].data());
  } catch (ZMEx &) {
    // The failed partition's builder took what it replayed; the files of
    // the partitions after it are still held.
    drop_spools(pes, ids, built, tid);
    throw;
  }
  reg_sys_trace("BldGIdx", "build global parti index suffix:%d", slots);
}

void build_btree_index(Index *idx, Table *tab, int, int parallel, int sources) {
  if (parallel < 1) parallel = max_parallel.load(std::memory_order_relaxed);
  if (sources < 1) sources = para_eje_seqscan_num.load(std::memory_order_relaxed);
  if (sources < 1) sources = 1;
  // One node's small tables and temporary tables go row by row; so does
  // what the staged way does not build (an index without piece lists).
  bool serial = (clu_node_num <= 1 && table_rows(tab) <= 0xFFFFF) || tab->temp_type != TEMP_NONE;
  if (serial || !staged_fits(idx, tab)) return build_from(idx, tab, -1);
  const PE here{(uint16_t)my_node_id, 0, 0};
  if (idx->parti_type == 0) return build_btidx_lparti(here, idx, 0, sources);
  if (!idx->is_local) return build_gparti_btidx(idx, sources);
  // A local partitioned index partition by partition on this node.
  int slots = (idx->parti_num > 0 ? idx->parti_num : 1) * (idx->subparti_num > 0 ? idx->subparti_num : 1);
  for (int p = 0; p < slots; ++p) build_btidx_lparti(here, idx, p, sources);
}

void build_btree_index_parti(Index *idx, Table *tab, int slot) {
  // Only a local index's list `slot` takes the rows of table slot `slot`.
  if (!idx->is_local || slot < 0 || slot >= tab->parti_num) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (staged_fits(idx, tab)) {
    int sources = para_eje_seqscan_num.load(std::memory_order_relaxed);
    return build_btidx_lparti(PE{(uint16_t)my_node_id, 0, 0}, idx, slot, sources < 1 ? 1 : sources);
  }
  build_from(idx, tab, slot);
}

// A bitmap index row by row, through the same upkeep as the table's later
// changes (the index's view hands each row to the bitmap upkeep).
void build_bmp_by_rows(Index *idx, Table *tab) { build_from(idx, tab, -1); }

void build_fullt_index_rows(Index *idx, Table *tab) { build_from(idx, tab, -1); }

void install_idx_builder() {
  TabDdlIf f = tab_ddl_if();
  f.build_fullt_index = build_fullt_index;
  f.build_btree_index = build_btree_index;
  f.build_bitmap_index = build_bitmap_index;
  set_tab_ddl_if(f);
}
