// Rows of SYS_SESSIONS, SYS_FORBIDDEN_IPS and SYS_BLACK_WHITE_LIST
// (sess_rows.h).
#include "net/sess_rows.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/sysdb/db_info.h"
#include "net/dbc.h"
#include "net/sess_mgr.h"
#include "net/trust.h"
#include "net/vt_reg.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "types/not_impl.h"
#include "types/zm_var.h"

namespace {

// Turns sessions, failed-login entries and trust rules into rows of system views. Sessions take
// three steps: each is copied into a SessSnap under its list's mutex, the transaction fields are
// added under trans_act_lock, and the rows are built after both are given up, so that database
// names are not looked up under them. Statement text comes from a walk function that must be
// installed before prepared statements can be shown. The other two makers build their rows from
// what forbid_rows and trust_rows return.
constexpr size_t SQL_STMT_MAX = 4096;
constexpr size_t SQL_COL_MAX = 16384;
constexpr int64_t USECS = 1000000;

std::atomic<SessSqlWalk> g_sql_walk{nullptr};

// One SYS_SESSIONS row as read under its list's mutex.
struct SessSnap {
  int32_t session_id, user_id, curr_user_id, db_id, status, cid, iso, cursors;
  std::string user_name, curr_user_name, ip, sql;
  int64_t start_t, visit_t, mem_size;
  int64_t tid, trans_start_t, cmd_start_t;   // -1: NULL
  bool auto_commit, has_sql, busy;
  TransCtl *trans;                           // read after the list mutex
};

// Clamps as the session manager does; the two must agree, or the walk would miss lists that hold
// sessions.
int thd_num() {
  int n = tcp_thd_num;
  return n < 1 ? 1 : n > MAX_RECV_THDS ? MAX_RECV_THDS : n;
}

// USERENV('ISDBA'): current user 1 (or an internal thread), or every
// system privilege in the current database.
bool reader_is_dba() {
  Thd *t = curr_thd;
  if (!t) return false;
  if (t->user_id == 1 || t->user_id == -1) return true;
  return sys_check_auth(t->db_id, t->user_id, 0, 0, 0, AK_ALL, AA_DBA_43);
}

// Passes back the false that append_sess_sql returns once the column is full.
bool sql_each(void *arg, const char *name, const char *text) {
  return append_sess_sql(static_cast<std::string *>(arg), name, text);
}

// The caller holds the mutex of the session's list. Strings are copied, not pointed to, because
// the row is built after that mutex is released.
SessSnap snap_of(DBC *s, int list_kind, bool dba, uint32_t own_id) {
  SessSnap r{};
  r.session_id = (int32_t)s->session_id;
  r.user_id = s->user_id;
  r.curr_user_id = s->curr_user_id;
  r.db_id = (int32_t)s->db_id;
  r.user_name = s->user_name;
  r.curr_user_name = s->curr_user_name;
  if (s->has_ip == HAS_IP_TCP) {
    char ip[16];
    ip_to_str(s->ip, ip);
    r.ip = ip;
  }
  // Session times are in seconds and the columns in microseconds, so 5 becomes 5000000.
  r.start_t = s->start_time * USECS;
  r.visit_t = s->visit_time.load(std::memory_order_relaxed) * USECS;
  r.status = dbc_status(s, list_kind);
  r.tid = r.trans_start_t = r.cmd_start_t = -1;
  // The session's own writers of the isolation level take this mutex too.
  r.trans = s->trans;
  // A session without a transaction record shows its own isolation level.
  r.iso = r.trans ? r.trans->iso_level : (int32_t)s->iso_level;
  r.busy = s->state >= DBC_BUSY;
  r.auto_commit = s->auto_commit != 0;
  r.cursors = pub_load(s->quota.used[QUOTA_CURSORS]);
  r.mem_size = s->mem ? (int64_t) static_cast<BinMem *>(s->mem)->held : 0;
  // Only a DBA reader or the session itself gets the text; for others has_sql stays false and the
  // SQL cell is left unset.
  if (s->prepares && (dba || s->session_id == own_id)) {
    SessSqlWalk walk = g_sql_walk.load(std::memory_order_acquire);
    if (!walk) type_not_impl("prepared statement list");
    walk(s, sql_each, &r.sql);
    r.has_sql = true;
  }
  return r;
}

// What the sessions' transaction records show, read where their running
// threads publish it: `active`, `tid` and `start_time` are set before or
// under the trans_act_lock that lists the record and changed only after it
// left the list; the command counter and times are stored with pub_store.
// Records are pooled and never freed, so a record a session gave back
// meanwhile is read safely and shown idle or as its new transaction.
void add_trans_fields(std::vector<SessSnap> &snaps) {
  MutexLock g(trans_act_lock);
  for (SessSnap &r : snaps) {
    const TransCtl *t = r.trans;
    if (!t) continue;
    if (t->active) {
      r.tid = (int64_t)t->tid;
      r.trans_start_t = t->start_time * USECS;
    }
    // Read whether or not the transaction is active; a session without a record keeps the 0 from
    // snap_of.
    r.cid = pub_load(t->cmd_no);
    // An open command counts only if the session was busy when it was copied; otherwise the start
    // time stays -1.
    if (pub_load(t->cmd_open) && r.busy) r.cmd_start_t = pub_load(t->last_cmd_time) * USECS;
  }
}

// Database 0 gives an empty name without a lookup, and so does a database that is not found.
std::string db_name_of(int32_t db_id) {
  if (db_id == 0) return {};
  DBInfo info;
  return get_db_info(db_id, info) ? std::string(info.name) : std::string();
}

void add_session_row(MemCtx *mem, VtRows *rows, const SessSnap &r) {
  // Cell numbers follow the view's column order. Cells 12, 16, 17 and 20 are set only when there
  // is a value to show.
  VtCells c(21);
  var_set_scalar<int32_t>(c[0], my_node_id);
  var_set_scalar<int32_t>(c[1], r.session_id);
  var_set_scalar<int32_t>(c[2], r.user_id);
  vt_set_text(c[3], r.user_name);
  var_set_scalar<int32_t>(c[4], r.curr_user_id);
  vt_set_text(c[5], r.curr_user_name);
  var_set_scalar<int32_t>(c[6], r.db_id);
  vt_set_text(c[7], db_name_of(r.db_id));
  vt_set_text(c[8], r.ip);
  var_set_scalar<int64_t>(c[9], r.start_t);
  var_set_scalar<int64_t>(c[10], r.visit_t);
  var_set_scalar<int32_t>(c[11], r.status);
  if (r.tid >= 0) var_set_scalar<int64_t>(c[12], r.tid);
  var_set_scalar<int32_t>(c[13], r.cid);
  var_set_scalar<uint8_t>(c[14], r.auto_commit ? 1 : 0);
  var_set_scalar<int32_t>(c[15], r.iso);
  if (r.trans_start_t >= 0) var_set_scalar<int64_t>(c[16], r.trans_start_t);
  if (r.cmd_start_t >= 0) var_set_scalar<int64_t>(c[17], r.cmd_start_t);
  var_set_scalar<int32_t>(c[18], r.cursors);
  var_set_scalar<int64_t>(c[19], r.mem_size);
  if (r.has_sql) vt_set_text(c[20], r.sql);
  c.add_to(mem, rows);
}

// The catalog's maker table takes a sink; the same rows go through it.

}  // namespace

