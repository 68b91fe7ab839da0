// The job catalog operations (job_cata.h).
#include "catalog/job/job_cata.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/job/job_param.h"
#include "catalog/job/job_queue.h"
#include "catalog/job/job_rfc.h"
#include "catalog/job/job_rule.h"
#include "catalog/job/job_run.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "types/conv_matrix.h"

namespace {

// A job that does not exist is reported in two ways: drop_job and get_job_next_schd_time raise
// E_NOT_FOUND, while the changes that go through owned_row raise E_NO_JOB.
constexpr int E_BAD_TIME = 578, E_ARGC = 1109, E_IN_TRIGGER = 1273, E_EXISTS = 456, E_BLOCK_ARGS = 1083,
              E_BLOCK_LONG = 1087, E_PROC_OPEN = 1084, E_PROC_ARGC = 1085, E_PARAM_TYPE = 1278,
              E_JOB_TYPE = 1086, E_NOT_FOUND = 497, E_SYS_JOB = 1001, E_NO_JOB = 1106, E_ATTR_TYPE = 1108,
              E_NO_ATTR = 1113, E_NOT_PROC_JOB = 1102, E_PARAM_PROC = 1103, E_PARAM_POS = 1104,
              E_PARAM_CONV = 1105, E_PARAM_NAME = 753;
constexpr int OBJT_JOB = 22, ACT_CREATE = 10, ACT_DROP = 32, ACT_READ = 4;
constexpr int T_BOOL = 2, T_INT = 5, T_DATETIME = 13, T_CHAR = 30, T_CLOB = 32, T_BLOB = 34;
constexpr int DDL_ACT_DROP_JOB = 22, MODI_DROP_JOB = 10;

// Both slots stay null until set_job_proc_if. Without proc_params, work on a procedure job raises
// ERR_NO_SUPPORT; without trig_depth, create_job just skips its trigger test.
std::atomic<int (*)(int, int32_t, const char *, JobProcParam *, int)> proc_params_fn{nullptr};
std::atomic<int (*)()> trig_depth_fn{nullptr};

Table *jobs_tab() { return open_sys_table(SYSTAB_JOBS); }

// The cursor comes back before its first row: callers must have both begin() and next() succeed
// before they read a field.
std::unique_ptr<CScan> by_name(int db, const char *name, bool modify) {
  ZMVar k = text_key(name);
  return std::unique_ptr<CScan>(new CScan(db, jobs_tab(), "JOB_NAME", &k, modify));
}
std::unique_ptr<CScan> by_id(int db, int job_id, bool modify) {
  ZMVar k = int_key(job_id);
  return std::unique_ptr<CScan>(new CScan(db, jobs_tab(), "JOB_ID", &k, modify));
}
// The cursor on the job's row, or null.
std::unique_ptr<CScan> find_row(int db, const char *name, bool modify) {
  // Only the first match is taken. The cursor is left on it, so the caller can read, update or
  // remove that row directly; `modify` must be true for the last two.
  auto cs = by_name(db, name, modify);
  if (!cs->begin() || !cs->next()) return nullptr;
  return cs;
}

int32_t curr_user() { return curr_thd ? curr_thd->user_id : 0; }
int curr_db() { return curr_thd ? curr_thd->db_id : 0; }

void check_owner(CScan *cs) {
  // User 1 passes for any row; there is no look at granted rights here, unlike in drop_job.
  int32_t u = curr_user();
  if (u != 1 && u != get_field_i4(cs, "USER_ID")) zm_raise(ERROR, ERR_NO_AUTH);
}

std::unique_ptr<CScan> owned_row(int db, const char *name, bool modify) {
  auto cs = find_row(db, name, modify);
  if (!cs) zm_raise(ERROR, E_NO_JOB, name);
  check_owner(cs.get());
  return cs;
}

// Ignores case; a null type matches nothing.
bool is_type(const char *t, const char *want) { return t && astricmp(t, want) == 0; }

// Queue changes go to the database's scheduling master: this node's own
// queue, or the master's by call (job_rfc.h).
uint16_t queue_node(int db) { return (uint16_t)job_master_nid(db); }
bool queue_here(int db) { return queue_node(db) == (uint16_t)my_node_id; }

// An enabled row reaches another node's queue once it is committed: the
// master reads the row back (on_job_created), and before the commit it
// would read the old one.
struct AddAfter {
  int32_t db, job_id;
};
void add_job_when_settled(int db, int job_id) {
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  // The callback runs after this function has returned, so its data lives in the transaction's
  // memory and not on the stack.
  auto *a = (AddAfter *)mc_alloc(&t->mem, sizeof(AddAfter));
  a->db = db;
  a->job_id = job_id;
  on_trans_settled(
      [](void *d, bool ok) {
        auto *x = (AddAfter *)d;
        // After a rollback the row is not enabled, so nothing is sent. The master is looked up
        // here and not when the callback was registered, which follows a change of master in
        // between.
        if (ok) rfc_add_job(queue_node(x->db), x->db, x->job_id);
      },
      a);
}

int proc_params(int db, int32_t user, const char *name, JobProcParam *out, int max) {
  auto fn = proc_params_fn.load(std::memory_order_acquire);
  if (!fn) zm_raise(ERROR, ERR_NO_SUPPORT);
  return fn(db, user, name, out, max);
}

// Queues the job from the row the cursor stands on, with a null rule passed as an empty one.
// ENABLE is not tested, so callers must have settled that the job is enabled.
void queue_row(CScan *cs) {
  char *rule = get_field_str(cs, "REPET_INTERVAL");
  sched_queue_add_job(get_field_i4(cs, "DB_ID"), get_field_i4(cs, "JOB_ID"), nullptr, nullptr,
                      get_field_i8(cs, "BEGIN_T"), get_field_i8(cs, "END_T"), rule ? rule : "", true, true,
                      get_field_bool(cs, "AUTO_DROP") != 0);
}

}  // namespace

