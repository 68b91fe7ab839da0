/*
 * Merges the answers of several node pipes one column at a time and turns each result into a
 * statistics row. Pipes are put in with add, merge_next_column runs once per column in the order
 * the nodes send them, and stop_all follows the last column. The merge keeps reordering the shared
 * pipe table, so an index does not stay tied to one node.
 */
#include "exec/statis/ana_merge.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/statis/statis_rows.h"
#include "cluster/pipe/rpc_pipe.h"
#include "types/ttype.h"

namespace {

AnalyzePipe &pipe_no(AnalyzePipeTab &v, int64_t i) { return const_cast<AnalyzePipe &>(v[i]); }

}  // namespace

AnaPipeSet::~AnaPipeSet() {
  for (int64_t i = stopped; i < v.size(); ++i) {
    try {
      rpc_abort(pipe_no(v, i).pipe);
    } catch (ZMEx &) {
      // The error on its way out stays the thread's.
    }
  }
  for (int64_t i = 0; i < v.size(); ++i) {
    ZMVar &h = pipe_no(v, i).head;
    if (h.buf) mc_free(mc_owner(h.buf), h.buf);
    h = ZMVar{};
  }
  v.release();
}

void AnaPipeSet::stop_all() {
  // The counter moves on after a stop has returned, so when one raises, the destructor aborts that
  // pipe and those behind it.
  for (; stopped < v.size(); ++stopped) rpc_stop(pipe_no(v, stopped).pipe);
}

MergedColumn::~MergedColumn() {
  var_release(&min);
  var_release(&max);
}

void merge_next_column(AnalyzePipeTab &v, TType *type, MergedColumn &out) {
  if (v.size() == 0) return;
  MemCtx *mem = curr_mem();
  for (int64_t i = 0; i < v.size(); ++i) out.total += rpc_read_val<uint64_t>(pipe_no(v, i).pipe);
  for (int64_t i = 0; i < v.size(); ++i) sort_pipe_read(pipe_no(v, i));
  int k = 2;
  if (v.size() > 1) QuickSort(v, 0, v.size() - 1, k, type);
  const ZMVar &first = pipe_no(v, 0).head;
  if (!var_is_null(&first)) mcSetData(mem, &out.min, var_ptr(&first), var_len(&first));
  // Every stream is read to its end, so the next column starts aligned
  // even when a node counted nothing.
  bool has_prev = false;
  while (!var_is_null(&pipe_no(v, 0).head)) {
    const ZMVar &h = pipe_no(v, 0).head;
    if (!has_prev || cmp_heads(h, out.max, type) != 0) {
      ++out.distinct;
      // Values come in ascending order, so the last distinct one, kept here for the next
      // comparison, ends up as the maximum. Streams 1, 3, 3 and 3, 5 give distinct 3, min 1 and
      // max 5.
      mcSetData(mem, &out.max, var_ptr(&h), var_len(&h));
      has_prev = true;
    }
    sort_pipe_read(pipe_no(v, 0));
    if (v.size() > 1) resort_pipes(v, type);
  }
}

double ana_repet_rate(int interval, uint64_t total, uint64_t distinct) {
  if (distinct == 0) return 0;
  double i = interval, v = (double)(total / distinct);
  if (v == 0) return 0;  // fewer values than distinct ones: no estimate
  // Interval 10, total 100 and distinct 20 give v = 5 and 10 × 5 / 14 × 5, about 17.9. With v = 1
  // the result is 1 at any positive interval.
  return i * v / ((i - 1) + v) * v;
}

bool write_merged_column(int32_t table_id, int col, int32_t type_id, int interval, const MergedColumn &m) {
  if (m.total == 0) return false;
  ColStatRow row;
  row.max_val = stat_val_text(&m.max, type_id);
  row.min_val = stat_val_text(&m.min, type_id);
  if (m.distinct != 0) {
    row.has_repet = row.has_disp = true;
    row.repet_rate = ana_repet_rate(interval, m.total, m.distinct);
    row.dispersion = (double)m.distinct;
  }
  return write_col_stats(table_id, col, row);
}
