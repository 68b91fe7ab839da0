/*
 * Computes column statistics for one table: picks the columns, splits them into batches that fit
 * the memory budget, has the storage nodes sample their own tablets and merges the sorted values
 * they send back. auto_analyze_table holds the transaction and fixes the order: open the table,
 * choose columns, collect and sort tablets, settle the sampling, run the batches, then notify,
 * reload and commit. Batch errors stop in auto_analyze_columns, so the outer transaction still
 * commits what other batches wrote. Errors outside the batches reach the outer handler and roll
 * the run back.
 */
#include "exec/statis/auto_analyze.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/statis/statis_ana_if.h"
#include "catalog/statis/statis_reload.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "exec/expr/eval.h"
#include "exec/statis/ana_merge.h"
#include "exec/statis/ana_trans.h"
#include "exec/statis/analyze_column.h"
#include "exec/statis/auto_analyze_rpc.h"
#include "exec/statis/fast_analyze.h"
#include "exec/statis/idx_analyze_rpc.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/txn/lock.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

constexpr int kAutoAnaNoDb = 284;
constexpr int32_t kFirstNumericTid = 3, kLastTemporalTid = 14;

// The end of an analysis that finds nothing to do: rolled back, no error.
struct AnaNothing {};

void trace_ana_err(int db, int tab, const ZMEx &e) {
  reg_sys_trace("ANALYZE_ERR", "n_id=%d db_id=%d tab_id=%d errno=%d", (int)my_node_id, db, tab, e.no);
}

// A node count of 0 counts as 1, so the budgets built on it do not drop to zero.
int64_t live_storage_nodes() { return std::max<int64_t>(1, stosrv_rnum.load(std::memory_order_relaxed)); }

bool has_max_val(Table *tab, int col) {
  ReadLock l(col_stats_lock(tab));
  return !var_is_null(&tab->fields[col].max_val);
}

}  // namespace

// The lower bound lets the interval serve as a divisor, and the receiving end refuses a sample
// size outside 1 to 100.
int ana_clamp_interval(int interval) { return std::clamp(interval, 1, 100); }

// Expects an interval of at least 1, since the loop divides by it. With 5,000,000 rows, interval
// 5, auto_adj, 100 tablets and 100 MB, the test compares 100 with 800 / 5 = 160, then 133, 114 and
// 100, and stops at interval 8. An interval already at 20 or more is left as it is.
AnaSampling ana_sampling(int64_t rows, int interval, bool auto_adj, int64_t tablets, int64_t q_mb) {
  AnaSampling s{1, interval};
  if (rows > ANA_BLOCK_SAMPLE_ROWS) {
    s.mode = 2;
    if (auto_adj)
      while (s.interval <= 19 && q_mb < 8 * tablets / s.interval) ++s.interval;
  } else if (rows <= ANA_SMALL_TABLE_ROWS) {
    s.interval = std::min(s.interval, 2);
  }
  return s;
}

int64_t ana_work_budget() { return (int64_t)((double)system_sga_mem.load() * (double)live_storage_nodes() * 0.5); }
int64_t ana_buffer_budget() { return (int64_t)((double)data_buff_mem.load() * (double)live_storage_nodes() * 0.7); }

// Closes a batch in front of the column that overflows it and starts the next with that column.
// Widths 100, 200, 50 with 1,048,576 sampled rows and a budget of 250 give (0,1) and (1,2): 300 is
// over, while 200 + 50 just fits.
std::vector<std::pair<int, int>> ana_batches(const std::vector<int64_t> &widths, int64_t sampled, int64_t p_mb) {
  std::vector<std::pair<int, int>> out;
  int start = 0;
  int64_t used = 0;
  int n = (int)widths.size();
  for (int i = 0; i < n; ++i) {
    used += widths[(size_t)i];
    if (sampled * used / 1048576 <= p_mb) continue;
    if (i == start) {
      out.emplace_back(start, 1);
      start = i + 1;
      used = 0;
    } else {
      out.emplace_back(start, i - start);
      start = i;
      // This column's own width is not tested here. If it is over the budget alone, the next
      // column or the tail below closes it as a batch of one.
      used = widths[(size_t)i];
    }
  }
  if (start < n) out.emplace_back(start, n - start);
  return out;
}

