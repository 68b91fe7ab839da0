#include "catalog/table/tab_row_num.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/table/rownum_rpc.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/btree/tab_row.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int kNoMajor = 847;

// The rows of one store chain, starting at `head`. A store without a live
// major copy is passed over under seqscan_skip_err, as the scans do, or
// always when `skip` (an estimate).
int64_t chain_rows(const Table *tab, uint32_t head, bool own, bool skip) {
  int64_t n = 0;
  std::vector<std::pair<uint16_t, uint32_t>> far;
  for (uint32_t g = head; g != 0; g = get_next_gstore(g)) {
    uint16_t node = 0;
    uint32_t store_no = 0, split = 0;
    try {
      get_major_info(g, node, store_no, split);
    } catch (ZMEx &e) {
      if (e.no != kNoMajor || !(skip || seqscan_skip_err.load(std::memory_order_relaxed))) throw;
      reg_sys_trace("STORE_ERR", "get_parti_rownum tab=%s,gsto=%d not have marjor", tab->name ? tab->name : "",
                    (int)g);
      clear_error();
      continue;
    }
    if (node == 0) continue;
    if (node != (uint16_t)my_node_id) {
      far.emplace_back(node, store_no);
      continue;
    }
    if (Store *s = get_store(store_no)) n += get_store_rownum(s, own);
  }
  // One call per node; a node that fails the call at level 3 or below
  // counts 0, as a count is an estimate the plan can live without.
  std::sort(far.begin(), far.end());
  std::vector<uint32_t> run;
  for (size_t i = 0; i < far.size();) {
    size_t j = i;
    run.clear();
    for (; j < far.size() && far[j].first == far[i].first; ++j) run.push_back(far[j].second);
    try {
      n += rpc_count_rownum(far[i].first, run.data(), (int)run.size(), own);
    } catch (ZMEx &e) {
      if (e.level > ERROR) throw;
      clear_error();
    }
    i = j;
  }
  return n;
}

// An index-organised table's rows over its local iotlets. Iotlets keep no
// committed row counter, so the estimate is the stored rows (each iotlet
// less its minimum row) and the exact count (own) the rows the current
// transaction sees, its own changes included. Pieces on another node need
// calls that are not built.
int64_t iot_rows(Table *tab, bool own, bool skip) {
  Index *x = tab->iot_index;
  if (x == nullptr || x->idx_partis == nullptr) return 0;
  int64_t n = 0;
  // One chain of iotlets per (sub-)partition.
  const int32_t lists = (x->parti_num > 1 ? x->parti_num : 1) * (x->subparti_num > 1 ? x->subparti_num : 1);
  for (int32_t l = 0; l < lists; ++l)
    for (uint32_t g = x->idx_partis[l].head_gsto_no; g != 0; g = get_next_gstore(g)) {
      uint16_t node = 0;
      uint32_t store_no = 0, split = 0;
      try {
        get_major_info(g, node, store_no, split);
      } catch (ZMEx &e) {
        if (e.no != kNoMajor || !skip) throw;
        reg_sys_trace("STORE_ERR", "get_parti_rownum tab=%s,gsto=%d not have marjor", tab->name ? tab->name : "",
                      (int)g);
        clear_error();
        continue;
      }
      if (node == 0) continue;
      if (node != (uint16_t)my_node_id) zm_raise(ERROR, ERR_NO_SUPPORT);
      Store *s = get_store(store_no);
      if (!s) continue;
      n += own ? iotlet_visible_rows(s) : std::max<int64_t>(iotlet_get_irow_num(s) - 1, 0);
    }
  return n;
}

// The snapshot count of one chain; false as soon as a store is not
// vouched for.
bool chain_snapshot_rows(uint32_t head, int64_t &n) {
  for (uint32_t g = head; g != 0; g = get_next_gstore(g)) {
    uint16_t node = 0;
    uint32_t store_no = 0, split = 0;
    try {
      get_major_info(g, node, store_no, split);
    } catch (ZMEx &e) {
      if (e.no != kNoMajor) throw;
      clear_error();
      return false;
    }
    if (node == 0) continue;
    if (node != (uint16_t)my_node_id) return false;
    Store *s = get_store(store_no);
    int64_t c = 0;
    if (!s || !get_snapshot_store_rownum(s, c)) return false;
    n += c;
  }
  return true;
}

}  // namespace

