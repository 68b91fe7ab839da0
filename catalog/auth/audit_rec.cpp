// Audit records: queuing on the running command, the rows of the two
// SYS_AUDIT_RESULTS tables, and the door to the table layer (audit.h).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_int.h"
#include "catalog/auth/auth_door.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/table.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"
#include "text/pass_mask.h"
#include "types/zm_var.h"

namespace {

// Writes audit records to the SYS_AUDIT_RESULTS tables of schemas 3 and 2. audit_reg copies an
// operation's facts into the transaction's memory and registers delay_reg_audit for the command's
// success, error or end. That handler and insert_audit_row both lead to write_record, which opens
// the two tables, gathers address, statement text and error, and imports a row into each table
// audit_targets selects. Opening, closing, internal SQL, import and the client address go through
// function pointers that set_audit_if installs.
constexpr int SQL_TEXT_MAX = 1024;
constexpr int32_t USER_SYSDBA = 1;
constexpr int32_t USER_SYSAUDITOR = 3;
constexpr int AUDIT_LOGIN = 1;
constexpr int NODEID_COLS = 13;

// Each pointer is published with a release store and can be swapped on its own. The five do not
// change as one group.
std::atomic<decltype(AuditIf::open_result_table)> g_open{nullptr};
std::atomic<decltype(AuditIf::close_result_table)> g_close{nullptr};
std::atomic<decltype(AuditIf::run_internal_sql)> g_sql{nullptr};
std::atomic<decltype(AuditIf::import_row)> g_import{nullptr};
std::atomic<decltype(AuditIf::session_client_ip)> g_sess_ip{nullptr};

struct AuditInfo {
  int32_t db_id;
  int32_t schema_id;
  int32_t obj_id;
  char *obj_name;
  int32_t obj_type;
  int32_t audit_type;
  int32_t action;
};

// Both result tables, closed however the write ends.
struct ResultTabs {
  // Starts as nulls, so if the second open fails the destructor closes just the first table.
  Table *tab[2] = {};
  ~ResultTabs() {
    for (Table *t : tab)
      if (t) audit_close_result(t);
  }
};

// UTF-8 text into the database's character set, in the current context.
std::string from_utf8(const char *s) {
  const CharSet *to = curr_thd ? curr_thd->db_cs : nullptr;
  // Without a database character set, or when it is already the messages' own, the text is
  // returned unconverted. The argument must not be null.
  if (!to || to == err_cset) return s;
  int n = 0;
  char *c = strconv(curr_mem(), err_cset, to, s, (int)strlen(s), &n);
  return std::string(c, (size_t)n);
}

void fill_row(Table *t, Record *rec, const AuditInfo &a, int32_t user, bool success, const char *ip,
              const std::string *sql, const std::string *err) {
  set_field_i4(rec, t, "SCHEMA_ID", a.schema_id);
  set_field_i4(rec, t, "USER_ID", user);
  set_field_i4(rec, t, "OBJ_ID", a.obj_id);
  // A missing name is stored through a null pointer, which keeps it apart from an empty one.
  std::string name = a.obj_name ? from_utf8(a.obj_name) : std::string();
  set_field_str(rec, t, "OBJ_NAME", a.obj_name ? name.c_str() : nullptr);
  set_field_i4(rec, t, "OBJ_TYPE", (int16_t)a.obj_type);
  set_field_i4(rec, t, "ACTION", (int16_t)a.action);
  set_field_bool(rec, t, "SUCCESS", success);
  set_field_str(rec, t, "IP", ip);
  set_field_str(rec, t, "SQL_TEXT", sql ? sql->c_str() : nullptr);
  set_field_str(rec, t, "ERR_INFO", err ? err->c_str() : nullptr);
  set_field_i8(rec, t, "OPTIME", sys_time_us.load(std::memory_order_relaxed));
  set_field_i4(rec, t, "AUDIT_TYPE", a.audit_type);
  // The definition in AUDIT_RESULTS_DDL has 13 columns with NODEID last; a table with 12 has no
  // such column to fill.
  if (t->field_num >= NODEID_COLS) set_field_i4(rec, t, "NODEID", my_node_id);
}

void write_record(const AuditInfo &a, int32_t user, bool success, uint32_t client_addr) {
  ResultTabs rt;
  // The order is tied to audit_targets: index 0, schema 3, is its bit 0 and index 1, schema 2, is
  // its bit 1. Both tables must open even if the record goes to one of them.
  const int32_t schemas[2] = {3, 2};
  for (int i = 0; i < 2; i++) {
    rt.tab[i] = audit_open_result(a.db_id, schemas[i]);
    if (!rt.tab[i]) {
      // Auditing must not stop unnoticed when a result table is dropped.
      reg_sys_trace("AUDIT", "SYS_AUDIT_RESULTS of schema %d in database %d missing, record of type %d lost",
                    schemas[i], a.db_id, a.audit_type);
      return;
    }
  }
  Thd *thd = curr_thd;
  // The session's network connection gives the address; a login without
  // one has the address the login check was handed.
  uint32_t addr = auth_door(g_sess_ip)();
  if (!addr && a.audit_type == AUDIT_LOGIN) addr = client_addr;
  // Room for four three-digit numbers, three dots and the NUL. The address is in host order, so
  // its top byte is printed first.
  char ipbuf[16];
  const char *ip = nullptr;
  if (addr) {
    snprintf(ipbuf, sizeof ipbuf, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
    ip = ipbuf;
  }
  std::string sql, err;
  bool has_sql = false;
  if (thd) {
    // The statement text is read and converted under the thread's mutex, and only the finished
    // string is used after the lock is released.
    MutexLock g(thd->mutex);
    if (thd->stmt_text) {
      sql = audit_sql_text(thd->client_cs, thd->db_cs, thd->stmt_text);
      has_sql = true;
    }
  }
  if (!success && thd) err = from_utf8(thd->err_msg);
  int targets = audit_targets(a.audit_type, user);
  for (int i = 0; i < 2; i++) {
    // Targets 2, for example, skips index 0 and writes to schema 2's table alone.
    if (!(targets & (1 << i))) continue;
    Table *t = rt.tab[i];
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    fill_row(t, &rec, a, user, success, ip, has_sql ? &sql : nullptr, success ? nullptr : &err);
    auth_door(g_import)(t, &rec);
  }
}

// Runs as a command's end handler. A ZMEx raised while writing is traced and goes no further, so a
// failed audit write does not become the command's failure.
void delay_reg_audit(void *data, bool success) {
  auto *a = (AuditInfo *)data;
  Thd *thd = curr_thd;
  // The command's own error stays on the thread for its caller.
  int32_t lvl = thd ? thd->err_level : 0, no = thd ? thd->err_no : 0, code = thd ? thd->err_code : 0;
  char msg[ERR_MSG_LEN + 1] = "";
  // The message is copied before the write, because an error raised there may overwrite it. The
  // copy goes back only when the write raised.
  if (thd) memcpy(msg, thd->err_msg, sizeof msg);
  try {
    write_record(*a, thd ? thd->user_id : 0, success, 0);
  } catch (ZMEx &e) {
    reg_sys_trace("AUDIT", "delay_reg_audit exception errno %d", e.no);
    if (thd) {
      thd->err_level = lvl;
      thd->err_no = no;
      thd->err_code = code;
      memcpy(thd->err_msg, msg, sizeof msg);
    }
  }
}

}  // namespace

Table *audit_open_result(int db, int32_t schema_id) { return auth_door(g_open)(db, schema_id); }
void audit_close_result(Table *tab) { auth_door(g_close)(tab); }
void audit_run_internal_sql(int db, int32_t schema_id, const char *sql) { auth_door(g_sql)(db, schema_id, sql); }

// Null members leave the installed function as it is, so a caller can replace some of them.
// Clearing takes reset_audit_if.
void set_audit_if(const AuditIf &aif) {
  if (aif.open_result_table) g_open.store(aif.open_result_table, std::memory_order_release);
  if (aif.close_result_table) g_close.store(aif.close_result_table, std::memory_order_release);
  if (aif.run_internal_sql) g_sql.store(aif.run_internal_sql, std::memory_order_release);
  if (aif.import_row) g_import.store(aif.import_row, std::memory_order_release);
  if (aif.session_client_ip) g_sess_ip.store(aif.session_client_ip, std::memory_order_release);
}

void reset_audit_if() {
  g_open.store(nullptr, std::memory_order_release);
  g_close.store(nullptr, std::memory_order_release);
  g_sql.store(nullptr, std::memory_order_release);
  g_import.store(nullptr, std::memory_order_release);
  g_sess_ip.store(nullptr, std::memory_order_release);
}

// Returns a bit set: 1 is schema 3's table, 2 is schema 2's. A login or user 1 gives 3, both
// tables; user 3 gives 2, so its acts are recorded outside schema 3; other users give 1.
int audit_targets(int audit_type, int32_t user) {
  if (audit_type == AUDIT_LOGIN || user == USER_SYSDBA) return 3;
  return user == USER_SYSAUDITOR ? 2 : 1;
}

std::string audit_sql_text(const CharSet *from, const CharSet *to, const char *text) {
  std::string t(text);
  // Masking comes first, on the whole text in its source character set, before conversion or the
  // cut can change what mask_passwords sees.
  mask_passwords(t);
  if (from && to && from != to) {
    int n = 0;
    char *c = strconv(curr_mem(), from, to, t.data(), (int)t.size(), &n);
    t.assign(c, (size_t)n);
    // assign has taken a copy, so the converted buffer can go.
    mc_free(curr_mem(), c);
  }
  // The limit applies to the converted bytes, as conversion can change the length. Without a
  // target character set the cut is at exactly 1024 bytes.
  if ((int)t.size() > SQL_TEXT_MAX) {
    int keep = to ? strwlen(to, t.data(), SQL_TEXT_MAX) : SQL_TEXT_MAX;
    t.resize((size_t)keep);
  }
  return t;
}

void audit_reg(int audit_type, int db, int32_t schema, int32_t obj, const char *obj_name, int obj_type,
               int action, int when) {
  Thd *thd = curr_thd;
  TransCtl *tr = thd && thd->sto ? thd->sto->curr_trans : nullptr;
  // Both the record's memory and its handlers depend on a running transaction, so a call without
  // one raises an error.
  if (tr == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The command's transaction memory outlives the command's end handlers.
  auto *a = (AuditInfo *)mc_alloc0(&tr->mem, sizeof(AuditInfo));
  a->db_id = db;
  a->schema_id = schema;
  a->obj_id = obj;
  a->obj_type = obj_type;
  a->audit_type = audit_type;
  a->action = action;
  if (obj_name) {
    size_t n = strlen(obj_name);
    // The name is copied with its NUL, as the caller's string may be gone when the handler runs.
    a->obj_name = (char *)mc_alloc(&tr->mem, (uint32_t)n + 1);
    memcpy(a->obj_name, obj_name, n + 1);
  }
  // 1 records success only, 2 errors only; other values record the end of the command either way.
  if (when == 1)
    on_cmd_ok(delay_reg_audit, a);
  else if (when == 2)
    on_cmd_err(delay_reg_audit, a);
  else
    on_cmd_end(delay_reg_audit, a);
}

void insert_audit_row(int audit_type, int db, int32_t schema, int32_t obj, const char *obj_name,
                      int16_t obj_type, int16_t action, int32_t user, bool success, uint32_t client_addr) {
  // Nothing is copied: the record is written before this returns, so borrowing the caller's name
  // is enough. The cast only fits the struct's non-const field. Unlike in delay_reg_audit, an
  // exception reaches the caller.
  AuditInfo a{db, schema, obj, const_cast<char *>(obj_name), obj_type, audit_type, action};
  write_record(a, user, success, client_addr);
}

// Passing the result back to set_audit_if restores the non-null members; a null one would leave
// the current function in place.
AuditIf audit_if_now() {
  AuditIf s{};
  s.open_result_table = g_open.load(std::memory_order_acquire);
  s.close_result_table = g_close.load(std::memory_order_acquire);
  s.run_internal_sql = g_sql.load(std::memory_order_acquire);
  s.import_row = g_import.load(std::memory_order_acquire);
  s.session_client_ip = g_sess_ip.load(std::memory_order_acquire);
  return s;
}