// A varying CHAR is counted at its worst case: length 10 in a charset of up to 3 bytes per
// character gives 30. Without a thread charset a character counts as one byte.
int64_t ana_col_width(const Table *tab, int col) {
  const FieldInfo &f = tab->fields[col];
  if (f.varying && f.type_id == TID_CHAR) {
    const CharSet *cs = curr_thd && curr_thd->db_cs ? curr_thd->db_cs : nullptr;
    int64_t per = cs && cs->max_bytes_per_char > 0 ? cs->max_bytes_per_char : 1;
    return (int64_t)std::max<int32_t>(f.len, 0) * per;
  }
  return (int64_t)std::max<int32_t>(f.preset_len, 0) + 2;
}

std::vector<int> ana_choose_columns(Table *tab, int col_mode, bool b_threshold) {
  // Marking by column number first gives a result in column order and without duplicates, even if
  // several indexes share a column.
  std::vector<bool> keyed((size_t)tab->field_num, false);
  for (int i = 0; i < tab->idx_num; ++i) {
    const Index *ix = tab->indexes[i];
    if (ix == nullptr || ix->index_type != IDX_BTREE) continue;
    for (int k = 0; k < ix->key_num; ++k) {
      // A function key holds no column's values.
      if (ix->keys && ix->keys[k].expr) continue;
      int c = ix->key_cols[k];
      if (c >= 0 && c < tab->field_num) keyed[(size_t)c] = true;
    }
  }
  std::vector<int> out;
  for (int c = 0; c < tab->field_num; ++c) {
    const FieldInfo &f = tab->fields[c];
    if (f.deleted) continue;
    uint8_t flag = std::atomic_ref<uint8_t>(tab->fields[c].ana_flag).load(std::memory_order_relaxed);
    if (flag > 1) continue;
    if (!b_threshold && has_max_val(tab, c)) continue;
    // auto_analyze_columns reads the type without a null test and relies on this filter.
    bool cmp = f.type != nullptr && f.type->cmp_func != nullptr;
    if (!cmp) continue;
    if (keyed[(size_t)c] || flag == 1 || (col_mode == 2 && f.type_id >= kFirstNumericTid && f.type_id <= kLastTemporalTid))
      out.push_back(c);
  }
  return out;
}

