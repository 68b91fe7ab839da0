#include "stmt/ddl/reindex.h"

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_trunc.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "cluster/gstore/gstore.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/idx_build.h"
#include "exec/settings/sys_setting.h"
#include "stmt/ddl/alt_common.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/idx_retry.h"
#include "storage/chkpt/chkpt.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int RX_OBJ_TABLE = 5;
constexpr int RX_RIGHT_INDEX = 12;
constexpr int NOTICE_INDEX = 12;
constexpr auto DRAIN_PAUSE = std::chrono::seconds(3);

// The table lock's reference, held across the rebuild's own commits.
class LockRef {
 public:
  explicit LockRef(uint64_t id) : id_(id) { inc_lock_ref(id_); }
  ~LockRef() { dec_lock_ref(id_); }
  LockRef(const LockRef &) = delete;
  LockRef &operator=(const LockRef &) = delete;

 private:
  uint64_t id_;
};

Table *open_checked(DdlFrame &frame, const char *name, int wait) {
  Table *tab = open_table(frame.db(), name, LOCK_X, wait);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  if (tab->is_sys && !g_sys_maint_mode.load(std::memory_order_relaxed)) zm_raise(ERROR, 402, name);
  if (tab->temp_type != TEMP_NONE) zm_raise(ERROR, ERR_TAB_TEMP_NO_REINDEX, name);
  frame.check_right(tab->obj_id, tab->schema_id, tab->user_id, RX_OBJ_TABLE, RX_RIGHT_INDEX);
  if (tab->table_type != TAB_HEAP) zm_raise(ERROR, 1059, name);
  return tab;
}

// The undo items that take the index's stores back when the rebuild's
// transaction rolls back: every slot's, partition by partition.
void reindex_reg_undo(Index *idx) {
  int slots = (idx->parti_num > 0 ? idx->parti_num : 1) * (idx->subparti_num > 0 ? idx->subparti_num : 1);
  for (int s = 0; idx->idx_partis != nullptr && s < slots; ++s)
    if (idx->idx_partis[s].head_gsto_no != 0) undo_reg_new_gstos(idx->idx_partis[s].head_gsto_no, false);
  if (idx->idx_partis == nullptr && idx->gsto_no != 0) undo_reg_new_gstos(idx->gsto_no, false);
}

// How one whole-index rebuild runs: the builder's online flag and
// parallel degree; whether a failure prints the "ErrNo=%d " line (REINDEX
// of one index) and whether one that stands is told to the other nodes
// (REINDEX).
struct BuildOpts {
  int online;
  int parallel;
  bool errno_line;
  bool notify;
};

// Empties partition `parti` (-1: the whole index); false when a list did
// not open again (its node dying), which the next attempt then opens
// before it builds.
bool empty_index(Index *idx, int32_t parti) {
  return parti < 0 ? truncate_index(idx) : truncate_index_parti(idx, parti);
}

// The build of one attempt, over lists opened first when the last emptying
// left them unopened: no build runs over a list that did not open.
void build_attempt(Index *idx, int32_t parti, bool &unopened, const std::function<void()> &build) {
  if (unopened) {
    reopen_index_partis(idx, parti);
    unopened = false;
  }
  build();
}

// After a failed attempt at partition `parti` (-1: the whole index): its
// half-built entries emptied and the index left unusable; the "ErrNo=%d "
// line when `errno_line`; and, unless the build runs again, the other
// nodes told when `notify`. Answers whether it runs again: only after a
// retried failure, and only over an emptied index. None of this may mask
// the build's own error.
bool reindex_failed(Table *tab, Index *idx, int32_t parti, const ZMEx &e, int err_no, bool may_retry,
                    bool errno_line, bool notify, bool &unopened) {
  if (errno_line && e.level <= ERROR) {
    printf("ErrNo=%d ", err_no);
    fflush(stdout);
  }
  bool emptied = true;
  try {
    unopened = !empty_index(idx, parti);
  } catch (ZMEx &) {
    emptied = false;
  }
  idx->usable = 0;
  if (may_retry && emptied) return true;
  if (!notify) return false;
  uint8_t one = 1;
  ZMVar v{};
  SetData(&v, &one, 1);
  try {
    ddl_notify(tab->db_id, tab->obj_id, NOTICE_INDEX, idx->index_id, &v);
  } catch (ZMEx &) {
  }
  return false;
}

void replicas_synced() {
  if (wait_sync_finish(sto_thd(curr_thd)->curr_trans) != 0) zm_raise(ERROR, ERR_NODE_FAILED);
}

void rebuild_index(Table *tab, Index *idx, const BuildOpts &o) {
  const int32_t db = tab->db_id;
  // Durable before anything is emptied: a crash from here on leaves an
  // index the planner does not use.
  set_index_valid(db, idx->index_id, false);
  commit_trans();
  begin_trans(false);
  reindex_reg_undo(idx);
  idx->usable = 0;
  std::this_thread::sleep_for(DRAIN_PAUSE);
  bool unopened = !empty_index(idx, -1);
  idx_build_with_retry(
      tab->name, idx->index_name, nullptr,
      [&] {
        build_attempt(idx, -1, unopened, [&] {
          build_index(idx, tab, o.online, o.parallel, 0);
          set_index_valid(db, idx->index_id, true);
          replicas_synced();
        });
      },
      [&](const ZMEx &e, int err_no, bool may_retry) {
        return reindex_failed(tab, idx, -1, e, err_no, may_retry, o.errno_line, o.notify, unopened);
      });
  idx->usable = 1;
}

