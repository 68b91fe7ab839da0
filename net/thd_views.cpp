// Thread and session status views (thd_views.h). Compiled on its own:
// the transaction header and the listener's header both name
// enable_new_trans.
#include "net/thd_views.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "net/sess_rows.h"
#include "net/vt_reg.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "text/charset.h"
#include "text/pass_mask.h"
#include "types/int_type.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

namespace {

constexpr uint64_t WAIT_OBJ_MASK = (1ULL << 60) - 1;
constexpr int FLUSH_ROWS = 200;

// One thread as the views show it. Texts are in UTF-8 (user) or the
// session's client character set (sql) until converted for the reader.
struct ThdSnap {
  int32_t tid, kind, busy, db_id, sched_grp, grp_slot, numa;
  int64_t curr_tid, loops, mem_size;
  uint64_t wait_item;
  bool self;
  bool has_sess;          // a task worker serving a session
  uint32_t session_id;
  int32_t sess_db;
  int64_t visit_time;     // seconds
  std::string user;       // UTF-8
  const CharSet *sql_cs;  // the session's client character set, or null
  bool has_sql;
  std::string sql;
};

const CharSet *utf8() { return &zm_charset_utf8_general_ci; }

// The id of the active transaction each thread is bound to, sorted by
// thread. Read where the writers publish them, not through the threads'
// own `curr_trans`: a record's `tid` is set under trans_act_lock before it
// joins the active list and changed only after it left it, and the threads
// bound to it are its `thd_list`, which changes under its trans_op_lock
// (taken inside trans_act_lock, as the registries do).
std::vector<std::pair<const Thd *, int64_t>> bound_tids() {
  std::vector<std::pair<const Thd *, int64_t>> out;
  {
    MutexLock g(trans_act_lock);
    for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
      MutexLock op(trans_op_mutex(t));
      for (Thd *h = t->thd_list; h; h = sto_thd(h)->tr_next) out.emplace_back(h, (int64_t)t->tid);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

int64_t tid_of(const std::vector<std::pair<const Thd *, int64_t>> &tids, const Thd *t) {
  auto it = std::lower_bound(tids.begin(), tids.end(), std::make_pair(t, INT64_MIN));
  return it != tids.end() && it->first == t ? it->second : 0;
}

// Fields a thread changes as it runs are atomics read relaxed (base/thd.h);
// the rest is set before the thread joins the list.
std::vector<ThdSnap> snap_threads() {
  std::vector<ThdSnap> out;
  const std::vector<std::pair<const Thd *, int64_t>> tids = bound_tids();
  Thd *me = curr_thd;
  MutexLock g(thd_que_lock);
  for (Thd *t = thd_list.next; t && t != &thd_list; t = t->next) {
    ThdSnap r{};
    r.tid = t->tid;
    r.kind = t->kind;
    r.busy = t->busy.load(std::memory_order_relaxed);
    r.db_id = pub_load(t->db_id);
    r.sched_grp = t->sched_grp.load(std::memory_order_relaxed);
    r.grp_slot = t->grp_slot;
    r.numa = t->numa_node;
    r.loops = t->loops.load(std::memory_order_relaxed);
    r.mem_size = (int64_t)t->own_mem.held.load(std::memory_order_relaxed);
    r.wait_item = t->wait_item.load(std::memory_order_relaxed);
    r.curr_tid = tid_of(tids, t);
    r.self = t == me;
    if (t->kind == THD_TASK) {
      MutexLock m(t->mutex);
      if (DBC *s = t->dbc) {
        r.has_sess = true;
        r.session_id = s->session_id;
        r.sess_db = (int32_t)s->db_id;
        r.visit_time = s->visit_time.load(std::memory_order_relaxed);
        r.user.assign(s->user_name, strnlen(s->user_name, sizeof s->user_name));
        r.sql_cs = s->client_charset;
        if (t->stmt_text) {
          r.has_sql = true;
          r.sql = t->stmt_text;
        }
      }
    }
    // Passwords and keys in the text are never shown.
    if (r.has_sql) mask_passwords(r.sql);
    out.push_back(std::move(r));
  }
  return out;
}

// `text` from `from` into `to`, as a std::string.
std::string conv(const CharSet *from, const CharSet *to, const std::string &text) {
  if (text.empty() || !from || !to || from == to) return text;
  int n = 0;
  char *p = strconv(curr_mem(), from, to, text.data(), (int)text.size(), &n);
  std::string out(p, (size_t)n);
  mc_free(curr_mem(), p);
  return out;
}

// The reader's database character set: the one the rows' texts are in.
const CharSet *reader_db_cs() {
  Thd *t = curr_thd;
  return t && t->db_cs ? t->db_cs : utf8();
}

// The client's character set of the session a result set goes to.
const CharSet *client_cs(DBC *s) { return s && s->client_charset ? s->client_charset : utf8(); }

// ---- result sets ----

struct ColDef {
  const char *name;
  int32_t type;
  bool user;      // length word 64
};

void send_be(DBC *s, uint64_t v, int n) {
  uint8_t b[8];
  for (int i = 0; i < n; ++i) b[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
  sess_send(s, b, n);
}

void send_head(DBC *s, const ColDef *cols, int n) {
  sess_send(s, "A", 1);
  send_be(s, (uint32_t)n, 4);
  for (int i = 0; i < n; ++i) {
    std::string name = conv(utf8(), client_cs(s), cols[i].name);
    send_be(s, (uint32_t)name.size(), 4);
    sess_send(s, name.data(), (int)name.size());
    send_be(s, (uint32_t)cols[i].type, 4);
    send_be(s, cols[i].user ? 64u : 0xFFFFFFFFu, 4);
    send_be(s, 0, 4);
  }
}

void send_int(DBC *s, int32_t v) {
  ZMVar c{};
  var_set_scalar<int32_t>(&c, v);
  int_output(&c, s);
}

void send_long(DBC *s, int64_t v) {
  ZMVar c{};
  var_set_scalar<int64_t>(&c, v);
  long_output(&c, s);
}

// Text as the character types send it: an empty text is one zero byte.
void send_text(DBC *s, const std::string &t) {
  if (t.empty())
    sess_send_value(s, "", 1);
  else
    sess_send_value(s, t.data(), (int)t.size());
}

// After every 200 rows: flush, and stop when the client sent ".".
bool keep_streaming(DBC *s, int sent) {
  if (sent % FLUSH_ROWS != 0) return true;
  sess_flush(s);
  return !sess_take_stop(s);
}

}  // namespace

int32_t sys_thd_status_rows_maker(MemCtx *mem, VtRows *rows, int32_t) {
  const CharSet *to = reader_db_cs();
  for (const ThdSnap &r : snap_threads()) {
    VtCells c(14);
    var_set_scalar<int32_t>(c[0], my_node_id);
    var_set_scalar<int32_t>(c[1], r.tid);
    var_set_scalar<int32_t>(c[2], r.kind);
    var_set_scalar<int32_t>(c[3], r.busy);
    var_set_scalar<int64_t>(c[4], r.curr_tid);
    var_set_scalar<int32_t>(c[5], (int32_t)(r.wait_item >> 60));
    var_set_scalar<int64_t>(c[6], (int64_t)(r.wait_item & WAIT_OBJ_MASK));
    var_set_scalar<int32_t>(c[7], r.db_id);
    vt_set_text(c[8], r.has_sess ? conv(utf8(), to, r.user) : std::string(" "));
    var_set_scalar<int64_t>(c[9], r.loops);
    var_set_scalar<int64_t>(c[10], r.mem_size);
    var_set_scalar<int32_t>(c[11], r.sched_grp);
    var_set_scalar<int32_t>(c[12], r.grp_slot);
    var_set_scalar<int32_t>(c[13], r.numa);
    c.add_to(mem, rows);
  }
  return rows->num;
}

int32_t sys_thd_session_rows_maker(MemCtx *mem, VtRows *rows, int32_t) {
  const CharSet *to = reader_db_cs();
  for (const ThdSnap &r : snap_threads()) {
    if (!r.has_sess || !r.sql_cs || !r.has_sql) continue;
    VtCells c(9);
    var_set_scalar<int32_t>(c[0], my_node_id);
    var_set_scalar<int32_t>(c[1], r.tid);
    var_set_scalar<int32_t>(c[2], r.busy);
    var_set_scalar<int64_t>(c[3], r.curr_tid);
    var_set_scalar<int32_t>(c[4], (int32_t)r.session_id);
    var_set_scalar<int32_t>(c[5], r.sess_db);
    vt_set_text(c[6], conv(utf8(), to, r.user));
    var_set_scalar<int64_t>(c[7], r.visit_time * 1000000);
    if (sql_text_visible(r.session_id)) vt_set_text(c[8], conv(r.sql_cs, to, r.sql));
    c.add_to(mem, rows);
  }
  return rows->num;
}

void send_thds_state(DBC *s) {
  static const ColDef cols[] = {
      {"ID", 5, false},       {"TYPE", 5, false},     {"STATE", 5, false},  {"CURR_TID", 6, false},
      {"WAIT_OBJ_TYPE", 5, false}, {"WAIT_OBJ_ID", 6, false}, {"DB_ID", 6, false}, {"USER", 30, true},
      {"LOOP_NUM", 6, false}, {"MEM_SIZE", 6, false},
  };
  std::vector<ThdSnap> thds = snap_threads();
  send_head(s, cols, 10);
  int sent = 0;
  for (const ThdSnap &r : thds) {
    sess_send(s, "R", 1);
    send_int(s, r.tid);
    send_int(s, r.kind);
    send_int(s, r.busy);
    send_long(s, r.curr_tid);
    send_int(s, (int32_t)(r.wait_item >> 60));
    send_long(s, (int64_t)(r.wait_item & WAIT_OBJ_MASK));
    send_long(s, r.db_id);
    send_text(s, r.has_sess ? conv(utf8(), client_cs(s), r.user) : std::string());
    send_long(s, r.loops);
    send_long(s, r.mem_size);
    if (!keep_streaming(s, ++sent)) break;
  }
}

void send_conn_sql_cmd(DBC *s) {
  static const ColDef cols[] = {
      {"THD_ID", 5, false}, {"STATE", 5, false},   {"TRAN_ID", 6, false}, {"SESS_ID", 5, false},
      {"USER", 30, true},   {"VISIT_T", 13, false}, {"SQL", 30, false},
  };
  std::vector<ThdSnap> thds = snap_threads();
  send_head(s, cols, 7);
  int sent = 0;
  for (const ThdSnap &r : thds) {
    if (r.self || !r.has_sess || !r.sql_cs || !r.has_sql) continue;
    try {
      std::string user = conv(utf8(), client_cs(s), r.user);
      bool shown = sql_text_visible(r.session_id);
      std::string sql = shown ? conv(r.sql_cs, client_cs(s), r.sql) : std::string();
      sess_send(s, "R", 1);
      send_int(s, r.tid);
      send_int(s, r.busy);
      send_long(s, r.curr_tid);
      send_int(s, (int32_t)r.session_id);
      send_text(s, user);
      send_long(s, r.visit_time * 1000);
      if (shown)
        send_text(s, sql);
      else
        NetSendI4(s, 0);   // NULL
    } catch (ZMEx &) {
      if (curr_thd && curr_thd->err_level >= ABORT) throw;
      return;   // a row's error below level 4 ends the listing quietly
    }
    if (!keep_streaming(s, ++sent)) break;
  }
}

void reg_thd_view_makers() {
  reg_vt_maker<sys_thd_status_rows_maker>(106, "sys_thd_status_rows_maker");
  reg_vt_maker<sys_thd_session_rows_maker>(135, "sys_thd_session_rows_maker");
}