void set_job_proc_if(const JobProcIf &f) {
  // A null member keeps what was installed before.
  if (f.proc_params) proc_params_fn.store(f.proc_params, std::memory_order_release);
  if (f.trig_depth) trig_depth_fn.store(f.trig_depth, std::memory_order_release);
}

// Creates the job in its own transaction. Bad times, a bad argument count or a running trigger
// raise while the caller's transaction is still untouched; after that point the caller's earlier
// work is committed, even if the creation then fails. On both ways out a new transaction is begun
// if the caller had one.
int create_job(const char *name, const char *type, const char *action, int argc, int64_t begin, int64_t end,
               const char *repeat, bool enable, bool auto_drop, const char *comments) {
  // An end equal to the begin passes. As begin cannot be negative, a negative end is refused as
  // well.
  if (end < begin || begin < 0) zm_raise(ERROR, E_BAD_TIME);
  if (argc > JOB_PARAM_MAX || argc < 0) zm_raise(ERROR, E_ARGC);
  // Has to come before commit_trans: a commit inside a trigger would end the transaction of the
  // statement that fired it.
  if (auto td = trig_depth_fn.load(std::memory_order_acquire); td && td() != 0) zm_raise(ERROR, E_IN_TRIGGER);
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  // Read before the commit, since it decides whether the caller gets a fresh transaction at the
  // end.
  bool was_active = t->active != 0;
  commit_trans();
  begin_trans(false);
  int db = curr_db();
  int32_t user = curr_user();
  int job_id = 0;
  try {
    if (user != 1 && !sys_check_auth(db, user, 0, 0, 0, OBJT_JOB, ACT_CREATE)) zm_raise(ERROR, ERR_NO_AUTH);
    if (find_row(db, name, false)) zm_raise(ERROR, E_EXISTS, name);
    if (is_type(type, "PLSQL_BLOCK")) {
      if (argc != 0) zm_raise(ERROR, E_BLOCK_ARGS);
      // The limit counts bytes, not characters: 1024 passes, 1025 raises.
      if (strlen(action) > 1024) zm_raise(ERROR, E_BLOCK_LONG);
      JobRunIf rif = job_run_if_now();
      if (!rif.check_block) zm_raise(ERROR, ERR_NO_SUPPORT);
      rif.check_block(action);
    } else if (is_type(type, "STORED_PROCEDURE")) {
      JobProcParam ps[JOB_PARAM_MAX];
      int n = proc_params(db, user, action, ps, JOB_PARAM_MAX);
      // -2 must be tested first, as the next test takes every negative number for a procedure that
      // cannot be opened.
      if (n == -2) zm_raise(ERROR, ERR_NO_AUTH);
      if (n < 0) zm_raise(ERROR, E_PROC_OPEN, action);
      // The declared count has to equal the procedure's parameter count exactly. The values come
      // later, through set_param, so the row starts without JOB_PARAM.
      if (n != argc) zm_raise(ERROR, E_PROC_ARGC, action, argc);
      for (int i = 0; i < n; ++i)
        if (ps[i].type == T_CLOB || ps[i].type == T_BLOB)
          zm_raise(ERROR, E_PARAM_TYPE, ps[i].type == T_CLOB ? "CLOB" : "BLOB");
    } else if (!is_type(type, "PLSQL_COMMAND")) {
      // Reached for an unknown type only. PLSQL_COMMAND passes with neither its action nor its
      // argument count compared to anything.
      zm_raise(ERROR, E_JOB_TYPE, type);
    }
    // The parsed schedule is thrown away: this is only here so that a rule that does not parse
    // raises before a row is written.
    JobSchedule s{};
    parse_job_sched_str(nullptr, repeat, &s);
    job_id = alloc_oid(db);
    Table *tab = jobs_tab();
    CataRec cr(tab);
    Record *r = &cr.rec;
    set_field_i4(r, tab, "DB_ID", db);
    set_field_i4(r, tab, "JOB_ID", job_id);
    set_field_str(r, tab, "JOB_NAME", name);
    set_field_i4(r, tab, "USER_ID", user);
    set_field_str(r, tab, "JOB_TYPE", type);
    set_field_i4(r, tab, "JOB_PARAM_NUM", argc);
    set_field_clob1(r, tab, "JOB_ACTION", action);
    set_field_i8(r, tab, "BEGIN_T", begin);
    set_field_i8(r, tab, "END_T", end);
    set_field_str(r, tab, "REPET_INTERVAL", repeat);
    set_field_i8(r, tab, "LAST_RUN_T", 0);
    set_field_str(r, tab, "STATE", "IDLE");
    set_field_bool(r, tab, "ENABLE", enable ? 1 : 0);
    set_field_bool(r, tab, "AUTO_DROP", auto_drop ? 1 : 0);
    // Negative user ids mark system jobs, which drop_job refuses to drop.
    set_field_bool(r, tab, "IS_SYS", user < 0 ? 1 : 0);
    set_field_str(r, tab, "COMMENTS", comments);
    ROWID rid{};
    insert_table_row(tab, r, &rid, 0);
    commit_trans();
    drop_delay_gstores();
    // Queued once committed: a run due at once reads the row.
    if (enable) {
      // The row is already committed here, so the call to another node can go out at once, without
      // the detour of add_job_when_settled.
      if (queue_here(db))
        sched_queue_add_job(db, job_id, nullptr, nullptr, begin, end, repeat, true, true, auto_drop);
      else
        rfc_add_job(queue_node(db), db, job_id);
    }
  } catch (ZMEx &) {
    // Errors raised while cleaning up are swallowed, so that the `throw` below passes on the first
    // error, the one the caller needs to see.
    try {
      forget_delay_gstores();
      rollback_trans();
      commit_trans();
      if (was_active) begin_trans(false);
    } catch (ZMEx &) {
    }
    throw;
  }
  if (was_active) begin_trans(false);
  return job_id;
}

