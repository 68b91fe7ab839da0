// Shared steps of the table imports (imp_table.h).
#include "tools/import/imp_table.h"

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cata_rec.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/tab_trunc.h"
#include "catalog/table/table.h"
#include "storage/chkpt/chkpt.h"
#include "storage/txn/trans_life.h"
#include "stmt/dispatch/dispatch_door.h"
#include "tools/import/imp_stmt.h"
#include "tools/import/tab_import.h"

namespace {

constexpr int ERR_IN_TRIGGER = 1273;

void end_and_begin() {
  commit_trans();
  begin_trans(false);
}

}  // namespace

void import_refuse(bool need_setting) {
  const DispatchDoors &d = dispatch_doors();
  if (d.in_trigger != nullptr && d.in_trigger()) zm_raise(ERROR, ERR_IN_TRIGGER);
  if (need_setting && !enable_stream_import.load(std::memory_order_relaxed)) zm_raise(ERROR, ERR_NO_SUPPORT);
}

Table *import_open_table(const char *name, int mode) {
  Table *tab = open_table(curr_thd->db_id, name, mode == IMP_MODE_REPLACE ? LOCK_X : LOCK_IX, -1);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  return tab;
}

void import_check_rights(Table *tab, int mode) {
  Thd *t = curr_thd;
  auto may = [&](int action) {
    return sys_check_auth(t->db_id, t->user_id, tab->obj_id, tab->schema_id, tab->user_id, OBJ_TYPE_TABLE, action);
  };
  if (!may(AA_INSERT)) zm_raise(ERROR, ERR_NO_AUTH);
  if (mode == IMP_MODE_REPLACE && !may(AA_DELETE)) zm_raise(ERROR, ERR_NO_AUTH);
}

bool import_is_heap(const Table *tab) { return tab->table_type != TAB_IOT && tab->auto_parti_type == 0; }

DetachedIdx::~DetachedIdx() {
  // An error path that did not give the list back: the indexes stay, not
  // valid, rather than vanish from the table.
  if (tab_ != nullptr) {
    try {
      give_back(true);
    } catch (ZMEx &) {
    }
  }
}

void DetachedIdx::detach(Table *tab) {
  if (tab->idx_num == 0) return;
  // Committed on its own before the first row, and whatever the caller's
  // transaction does: inserts beside the import miss an index taken
  // aside, so after a crash before the rebuild it must not be used.
  run_autonomous_trans(
      [](void *ctx) {
        auto *t = (Table *)ctx;
        for (int i = 0; i < t->idx_num; ++i) set_index_valid(t->db_id, t->indexes[i]->index_id, false);
      },
      tab);
  for (int i = 0; i < tab->idx_num; ++i) tab->indexes[i]->usable = 0;
  tab_ = tab;
  list_ = tab->indexes;
  num_ = tab->idx_num;
  tab->indexes = nullptr;
  tab->idx_num = 0;
}

void DetachedIdx::detach_quiet(Table *tab) {
  if (tab->idx_num == 0) return;
  for (int i = 0; i < tab->idx_num; ++i) tab->indexes[i]->usable = 0;
  tab_ = tab;
  list_ = tab->indexes;
  num_ = tab->idx_num;
  tab->indexes = nullptr;
  tab->idx_num = 0;
}

void DetachedIdx::build_quiet() {
  if (tab_ == nullptr) return;
  Table *tab = tab_;
  tab->indexes = list_;
  tab->idx_num = num_;
  tab_ = nullptr;
  int par = para_eje_seqscan_num.load(std::memory_order_relaxed);
  for (int i = 0; i < num_; ++i) {
    Index *x = list_[i];
    x->import_build = 0;
    build_index(x, tab, 0, par, 0);
    x->usable = 1;
  }
}

void DetachedIdx::give_back(bool stale) {
  if (tab_ == nullptr) return;
  Table *tab = tab_;
  tab->indexes = list_;
  tab->idx_num = num_;
  tab_ = nullptr;
  if (!stale) return;
  for (int i = 0; i < num_; ++i) {
    Index *x = list_[i];
    x->usable = 0;
    set_index_valid(tab->db_id, x->index_id, false);
  }
}

void DetachedIdx::rebuild(int build_flag) {
  if (tab_ == nullptr) return;
  Table *tab = tab_;
  give_back(false);
  int par = para_eje_seqscan_num.load(std::memory_order_relaxed);
  for (int i = 0; i < num_; ++i) {
    Index *x = list_[i];
    // Durable before it is emptied: a crash from here on leaves an index
    // the planner does not use.
    set_index_valid(tab->db_id, x->index_id, false);
    x->usable = 0;
    end_and_begin();
    // A list the emptying could not open again (its node dying) is opened
    // before the build, or the import fails with the open's error.
    if (!truncate_index(x)) reopen_index_partis(x);
    x->import_build = (uint8_t)build_flag;
    build_index(x, tab, 0, par, 0);
    x->import_build = 0;
    set_index_valid(tab->db_id, x->index_id, true);
    end_and_begin();
    x->usable = 1;
  }
}

TableImport *import_choose(Table *tab, int choice, int mode, bool rebuild, bool batch_if_empty, DetachedIdx &idx,
                           ImportMarks &marks) {
  if (tab->table_type == TAB_LOG_FILE) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (mode == IMP_MODE_REPLACE) truncate_table(tab, false);
  // An index-organised table is its own index, and an interval-partitioned
  // one makes its partitions as rows come: both take their rows through
  // their insert road, whatever the choice; the rebuild flag has no effect.
  if (!import_is_heap(tab)) return new TableImport2(tab);
  bool queue;
  if (choice == IMPORTER_QUEUE)
    queue = true;
  else if (choice != IMPORTER_AUTO)
    queue = false;
  else
    queue = mode != IMP_MODE_REPLACE && !rebuild && tab->idx_num > 0 && !(batch_if_empty && table_rows(tab) == 0);
  // The queue importer keeps the indexes row by row; after emptying the
  // table a rebuild costs less.
  if (queue) {
    if (mode == IMP_MODE_REPLACE) idx.detach(tab);
    return new TableImport2(tab);
  }
  // The batch importer maintains no index: every index is rebuilt after
  // the load, whatever the choice, so none is left stale.
  idx.detach(tab);
  return new TableImport1(tab, &marks);
}

void import_refresh_stats(Table *tab) {
  sys_checkpoint();
  int64_t n = 0;
  try {
    n = get_table_row_num(tab, false, true);
    compute_field_repeat(tab);
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    clear_error();
  }
  if (n > 0) set_table_rows(tab, n);
}
