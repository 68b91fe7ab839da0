/*
 * Keeps the subscriber rows and the REG_MODIFY flags in the system tables and announces changes of
 * the flags. The subscriber calls first resolve name and owner and check rights, then work on the
 * row that matches both. The modify-source calls turn their arguments into a scope, set the flag
 * of that one row and queue a notice that waits for the end of the transaction. Registering also
 * sends the description of each table in scope, without waiting for the commit.
 */
#include "tools/modi/modi_source.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/member/member.h"
#include "storage/heap/heap.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_life.h"
#include "tools/modi/modi_ddl.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_ARG_UNDEF = 753, ERR_SUBS_EXISTS = 1163, ERR_SUBS_MISSING = 1164, ERR_NO_GATHER = 1165,
              ERR_NO_SCHEMA = 280, ERR_NO_TABLE = 191;
constexpr int OBJK_REPLICATION = 13, PRIV_CREATE = 10, OBJT_TABLE_KIND = 5;
constexpr uint64_t kRegLock = 0x1200000000000000ull;

int curr_db() { return curr_thd ? curr_thd->db_id : 0; }
int32_t curr_user() { return curr_thd ? curr_thd->user_id : 0; }

// An argument's text (null when NULL), cut to `cut` bytes.
std::string arg_text(ZMVar *a, bool *is_null, size_t cut = 0) {
  ZMVar *v = var_deref(a);
  *is_null = var_is_null(v);
  if (*is_null) return {};
  std::string s(var_ptr(v), var_len(v));
  // A zero byte ends the text, so nothing behind it reaches a name or a scan key. `cut` is applied
  // to what is left.
  if (size_t z = s.find('\0'); z != std::string::npos) s.resize(z);
  if (cut && s.size() > cut) s.resize(cut);
  return s;
}

// User 1 passes without a look at the granted rights.
bool is_dba(int db, int32_t user) { return user == 1 || sys_check_auth(db, user, 0, 0, 0, OBJK_REPLICATION, PRIV_CREATE); }

// The subscriber built-ins' common start: (name, owner id).
void subscriber_args(ZMVar *args, std::string *name, int32_t *owner) {
  bool n1, n2;
  *name = arg_text(&args[0], &n1, 127);
  std::string user = arg_text(&args[1], &n2, 127);
  if (n1 || n2) zm_raise(ERROR, ERR_ARG_UNDEF, "subs//user");
  const int db = curr_db();
  *owner = get_user_id(db, user.c_str());
  // Tested before the owner comparison, because curr_user() is also 0 when there is no current
  // thread and would match an unknown user's id.
  if (*owner == 0) zm_raise(ERROR, ERR_USER_NO_EXIST, user.c_str());
  // Another user's subscriber: the REPLICATION right or DBA.
  if (*owner != curr_user() && !is_dba(db, curr_user())) zm_raise(ERROR, ERR_NO_AUTH);
}

// Both keys are needed, since two owners may each have a subscriber of the same name. `modify` is
// true where the caller removes the row it finds.
std::unique_ptr<CScan> subscriber_rows(int db, int32_t owner, const std::string &name, bool modify) {
  auto cs = std::make_unique<CScan>(db, open_sys_table(SYSTAB_SUBSCRIBERS), nullptr, nullptr, modify);
  ZMVar u = int_key(owner), n = text_key(name.c_str());
  cs->add_key("USER_ID", &u);
  cs->add_key("SUBS_NAME", &n);
  return cs;
}

// A registration notice, applied and sent once the transaction commits.
struct RegNotice {
  int db, obj, action;
};

// Owns the notice and deletes it whether the transaction committed or not. On a commit this node
// applies the change first and then sends it with the same values.
void notice_at_commit(void *data, bool ok) {
  auto *n = (RegNotice *)data;
  if (ok) {
    on_ddl_notify(n->db, n->obj, n->action, 0, nullptr);
    ddl_notify(n->db, n->obj, n->action, 0, nullptr);
  }
  delete n;
}

// The notice lives on the heap because it is used after the built-in has returned.
void queue_notice(int db, int obj, int action) {
  auto *n = new RegNotice{db, obj, action};
  on_trans_commit(notice_at_commit, n);
}

// The values index kOn and kOff below, so their order must match those tables.
enum Scope { SC_DB, SC_SCHEMA, SC_TABLE };

struct Target {
  Scope scope;
  std::string schema, table;
};