void drop_job(int db, const char *name) {
  auto cs = find_row(db, name, true);
  if (!cs) zm_raise(ERROR, E_NOT_FOUND, name);
  // Comes before the authority test, so a system job is refused whoever asks.
  if (get_field_bool(cs.get(), "IS_SYS")) zm_raise(ERROR, E_SYS_JOB, obj_type_name(OBJT_JOB), name);
  int32_t u = curr_user();
  // User 1 has no shortcut here: unless it owns the job, sys_check_auth decides.
  if (u != get_field_i4(cs.get(), "USER_ID") && !sys_check_auth(db, u, 0, 0, 0, OBJT_JOB, ACT_DROP))
    zm_raise(ERROR, ERR_NO_AUTH);
  // Read while the cursor still stands on the row; the notices below need the id after the
  // removal.
  int job_id = get_field_i4(cs.get(), "JOB_ID");
  cs->remove();
  if (job_id > 0) ddl_notify(1, 0, DDL_ACT_DROP_JOB, job_id, nullptr);
  const TabDdlIf &d = tab_ddl_if();
  // Called only when something other than the default has been installed.
  if (d.modi_send_ddl != tab_ddl_if_defaults().modi_send_ddl)
    d.modi_send_ddl(MODI_DROP_JOB, curr_db(), curr_thd ? curr_thd->schema_id : 0, OBJT_JOB, job_id,
                    curr_thd && curr_thd->stmt_text ? curr_thd->stmt_text : "");
}

