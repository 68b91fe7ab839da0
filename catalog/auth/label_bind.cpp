// Security-label bindings of users and tables, user label notices and the
// door to the session list, table rebuild and modify log (label_policy.h).
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_door.h"
#include "catalog/auth/label_policy.h"
#include "catalog/auth/label_policy_int.h"
#include "catalog/auth/user_login.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

// Binds label policies to users and tables by resolving names to ids, finding the catalog row and
// rewriting its XLS columns. A user change then goes through notify_label, which updates this
// node's cache and sessions before telling the other nodes. A table change runs under the table's
// X lock: a new binding is handed to the rebuild door, while altering or removing one only updates
// the SYS_TABLES row. The doors are process-wide atomic pointers that must be filled before a step
// that uses them.
constexpr int E_USER_NO_EXIST = 158;
constexpr int E_TAB_NO_EXIST = 191;
constexpr int E_FIELD_EXIST = 221;
constexpr int E_TAB_NO_POLICY = 304;
constexpr int E_BAD_USER_CATE = 351;
constexpr int E_SYS_TABLE = 402;
constexpr int E_TEMP_TABLE = 403;
constexpr int E_SPECIAL_TABLE = 410;
constexpr int E_USER_NO_POLICY = 1156;
constexpr int E_TAB_HAS_POLICY = 1157;
constexpr int32_t SYS_OBJ_LIMIT = 8192;

std::atomic<decltype(PolicyIf::set_dbcs_policy)> g_dbcs{nullptr};
std::atomic<decltype(PolicyIf::rebld_tab_data_policy)> g_rebuild{nullptr};
std::atomic<decltype(PolicyIf::modi_send_drop)> g_modi{nullptr};
std::atomic<decltype(PolicyIf::sess_label)> g_sess_label{nullptr};

int32_t user_id_or_raise(int db, const char *name) {
  int32_t id = get_user_id(db, name);
  if (id < 1) zm_raise(ERROR, E_USER_NO_EXIST, name);
  return id;
}

std::unique_ptr<CScan> user_row(int db, int32_t user, bool modify) {
  ZMVar k = int_key(user);
  return std::unique_ptr<CScan>(new CScan(db, open_sys_table(SYSTAB_USERS), "USER_ID", &k, modify));
}

// Policy, level and categories go into one update, so the row never pairs a new policy with the
// old level. Three zeros mean no binding.
void write_user_label(CScan *cs, int32_t pid, int32_t lid, uint64_t cats) {
  Table *t = cs->table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "XLS_PID", pid);
  set_field_i4(&rec, t, "XLS_LID", lid);
  set_field_i8(&rec, t, "XLS_CIDS", (int64_t)cats);
  cs->update(&rec);
}

// Sending is done here and not in on_policy_notify, because receiving nodes run that function too
// and would send the notice on again. A clear carries no value, which the receiver reads as label
// 0.
void notify_label(int action, int db, int32_t user, int32_t pid, uint64_t label) {
  on_policy_notify(action, db, user, pid, action == DDL_ACT_SET_USER_LABEL ? label : 0);
  ZMVar v{};
  var_set_scalar<int64_t>(&v, (int64_t)label);
  ddl_notify(db, user, action, pid, action == DDL_ACT_SET_USER_LABEL ? &v : nullptr);
}

// The table a policy binds to, opened under its X lock: 191 when missing,
// 402 for system tables, 403 for temporary ones, 410 for other than heap
// or index-organised tables.
Table *policy_target(int db, const char *name) {
  // The lock comes before the checks, so the properties tested here, and the xls_pid that
  // add_tab_policy reads afterwards, belong to a table no other session is changing.
  Table *t = open_table(db, name, LOCK_X, ddl_timeout);
  if (t == nullptr) zm_raise(ERROR, E_TAB_NO_EXIST, name);
  if (t->is_sys || t->obj_id < SYS_OBJ_LIMIT) zm_raise(ERROR, E_SYS_TABLE, name);
  if (t->temp_type != TEMP_NONE) zm_raise(ERROR, E_TEMP_TABLE, name);
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) zm_raise(ERROR, E_SPECIAL_TABLE, name);
  return t;
}

// Keyed on table and policy together, so a table bound to a different policy yields no row, just
// like an unbound one. The scan is returned unstarted; callers run begin and next.
std::unique_ptr<CScan> bound_tab_row(int db, Table *t, int32_t pid) {
  ZMVar k = int_key(t->obj_id), p = int_key(pid);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_TABLES), "TABLE_ID", &k, true));
  cs->add_key("XLS_PID", &p);
  return cs;
}

