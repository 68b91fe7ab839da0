#include "stmt/ddl/cre_index.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/tab_trunc.h"
#include "cluster/gstore/gcall.h"
#include "catalog/table/table_mgr.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/cre_idx_parti.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/idx_retry.h"
#include "stmt/ddl/ddl_rows.h"
#include "stmt/ddl/new_stores.h"
#include "stmt/ddl/obj_name.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "runtime/sys_state.h"
#include "storage/chkpt/chkpt.h"
#include "storage/log/xlog.h"

namespace {

constexpr int AUDIT_INDEX = 8, OBJ_KIND_INDEX = 10;
constexpr int ACT_INDEX = 11;
constexpr int NOTICE_CREATE_INDEX = 11;
constexpr int MODI_CREATE_INDEX = 11;

IdxDefStmt def_of(IndexStmt *stmt, std::vector<IdxElem> &elems) {
  for (List *l = stmt->params; l; l = l->next) {
    auto *e = (IndexElem *)lfirst(l);
    elems.push_back(IdxElem{e->name, e->args, e->descending != 0});
  }
  IdxDefStmt d{};
  d.kind = stmt->idx_type;
  d.elem_num = (int32_t)elems.size();
  d.elems = elems.data();
  d.filter = stmt->filter;
  d.lexer = stmt->lexer;
  d.vocable = stmt->vocable_table;
  d.word_len = stmt->vocable_every;
  return d;
}

// The index as `form_index` describes it, in the statement's memory.
Index *formed_index(Table *tab, IndexStmt *stmt) {
  auto *idx = (Index *)mc_alloc0(curr_mem(), sizeof(Index));
  idx->mem = curr_mem();
  idx->db_id = tab->db_id;
  idx->table_id = tab->obj_id;
  idx->table = tab;
  idx->temp_type = tab->temp_type;
  idx->is_unique = stmt->unique;
  idx->is_primary = stmt->x_bool1;
  std::vector<IdxElem> elems;
  form_index(tab, idx, def_of(stmt, elems));
  return idx;
}

void send_create_log(Table *tab) {
  if (tab->reg_modify == 0) return;
  const char *text = curr_thd && curr_thd->stmt_text ? curr_thd->stmt_text : "";
  tab_ddl_if().modi_send_ddl(MODI_CREATE_INDEX, tab->db_id, tab->schema_id, OBJ_TYPE_TABLE, tab->obj_id, text);
  tab_open_if().build_modify_key(tab);
}

// The build, run again over the emptied index after a node failure
// (idx_retry.h). The index that fails for good is taken out by the caller.
void build_with_retry(Index *idx, Table *tab, IndexStmt *stmt) {
  // The emptying reopens the index's lists; during a failover that can fail
  // (the pieces' node is dead), and a build over unopened lists would end
  // unusable, so the next attempt opens them first and fails with the
  // open's error while they still do not open.
  bool unopened = false;
  idx_build_with_retry(
      tab->name, idx->index_name, nullptr,
      [&] {
        if (unopened) {
          reopen_index_partis(idx);
          idx->usable = 1;
          unopened = false;
        }
        build_index(idx, tab, stmt->online, stmt->x_int, stmt->parallel2);
      },
      [&](const ZMEx &, int, bool may_retry) {
        if (!may_retry) return false;
        try {
          unopened = !truncate_index(idx);
        } catch (ZMEx &) {
          return false;
        }
        return true;
      });
}

// A session's own temporary table keeps its indexes in the session: no
// catalog row, one temporary store each, gone with the table.
Index *create_temp_index(Table *tab, IndexStmt *stmt, bool internal) {
  if (get_index(tab, stmt->idx_name) != nullptr) zm_raise(ERROR, ERR_IDX_EXIST, stmt->idx_name);
  Index *formed = formed_index(tab, stmt);
  if (formed->index_type != IDX_BTREE && (stmt->unique || stmt->x_bool1)) zm_raise(ERROR, 454);
  char *keys = index_key2str(formed);
  for (int i = 0; i < tab->idx_num; ++i)
    if (tab->indexes[i] != nullptr && strcasecmp(index_key2str(tab->indexes[i]), keys) == 0)
      zm_raise(ERROR, ERR_IDX_EXIST, stmt->idx_name);
  std::vector<IdxElem> elems;
  Index *idx = open_temp_index(tab, stmt->idx_name, def_of(stmt, elems), stmt->unique, stmt->x_bool1);
  int32_t id = idx->index_id;
  uint32_t head = idx->gsto_no;
  try {
    if (!idx->usable) zm_raise(ERROR, ERR_NO_SUPPORT);
    build_index(idx, tab, stmt->online, stmt->x_int, stmt->parallel2);
    if (!idx->usable) zm_raise(ERROR, ERR_NO_SUPPORT);
  } catch (...) {
    close_table_index(tab, id);
    delay_drop_gstores(head);
    throw;
  }
  if (!internal) send_create_log(tab);
  return idx;
}

}  // namespace