bool sql_text_visible(uint32_t session_id) {
  DBC *own = curr_dbc();
  // The session's own text needs no privilege check, so that test comes first.
  return (own && own->session_id == session_id) || reader_is_dba();
}

void set_sess_sql_walk(SessSqlWalk walk) { g_sql_walk.store(walk, std::memory_order_release); }

// Adds one line per statement: name p1 with text "select 1" becomes "p1:select 1" and a line end.
// A null name or text counts as empty.
bool append_sess_sql(std::string *out, const char *name, const char *text) {
  out->append(name ? name : "");
  out->push_back(':');
  size_t len = text ? strlen(text) : 0;
  // A text of 5000 bytes is cut to its first 4096, followed by three dots.
  if (len > SQL_STMT_MAX) {
    out->append(text, SQL_STMT_MAX);
    out->append("...");
  } else if (len) {
    out->append(text, len);
  }
  out->push_back('\n');
  // The size is tested after the line is added, so the column can pass 16384 by up to one entry
  // before the closing dots are added and false is returned.
  if (out->size() <= SQL_COL_MAX) return true;
  out->append("......");
  return false;
}

int32_t sys_sessions_rows_maker(MemCtx *mem, VtRows *rows, int32_t) {
  // The privilege check is made once, before any list mutex is taken.
  bool dba = reader_is_dba();
  DBC *own = curr_dbc();
  uint32_t own_id = own ? own->session_id : 0;
  std::vector<SessSnap> snaps;
  for (int i = 0; i < thd_num(); ++i) {
    // One list mutex is held at a time, so sessions of different receive threads are read at
    // slightly different moments.
    MutexLock g(net_mutex[i]);
    DbcLink *heads[3] = {&dbc_list[i], &act_dbc_list[i], &dbc_null_list[i]};
    for (int h = 0; h < 3; ++h)
      for (DbcLink *l = heads[h]->next; l != heads[h]; l = l->next) snaps.push_back(snap_of(l->owner, h, dba, own_id));
  }
  add_trans_fields(snaps);
  for (const SessSnap &r : snaps) add_session_row(mem, rows, r);
  return rows->num;
}