// The table here is the system table under the scan, not the user's table, which is why
// drop_label_column can use it on SYS_COLUMNS rows as well.
void set_tab_row(CScan *cs, const char *col, int32_t v, const char *col2 = nullptr, int32_t v2 = 0) {
  Table *t = cs->table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, col, v);
  if (col2) set_field_i4(&rec, t, col2, v2);
  cs->update(&rec);
}

// Removes the SYS_COLUMNS row of an old label column, closing the gap.
void drop_label_column(int db, Table *t, int32_t col_no) {
  ZMVar k = int_key(t->obj_id);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_COLUMNS), "TABLE_ID", &k, true));
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t no = get_field_i4(cs.get(), "COL_NO");
    // With columns 0 to 4 and col_no 2, row 2 is removed and rows 3 and 4 become 2 and 3. Only
    // catalog rows change; t->field_num keeps its old value.
    if (no == col_no)
      cs->remove();
    else if (no > col_no)
      set_tab_row(cs.get(), "COL_NO", no - 1);
  }
}

}  // namespace

// Null members are skipped, so layers can fill their own doors in separate calls. A door is
// emptied only by reset_policy_if.
void set_policy_if(const PolicyIf &pif) {
  if (pif.set_dbcs_policy) g_dbcs.store(pif.set_dbcs_policy, std::memory_order_release);
  if (pif.rebld_tab_data_policy) g_rebuild.store(pif.rebld_tab_data_policy, std::memory_order_release);
  if (pif.modi_send_drop) g_modi.store(pif.modi_send_drop, std::memory_order_release);
  if (pif.sess_label) g_sess_label.store(pif.sess_label, std::memory_order_release);
}

void reset_policy_if() {
  g_dbcs.store(nullptr, std::memory_order_release);
  g_rebuild.store(nullptr, std::memory_order_release);
  g_modi.store(nullptr, std::memory_order_release);
  g_sess_label.store(nullptr, std::memory_order_release);
}

uint64_t session_label() { return auth_door(g_sess_label)(); }

void policy_modi_send_drop(int db, int32_t schema_id, int obj_kind, int32_t obj_id, const char *sql) {
  auth_door(g_modi)(db, schema_id, obj_kind, obj_id, sql);
}

// A null level keeps the XLS_LID already in the row, and a negative cat_num keeps its XLS_CIDS. A
// cat_num of 0 is different: it clears all categories.
void set_user_policy(int db, const char *user, const char *policy, const char *level, const char *const *cats,
                     int cat_num) {
  int32_t uid = user_id_or_raise(db, user);
  int32_t pid = policy_id_or_raise(db, policy);
  int32_t lid = 0;
  if (level) {
    lid = get_level_id(db, pid, level);
    if (lid < 0) zm_raise(ERROR, E_PLEVEL_NOT_EXIST, level);
  }
  uint64_t bits = 0;
  for (int i = 0; i < cat_num; i++) {
    int32_t k = get_cate_id(db, pid, cats[i]);
    // The range is checked before the shift, since a negative count would be undefined.
    if (k < 0 || k >= LABEL_MAX_CATEGORIES) zm_raise(ERROR, E_BAD_USER_CATE, cats[i]);
    // Categories 0 and 3 give bits 9; naming one twice changes nothing.
    bits |= 1ull << k;
  }
  std::unique_ptr<CScan> cs = user_row(db, uid, true);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_USER_NO_EXIST, user);
  // Kept values can be read only now, once the scan stands on the user's row.
  if (!level) lid = get_field_i4(cs.get(), "XLS_LID");
  if (cat_num < 0) bits = (uint64_t)get_field_i8(cs.get(), "XLS_CIDS");
  write_user_label(cs.get(), pid, lid, bits);
  notify_label(DDL_ACT_SET_USER_LABEL, db, uid, pid, make_label(lid, bits));
}

void drop_user_policy(int db, const char *user, const char *policy) {
  int32_t uid = user_id_or_raise(db, user);
  int32_t pid = policy_id_or_raise(db, policy);
  std::unique_ptr<CScan> cs = user_row(db, uid, true);
  ZMVar p = int_key(pid);
  // The extra key makes a user bound to another policy fail with 1156 instead of losing that
  // binding.
  cs->add_key("XLS_PID", &p);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_USER_NO_POLICY, user, policy);
  write_user_label(cs.get(), 0, 0, 0);
  notify_label(DDL_ACT_CLEAR_USER_LABEL, db, uid, pid, 0);
}

