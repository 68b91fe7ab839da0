// The client request handler (req_handler.h).
#include "server/req_handler.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/pub_field.h"
#include "base/setup.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "net/sess_lobs.h"
#include "net/login.h"
#include "net/req_next.h"
#include "net/sess_mgr.h"
#include "net/tcp_pool.h"
#include "pl/runtime/pl_block.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/tracer.h"
#include "runtime/err_reply.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/task_pool.h"
#include "runtime/thd_fault.h"
#include "server/boot.h"
#include "server/cmd_log.h"
#include "sql/nodes/nodes.h"
#include "sql/parser/parser.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/sess/prepare.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

namespace {

constexpr int64_t TASK_MEM_WARN = 134217728;

int32_t read_be32(DBC *s) {
  uint8_t b[4];
  s->read(s, b, 4);
  return (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
}

void set_stmt_text(Thd *thd, const char *text) {
  MutexLock g(thd->mutex);
  thd->stmt_text = text;
}

void set_thd_dbc(Thd *thd, DBC *s) {
  MutexLock g(thd->mutex);
  thd->dbc = s;
}

void bind_back(Thd *thd) {
  StoThd *sto = thd->sto;
  if (sto && sto->own_trans && sto->curr_trans != sto->own_trans) bind_trans(sto->own_trans);
}

// Waits until no thread but the caller is bound to the record.
void wait_trans_left(TransCtl *t) {
  for (;;) {
    {
      MutexLock g(trans_op_mutex(t));
      if (!t->thd_list) return;
    }
    usleep(5000);
  }
}

// Is a thread other than thd bound to the record (a killer at work).
bool others_bound(TransCtl *t, Thd *thd) {
  MutexLock g(trans_op_mutex(t));
  for (Thd *x = t->thd_list; x; x = x->sto->tr_next)
    if (x != thd) return true;
  return false;
}

// Binds to the session's record. A kill in progress (its killer is bound
// to the record and aborts it) is waited for, so the request never works
// in the record beside the abort; a kill already done leaves `killed` set
// for the request to report.
void bind_session_trans(Thd *thd, TransCtl *t) {
  for (;;) {
    if (t->killed) wait_trans_left(t);
    bind_trans(t);
    if (!t->killed || !others_bound(t, thd)) return;
    bind_back(thd);
  }
}

// Discards n bytes of a request body the handler refuses, in bounded pieces.
void skip_bytes(DBC *s, int64_t n) {
  char buf[4096];
  while (n > 0) {
    int k = n > (int64_t)sizeof buf ? (int)sizeof buf : (int)n;
    s->read(s, buf, k);
    n -= k;
  }
}

void send_err_info(DBC *s) {
  std::string out;
  if (err_reply(out, s->client_charset)) s->send(s, out.data(), (int)out.size());
}

// Closes the session under its receive thread's mutex.
void close_session(DBC *s) {
  MutexLock g(net_mutex[s->recv_thread]);
  if (s->close) s->close(s);
}

int state_value(const DBC *s) { return s->state + (s->alive ? 10 : 0) + (s->trusted ? 100 : 0); }

void run_trans_stmt(const TransactionStmt *t) {
  Thd *thd = curr_thd;
  TransCtl *cur = thd->sto->curr_trans;
  switch (t->kind) {
    case 6:
      begin_trans(false);
      cur->implicit = 0;
      break;
    case 7: commit_trans(nullptr); break;
    case 8:
      if (t->savepoint) rollback_trans_to(t->savepoint);
      else abort_trans(cur);
      break;
    case 9: create_savepoint(t->savepoint); break;
    default: break;
  }
}

// A request that ran a block or a procedure call, directly or as a
// prepared statement, ends the session's traced run, normally or by an
// error; PL that other statements run does not.
struct TracedRunEnd {
  DBC *s;
  ~TracedRunEnd() {
    if (s) trace_unbind(s);
  }
};

bool runs_call(Node *stmt) {
  if (is_a(stmt, T_ExecuteStmt)) return true;
  if (!is_a(stmt, T_ExePrepareStmt)) return false;
  auto *x = (ExePrepareStmt *)stmt;
  return !x->cursor_name && x->name && prepared_runs_call(x->name);
}

void run_one(DBC *s, Node *stmt) {
  if (is_a(stmt, T_TransactionStmt)) return run_trans_stmt((const TransactionStmt *)stmt);
  TracedRunEnd end{runs_call(stmt) ? s : nullptr};
  req_run_command(stmt);
  if (s->proc_cursors) close_proc_cursors(s);
}

// An anonymous block, in a writing command; then the OUT parameters its
// code set go back to the client.
void run_block(DBC *s, Thd *thd, Node *block) {
  TracedRunEnd end{s};
  run_anonymous_proc(block);
  send_qry_out_params(s, (ZMParam *)thd->params, thd->param_num);
}

bool procedural(const void *stmt) {
  int tag = node_tag(stmt);
  return tag >= 617 && tag <= 741 && tag != T_CursorDef;
}

void run_request(DBC *s, Thd *thd) {
  TransCtl *trans = s->trans;
  // A kill of an earlier transaction this worker ran may have left its
  // cancel code; a kill of this one sets it anew once the worker is bound.
  thd->sto->cancel_code.store(0, std::memory_order_relaxed);
  bind_session_trans(thd, trans);
  pub_store(trans->cmd_no, trans->cmd_no + 1);

  int32_t len = read_be32(s);
  if (len <= 0 || len > MAX_REQ_LEN) {
    // Read the whole request before refusing it, so the next one starts
    // where the client put it.
    if (len > 0) skip_bytes(s, len);
    skip_bytes(s, 1);
    int n = 0, r = 0;
    net_read_params(s, &n, &r);
    zm_raise(ERROR, 837, MAX_REQ_LEN);
  }
  if (enable_monitor & 16) all_req_num.fetch_add(1, std::memory_order_relaxed);
  auto *text = (char *)mc_alloc(curr_mem(), (uint32_t)len + 8);
  s->read(s, text, len + 1);
  text[len] = text[len + 1] = 0;
  set_stmt_text(thd, text);
  int count = 0, rows = 0;
  ZMParam *params = net_read_params(s, &count, &rows);
  thd->params = params;
  thd->param_num = count;
  thd->param_rows = rows;
  if (reg_command)
    reg_command_log(s, text, len);
  else
    close_command_log_if_open();
  if (trans->killed) {
    trans->killed = 0;
    zm_raise(ABORT, ERR_ABORT);
  }

  clear_error();
  thd->last_token = 0;
  LexInfo lex;
  lex_start(&lex, text, s->client_charset);
  List *stmts = nullptr;
  psql_yyparse(&stmts, &lex);
  if (!stmts || thd->parse_errors) zm_raise(ERROR, ERR_PARSE);

  if (!stmts->next) {
    void *st = stmts->data.ptr;
    if (is_a(st, T_ProcDef) && !((ProcDef *)st)->name)
      run_block(s, thd, (Node *)st);
    else
      run_one(s, (Node *)st);
    return;
  }
  for (List *c = stmts; c; c = c->next) {
    if (!procedural(c->data.ptr)) continue;
    // One procedural statement makes the whole list one block, unless a
    // block of the list declares names of its own: then each statement
    // runs by itself below.
    if (ProcDef *block = make_block(stmts)) {
      run_block(s, thd, (Node *)block);
      return;
    }
    break;
  }
  for (List *c = stmts; c; c = c->next) {
    if (c != stmts) {
      TransCtl *tr = thd->sto->curr_trans;
      pub_store(tr->cmd_no, tr->cmd_no + 1);
    }
    auto *st = (Node *)c->data.ptr;
    if (is_a(st, T_ProcDef) && !((ProcDef *)st)->name)
      run_block(s, thd, st);
    else
      run_one(s, st);
    if (thd->err_level > 0) {
      send_err_info(s);
      clear_error();
    }
  }
}

enum class Served { IDLE, CLOSED, KEPT };

// The answer's last step: the session goes back to its receive thread, or
// (keep) stays busy and this worker's, to take its next request itself. A
// session marked to close is handed back, so that it is closed below.
Served hand_back_or_keep(DBC *s, bool keep) {
  if (keep && s->alive && s->kill_flag != KILL_CLOSE) return Served::KEPT;
  s->own_hangup.store(false, std::memory_order_release);
  s->set_state(s, DBC_IDLE);
  return Served::IDLE;
}

// Before the answer goes out (keep): the session stays busy after it, yet
// runs nothing, and this worker reads its input and sees the client hang
// up by itself. Its receive thread then only marks the session: stopping
// the session's transaction's threads would reach this worker while it
// closes the session inside that transaction, and the cancel code left on
// it failed the worker's next task (a login's lock wait).
void own_input(DBC *s, bool keep) {
  if (keep) s->own_hangup.store(true, std::memory_order_release);
}

Served answer(DBC *s, Thd *thd, bool keep) {
  bind_back(thd);
  try {
    if (thd->err_level == NOTICE) {
      send_err_info(s);
      clear_error();
    }
    own_input(s, keep);
    s->send(s, "K", 1);
    s->flush(s);
    if (hand_back_or_keep(s, keep) == Served::KEPT) return Served::KEPT;
  } catch (ZMEx &) {
    close_session(s);
    clear_error();
    return Served::CLOSED;
  }
  if (s->kill_flag != KILL_CLOSE) return Served::IDLE;
  MutexLock g(net_mutex[s->recv_thread]);
  if (s->state == DBC_IDLE) {
    s->close(s);
    return Served::CLOSED;
  }
  reg_sys_trace("DBC", "connect state exception 1,state(%d)", state_value(s));
  return Served::IDLE;
}

// Returns true when the session was closed.
bool on_error(DBC *s, Thd *thd, const ZMEx &e) {
  TransCtl *slot = s->trans;
  FreeAllRs(thd);
  run_held_res(thd);
  bool closed = false;
  try {
    do_all_on_cmd_err();
    if (s->proc_cursors) close_proc_cursors(s);
    if (e.level <= ERROR) {
      if (slot->active && slot->implicit && s->auto_commit) abort_trans(slot);
      else if (slot->cmd_open && slot->active) rollback_cmd((unsigned)thd->sto->curr_trans->cmd_no);
      bind_back(thd);
    } else if (e.level == ABORT) {
      slot->killed = 0;
      bind_back(thd);
      wait_trans_left(slot);
    } else if (e.level == DLOCK || e.level == 6) {
      abort_trans(slot);
      bind_back(thd);
      if (e.level == 6) usleep(100 * 1000);
    } else if (e.level == NETER) {
      try {
        abort_trans(slot);
      } catch (ZMEx &e2) {
        reg_sys_trace("DBC", "processing net err ocurr error(dbc_no:%d,err_no:%d)", (int)s->session_id, e2.no);
        if (e2.level == ABORT) {
          slot->killed = 0;
          bind_back(thd);
          wait_trans_left(slot);
        }
      }
      bind_back(thd);
      close_session(s);
      closed = true;
    } else {
      if (slot->cmd_open && slot->active) rollback_cmd((unsigned)thd->sto->curr_trans->cmd_no);
      bind_back(thd);
      set_signal_handler();
    }
  } catch (ZMEx &) {
    inactive_trans(slot);
    free_trans_locks(slot);
    reset_trans_ctl(slot);
    bind_back(thd);
  }
  return closed;
}

// Called while the session is still this thread's: once it turns idle a
// receive thread may close it.
void note_task_mem(DBC *s, Thd *thd) {
  BinMem *own = &thd->own_mem;
  if ((int64_t)own->held > TASK_MEM_WARN && thd->stmt_text) {
    reg_sys_trace("MEM", "task mem %dM", (int)(own->held >> 20));
    if (s && (debug_flag & 2) && s->alive) reg_command_log(s, thd->stmt_text, (int)strlen(thd->stmt_text));
  }
}

void common_end(Thd *thd) {
  set_stmt_text(thd, nullptr);
  run_held_res(thd);
  set_thd_dbc(thd, nullptr);
  thd->params = nullptr;
  thd->param_num = thd->param_rows = 0;
}

// One request of s, answered; keep: the session stays this worker's
// afterwards when it can (KEPT).
Served serve_request(DBC *s, bool keep) {
  Thd *thd = curr_thd;
  clear_error();
  thd->parse_errors = nullptr;
  thd->planning_stmt = nullptr;
  thd->compiling_objs = nullptr;
  thd->rcall = 0;
  pl_request_start();
  set_thd_dbc(thd, s);
  thd->run_state = (uint8_t)s->state;
  pub_store(thd->db_id, (int32_t)s->db_id);
  thd->user_id = s->curr_user_id;
  thd->schema_id = s->schema_id;
  thd->client_cs = s->client_charset;
  thd->db_cs = s->db_charset;
  memcpy(thd->dt_fmt, s->date_format, sizeof thd->dt_fmt);
  Served done = Served::IDLE;
  try {
    // The request's own catch point: a fault while it runs fails the
    // request here (error 2, answered, the statement rolled back) instead
    // of jumping past this handler and leaving the client without an
    // answer and the session busy for good.
    struct Req {
      DBC *s;
      Thd *thd;
    } req{s, thd};
    run_fault_guarded([](void *p) { run_request(((Req *)p)->s, ((Req *)p)->thd); }, &req);
    // Before the session turns idle (another thread may close it then):
    // locators of a transaction that has ended can no longer be read.
    sess_lobs_end_request(s);
    note_task_mem(s, thd);
    done = answer(s, thd, keep);
  } catch (ZMEx &e) {
    bool closed = on_error(s, thd, e);
    if (closed) done = Served::CLOSED;
    if (!closed) {
      sess_lobs_end_request(s);
      note_task_mem(s, thd);
      if (s->alive) {
        try {
          own_input(s, keep);
          send_err_info(s);
          s->send(s, "K", 1);
          s->flush(s);
          done = hand_back_or_keep(s, keep);
        } catch (ZMEx &) {
          close_session(s);
          closed = true;
          done = Served::CLOSED;
        }
      } else {
        reg_sys_trace("DBC", "connect state exception 2,state(%d)", state_value(s));
        // Nobody is left to answer (the client hung up while the request
        // ran): left busy, the session would hold its transaction and locks
        // for good, since only its request thread may close it.
        close_session(s);
        closed = true;
        done = Served::CLOSED;
      }
    }
    clear_error();
    if (done == Served::IDLE && s->kill_flag == KILL_CLOSE) {
      MutexLock g(net_mutex[s->recv_thread]);
      if (s->state == DBC_IDLE) {
        s->close(s);
        done = Served::CLOSED;
      }
    }
  }
  common_end(thd);
  return done;
}

// After the answer the client usually sends its next request at once: the
// worker waits this long for it before handing the session back.
constexpr int64_t LINGER_US = 1000;

bool trans_open(const DBC *s) { return s->trans && s->trans->active; }

// The session, answered, is still busy and this worker's: its next request
// is taken here and run on this worker (task_continue), unless tasks wait
// in the queue, when it joins them at the tail; nothing coming within
// LINGER_US, or a task queued meanwhile that no idle worker took, hands
// the session back to its receive thread.
void take_next_request(DBC *s) {
  int wake = task_linger_begin();
  NextReq next = wake < 0 ? tcp_next_request(s, -1, 0) : tcp_next_request(s, wake, LINGER_US);
  if (wake >= 0) task_linger_end();
  // Closed (NEXT_GONE), the session keeps the mark until its record is
  // reused; otherwise a hang-up stops the next request's statements again.
  if (next != NEXT_GONE) s->own_hangup.store(false, std::memory_order_release);
  switch (next) {
    case NEXT_READY:
      // As the receive thread would queue it (tcp_listen.cpp).
      if (!net_trans_enabled() && !trans_open(s))
        pending_task(TASK_CLIENT, s);
      else if (task_queue_len.load(std::memory_order_seq_cst) > 0)
        add_task(TASK_CLIENT, s, 1, (uint32_t)s->recv_thread);
      else
        task_continue(TASK_CLIENT, s);
      return;
    case NEXT_NONE: {
      // Pinned: once idle, the session may be closed and its record reused.
      pin_dbc(s);
      DbcRef hold(s);
      s->set_state(s, DBC_IDLE);
      if (s->kill_flag != KILL_CLOSE) return;
      // Marked meanwhile: closed here unless another thread closed it or
      // its receive thread has taken it again (that request's worker
      // closes it then).
      MutexLock g(net_mutex[s->recv_thread]);
      if (!s->released && s->state == DBC_IDLE) release_dbc0(s);
      return;
    }
    case NEXT_GONE: {
      MutexLock g(net_mutex[s->recv_thread]);
      s->alive = 0;
      release_dbc0(s);
      return;
    }
  }
}

// A connection that has not logged in brings its first message, which
// the receive thread read (state 1): the key exchange or the login runs
// here, off that thread.
void client_task(void *data) {
  auto *s = (DBC *)data;
  if (s->state == DBC_LOGIN) {
    run_tcp_login(s);
    return;
  }
  if (serve_request(s, tcp_can_linger(s)) == Served::KEPT) take_next_request(s);
}

}  // namespace

void request_handler(DBC *s) { serve_request(s, false); }

DoorFn<void (*)(Node *)> req_run_command{run_command};

void init_req_handler() {
  fill_kill_doors();
  set_task_handler(TASK_CLIENT, client_task);
}