bool get_snapshot_table_row_num(Table *tab, int64_t &n) {
  if (tab->table_type != TAB_HEAP || tab->temp_type != TEMP_NONE) return false;
  PartiReadLock rel(tab->db_id, tab->obj_id, tab->auto_parti_type != 0);
  int64_t total = 0;
  if (tab->parti_type == 0) {
    if (!chain_snapshot_rows(tab->gsto_no, total)) return false;
  } else {
    int32_t sn = tab->subparti_num > 0 ? tab->subparti_num : 1;
    for (int32_t p = 0; p < tab->parti_num; ++p) {
      if (tab->parti_online != nullptr && !(tab->parti_online[p / 8] & (1u << (p % 8)))) continue;
      for (int32_t s = 0; s < sn && tab->gsto_nos != nullptr; ++s)
        if (!chain_snapshot_rows(tab->gsto_nos[p * sn + s], total)) return false;
    }
  }
  n = total;
  return true;
}

void set_parti_rows(Table *tab, int32_t slot, int64_t n) {
  if (tab->parti_row_nums == nullptr) return;
  std::atomic_ref<int64_t>(tab->parti_row_nums[slot]).store(n, std::memory_order_relaxed);
}

namespace {

int64_t count_rows(Table *tab, bool own, bool lock, bool skip) {
  if (tab->table_type != TAB_HEAP) {
    if (tab->table_type == TAB_IOT) return iot_rows(tab, own, skip);
    return 0;
  }
  PartiReadLock rel(tab->db_id, tab->obj_id, lock && tab->auto_parti_type != 0);
  // New interval partitions replace the per-partition array: it is written
  // only while they cannot come. A temporary table's count is the row
  // layer's own running count, left alone.
  bool keep = tab->temp_type == TEMP_NONE && (tab->auto_parti_type == 0 || lock);
  if (tab->parti_type == 0) {
    int64_t n = chain_rows(tab, tab->gsto_no, own, skip);
    // The one entry of an unpartitioned table is its row count.
    if (keep) set_table_rows(tab, n);
    return n;
  }
  // The online partitions' chains; an offline partition's rows are not
  // the table's until it is set online again.
  int32_t sn = tab->subparti_num > 0 ? tab->subparti_num : 1;
  int64_t n = 0;
  for (int32_t p = 0; p < tab->parti_num; ++p) {
    if (tab->parti_online != nullptr && !(tab->parti_online[p / 8] & (1u << (p % 8)))) continue;
    for (int32_t s = 0; s < sn && tab->gsto_nos != nullptr; ++s) {
      int64_t c = chain_rows(tab, tab->gsto_nos[p * sn + s], own, skip);
      if (keep) set_parti_rows(tab, p * sn + s, c);
      n += c;
    }
  }
  return n;
}

}  // namespace

int64_t get_table_row_num(Table *tab, bool own, bool lock) { return count_rows(tab, own, lock, false); }

int64_t get_table_row_estimate(Table *tab, bool lock) { return count_rows(tab, false, lock, true); }

void compute_field_repeat(Table *tab) {
  // Planning threads read the estimates while the statistics job redoes
  // them: every access is a relaxed atomic one.
  auto get = [](double &d) { return std::atomic_ref<double>(d).load(std::memory_order_relaxed); };
  auto put = [](double &d, double v) { std::atomic_ref<double>(d).store(v, std::memory_order_relaxed); };
  auto key_index = [](const Index *x) { return x && (x->is_primary || x->is_unique); };
  for (int32_t i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (!key_index(x) || x->key_num != 1) continue;
    int32_t c = x->key_cols[0];
    if (c >= 0 && c < tab->field_num) put(tab->fields[c].repet_rate, 1);
  }
  double r = (double)table_rows(tab);
  if (r == 0) return;
  for (int32_t i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (!key_index(x) || x->key_num < 2) continue;
    double p = 1;
    int unknown = 0;
    FieldInfo *last = nullptr;
    for (int32_t k = 0; k < x->key_num; ++k) {
      int32_t c = x->key_cols[k];
      if (c < 0 || c >= tab->field_num) continue;
      FieldInfo &f = tab->fields[c];
      if (double rr = get(f.repet_rate); rr != 0) {
        p = p * r / rr;
      } else if (double d = get(f.dispersion); d != 0) {
        p *= d;
      } else {
        ++unknown;
        last = &f;
      }
    }
    if (unknown != 1) continue;
    double d = r / p;
    put(last->dispersion, d);
    put(last->repet_rate, r / d);
  }
}