// Runs both on the node making the change and on those receiving the notice, so it writes no rows.
// If the user's row is not found, the cache step is skipped but the sessions are still given the
// label.
void on_policy_notify(int action, int db, int32_t user, int32_t policy_id, uint64_t label) {
  if (action != DDL_ACT_SET_USER_LABEL && action != DDL_ACT_CLEAR_USER_LABEL) return;
  if (action == DDL_ACT_CLEAR_USER_LABEL) policy_id = 0, label = 0;
  // The cache files a user under name and alias: both come from the row.
  std::unique_ptr<CScan> cs = user_row(db, user, false);
  if (cs->begin() && cs->next()) {
    char *name = get_field_str(cs.get(), "USER_NAME");
    char *alias = get_field_str(cs.get(), "ALIAS");
    if (name) cache_alt_user_policy(db, name, alias, policy_id, label);
    // Both strings were allocated for this caller and go back to the context that owns them;
    // either may be null.
    for (char *p : {name, alias})
      if (p) mc_free(mc_owner(p), p);
  }
  auth_door(g_dbcs)(db, user, label);
}

void add_tab_policy(int db, const char *table, const char *column, const char *policy, bool hide,
                    const char *label_text) {
  Table *t = policy_target(db, table);
  int32_t pid = policy_id_or_raise(db, policy);
  if (t->xls_pid != 0) zm_raise(ERROR, E_TAB_HAS_POLICY, table, t->xls_pid);
  std::string def = "0";
  if (label_text) {
    std::string copy(label_text);
    char buf[24];
    // The label travels as signed decimal text, so one with the top bit set prints as negative.
    // The longest result, 20 characters and the terminator, fits the buffer.
    snprintf(buf, sizeof buf, "%" PRId64, (int64_t)str_to_label(db, pid, copy.data()));
    def = buf;
  }
  int32_t col_no = t->field_num;
  int32_t named = table_col_no(t, column);
  if (t->xls_col_no > 0) {
    // The new column may reuse the name of the old label column, which is about to go, but not
    // that of any other column.
    if (named >= 0 && named != t->xls_col_no) zm_raise(ERROR, E_FIELD_EXIST, table, column);
    drop_label_column(db, t, t->xls_col_no);
    // One column has just been dropped while field_num still counts it: with 5 fields, 4 remain as
    // 0 to 3 and the new one becomes 4. Without an old column it would be 5.
    col_no = t->field_num - 1;
  } else if (named >= 0) {
    zm_raise(ERROR, E_FIELD_EXIST, table, column);
  }
  auth_door(g_rebuild)(t, column, col_no, def.c_str(), pid, hide);
}

void alter_tab_policy(int db, const char *table, const char *policy, bool hide) {
  int32_t pid = policy_id_or_raise(db, policy);
  Table *t = policy_target(db, table);
  std::unique_ptr<CScan> cs = bound_tab_row(db, t, pid);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_TAB_NO_POLICY, table, policy);
  int32_t opt = get_field_i4(cs.get(), "XLS_COL_OPT");
  // Only the lowest bit means hidden and the others are kept: 6 becomes 7 when hiding, and 7
  // becomes 6 when showing.
  set_tab_row(cs.get(), "XLS_COL_OPT", hide ? (opt | 1) : (opt & ~1));
}

void del_tab_policy(int db, const char *table, const char *policy) {
  Table *t = policy_target(db, table);
  int32_t pid = policy_id_or_raise(db, policy);
  std::unique_ptr<CScan> cs = bound_tab_row(db, t, pid);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_TAB_NO_POLICY, table, policy);
  // The column stays, hidden, until a later binding replaces it.
  set_tab_row(cs.get(), "XLS_PID", 0, "XLS_COL_OPT", 1);
}

// Unfilled doors come back as null instead of raising. To restore such a copy, call
// reset_policy_if first, because set_policy_if ignores nulls. The four loads are separate, so a
// concurrent change may be seen in part.
PolicyIf policy_if_now() {
  PolicyIf s{};
  s.set_dbcs_policy = g_dbcs.load(std::memory_order_acquire);
  s.rebld_tab_data_policy = g_rebuild.load(std::memory_order_acquire);
  s.modi_send_drop = g_modi.load(std::memory_order_acquire);
  s.sess_label = g_sess_label.load(std::memory_order_acquire);
  return s;
}
