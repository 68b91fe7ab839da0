/*
 * Gathers one column's statistics across the cluster and writes them to the catalog.
 * analyze_column calls sample_column, which lists the table's stores, opens one pipe per node and
 * lets merge_analyze_pipes combine the answers; the totals and bounds come back in a ColumnSample
 * whose bounds the receiver must release. Requests go out to all nodes before the first answer is
 * read, so the nodes can sample at the same time.
 */
#include "exec/statis/analyze_column.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/statis/statis_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan/rowpos.h"
#include "exec/statis/analyze_pipe.h"
#include "exec/statis/analyze_rpc.h"
#include "types/ttype.h"

// The major copy of every store of every partition slot's chain, taken
// under the interval-partition lock of a table whose partitions can grow.
TabletTab collect_table_tablets(Table *tab) {
  TabletTab out{};
  if (tab->table_type != TAB_HEAP || tab->temp_type != TEMP_NONE) return out;
  PartiReadLock lock(tab->db_id, tab->obj_id, tab->auto_parti_type != 0);
  // An unpartitioned table counts as one slot; 4 partitions with 3 subpartitions each make 12.
  int slots = (tab->parti_num > 0 ? tab->parti_num : 1) * (tab->subparti_num > 0 ? tab->subparti_num : 1);
  for (int s = 0; s < slots; ++s) {
    uint32_t head = tab->gsto_nos != nullptr ? tab->gsto_nos[s] : (s == 0 ? tab->gsto_no : 0);
    // A slot whose head is 0 has no store chain and adds nothing.
    if (head == 0) continue;
    load_gstores(head);
    int64_t n = 0;
    for (uint32_t g = head; g != 0; g = get_next_gstore(g)) {
      // Bounds the walk: a chain that links back to itself would never reach 0, so the 65,536th
      // store of one slot raises.
      if (++n > 0xFFFF) raise_gstore_chain_loop();
      Tablet t{};
      uint32_t split = 0;
      get_major_info(g, t.node, t.store_no, split);
      out.push_back(t);
    }
  }
  return out;
}

namespace {

// The open pipes, stopped on the normal path and aborted on an error.
struct OpenPipes {
  AnalyzePipeTab v{};
  // Pipes before this index are already stopped; the destructor aborts the rest.
  int64_t done = 0;
  ~OpenPipes() {
    // On an error's way out: telling a peer may fail again, and must not
    // leave a destructor.
    for (int64_t i = done; i < v.size(); ++i) {
      try {
        rpc_abort(v[i].pipe);
      } catch (ZMEx &) {
        // The error on its way out stays the thread's.
      }
    }
    release_heads();
    v.release();
  }
  void stop_all() {
    for (; done < v.size(); ++done) rpc_stop(v[done].pipe);
  }
  void release_heads() {
    for (int64_t i = 0; i < v.size(); ++i)
      if (v[i].head.buf) mc_free(mc_owner(v[i].head.buf), v[i].head.buf);
    // Cleared after freeing, so no cell keeps a pointer to a released buffer.
    for (int64_t i = 0; i < v.size(); ++i) const_cast<AnalyzePipe &>(v[i]).head = ZMVar{};
  }
};

}  // namespace

namespace {
AnalyzePipe &pipe_at(AnalyzePipeTab &v, int64_t i) { return const_cast<AnalyzePipe &>(v[i]); }
}  // namespace

