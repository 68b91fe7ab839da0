#include "catalog/table/tab_statis.h"

#include <exception>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/statis/statis_reg.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/table_mgr.h"
#include "cluster/gstore/gcall.h"
#include "cluster/pipe/rpc_pipe.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans.h"

namespace {

// Sums of one store chain: the change counter (the store's lsn, raised by
// every change) and the committed rows.
void chain_sums(uint32_t head, uint64_t &changes, uint64_t &rows) {
  for (uint32_t g = head; g != 0; g = get_next_gstore(g)) {
    uint16_t node = 0;
    uint32_t store_no = 0, split = 0;
    get_major_info(g, node, store_no, split);
    if (node == 0) continue;
    // Summing a copy on another node is a pipe call that is not built.
    if (node != (uint16_t)my_node_id) zm_raise(ERROR, ERR_NO_SUPPORT);
    if (!get_store(store_no)) continue;
    Store copy{};
    get_store(store_no, copy);
    changes += copy.lsn;
    rows += (uint64_t)(int64_t)copy.row_num;
  }
}

}  // namespace

void get_table_statis_info(Table *tab, uint64_t &changes, uint64_t &rows) {
  if (tab->table_type != TAB_HEAP) {
    // Index-organised tables sum their key index's pieces on every node.
    if (tab->table_type == TAB_IOT) zm_raise(ERROR, ERR_NO_SUPPORT);
    return;
  }
  PartiReadLock rel(tab->db_id, tab->obj_id, tab->auto_parti_type != 0);
  uint64_t c = 0, r = 0;
  if (tab->parti_type == 0) {
    chain_sums(tab->gsto_no, c, r);
  } else {
    int32_t slots = tab->parti_num * (tab->subparti_num > 0 ? tab->subparti_num : 1);
    for (int32_t s = 0; s < slots && tab->gsto_nos != nullptr; ++s) {
      uint64_t sr = 0;
      chain_sums(tab->gsto_nos[s], c, sr);
      set_parti_rows(tab, s, (int64_t)sr);
      r += sr;
    }
  }
  // The one slot of an unpartitioned table is its row count.
  set_table_rows(tab, (int64_t)r);
  changes += c;
  rows += r;
}

bool refresh_table_statis(int32_t db, int32_t table_id, TabStatisReport *out) {
  // The job runs on the system maintenance thread, which must not sit
  // behind a DDL statement: a table locked exclusively waits for the next
  // round.
  if (glock(tab_lock_id(db, table_id), LOCK_IS, 0) == 0) return false;
  auto *obj = (ZMDBObj *)cache_get_obj(db, table_id);
  if (!obj || obj->obj_type != OBJ_TYPE_TABLE) return false;
  auto *t = static_cast<Table *>(obj);
  if (t->cache_invalid || t->temp_type != TEMP_NONE) return false;
  if (out) {
    out->policy = t->ana_policy;
    out->period = t->ana_period;
    out->threshold = t->ana_threshold;
    out->level = t->ana_level;
  }
  uint64_t changes = 0, rows = 0;
  get_table_statis_info(t, changes, rows);
  if (out) {
    out->changes = changes;
    out->rows = rows;
  }
  compute_field_repeat(t);
  return true;
}

void send_tables_statis(const std::vector<TabStatisReport> &recs) {
  RpcPipe *p = nullptr;
  try {
    p = rpc_begin((uint16_t)statis_master_node(), RPC_REG_STATIS_TAB);
    rpc_send_val<int32_t>(p, (int32_t)recs.size());
    for (const TabStatisReport &r : recs) {
      rpc_send_val<int32_t>(p, r.db_id);
      rpc_send_val<int32_t>(p, r.tab_id);
      rpc_send_val<uint64_t>(p, r.changes);
      rpc_send_val<uint64_t>(p, r.rows);
      rpc_send_val<int32_t>(p, r.policy);
      rpc_send_val<int32_t>(p, r.period);
      rpc_send_val<int32_t>(p, r.threshold);
      rpc_send_val<int32_t>(p, r.level);
    }
    rpc_flush(p);
    RpcPipe *done = p;
    p = nullptr;
    rpc_stop(done);
  } catch (ZMEx &) {
    // The next round reports again.
    if (p) {
      try {
        rpc_abort(p);
      } catch (ZMEx &) {
      }
    }
    clear_error();
  }
}

void recompute_tables_statis_info(void *) {
  std::vector<TabStatisReport> recs;
  {
    MutexLock l(tables_lock);
    for (Table *t = opened_tables.next; t != &opened_tables; t = t->next) {
      TabStatisReport r{};
      r.db_id = t->db_id;
      r.tab_id = t->obj_id;
      recs.push_back(r);
    }
  }
  for (TabStatisReport &r : recs) {
    try {
      refresh_table_statis(r.db_id, r.tab_id, &r);
    } catch (ZMEx &) {
      // One table's failure leaves the others to be counted.
      clear_error();
    }
    // The table lock, also after an error.
    if (curr_thd && curr_thd->sto) clean_trans(sto_thd(curr_thd)->curr_trans);
  }
  send_tables_statis(recs);
}
