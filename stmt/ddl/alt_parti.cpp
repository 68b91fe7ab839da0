#include "stmt/ddl/alt_parti.h"

#include <unistd.h>

#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/parti/parti_rows.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_rows.h"
#include "catalog/table/tab_trunc.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "stmt/ddl/alt_common.h"
#include "stmt/ddl/cre_parti.h"
#include "stmt/ddl/ddl_trunc.h"
#include "stmt/ddl/new_stores.h"
#include "stmt/ddl/reindex.h"
#include "sql/nodes/list.h"
#include "storage/chkpt/chkpt.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int AP_ERR_NO_PARTI = 399, AP_ERR_KIND = 394, AP_ERR_NAME = 462, AP_ERR_VAL_NUM = 395;
constexpr int AP_ERR_COVERED = 393, AP_ERR_LAST = 1158, AP_ERR_FIXED = 1201, AP_ERR_REFERENCED = 365;
constexpr int AP_MODI_ALTER = 9;
constexpr int AP_STORE_DATA = 0, AP_STORE_LOB = 2;
constexpr unsigned AP_INDEX_WAIT_S = 3;

enum class ApKind { add, drop, trunc };

// The opening the three changes share: the table (X, no limit) and the
// refusals before the partition is looked at.
Table *ap_open(AlterTableStmt *stmt, ApKind kind) {
  const char *name = stmt->rel_name;
  Table *tab = open_table(curr_thd->db_id, name, LOCK_X, -1);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  // The dispatcher lets SYS_AUDIT_RESULTS through for its auditor's DROP
  // and TRUNCATE only.
  if (tab->is_sys && (kind == ApKind::add || !cata_name_eq(tab->name, "SYS_AUDIT_RESULTS")))
    zm_raise(ERROR, 402, name);
  if (tab->temp_type != TEMP_NONE || tab->table_type == TAB_LOG_FILE) zm_raise(ERROR, 403, name);
  if (kind == ApKind::drop && tab->parti_type == PARTI_HASH) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Rows that go would leave a child's rows without their parent, as a
  // TRUNCATE TABLE would.
  if (kind != ApKind::add && ddl_table_referenced(tab->db_id, tab->obj_id)) zm_raise(ERROR, AP_ERR_REFERENCED);
  return tab;
}

// The partition of that name (catalog name rule); 399 when there is none.
int32_t ap_find(const Table *tab, const char *parti) {
  if (tab->parti_type != PARTI_NONE && tab->parti_names != nullptr)
    for (int32_t p = 0; p < tab->parti_num; ++p)
      if (tab->parti_names[p] != nullptr && cata_name_eq(tab->parti_names[p], parti)) return p;
  zm_raise(ERROR, AP_ERR_NO_PARTI, parti);
  return -1;
}

// One store number per partition: a sub-partitioned table's list of
// stores does not fit SYS_PARTIS' integer GSTO_NOS (such tables are not
// made).
void ap_no_subpartis(const Table *tab) {
  if (tab->subparti_type != PARTI_NONE) zm_raise(ERROR, ERR_NO_SUPPORT);
}

uint64_t ap_store_key(const Table *tab) { return (uint64_t)(uint32_t)tab->db_id << 32 | (uint32_t)tab->obj_id; }

bool ap_local(const Index *x) { return x->is_local && x->parti_type != PARTI_NONE; }

void ap_send_modi(const Table *tab) {
  if (tab->reg_modify == 0) return;
  const char *text = curr_thd->stmt_text ? curr_thd->stmt_text : "";
  tab_ddl_if().modi_send_ddl(AP_MODI_ALTER, tab->db_id, tab->schema_id, OBJ_TYPE_TABLE, tab->obj_id, text);
}

std::vector<int32_t> ap_global_ids(const Table *tab) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < tab->idx_num; ++i)
    if (tab->indexes[i] != nullptr && !ap_local(tab->indexes[i])) ids.push_back(tab->indexes[i]->index_id);
  return ids;
}

void ap_mark_not_valid(Table *tab, const std::vector<int32_t> &ids) {
  for (int32_t id : ids) set_index_valid(tab->db_id, id, false);
  for (int32_t i = 0; i < tab->idx_num; ++i)
    if (tab->indexes[i] != nullptr && !ap_local(tab->indexes[i])) tab->indexes[i]->usable = 0;
}