void merge_analyze_pipes(AnalyzePipeTab &v, TType *type, ColumnSample &out) {
  if (v.size() == 0) return;
  MemCtx *mem = curr_mem();
  // The bounds of every node's sample.
  for (int64_t i = 0; i < v.size(); ++i) {
    ZMVar lo{}, hi{};
    // Each answer starts with its two bounds, which must be taken off every pipe before
    // sort_pipe_read can find a value length. A node that sampled nothing sends NULLs, and these
    // leave the result alone.
    rpc_read_var(pipe_at(v, i).pipe, &lo);
    rpc_read_var(pipe_at(v, i).pipe, &hi);
    if (!var_is_null(&lo) && (var_is_null(&out.min) || cmp_heads(lo, out.min, type) < 0))
      mcSetData(mem, &out.min, var_ptr(&lo), var_len(&lo));
    if (!var_is_null(&hi) && (var_is_null(&out.max) || cmp_heads(hi, out.max, type) > 0))
      mcSetData(mem, &out.max, var_ptr(&hi), var_len(&hi));
    var_release(&lo);
    var_release(&hi);
  }

  for (int64_t i = 0; i < v.size(); ++i) sort_pipe_read(pipe_at(v, i));
  int k = 2;
  if (v.size() > 1) QuickSort(v, 0, v.size() - 1, k, type);

  ZMVar prev{};
  bool has_prev = false;
  // NULL heads sort last, so a NULL in front means that every stream has ended.
  while (!var_is_null(&pipe_at(v, 0).head)) {
    const ZMVar &h = pipe_at(v, 0).head;
    // The total is counted here value by value, as this answer carries no count. Streams 1, 3, 3
    // and 2, 3 give total 5 and distinct 3.
    out.total += 1;
    if (!has_prev || cmp_heads(h, prev, type) != 0) {
      out.distinct += 1;
      // The value is kept apart from the head, because the next read may overwrite the head's
      // buffer.
      mcSetData(mem, &prev, var_ptr(&h), var_len(&h));
      has_prev = true;
    }
    sort_pipe_read(pipe_at(v, 0));
    if (v.size() > 1) resort_pipes(v, type);
  }
  var_release(&prev);
}

ColumnSample sample_column(Table *tab, int col, int interval) {
  ColumnSample out;
  if (col < 0 || col >= tab->field_num) zm_raise(ERROR, 220, "");
  TType *type = tab->fields[col].type;
  // Without a sort compare there is no order to merge by, so the sample stays empty and no error
  // is raised.
  if (type == nullptr || type->cmp_func == nullptr) return out;
  TabletTab tablets = collect_table_tablets(tab);
  struct TabletsGuard {
    TabletTab &t;
    ~TabletsGuard() { t.release(); }
  } tg{tablets};
  if (tablets.size() == 0) return out;
  // The grouping below needs tablets of the same node side by side; otherwise a node would get
  // more than one pipe.
  sort_tablet_tab(tablets);

  MemCtx *mem = curr_mem();
  auto *cols = (EvColDesc *)mc_alloc0(mem, (uint32_t)(sizeof(EvColDesc) * (size_t)tab->field_num));
  for (int i = 0; i < tab->field_num; ++i) {
    cols[i].type_id = tab->fields[i].type_id;
    cols[i].prec = tab->fields[i].scale;
  }
  Eval *expr = make_field_val(mem, cols, col, 0, 0);

  OpenPipes pipes;
  for (int64_t i = 0; i < tablets.size();) {
    int64_t j = i;
    while (j < tablets.size() && tablets[j].node == tablets[i].node) ++j;
    // One request covers the run from i to j. Tablets on nodes 1, 1, 2 give a call with count 2
    // and another with count 1.
    RpcPipe *p = rpc_analyze_tablets(tablets[i].node, expr, type->type_id, interval, tablets, i, j - i);
    pipes.v.push_back(AnalyzePipe{p, ZMVar{}});
    i = j;
  }

  merge_analyze_pipes(pipes.v, type, out);
  // Reached once all streams are read to their end; an error before this leaves the pipes to be
  // aborted.
  pipes.stop_all();
  return out;
}

void analyze_column(Table *tab, int col, int interval) {
  ColumnSample s = sample_column(tab, col, interval);
  if (s.total == 0) {
    var_release(&s.min);
    var_release(&s.max);
    return;
  }
  int32_t type_id = tab->fields[col].type_id;
  ColStatRow row;
  row.max_val = stat_val_text(&s.max, type_id);
  row.min_val = stat_val_text(&s.min, type_id);
  if (s.distinct != 0) {
    row.has_repet = row.has_disp = true;
    // Both operands are doubles, so the fraction stays: total 50, distinct 20 and interval 10 give
    // 25.
    row.repet_rate = s.total / s.distinct * interval;
    row.dispersion = s.distinct;
  }
  var_release(&s.min);
  var_release(&s.max);
  write_col_stats(tab->obj_id, col, row);
}
