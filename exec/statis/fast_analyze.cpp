/*
 * Refreshes key column statistics by reading a table's B-tree indexes instead of its rows.
 * fast_analyze_indexes owns the transaction and takes the suitable indexes one after another;
 * fast_analyze_index turns an index's partitions into tablets, asks the nodes over one pipe per
 * node and merges their sorted answers column by column. An exception in one index passes through
 * to the outer function, which undoes the whole run.
 */
#include "exec/statis/fast_analyze.h"

#include <atomic>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/statis/statis_reload.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "exec/statis/ana_merge.h"
#include "exec/statis/ana_trans.h"
#include "exec/statis/idx_analyze_rpc.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/btlet.h"
#include "types/ttype.h"

namespace {

// An index without tablets ends the run, rolled back, without an error.
struct FastAnaNothing {};

// The global store of every piece of every partition slot of the index.
std::vector<uint32_t> index_gstores(const Index *ix) {
  std::vector<uint32_t> out;
  if (ix->idx_partis == nullptr) return out;
  // A count of 0 stands for one slot: 4 partitions without subpartitions give 4, an unpartitioned
  // index gives 1.
  int slots = (ix->parti_num > 0 ? ix->parti_num : 1) * (ix->subparti_num > 0 ? ix->subparti_num : 1);
  for (int s = 0; s < slots; ++s) {
    const BtParti *p = &ix->idx_partis[s];
    // Held for one slot's list at a time; the store numbers are copied out, so the list may change
    // once it is released.
    ReadLock l(bt_list_lock(p));
    for (int i = 0; i < p->let_num; ++i) out.push_back(bt_desc_gsto((const uint8_t *)p->lets[i]));
  }
  return out;
}

}  // namespace

void fast_analyze_index(Table *tab, Index *ix, int opt_mode, int interval, bool b_all) {
  // The guard exists before the list is filled, so a failing lookup below still releases it.
  TabletTab tablets{};
  struct TabletsGuard {
    TabletTab &t;
    ~TabletsGuard() { t.release(); }
  } tg{tablets};
  {
    // Covers both listing the pieces and finding their major copies, and ends before the nodes are
    // asked, so it is not held across the pipes.
    PartiReadLock lock(tab->db_id, tab->obj_id, tab->auto_parti_type != 0);
    for (uint32_t g : index_gstores(ix)) {
      Tablet t{};
      uint32_t split = 0;
      get_major_info(g, t.node, t.store_no, split);
      tablets.push_back(t);
    }
  }
  if (tablets.size() == 0) throw FastAnaNothing{};
  sort_tablet_tab(tablets);

  // Parallel arrays. Index keys (column 5, a function, column 2) give key_pos 0, 2 and cols 5, 2:
  // the nodes need the place in the index row, the writing below needs the table's column number.
  std::vector<int32_t> key_pos, types, cols;
  for (int k = 0; k < ix->key_num; ++k) {
    if (ix->keys && ix->keys[k].expr) continue;
    int c = ix->key_cols[k];
    if (c < 0 || c >= tab->field_num) continue;
    const FieldInfo &f = tab->fields[c];
    int8_t flag = (int8_t)std::atomic_ref<uint8_t>(tab->fields[c].ana_flag).load(std::memory_order_relaxed);
    if (flag > 1 || f.type == nullptr || f.type->cmp_func == nullptr) continue;
    key_pos.push_back(k);
    types.push_back(f.type->type_id);
    cols.push_back(c);
  }
  int n = (int)cols.size();

  AnaPipeSet pipes;
  for (int64_t i = 0; i < tablets.size();) {
    int64_t j = i;
    while (j < tablets.size() && tablets[j].node == tablets[i].node) ++j;
    // Sends the index's full key_num, left-out keys included, because the reader locates values by
    // the layout of the whole key.
    pipes.add(rpc_idx_analyze_tablets(tablets[i].node, ix->key_num, n, key_pos.data(), types.data(), opt_mode,
                                      interval, b_all, tablets, i, j - i));
    i = j;
  }
  for (int k = 0; k < n; ++k) {
    MergedColumn m;
    merge_next_column(pipes.v, tab->fields[cols[(size_t)k]].type, m);
    write_merged_column(tab->obj_id, cols[(size_t)k], tab->fields[cols[(size_t)k]].type_id, interval, m);
  }
  pipes.stop_all();
}

void fast_analyze_indexes(int db_id, int tab_id, int opt_mode, int interval, bool b_all) {
  std::string name;
  bool opened = false;
  {
    // Declared outside the try, so the handlers can still mark it failed and the rollback follows
    // as the block ends.
    AnaTrans run;
    try {
      DBInfo info;
      bool found = get_db_info(db_id, info);
      run.use_db(db_id, found ? info.charset : nullptr);
      Table *tab = open_table(db_id, tab_id, LOCK_IS);
      if (tab == nullptr) {
        reg_sys_trace("AnaTabErr", "Table(db_id:%d,tab_id:%d) not existed!!!", db_id, tab_id);
        throw FastAnaNothing{};
      }
      opened = true;
      name = tab->name ? tab->name : "";
      reg_sys_trace("AnaTabIdx", "Table(db_id:%d,tab_id:%d):%s, samp_inter:%d b_all:%c", db_id, tab_id, name.c_str(),
                    interval, b_all ? 'T' : 'F');
      int done = 0;
      for (int i = 0; i < tab->idx_num; ++i) {
        Index *ix = tab->indexes[i];
        if (ix == nullptr || !ix->usable || ix->idx_partis == nullptr || ix->index_type != IDX_BTREE) continue;
        fast_analyze_index(tab, ix, opt_mode, interval, b_all);
        ++done;
      }
      if (done > 0) {
        ddl_notify(db_id, tab_id, NT_STATS, 0, nullptr);
        reget_table_stats(tab);
      }
      run.commit();
    } catch (FastAnaNothing &) {
      // Rolled back as the frame ends.
    } catch (ZMEx &e) {
      reg_sys_trace("ANALYZE_ERR", "n_id=%d db_id=%d tab_id=%d errno=%d", (int)my_node_id, db_id, tab_id, e.no);
      run.fail(e.level);
      clear_error();
    }
  }
  reg_sys_trace("AnaTabIdx", "Table(db_id:%d,tab_id:%d):%s analyze completed", db_id, tab_id,
                opened ? name.c_str() : "no_table");
}
