// Start-up of the client front end (net_init.h).
#include "net/net_init.h"

#include <cstdio>

#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/label_policy.h"
#include "catalog/table/tab_temp.h"
#include "cluster/pe/clu_pe.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "net/sess_lobs.h"
#include "net/sess_mgr.h"
#include "net/sess_rows.h"
#include "net/sess_vars.h"
#include "net/sys_info_rows.h"
#include "net/thd_views.h"
#include "net/tcp_listen.h"
#include "net/tcp_pool.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/thd_mgr.h"
#include "sql/analyze/an_door.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan_door.h"
#include "storage/sto_thd.h"
#include "storage/txn/rtrans_if.h"
#include "types/late_hooks.h"
#include "types/sess_io.h"
#include "types/sess_lob_if.h"

namespace {

int io_send(DBC *s, const void *b, int n) { return s->send(s, b, n); }
int io_flush(DBC *s) { return s->flush(s); }
int io_test(DBC *s) { return s->test_in ? s->test_in(s) : 0; }
int io_read(DBC *s, void *b, int n) { return s->read(s, b, n); }
bool io_char(DBC *s) { return s->char_results != 0; }
bool io_stop(DBC *s) { return s->take_stop && s->take_stop(s) == 1; }
const SessIO sess_io = {io_send, io_flush, io_test, io_read, io_char, io_stop};

bool lob_descri(DBC *s) { return s->return_lob_descri != 0; }
const SessLobIf sess_lob_ops = {lob_descri, sess_lobs_sent, sess_lobs_known, net_recv_stream_lob};

int act_all() { return sess_act_count(); }
int act_db(int db, int user) { return sess_act_count(db, user); }

thread_local char log_addr[16];

bool log_cols(Thd *thd, LogSessionCols *cols) {
  DBC *s = thd ? thd->dbc : nullptr;
  if (!s) return false;
  if (s->has_ip == HAS_IP_TCP)
    ip_to_str(s->ip, log_addr);
  else
    snprintf(log_addr, sizeof log_addr, "127.0.0.1");
  cols->addr = log_addr;
  cols->user = s->user_name;
  cols->stmt = thd->stmt_text;
  return true;
}

// A statement is cancelled once its transaction is being killed: the
// killer gave the thread cancel code 101, which stays for the next check
// that raises on it.
bool stmt_killed() {
  Thd *thd = curr_thd;
  return thd && thd->sto && thd->sto->cancel_code.load(std::memory_order_acquire) == CANCEL_KILLED;
}
const CancelHooks cancel_hooks_of_sessions = {stmt_killed};

// The session's temporary tables hang on its record.
void **session_temp_list() {
  DBC *s = curr_dbc();
  return s ? &s->open_tables : nullptr;
}

// The request's bound parameters (net_params.h) as analysis reads them.
bool bound_param(int32_t idx, int32_t *type_id, const char **name, ZMVar **value) {
  Thd *t = curr_thd;
  if (idx < 0 || idx >= t->param_num || !t->params) return false;
  auto *p = (ZMParam *)t->params + idx;
  *type_id = p->type_id;
  *name = p->name;
  *value = &p->value;
  return true;
}

// What analysis, the optimizer and the planner read of the session.
void fill_sql_doors() {
  g_an_door.session_dialect = [](DBC *s) -> int { return s ? s->proc_language : 0; };
  g_an_door.return_rowid = [](DBC *s) -> int { return s && s->return_rowid; };
  g_an_door.bound_param = bound_param;
  // Result-column names carry the schema when the session asked for it
  // at login (RETURN_SCHEMA).
  g_plan_door.show_schema = []() -> int {
    DBC *d = curr_thd->dbc;
    return d ? d->return_schema : 0;
  };
  g_opt_door.optimizer_mode = []() -> int32_t {
    DBC *d = curr_thd->dbc;
    return d ? d->optimizer_mode : 0;
  };
  g_opt_door.filter_policy = []() -> uint32_t {
    DBC *d = curr_thd->dbc;
    return d ? d->filter_policy : 0;
  };
}

}  // namespace

void install_sess_io() {
  set_sess_io(&sess_io);
  set_sess_lob_if(sess_lob_ops);
}

void init_net_front() {
  init_session_mgr(g_max_user_conn);
  reg_sess_row_makers();
  reg_thd_view_makers();
  reg_sys_info_makers();
  install_sess_io();
  install_sess_var_hooks();
  set_cancel_hooks(&cancel_hooks_of_sessions);
  PolicyIf pif{};
  pif.sess_label = [] {
    DBC *s = curr_thd ? curr_thd->dbc : nullptr;
    return s ? s->policy.load(std::memory_order_relaxed) : (uint64_t)0;
  };
  set_policy_if(pif);
  set_act_sess_if(ActSessIf{act_all, act_db});
  set_log_session_hook(log_cols);
  set_temp_list_fn(session_temp_list);
  fill_sql_doors();
  // Without these a session's implicit transaction is never committed at
  // the end of a command in auto-commit mode: acknowledged changes would
  // wait for the next error or logout to be thrown away.
  TransSessIf ts{};
  ts.has_session = [](Thd *t) { return t->dbc != nullptr; };
  ts.strict_commit = [](Thd *t) { return t->dbc && t->dbc->strict_commit != 0; };
  ts.auto_commit = [](Thd *t) { return t->dbc && t->dbc->auto_commit != 0; };
  set_trans_sess_if(ts);
  set_dead_dbc_job(clear_dead_dbc);
  bool std_nio = use_std_nio;
  set_thd_body(THD_TCP_LISTEN, std_nio ? tcp_listen_daem : tcp_listen_daem1);
  if (max_act_conn_num != 0)
    set_thd_body(THD_TCP_RECV, std_nio ? tcp_limit_recv_daem : tcp_limit_recv_daem1);
  else
    set_thd_body(THD_TCP_RECV, std_nio ? tcp_recv_daem : tcp_recv_daem1);
}

void stop_net_front() {
  if (use_std_nio)
    stop_net_listen();
  else
    stop_net_listen1();
}