// The table's lock outlives the commits below: its reference keeps it
// until the statement's last transaction ends.
class ApTableHold {
 public:
  ApTableHold(int32_t db, int32_t id) : lid_(tab_lock_id(db, id)) { inc_lock_ref(lid_); }
  ~ApTableHold() { dec_lock_ref(lid_); }
  ApTableHold(const ApTableHold &) = delete;
  ApTableHold &operator=(const ApTableHold &) = delete;

 private:
  uint64_t lid_;
};

// The statement's work so far committed (and the stores it freed dropped,
// which a later failure would otherwise forget), a new transaction begun.
void ap_commit_step() {
  commit_trans();
  drop_delay_gstores();
  begin_trans(false);
}

// REBUILD GLOBAL INDEX: every global index built again from the rows that
// remain, then a checkpoint.
void ap_rebuild_globals(int32_t db, int32_t table_id, const std::vector<int32_t> &ids) {
  alt_close_cached(db, table_id);
  for (int32_t id : ids) rebuild_idx_by_id(db, table_id, id);
  alt_close_cached(db, table_id);
  sys_checkpoint();
}

// Where a new list partition goes: before the first partition whose key
// is greater in routing order (NULL above every value, an unbounded entry
// above that), else at the end.
int32_t ap_list_position(const Table *tab, const Key *key) {
  for (int32_t p = 0; p < tab->parti_num; ++p) {
    const Key *b = tab->parti_vals != nullptr ? (const Key *)tab->parti_vals[p] : nullptr;
    if (b != nullptr && parti_bound_cmp(b, key) > 0) return p;
  }
  return tab->parti_num;
}

}  // namespace

void ddl_add_table_parti(AlterTableStmt *stmt, NewStores &stores) {
  Table *tab = ap_open(stmt, ApKind::add);
  const char *pname = stmt->parti_name;
  if (tab->parti_type == PARTI_NONE || stmt->parti_kind != tab->parti_type) zm_raise(ERROR, AP_ERR_KIND);
  for (int32_t p = 0; p < tab->parti_num; ++p)
    if (tab->parti_names[p] != nullptr && cata_name_eq(tab->parti_names[p], pname)) zm_raise(ERROR, AP_ERR_NAME, pname);
  if (length(stmt->parti_values) != tab->parti_key_num) zm_raise(ERROR, AP_ERR_VAL_NUM);
  ap_no_subpartis(tab);
  std::vector<DType> types;
  for (int32_t i = 0; i < tab->parti_key_num; ++i) {
    const FieldInfo &f = tab->fields[tab->parti_keys[i]];
    types.push_back(DType{f.type, f.scale});
  }
  Key *key = parse_parti_key(types, stmt->parti_values);
  if (exist_parti(tab, key)) zm_raise(ERROR, AP_ERR_COVERED);

  const int32_t db = tab->db_id, id = tab->obj_id;
  const int32_t pos = tab->parti_type == PARTI_LIST ? ap_list_position(tab, key) : tab->parti_num;
  if (pos < tab->parti_num) {
    shift_parti_rows(db, "SYS_PARTIS", "TABLE_ID", id, -1, pos);
    for (int32_t i = 0; i < tab->lob_num; ++i)
      shift_parti_rows(db, "SYS_LOBS", "TABLE_ID", id, tab->lob_infos[i].col_no, pos);
    for (int32_t i = 0; i < tab->idx_num; ++i)
      if (tab->indexes[i] != nullptr && ap_local(tab->indexes[i]))
        shift_parti_rows(db, "SYS_IDX_PARTIS", "INDEX_ID", tab->indexes[i]->index_id, -1, pos);
  }
  const char *val = parti_key2str(stmt->parti_values, tab->parti_type);
  uint32_t g = stores.add(ap_store_key(tab), tab->copy_num, AP_STORE_DATA, tab->encry_id, 0);
  reg_parti_row(db, id, pos, pname, val, g);
  set_tab_parti_num(db, id, tab->parti_num + 1);
  for (int32_t i = 0; i < tab->lob_num; ++i) {
    uint32_t lg = stores.add(ap_store_key(tab), tab->copy_num, AP_STORE_LOB, tab->encry_id, 0);
    reg_lob_row(db, id, pos, tab->lob_infos[i].col_no, lg);
  }
  for (int32_t i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (x == nullptr || !ap_local(x)) continue;
    uint32_t xg = stores.add(ap_store_key(tab), x->copy_num, AP_STORE_DATA, tab->encry_id, 0);
    reg_idx_parti_row(db, x->index_id, pos, nullptr, nullptr, xg);
    set_idx_parti_num(db, id, x->index_id, x->parti_num + 1);
  }
  ap_send_modi(tab);
  alt_close_cached(db, id);
}