// The schema is tested first, and a table given without a schema is ignored: (NULL, "T1") is the
// database, ("S", "*") the schema S, ("S", "T1") one table. Only the first character is compared
// with '*'.
Target scope_of(ZMVar *args) {
  bool sn, tn;
  Target t;
  t.schema = arg_text(&args[0], &sn);
  t.table = arg_text(&args[1], &tn);
  if (sn || t.schema.empty() || t.schema[0] == '*')
    t.scope = SC_DB;
  else if (tn || t.table.empty() || t.table[0] == '*')
    t.scope = SC_SCHEMA;
  else
    t.scope = SC_TABLE;
  return t;
}

// Sets REG_MODIFY of the target's row; the object id (0 for the
// database), and whether it was already registered.
int32_t set_reg(int db, const Target &t, bool on, bool *was) {
  *was = false;
  if (t.scope == SC_DB) {
    CScan cs(0, open_sys_table(SYSTAB_DATABASES), nullptr, nullptr, true);
    ZMVar k = int_key(db);
    cs.add_key("DB_ID", &k);
    if (cs.begin() && cs.next()) {
      *was = get_field_bool(&cs, "REG_MODIFY") != 0;
      // An object that is already registered is left unwritten, and `was` tells the caller to send
      // nothing more. Switching off writes the row even when the flag was clear.
      if (on && *was) return 0;
      CataRec cr(cs.table());
      // The record starts from the scanned row, so that the update changes REG_MODIFY and keeps
      // the other columns.
      init_record(&cr.rec, &cs);
      set_field_bool(&cr.rec, cs.table(), "REG_MODIFY", on ? 1 : 0);
      cs.update(&cr.rec);
    }
    return 0;
  }
  if (t.scope == SC_SCHEMA) {
    ZMVar k = text_key(t.schema.c_str());
    CScan cs(db, open_sys_table(SYSTAB_SCHEMAS), "SCHEMA_NAME", &k, true);
    if (!cs.begin() || !cs.next()) zm_raise(ERROR, ERR_NO_SCHEMA, t.schema.c_str());
    int32_t id = get_field_i4(&cs, "SCHEMA_ID");
    *was = get_field_bool(&cs, "REG_MODIFY") != 0;
    if (on && *was) return id;
    CataRec cr(cs.table());
    init_record(&cr.rec, &cs);
    set_field_bool(&cr.rec, cs.table(), "REG_MODIFY", on ? 1 : 0);
    cs.update(&cr.rec);
    return id;
  }
  // A table name is looked up within its schema, so the schema id comes first. This also lets a
  // missing schema raise its own error instead of the one for a missing table.
  int schema = get_schema_id(db, t.schema.c_str());
  if (schema == 0) zm_raise(ERROR, ERR_NO_SCHEMA, t.schema.c_str());
  ZMVar sk = int_key(schema), nk = text_key(t.table.c_str());
  CScan cs(db, open_sys_table(SYSTAB_TABLES), "SCHEMA_ID", &sk, true);
  cs.add_key("TABLE_NAME", &nk);
  if (!cs.begin() || !cs.next()) zm_raise(ERROR, ERR_NO_TABLE, t.table.c_str());
  int32_t id = get_field_i4(&cs, "TABLE_ID");
  *was = get_field_bool(&cs, "REG_MODIFY") != 0;
  if (on && *was) return id;
  CataRec cr(cs.table());
  init_record(&cr.rec, &cs);
  set_field_bool(&cr.rec, cs.table(), "REG_MODIFY", on ? 1 : 0);
  cs.update(&cr.rec);
  return id;
}

// The ids are collected first and the scan ends with its block, so no catalog scan is open while
// tables are opened and items sent. For the database scope no key is added and both id arguments
// are unused.
void send_load_meta(int db, const Target &t, int32_t schema, int32_t table) {
  std::vector<std::pair<int32_t, int32_t>> tabs;
  {
    CScan cs(db, open_sys_table(SYSTAB_TABLES), nullptr, nullptr, false);
    ZMVar sk = int_key(schema), tk = int_key(table);
    if (t.scope != SC_DB) cs.add_key("SCHEMA_ID", &sk);
    if (t.scope == SC_TABLE) cs.add_key("TABLE_ID", &tk);
    if (cs.begin())
      while (cs.next()) tabs.emplace_back(get_field_i4(&cs, "TABLE_ID"), get_field_i4(&cs, "SCHEMA_ID"));
  }
  for (auto [tid, sid] : tabs) {
    Table *tab = open_table(db, tid, LOCK_IS);
    // A table that can no longer be opened is passed over, and the rest of the scope is still
    // sent.
    if (!tab) continue;
    modi_send_ddl(8, db, sid, OBJT_TABLE_KIND, tid, "load meta", (const char *)tab, true);
  }
}

}  // namespace