// One partition of a local B-tree index without sub-partitions (245 for
// any other index; 1142 for a partition it does not have), rebuilt from
// its table partition's rows as the whole rebuild does.
void reindex_parti(Table *tab, Index *idx, const char *parti) {
  if (!idx->is_local || idx->parti_type == 0 || idx->index_type != IDX_BTREE || idx->subparti_type != 0 ||
      idx->subparti_num > 1)
    zm_raise(ERROR, ERR_NO_SUPPORT);
  int32_t p = -1;
  for (int32_t i = 0; i < idx->parti_num && p < 0; ++i)
    if (idx->parti_names != nullptr && idx->parti_names[i] != nullptr && cata_name_eq(idx->parti_names[i], parti))
      p = i;
  if (p < 0) zm_raise(ERROR, 1142);
  const int32_t db = tab->db_id;
  set_index_valid(db, idx->index_id, false);
  commit_trans();
  begin_trans(false);
  if (idx->idx_partis[p].head_gsto_no != 0) undo_reg_new_gstos(idx->idx_partis[p].head_gsto_no, false);
  std::this_thread::sleep_for(DRAIN_PAUSE);
  bool unopened = !empty_index(idx, p);
  idx->usable = 0;
  idx_build_with_retry(
      tab->name, idx->index_name, idx->parti_names[p],
      [&] {
        build_attempt(idx, p, unopened, [&] {
          build_btree_index_parti(idx, tab, p);
          set_index_valid(db, idx->index_id, true);
          replicas_synced();
        });
      },
      [&](const ZMEx &e, int err_no, bool may_retry) {
        return reindex_failed(tab, idx, p, e, err_no, may_retry, true, true, unopened);
      });
  idx->usable = 1;
}

BuildOpts stmt_opts(const ReindexStmt *stmt) {
  return BuildOpts{stmt->online, stmt->parallel2 > 0 ? stmt->parallel2 : 1, stmt->kind == 1, true};
}

// "table.index": cut at the last dot (515 without a name, 516 without a
// dot).
void split_name(const char *text, std::string &table, std::string &index) {
  if (text == nullptr || *text == 0) zm_raise(ERROR, 515);
  std::string all = text;
  size_t dot = all.rfind('.');
  if (dot == std::string::npos) zm_raise(ERROR, 516);
  table = all.substr(0, dot);
  index = all.substr(dot + 1);
}

}  // namespace

void ddl_reindex(ReindexStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const int wait = ddl_lock_wait(stmt->wait);
  int32_t table_id = 0;
  if (stmt->kind == 1) {
    std::string tname, iname;
    split_name(stmt->name, tname, iname);
    ObjInfo oi{};
    if (!tab_open_if().obj_info_by_name(db, tname.c_str(), oi) || oi.obj_type != RX_OBJ_TABLE)
      zm_raise(ERROR, ERR_TAB_NO_EXIST, tname.c_str());
    if (oi.is_sys && !g_sys_maint_mode.load(std::memory_order_relaxed)) zm_raise(ERROR, 402, tname.c_str());
    if (tab_ddl_if().using_table(db, (int32_t)oi.obj_id)) zm_raise(ERROR, 1115, tname.c_str());
    Table *tab = open_checked(frame, tname.c_str(), wait);
    table_id = tab->obj_id;
    LockRef ref(tab_lock_id(db, tab->obj_id));
    Index *idx = get_index(tab, iname.c_str());
    if (idx == nullptr) zm_raise(ERROR, ERR_IDX_NO_EXIST, stmt->name);
    if (stmt->parti_name != nullptr)
      reindex_parti(tab, idx, stmt->parti_name);
    else
      rebuild_index(tab, idx, stmt_opts(stmt));
    reopen_table_index(tab, idx->index_id, false);
    ddl_notify(db, tab->obj_id, NOTICE_INDEX, idx->index_id, nullptr);
  } else {
    Table *tab = open_checked(frame, stmt->name, wait);
    table_id = tab->obj_id;
    LockRef ref(tab_lock_id(db, tab->obj_id));
    std::vector<Index *> list(tab->indexes, tab->indexes + tab->idx_num);
    for (Index *idx : list)
      if (idx != nullptr) rebuild_index(tab, idx, stmt_opts(stmt));
    if (!list.empty()) {
      reopen_table_indexes(tab);
      ddl_notify(db, tab->obj_id, NOTICE_INDEX, 0, nullptr);
    }
  }
  // The cached table's key constraints took their validity from the
  // index when it loaded: the next open reads them with the rebuilt one.
  alt_close_cached(db, table_id);
  frame.finish();
  sys_checkpoint();
}

void rebuild_idx_by_id(int32_t db, int32_t table_id, int32_t index_id) {
  Table *tab = open_table(db, table_id, LOCK_X);
  if (tab == nullptr) return;
  Index *idx = nullptr;
  for (int32_t i = 0; i < tab->idx_num && idx == nullptr; ++i)
    if (tab->indexes[i] != nullptr && tab->indexes[i]->index_id == index_id) idx = tab->indexes[i];
  if (idx == nullptr) return;
  LockRef ref(tab_lock_id(db, table_id));
  // Parallel degree -1: the builder's own maximum.
  rebuild_index(tab, idx, BuildOpts{1, -1, false, false});
}