void cata_del_job(int db, int job_id) {
  auto cs = by_id(db, job_id, true);
  // A row that is already gone is no error.
  if (cs->begin() && cs->next()) cs->remove();
}

void set_job_enable(int db, const char *name, bool enable) {
  auto cs = owned_row(db, name, true);
  // Setting the present state again neither writes the row nor touches a queue, so enabling twice
  // does not queue the job twice.
  if ((get_field_bool(cs.get(), "ENABLE") != 0) == enable) return;
  Table *tab = cs->table();
  CataRec cr(tab);
  set_field_bool(&cr.rec, tab, "ENABLE", enable ? 1 : 0);
  cs->update(&cr.rec);
  int job_id = get_field_i4(cs.get(), "JOB_ID");
  if (!queue_here(db)) {
    // Enabling waits for the commit because the master reads the row back. Removal needs nothing
    // but the ids, so it is sent at once.
    if (enable)
      add_job_when_settled(db, job_id);
    else
      rfc_sched_queue_remove_job(queue_node(db), db, job_id);
    return;
  }
  if (enable)
    queue_row(cs.get());
  else
    sched_queue_remove_job(db, job_id);
}

// Checks the value's type, writes the one column and then passes the change to the queue. `q`
// remembers which queue setter applies; Q_NONE means the row alone changes. Every raise on a bad
// type, value or attribute name comes before the update, so the row is then left as it was.
void set_job_attr(int db, const char *name, const char *attr, int type_id, ZMVar *value) {
  auto cs = owned_row(db, name, true);
  Table *tab = cs->table();
  CataRec cr(tab);
  Record *r = &cr.rec;
  int job_id = get_field_i4(cs.get(), "JOB_ID");
  bool enabled = get_field_bool(cs.get(), "ENABLE") != 0;
  // The type must match exactly; nothing is converted here, unlike in set_param.
  auto need = [&](int t) {
    if (type_id != t) zm_raise(ERROR, E_ATTR_TYPE);
  };
  std::string text = var_is_null(value) ? "" : std::string(var_ptr(value), var_len(value));
  enum { Q_NONE, Q_BEGIN, Q_END, Q_RULE, Q_DROP } q = Q_NONE;
  if (astricmp(attr, "START_DATE") == 0) {
    need(T_DATETIME);
    set_field_i8(r, tab, "BEGIN_T", value->data.i64);
    q = Q_BEGIN;
  } else if (astricmp(attr, "END_DATE") == 0) {
    need(T_DATETIME);
    set_field_i8(r, tab, "END_T", value->data.i64);
    q = Q_END;
  } else if (astricmp(attr, "REPEAT_INTERVAL") == 0) {
    need(T_CHAR);
    JobSchedule s{};
    // Parsed for validation only, so a bad rule raises before the row changes.
    parse_job_sched_str(nullptr, text.c_str(), &s);
    set_field_str(r, tab, "REPET_INTERVAL", text.c_str());
    q = Q_RULE;
  } else if (astricmp(attr, "JOB_ACTION") == 0) {
    need(T_CHAR);
    // The queue setters used below take no action, type or argument count, so `q` stays Q_NONE for
    // these attributes.
    set_field_clob1(r, tab, "JOB_ACTION", text.c_str());
  } else if (astricmp(attr, "JOB_TYPE") == 0) {
    need(T_CHAR);
    if (!is_type(text.c_str(), "PLSQL_BLOCK") && !is_type(text.c_str(), "STORED_PROCEDURE") &&
        !is_type(text.c_str(), "PLSQL_COMMAND"))
      zm_raise(ERROR, E_JOB_TYPE, text.c_str());
    set_field_str(r, tab, "JOB_TYPE", text.c_str());
  } else if (astricmp(attr, "NUMBER_OF_ARGUMENTS") == 0) {
    need(T_INT);
    if (value->data.i4 < 0 || value->data.i4 > JOB_PARAM_MAX) zm_raise(ERROR, E_ARGC);
    set_field_i4(r, tab, "JOB_PARAM_NUM", value->data.i4);
  } else if (astricmp(attr, "AUTO_DROP") == 0) {
    need(T_BOOL);
    set_field_bool(r, tab, "AUTO_DROP", value->data.b[0] == 1);
    q = Q_DROP;
  } else if (astricmp(attr, "COMMENTS") == 0) {
    // A null value stores a null comment, where a null JOB_ACTION would be stored as an empty
    // string.
    set_field_str(r, tab, "COMMENTS", var_is_null(value) ? nullptr : text.c_str());
  } else {
    zm_raise(ERROR, E_NO_ATTR, attr);
  }
  cs->update(r);
  // Nothing is sent to a queue for a disabled job: set_job_enable takes all values from the row
  // when the job is enabled.
  if (!enabled || q == Q_NONE) return;
  // These calls carry the new value themselves, so they do not wait for the commit as
  // add_job_when_settled does.
  if (!queue_here(db)) {
    uint16_t m = queue_node(db);
    switch (q) {
      case Q_BEGIN: rfc_sched_queue_set_job_begin_t(m, db, job_id, value->data.i64); break;
      case Q_END: rfc_sched_queue_set_job_end_t(m, db, job_id, value->data.i64); break;
      case Q_RULE: rfc_sched_queue_set_job_sched_str(m, db, job_id, text.c_str()); break;
      case Q_DROP: rfc_sched_queue_set_job_auto_drop(m, db, job_id, value->data.b[0] == 1); break;
      default: break;
    }
    return;
  }
  switch (q) {
    case Q_BEGIN: sched_queue_set_job_begin_t(db, job_id, value->data.i64); break;
    case Q_END: sched_queue_set_job_end_t(db, job_id, value->data.i64); break;
    case Q_RULE: sched_queue_set_job_sched_str(db, job_id, text.c_str()); break;
    case Q_DROP: sched_queue_set_job_auto_drop(db, job_id, value->data.b[0] == 1); break;
    default: break;
  }
}