char *idx_key2str(IndexStmt *stmt) {
  std::string out;
  for (List *l = stmt->params; l; l = l->next) {
    auto *e = (IndexElem *)lfirst(l);
    if (l != stmt->params) out += ',';
    tab_rows::append_std_name(out, e->name);
    if (e->args) {
      out += '(';
      for (List *a = e->args; a; a = a->next) {
        if (a != e->args) out += ',';
        char *t = strof(lfirst(a));
        out += t;
        mc_free(curr_mem(), t);
      }
      out += ')';
    }
    if (e->descending) out += " DESC";
  }
  return mc_strdup(curr_mem(), out.c_str());
}

void exists_index(int32_t db, int32_t table_id, IndexStmt *stmt, const char *keys) {
  auto cs = tab_rows::scan(db, "SYS_INDEXES", "TABLE_ID", table_id, false);
  if (!cs->begin()) return;
  while (cs->next()) {
    tab_rows::FieldText k(get_field_str(cs.get(), "KEYS"));
    if (strcasecmp(k.c_str(), keys) == 0) zm_raise(ERROR, ERR_IDX_EXIST, stmt->idx_name);
  }
}

Index *create_index(IndexStmt *stmt, bool internal, NewStores &stores) {
  int32_t db = curr_thd->db_id;
  Table *tab = open_table(db, stmt->rel_name, LOCK_X, ddl_lock_wait(stmt->wait));
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, stmt->rel_name);
  if (tab->table_type > TAB_IOT) zm_raise(ERROR, 999);
  if (tab->table_type == TAB_IOT && tab->iot_index != nullptr) zm_raise(ERROR, 449);
  if (get_index_id(db, tab->obj_id, stmt->idx_name) != 0) zm_raise(ERROR, ERR_IDX_EXIST, stmt->idx_name);
  if (stmt->subpartitioning && !stmt->partitioning) zm_raise(ERROR, 422, tab->name);
  if (tab->temp_type != TEMP_LOCAL && !internal &&
      !sys_check_auth(db, curr_thd->user_id, tab->obj_id, tab->schema_id, tab->user_id, OBJ_TYPE_TABLE, ACT_INDEX))
    zm_raise(ERROR, ERR_NO_AUTH);
  if (tab->temp_type == TEMP_LOCAL) return create_temp_index(tab, stmt, internal);
  exists_index(db, tab->obj_id, stmt, idx_key2str(stmt));
  Index *formed = formed_index(tab, stmt);
  // Stored with the columns' own names, as the drop and the reopening
  // print them again.
  char *keys = index_key2str(formed);
  if (formed->index_type != IDX_BTREE && (stmt->unique || stmt->x_bool1)) zm_raise(ERROR, 454);
  IdxLayout layout = choose_idx_layout(tab, stmt, formed);

  int32_t id = alloc_oid(db);
  IdxPartiDesc pd = process_idx_partis(tab, stmt, layout, id, stores);
  IdxRowDesc d{};
  d.db_id = db;
  d.table_id = tab->obj_id;
  d.index_id = id;
  d.name = stmt->idx_name;
  d.index_type = formed->index_type;
  d.gsto_no = pd.gsto_no;
  d.is_local = layout == IdxLayout::local;
  d.parti_type = pd.parti_type;
  d.parti_num = pd.parti_num;
  d.parti_key = pd.parti_key;
  d.subparti_type = pd.subparti_type;
  d.subparti_num = pd.subparti_num;
  d.subparti_key = pd.subparti_key;
  d.key_num = formed->key_num;
  d.keys = keys;
  d.copy_num = tab->copy_num;
  d.word_len = formed->word_len;
  d.enable_trans = formed->enable_trans;
  d.is_primary = stmt->x_bool1;
  d.is_unique = stmt->unique;
  d.nologging = stmt->x_bool2;
  reg_index_info(d);
  char *cons_name = nullptr;
  if (stmt->unique && !internal) {
    cons_name = makeObjectName("UK", NameModule::CREATE_INDEX);
    reg_constraint_row(db, tab->obj_id, ConsRow{cons_name, "U", keys, true, true});
  }

  // From here the open table holds the index: any error takes it out again.
  open_table_index(tab, id);
  Index *idx = get_index(tab, id);
  if (idx == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  try {
    build_with_retry(idx, tab, stmt);
    // An index whose piece did not open has not been built.
    if (!idx->usable) zm_raise(ERROR, ERR_NO_SUPPORT);
  } catch (...) {
    close_table_index(tab, id);
    throw;
  }
  if (internal) return idx;
  ZMVar v{};
  if (cons_name != nullptr) SetData(&v, cons_name, (uint32_t)strlen(cons_name));
  ddl_notify(db, tab->obj_id, NOTICE_CREATE_INDEX, id, cons_name != nullptr ? &v : nullptr);
  var_release(&v);
  send_create_log(tab);
  return idx;
}