int32_t sys_forbidden_ips_rows_maker(MemCtx *mem, VtRows *rows, int32_t) {
  // The time and the limit are read once, so that all rows are judged alike.
  int64_t now = sys_time;
  int32_t max_cnt = conn_fail_cnt;
  for (const ForbidRow &f : forbid_rows()) {
    VtCells c(8);
    char ip[16];
    ip_to_str(f.ip, ip);
    var_set_scalar<int32_t>(c[0], my_node_id);
    SetData(c[1], ip, (uint32_t)strlen(ip));
    var_set_scalar<int32_t>(c[2], f.count);
    var_set_scalar<int32_t>(c[3], max_cnt);
    var_set_scalar<int64_t>(c[4], now * USECS);
    var_set_scalar<int64_t>(c[5], f.time * USECS);
    var_set_scalar<int32_t>(c[6], (int32_t)FORBID_SECS);
    // Applies the same rule as test_forbid. With a limit of 3, an address with 3 failures shows 1
    // up to 180 seconds after the last one and 0 from 181 on, though its row remains until a sweep
    // removes it.
    var_set_scalar<uint8_t>(c[7], f.count >= max_cnt && now - f.time <= FORBID_SECS ? 1 : 0);
    c.add_to(mem, rows);
  }
  return rows->num;
}

// Both lists share one view, one row per rule, and the second cell tells which list the rule is
// from.
int32_t sys_back_white_list_rows_maker(MemCtx *mem, VtRows *rows, int32_t) {
  for (const TrustRow &t : trust_rows()) {
    VtCells c(5);
    var_set_scalar<int32_t>(c[0], my_node_id);
    vt_set_text(c[1], t.black ? "blacklist" : "whitelist");
    vt_set_text(c[2], t.rule.database);
    vt_set_text(c[3], t.rule.user);
    vt_set_text(c[4], trust_range_text(t.rule));
    c.add_to(mem, rows);
  }
  return rows->num;
}

void reg_sess_row_makers() {
  reg_vt_maker<sys_sessions_rows_maker>(105, "sys_sessions_rows_maker");
  reg_vt_maker<sys_forbidden_ips_rows_maker>(138, "sys_forbidden_ips_rows_maker");
  reg_vt_maker<sys_back_white_list_rows_maker>(139, "sys_back_white_list_rows_maker");
}

SessSqlWalk sess_sql_walk_now() { return g_sql_walk.load(std::memory_order_acquire); }