namespace {

// Both argument setters once the parameter is chosen (`pick` gives its
// 0-based position among `n`).
template <class Pick>
void set_param(int db, const char *name, int type_id, ZMVar *value, Pick pick) {
  auto cs = owned_row(db, name, true);
  char *type = get_field_str(cs.get(), "JOB_TYPE");
  if (!is_type(type, "STORED_PROCEDURE")) zm_raise(ERROR, E_NOT_PROC_JOB, name);
  char *action = get_field_clob(cs.get(), "JOB_ACTION");
  JobProcParam ps[JOB_PARAM_MAX];
  // Looked up as the job's owner, not the session's user, so an administrator gets the procedure
  // the owner sees.
  int n = proc_params(db, get_field_i4(cs.get(), "USER_ID"), action ? action : "", ps, JOB_PARAM_MAX);
  if (n < 0) zm_raise(ERROR, E_PARAM_PROC, action ? action : "");
  JobParam slots[JOB_PARAM_MAX] = {};
  // The stored arguments are unpacked first so that setting one keeps the others. If they cannot
  // be unpacked, all slots start empty again.
  if (!cata_test_null(cs.get(), "JOB_PARAM") &&
      !unpack_job_params0(slots, (const uint8_t *)get_field_bin(cs.get(), "JOB_PARAM"),
                          get_field_len(cs.get(), "JOB_PARAM")))
    memset((void *)slots, 0, sizeof slots);
  // `pick` raises when nothing fits, so `k` is within 0 to n - 1 below.
  int k = pick(ps, n, action ? action : "");
  ZMVar conv{};
  // A null needs no conversion; it is stored under the parameter's own type.
  if (var_is_null(value)) {
    var_set_null(&conv);
  } else {
    // Conversion works on a copy of the caller's value. The copy is released before the result is
    // tested, so a failed conversion does not leave it behind.
    ZMVar src{};
    var_copy(&src, value);
    int ok = convert_data(&src, type_id, &conv, ps[k].type, ps[k].word);
    var_release(&src);
    if (!ok) zm_raise(ERROR, E_PARAM_CONV, action ? action : "");
  }
  slots[k].type = ps[k].type;
  slots[k].value = conv;
  ZMVar packed{};
  // Packs as many slots as the procedure has parameters now, not as many as JOB_PARAM_NUM says;
  // arguments not set yet go in as zeroed slots.
  pack_job_params(n, slots, &packed);
  Table *tab = cs->table();
  CataRec cr(tab);
  set_field_data(&cr.rec, tab, "JOB_PARAM", var_ptr(&packed), (int)var_len(&packed));
  var_release(&packed);
  cs->update(&cr.rec);
}

}  // namespace

