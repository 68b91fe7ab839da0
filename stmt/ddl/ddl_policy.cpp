#include "stmt/ddl/ddl_policy.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/label_policy.h"
#include "catalog/core/cache_db.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_codes.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int PO_ACTION = 47, PO_ALTER = 26, PO_MODI_KIND = 16;
constexpr int PO_CLASS = 22, PO_KIND = 23, PU_CLASS = 23, PU_KIND = 24, PT_CLASS = 24, PT_KIND = 25;
constexpr uint32_t PO_MAX_LEVEL = 30000;
enum { M_RENAME = 1, M_ADD_LEVEL, M_RENAME_LEVEL, M_ADD_CATE, M_RENAME_CATE, M_DROP_CATE, M_DROP_LEVEL };

// Held over the definition rows and released before the modify-log item
// and the commit.
struct PolicyLock {
  explicit PolicyLock(int32_t db) : id(ddl_secdef_lock_id(db)) { glock(id, LOCK_X, -1); }
  ~PolicyLock() { release(); }
  void release() {
    if (held) gunlock(id, LOCK_X);
    held = false;
  }
  uint64_t id;
  bool held = true;
};

void add_level(int32_t db, const char *policy, const PolicyMember *m) {
  // Negative numbers compare as large: out of range too.
  if ((uint32_t)m->level > PO_MAX_LEVEL) zm_raise(ERROR, 859);
  add_policy_level(db, policy, m->level_name, m->level);
}

void policy_modi(int32_t db, int32_t user, int kind) {
  if (cache_get_db_reg_modify(db))
    tab_ddl_if().modi_send_ddl(PO_MODI_KIND, db, user, kind, 0, curr_thd->stmt_text ? curr_thd->stmt_text : "");
}

// A policy statement's start: audited, and the right to manage policies
// checked.
void policy_begin(DdlFrame &frame, int audit_class, const char *name, int kind, int act) {
  frame.audit(audit_class, 0, 0, name, kind, act);
  frame.check_right(0, 0, 0, 0, PO_ACTION);
}

// A policy definition change's end: the definition lock let go, the
// modify-log item sent, the change committed.
void policy_end(DdlFrame &frame, PolicyLock &lock, int kind) {
  lock.release();
  policy_modi(frame.db(), frame.user(), kind);
  frame.finish();
}

// ALTER TABLE POLICY t ALTER column: the statement names the label
// column; the binding is found by the table's own policy.
void alter_label_column(int32_t db, const char *table, const char *column, bool hide) {
  Table *tab = open_table(db, table, LOCK_NONE, -1);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, table);
  char *policy = tab->xls_pid > 0 ? get_policy_name(db, tab->xls_pid) : nullptr;
  if (policy == nullptr) zm_raise(ERROR, 304, table, "");
  int no = tab->xls_col_no;
  if (no < 0 || no >= tab->field_num || tab->fields[no].name == nullptr ||
      (g_cata_caps ? astricmp(tab->fields[no].name, column) : strcmp(tab->fields[no].name, column)) != 0)
    zm_raise(ERROR, ERR_FIELD_NO_EXIST, column);
  alter_tab_policy(db, table, policy, hide);
}

}  // namespace

void ddl_cre_policy(CreatePolicyStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  policy_begin(frame, PO_CLASS, stmt->policy, PO_KIND, ACT_CREATE);
  PolicyLock lock(db);
  create_policy(db, stmt->policy);
  for (const List *c = stmt->members; c; c = c->next) {
    auto *m = (const PolicyMember *)lfirst(c);
    if (m->kind == M_ADD_LEVEL)
      add_level(db, stmt->policy, m);
    else if (m->kind == M_ADD_CATE)
      add_policy_category(db, stmt->policy, m->category);
  }
  policy_end(frame, lock, PO_KIND);
}

void ddl_alt_policy(AlterPolicyStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *p = stmt->policy;
  policy_begin(frame, PO_CLASS, p, PO_KIND, PO_ALTER);
  PolicyLock lock(db);
  for (const List *c = stmt->members; c; c = c->next) {
    auto *m = (const PolicyMember *)lfirst(c);
    switch (m->kind) {
      case M_RENAME: rename_policy(db, p, m->new_name); break;
      case M_ADD_LEVEL: add_level(db, p, m); break;
      case M_RENAME_LEVEL: rename_level(db, p, m->level_name, m->new_level_name); break;
      case M_ADD_CATE: add_policy_category(db, p, m->category); break;
      case M_RENAME_CATE: rename_category(db, p, m->category, m->new_category); break;
      case M_DROP_CATE: drop_policy_category(db, p, m->category); break;
      case M_DROP_LEVEL: drop_policy_level(db, p, m->level_name); break;
      default: break;
    }
  }
  policy_end(frame, lock, PO_KIND);
}

void ddl_set_user_policy(AlterUserPolicyStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  policy_begin(frame, PU_CLASS, stmt->policy, PU_KIND, PO_ALTER);
  PolicyLock lock(db);
  if (stmt->action == 4) {
    drop_user_policy(db, stmt->user, stmt->policy);
  } else {
    std::vector<const char *> cats;
    for (const List *c = stmt->categories; c; c = c->next) cats.push_back((const char *)lfirst(c));
    // Without a CATEGORY clause the user keeps its categories.
    set_user_policy(db, stmt->user, stmt->policy, stmt->level_name, cats.data(),
                    stmt->categories ? (int)cats.size() : -1);
  }
  policy_end(frame, lock, PU_KIND);
}

void ddl_set_tab_policy(AlterTabPolicyStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *name = stmt->rel_name;
  policy_begin(frame, PT_CLASS, name, PT_KIND, PO_ALTER);
  ObjInfo oi = get_obj_info(db, -1, name);
  if (oi.obj_type != OBJ_TYPE_TABLE) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  if (oi.is_sys) zm_raise(ERROR, 423, name);
  const int32_t id = (int32_t)oi.obj_id;
  if (tab_ddl_if().using_table(db, id)) zm_raise(ERROR, 1115, name);
  {
    DdlAsOwner as((int32_t)oi.schema_id, (int32_t)oi.user_id);
    close_depend_objs(db, OBJ_TYPE_TABLE, id, -1, true, true);
    switch (stmt->action) {
      case 1: add_tab_policy(db, name, stmt->col_name, stmt->policy, stmt->hide, stmt->label); break;
      case 2: alter_label_column(db, name, stmt->policy, stmt->hide); break;
      default: del_tab_policy(db, name, stmt->policy); break;
    }
    ddl_notify(db, id, PO_ALTER, 0, nullptr);
    policy_modi(db, (int32_t)oi.user_id, PT_KIND);
  }
  frame.finish();
}
