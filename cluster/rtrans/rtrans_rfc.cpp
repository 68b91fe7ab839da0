// Remote calls on another node's transactions and sessions: kill of a root
// transaction (8), of a session or only its transaction (11, 12), and the
// settling of multi-node transactions after a crash (15, 16).
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/err.h"
#include "cluster/call/rfc.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/setup/clu_setup.h"
#include "storage/recover/xrepair.h"
#include "storage/txn/trans_kill.h"

namespace {

// Pause between two questions of code 16 to a node that did not answer.
constexpr int CHK_RETRY_MS = 100;

std::atomic<SessKillFn> g_kill_sess{nullptr}, g_kill_sess_trans{nullptr};

void run_sess_kill(const std::atomic<SessKillFn> &fn, uint32_t serial) {
  SessKillFn f = fn.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(serial);
}

void kill_root_trans_recv(MsgRfc *req) {
  (void)kill_root_trans((uint64_t)msg_get_i8(req));
  rfc_post_res(req, rfc_new_res(req));
}

void kill_session_recv(MsgRfc *req) {
  run_sess_kill(g_kill_sess, (uint32_t)msg_get_i4(req));
  rfc_post_res(req, rfc_new_res(req));
}

void kill_session_trans_recv(MsgRfc *req) {
  run_sess_kill(g_kill_sess_trans, (uint32_t)msg_get_i4(req));
  rfc_post_res(req, rfc_new_res(req));
}

// Code 15. From a root after its crash: its transaction committed, so the
// proxy held here in doubt commits. From a participant in recovery: this
// node's own transaction is recorded as committed before it leaves the
// uncommitted table.
void set_mtrans_commit_recv(MsgRfc *req) {
  uint64_t tid = (uint64_t)msg_get_i8(req);
  if (!settle_in_doubt_proxy(req->head.src, tid, true)) {
    set_mtrans_commit(tid);
    remove_act_trans(tid);
  }
  rfc_post_res(req, rfc_new_res(req));
}

// Code 16. A transaction still active here is not decided: the question
// fails, and the asker asks again while this node lives (a "no" would
// roll back a proxy whose root may yet commit).
void chk_mtrans_commit_recv(MsgRfc *req) {
  uint64_t tid = (uint64_t)msg_get_i8(req);
  RootOutcome r = root_trans_outcome(tid);
  if (r == ROOT_UNDECIDED) zm_raise(ERROR, 1125);
  bool done = r == ROOT_COMMITTED;
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_bool(w, done); });
}

void empty_call(uint16_t node, int code, uint64_t arg, bool is_u32) {
  MsgHold res(rfc_call_with(node, code, [&](MsgBuff **w) {
    if (is_u32)
      msg_put_i4(w, (int32_t)(uint32_t)arg);
    else
      msg_put_i8(w, (int64_t)arg);
  }));
}

}  // namespace

void set_sess_kill_fns(SessKillFn kill_session, SessKillFn kill_session_trans) {
  g_kill_sess.store(kill_session, std::memory_order_release);
  g_kill_sess_trans.store(kill_session_trans, std::memory_order_release);
}

SessKillFn sess_kill_fn_now() { return g_kill_sess.load(std::memory_order_acquire); }

void rfc_kill_root_trans(uint16_t node, uint64_t tid) { empty_call(node, 8, tid, false); }
void rfc_kill_session(uint16_t node, uint32_t serial) { empty_call(node, 11, serial, true); }
void rfc_kill_session_trans(uint16_t node, uint32_t serial) { empty_call(node, 12, serial, true); }

void rfc_set_mtrans_commit(uint16_t node, uint64_t tid) {
  try {
    empty_call(node, 15, tid, false);
  } catch (ZMEx1 &) {
    clear_error();
  }
}

int rfc_chk_mtrans_commit(uint16_t node, uint64_t tid) { return rfc_chk_mtrans_commit_for(node, tid, -1); }

int rfc_chk_mtrans_commit_for(uint16_t node, uint64_t tid, int max_ms) {
  // A failed question says nothing of the transaction: asked again while
  // the node lives, so that a commit is never taken for a rollback.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms < 0 ? 0 : max_ms);
  while (clu_node_alive(node)) {
    if (max_ms >= 0 && std::chrono::steady_clock::now() >= until) return -2;
    try {
      MsgHold res(rfc_call_with(node, 16, [&](MsgBuff **w) { msg_put_i8(w, (int64_t)tid); }));
      return msg_get_bool(res.b) ? 1 : 0;
    } catch (ZMEx1 &) {
      clear_error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(CHK_RETRY_MS));
  }
  return -1;
}

void rtrans_tell_commits(const std::vector<uint64_t> &root_tids) {
  for (uint16_t n = 1; n <= (uint16_t)max_node_num; ++n) {
    if (n == (uint16_t)my_node_id) continue;
    for (uint64_t tid : root_tids) {
      // Told until answered or the node dies: a participant that missed
      // it would later hear "not committed" from this node.
      while (clu_node_alive(n)) {
        try {
          empty_call(n, 15, tid, false);
          break;
        } catch (ZMEx1 &) {
          clear_error();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(CHK_RETRY_MS));
      }
    }
  }
}

void init_rtrans_rfc() {
  set_rfc_fn(8, kill_root_trans_recv);
  set_rfc_fn(11, kill_session_recv);
  set_rfc_fn(12, kill_session_trans_recv);
  set_rfc_fn(15, set_mtrans_commit_recv);
  set_rfc_fn(16, chk_mtrans_commit_recv);
}