namespace {
// The redo a build may write before its statement checkpoints at once.
constexpr uint64_t kSmallBuildRedo = 16ull << 20;
}  // namespace

void ddl_cre_index(IndexStmt *stmt) {
  DdlFrame frame;
  int32_t db = frame.db();
  frame.audit(AUDIT_INDEX, 0, 0, stmt->idx_name, OBJ_KIND_INDEX, ACT_CREATE);
  ObjInfo oi{};
  Table *own = get_temp_table(stmt->rel_name);
  if (own == nullptr || own->temp_type != TEMP_LOCAL) {
    if (!tab_open_if().obj_info_by_name(db, stmt->rel_name, oi) || oi.obj_type != OBJ_TYPE_TABLE)
      zm_raise(ERROR, ERR_TAB_NO_EXIST, stmt->rel_name);
    if (oi.is_sys) zm_raise(ERROR, ERR_NO_SUPPORT);
    if (tab_ddl_if().using_table(db, (int32_t)oi.obj_id)) zm_raise(ERROR, 1115, stmt->rel_name);
  } else if (own->use_count >= 1) {
    zm_raise(ERROR, 1115, stmt->rel_name);
  }
  NewStores stores;
  const uint64_t redo_from = xlog_put_pos.load(std::memory_order_acquire);
  Index *idx = create_index(stmt, false, stores);
  const bool btree = idx != nullptr && idx->index_type == IDX_BTREE;
  stores.finish(frame);
  // A B-tree is built here entry by entry through the logged insert path,
  // so its commit has made it durable; the checkpoint after the build
  // bounds the replay of a large one. A small build on a node alone leaves
  // that to the checkpoint thread (a full checkpoint writes every dirty
  // block of the node and syncs every space).
  const uint64_t logged = xlog_put_pos.load(std::memory_order_acquire) - redo_from;
  if (max_node_num > 1 || !btree || logged > kSmallBuildRedo) sys_checkpoint();
}