void ddl_drop_table_parti(AlterTableStmt *stmt) {
  Table *tab = ap_open(stmt, ApKind::drop);
  const int32_t p = ap_find(tab, stmt->parti_name);
  if (tab->parti_num <= 1) zm_raise(ERROR, AP_ERR_LAST);
  if (tab->auto_parti_type != 0 && p <= tab->auto_parti_no) zm_raise(ERROR, AP_ERR_FIXED);
  ap_no_subpartis(tab);

  const int32_t db = tab->db_id, id = tab->obj_id;
  delay_drop_gstores(tab->gsto_nos[p]);
  cut_parti_rows(db, "SYS_PARTIS", "TABLE_ID", id, -1, p);
  for (int32_t i = 0; i < tab->lob_num; ++i) {
    const LobInfo &l = tab->lob_infos[i];
    if (l.lob_gstos != nullptr) delay_drop_gstores(l.lob_gstos[p]);
    cut_parti_rows(db, "SYS_LOBS", "TABLE_ID", id, l.col_no, p);
  }
  set_tab_parti_num(db, id, tab->parti_num - 1);
  for (int32_t i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (x == nullptr || !ap_local(x)) continue;
    if (x->idx_partis != nullptr) delay_drop_gstores(x->idx_partis[p].head_gsto_no);
    cut_parti_rows(db, "SYS_IDX_PARTIS", "INDEX_ID", x->index_id, -1, p);
    set_idx_parti_num(db, id, x->index_id, x->parti_num - 1);
  }
  ap_send_modi(tab);
  // The global indexes still name the dropped rows: not valid in the same
  // transaction as the drop.
  std::vector<int32_t> globals = ap_global_ids(tab);
  ap_mark_not_valid(tab, globals);
  alt_close_cached(db, id);
  if (!stmt->rebuild_idx || globals.empty()) return;
  ApTableHold hold(db, id);
  ap_commit_step();
  ap_rebuild_globals(db, id, globals);
}

void ddl_trunc_table_parti(AlterTableStmt *stmt) {
  Table *tab = ap_open(stmt, ApKind::trunc);
  const int32_t p = ap_find(tab, stmt->parti_name);
  ap_no_subpartis(tab);
  const int32_t db = tab->db_id, id = tab->obj_id;
  std::vector<int32_t> globals = ap_global_ids(tab);
  ApTableHold hold(db, id);
  // Emptying a store is not undone by a rollback: the marks are durable
  // first, so no crash leaves a valid global index naming emptied rows.
  if (!globals.empty()) {
    ap_mark_not_valid(tab, globals);
    ap_commit_step();
  }
  if (tab->gsto_nos[p] != 0) truncate_gstores(tab->gsto_nos[p]);
  for (int32_t i = 0; i < tab->lob_num; ++i) {
    const LobInfo &l = tab->lob_infos[i];
    if (l.lob_gstos != nullptr && l.lob_gstos[p] != 0) truncate_gstores(l.lob_gstos[p]);
  }
  for (int32_t i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (x == nullptr || !ap_local(x)) continue;
    // Index work still in flight on other nodes drains first.
    sleep(AP_INDEX_WAIT_S);
    truncate_index_parti(x, p);
  }
  ap_send_modi(tab);
  alt_close_cached(db, id);
  if (stmt->rebuild_idx && !globals.empty()) ap_rebuild_globals(db, id, globals);
}