void set_job_param_by_ord(int db, const char *name, int pos, int type_id, ZMVar *value) {
  set_param(db, name, type_id, value, [pos](const JobProcParam *, int n, const char *action) {
    // Positions count from 1: with n = 3, 1 to 3 are accepted and become 0 to 2.
    if (pos < 1 || pos > n) zm_raise(ERROR, E_PARAM_POS, action);
    return pos - 1;
  });
}

void set_job_param_by_name(int db, const char *name, const char *param, int type_id, ZMVar *value) {
  set_param(db, name, type_id, value, [param](const JobProcParam *ps, int n, const char *) {
    // Ignores case; the first parameter with the name wins.
    for (int i = 0; i < n; ++i)
      if (astricmp(ps[i].name, param) == 0) return i;
    zm_raise(ERROR, E_PARAM_NAME, param);
    return 0;
  });
}

void cata_set_job_idle(int db, int job_id, int64_t time) {
  auto cs = by_id(db, job_id, true);
  // The row may be gone by the time a run ends; that is not an error. There is no owner check.
  if (!cs->begin() || !cs->next()) return;
  Table *tab = cs->table();
  CataRec cr(tab);
  set_field_str(&cr.rec, tab, "STATE", "IDLE");
  set_field_i8(&cr.rec, tab, "LAST_RUN_T", time);
  cs->update(&cr.rec);
}

int64_t get_job_next_schd_time(const char *name, int64_t from) {
  int db = curr_db();
  auto cs = find_row(db, name, false);
  if (!cs) zm_raise(ERROR, E_NOT_FOUND, name);
  int32_t u = curr_user();
  if (u != get_field_i4(cs.get(), "USER_ID") && !sys_check_auth(db, u, 0, 0, 0, OBJT_JOB, ACT_READ))
    zm_raise(ERROR, ERR_NO_AUTH);
  int64_t end = get_field_i8(cs.get(), "END_T");
  char *rule = get_field_str(cs.get(), "REPET_INTERVAL");
  // The end time caps the answer. With a rule the earlier of end and next run is returned: end 500
  // and next run 700 give 500. Without a rule the same cap is applied to 0.
  if (!rule) return end < 0 ? end : 0;
  int64_t t = get_next_schd_time(rule, from);
  return end < t ? end : t;
}

namespace {
// Goes from false to true only; no code here sets it back.
std::atomic<bool> jobs_loaded_here{false};
}

bool jobs_loaded() { return jobs_loaded_here.load(std::memory_order_acquire); }

void load_jobs() {
  auto cs = std::unique_ptr<CScan>(new CScan(0, jobs_tab(), nullptr, nullptr, false));
  // No job at all is a finished load too: else the scheduler would take
  // over, with a transaction of its own, on every pass.
  if (!cs->begin()) {
    jobs_loaded_here.store(true, std::memory_order_release);
    return;
  }
  while (cs->next()) {
    if (!get_field_bool(cs.get(), "ENABLE")) continue;
    // The scan has no key, so its rows can belong to different databases, and each row's own DB_ID
    // decides which master is asked for.
    const int db = get_field_i4(cs.get(), "DB_ID");
    if (job_master_nid(db) != my_node_id) continue;
    // A master taking over may already hold a job queued by a call that
    // came in after the switch.
    if (sched_queue_has_job(db, get_field_i4(cs.get(), "JOB_ID"))) continue;
    // Caught for each row, so one bad rule does not keep the jobs after it from being queued.
    try {
      queue_row(cs.get());
    } catch (ZMEx &) {
      clear_error();  // a rule that no longer parses leaves the job off the queue
    }
  }
  // Reached only when the scan has run to its end. If it raises, the flag stays false and
  // jobs_loaded does not report a finished load.
  jobs_loaded_here.store(true, std::memory_order_release);
}

void on_job_created(int db, int job_id) {
  auto cs = by_id(db, job_id, false);
  if (!cs->begin()) return;
  while (cs->next()) {
    // The job may have been disabled since the call was sent, so the row decides. If the row is
    // gone, nothing is queued.
    if (!get_field_bool(cs.get(), "ENABLE")) continue;
    int row_db = get_field_i4(cs.get(), "DB_ID");
    if (queue_here(row_db))
      queue_row(cs.get());
    else
      rfc_add_job(queue_node(row_db), row_db, job_id);  // the master moved on
  }
}