void bldin_create_subscriber_impl(ZMVar *args, ZMVar *) {
  std::string name;
  int32_t owner;
  subscriber_args(args, &name, &owner);
  const int db = curr_db();
  {
    // The block ends this scan before the new row is inserted into the same table.
    auto cs = subscriber_rows(db, owner, name, false);
    if (cs->begin() && cs->next()) zm_raise(ERROR, ERR_SUBS_EXISTS, name.c_str());
  }
  Table *tab = open_sys_table(SYSTAB_SUBSCRIBERS);
  CataRec cr(tab);
  set_field_i4(&cr.rec, tab, "DB_ID", db);
  set_field_i4(&cr.rec, tab, "USER_ID", owner);
  set_field_str(&cr.rec, tab, "SUBS_NAME", name.c_str());
  set_field_i4(&cr.rec, tab, "SUBS_ID", alloc_oid(db));
  ROWID rid{};
  insert_table_row(tab, &cr.rec, &rid, 0);
}

void bldin_drop_subscriber_impl(ZMVar *args, ZMVar *) {
  std::string name;
  int32_t owner;
  subscriber_args(args, &name, &owner);
  const int db = curr_db();
  int32_t subs = 0;
  {
    auto cs = subscriber_rows(db, owner, name, true);
    if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_SUBS_MISSING, name.c_str());
    // The id is read before the row is removed, because it is the only link to the subscriber's
    // rows in the streams table.
    subs = get_field_i4(cs.get(), "SUBS_ID");
    cs->remove();
  }
  ZMVar k = int_key(subs);
  CScan cs(db, open_sys_table(SYSTAB_STREAMS), "SUBS_ID", &k, true);
  if (cs.begin())
    while (cs.next()) cs.remove();
}

void bldin_create_modify_source_impl(ZMVar *args, ZMVar *) {
  const int db = curr_db();
  if (!is_dba(db, curr_user())) zm_raise(ERROR, ERR_NO_AUTH);
  if (modi_node_num == 0) zm_raise(ERROR, ERR_NO_GATHER);
  // The low 32 bits carry the database, so each database has its own lock: database 5 gives
  // 0x1200000000000005.
  const uint64_t lock_id = kRegLock | (uint32_t)db;
  // Taken before the flag is read, so that registrations in one database go through the check and
  // the sending one at a time.
  glock(lock_id, LOCK_X, -1);
  Target t = scope_of(args);
  bool was;
  int32_t id = set_reg(db, t, true, &was);
  if (was) return;  // the lock stays with the transaction
  static const int kOn[] = {14, 16, 18};
  // For a schema this queues notice 16 with the schema's id, for a table 18 with the table's id,
  // and for the database 14 with id 0.
  queue_notice(db, id, kOn[t.scope]);
  // For a table, set_reg returned the table's id, so the schema's id is looked up again here.
  send_load_meta(db, t, t.scope == SC_SCHEMA ? id : t.scope == SC_TABLE ? get_schema_id(db, t.schema.c_str()) : 0,
                 t.scope == SC_TABLE ? id : 0);
  gunlock(lock_id, LOCK_X);
}

void bldin_drop_modify_source_impl(ZMVar *args, ZMVar *) {
  const int db = curr_db();
  if (!is_dba(db, curr_user())) zm_raise(ERROR, ERR_NO_AUTH);
  Target t = scope_of(args);
  bool was;
  int32_t id = set_reg(db, t, false, &was);
  // Each code is one above its partner in kOn, for example 17 against 16 for a schema.
  static const int kOff[] = {15, 17, 19};
  queue_notice(db, id, kOff[t.scope]);
}

// Works on the database passed in, which need not be the caller's current one, and removes each
// row its three scans return.
void drop_all_modify_info(int32_t db) {
  for (int pos : {SYSTAB_MODIFY_LOGS, SYSTAB_SUBSCRIBERS, SYSTAB_STREAMS}) {
    CScan cs(db, open_sys_table(pos), nullptr, nullptr, true);
    if (cs.begin())
      while (cs.next()) cs.remove();
  }
}