void auto_analyze_columns(Table *tab, TabletTab &tablets, int n, const int *cols, int interval, int mode) {
  if (n <= 0 || tablets.size() == 0) return;
  try {
    MemCtx *mem = curr_mem();
    auto *descs = (EvColDesc *)mc_alloc0(mem, (uint32_t)(sizeof(EvColDesc) * (size_t)tab->field_num));
    for (int i = 0; i < tab->field_num; ++i) {
      descs[i].type_id = tab->fields[i].type_id;
      descs[i].prec = tab->fields[i].scale;
    }
    auto *types = (int32_t *)mc_alloc(mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
    auto **exprs = (Eval **)mc_alloc(mem, (uint32_t)(sizeof(Eval *) * (size_t)n));
    for (int k = 0; k < n; ++k) {
      types[k] = tab->fields[cols[k]].type->type_id;
      exprs[k] = make_field_val(mem, descs, cols[k], 0, 0);
    }
    AnaPipeSet pipes;
    // Tablets must come sorted by node: a run of equal nodes becomes one pipe, so nodes 1, 1, 2
    // give the ranges (0,2) and (2,1). The requests go out before an answer is read, which lets
    // the nodes sample side by side.
    for (int64_t i = 0; i < tablets.size();) {
      int64_t j = i;
      while (j < tablets.size() && tablets[j].node == tablets[i].node) ++j;
      pipes.add(rpc_auto_analyze_tablets(tablets[i].node, n, types, exprs, interval, mode, tablets, i, j - i));
      i = j;
    }
    // The pipes deliver the columns one after another in the order requested, so this loop has to
    // follow the order of cols.
    for (int k = 0; k < n; ++k) {
      MergedColumn m;
      merge_next_column(pipes.v, tab->fields[cols[k]].type, m);
      write_merged_column(tab->obj_id, cols[k], tab->fields[cols[k]].type_id, interval, m);
    }
    pipes.stop_all();
  } catch (ZMEx &e) {
    // The pipes went with the set; the columns written stay.
    trace_ana_err(tab->db_id, tab->obj_id, e);
    clear_error();
  }
}

void auto_analyze_table(int db_id, int tab_id, int col_mode, int interval, bool auto_adj, bool b_threshold) {
  // Both outlive the block, because the closing trace runs after the transaction's frame has
  // ended.
  std::string name;
  bool opened = false;
  {
    AnaTrans run;
    try {
      interval = ana_clamp_interval(interval);
      DBInfo info;
      if (!get_db_info(db_id, info) || info.charset == nullptr) {
        reg_sys_trace("AnaTabErr", "Database(db_id:%d) not existed!!!", db_id);
        zm_raise(ERROR, kAutoAnaNoDb, std::to_string(db_id).c_str());
      }
      run.use_db(db_id, info.charset);
      Table *tab = open_table(db_id, tab_id, LOCK_IS);
      if (tab == nullptr) {
        reg_sys_trace("AnaTabErr", "Table(db_id:%d,tab_id:%d) not existed!!!", db_id, tab_id);
        throw AnaNothing{};
      }
      opened = true;
      name = tab->name ? tab->name : "";
      reg_sys_trace("AnaTab", "Table(db_id:%d,tab_id:%d):%s, samp_interval:%d auto_adj:%c b_threshold:%c", db_id,
                    tab_id, name.c_str(), interval, auto_adj ? 'T' : 'F', b_threshold ? 'T' : 'F');
      std::vector<int> cols = ana_choose_columns(tab, col_mode, b_threshold);
      if (cols.empty()) throw AnaNothing{};
      TabletTab tablets = collect_table_tablets(tab);
      struct TabletsGuard {
        TabletTab &t;
        ~TabletsGuard() { t.release(); }
      } tg{tablets};
      if (tablets.size() == 0) throw AnaNothing{};
      sort_tablet_tab(tablets);
      int64_t rows = table_rows(tab);
      AnaSampling s = ana_sampling(rows, interval, auto_adj, tablets.size(), ana_buffer_budget());
      // At least 1: a sampled count of 0 would make each batch measure as empty and put the
      // columns into a single one.
      int64_t sampled = std::max<int64_t>(1, rows / s.interval);
      std::vector<int64_t> widths;
      for (int c : cols) widths.push_back(ana_col_width(tab, c));
      for (const auto &[first, count] : ana_batches(widths, sampled, ana_work_budget()))
        auto_analyze_columns(tab, tablets, count, cols.data() + first, s.interval, s.mode);
      ddl_notify(db_id, tab_id, NT_STATS, 0, nullptr);
      reget_table_stats(tab);
      run.commit();
    } catch (AnaNothing &) {
      // Rolled back as the frame ends.
    } catch (ZMEx &e) {
      trace_ana_err(db_id, tab_id, e);
      run.fail(e.level);
      clear_error();
    }
  }
  reg_sys_trace("AnaTab", "Table(db_id:%d,tab_id:%d):%s  analyze completed", db_id, tab_id,
                opened ? name.c_str() : "no_table");
}

void install_auto_analyze() {
  set_rpc_code_fn(RPC_AUTO_ANALYZE_TABLETS, _rpc_auto_analyze_tablets);
  set_rpc_code_fn(RPC_IDX_ANALYZE_TABLETS, _rpc_idx_analyze_tablets);
  set_statis_ana_if(StatisAnaIf{auto_analyze_table, fast_analyze_indexes});
}
