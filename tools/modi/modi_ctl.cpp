#include "tools/modi/modi_ctl.h"

#include <cstring>
#include <utility>
#include <vector>

#include "cluster/member/member.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/rtrans/rtrans.h"
#include "runtime/sys_state.h"
#include "storage/log/xlog.h"
#include "storage/trans_ctl.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "tools/modi/modi_capture.h"
#include "tools/modi/modi_srv.h"

std::atomic<uint16_t> req_pause_nid{0};

void modi_send_ctls(TransCtl *t, int action, int value) {
  // The log writes the items before this node's commit record exists: the
  // transaction's redo so far goes to disk first, so that a crash before
  // the commit record leaves a transaction that recovery rolls back (and
  // the log's opening marks its items skip), never one it cannot see.
  if (action == MODI_COMMIT && !t->no_write) flush_redo_log(0);
  const int64_t now = sys_time_us.load(std::memory_order_relaxed);
  const int gates = msg_gate_num > 0 ? msg_gate_num : 1;
  const int gate = (int)((uint32_t)t->tid % (uint32_t)gates);
  modi_send_lock.lock_shared();
  std::vector<std::pair<uint16_t, MsgBuff *>> out;
  try {
    MutexLock g(trans_op_mutex(t));
    t->modi_sent = t->modi_done = 0;
    for (TransStub *s = t->modi_stubs; s; s = s->next) {
      s->stub_state = 0;
      if (!modi_node_usable(s->node)) continue;
      MsgBuff *b = alloc_udp_lbuff(gate);
      memset(b->msg(), 0, MCTL_LEN);
      msg_set<uint8_t>(b, 2, MSG_MODI_FIRST + 1);
      msg_set<uint16_t>(b, 6, (uint16_t)my_node_id);
      msg_set<uint32_t>(b, 16, MCTL_LEN);
      msg_set<uint64_t>(b, MCTL_TID, t->tid);
      msg_set<int64_t>(b, MCTL_TIME, now);
      msg_set<uint8_t>(b, MCTL_ACTION, (uint8_t)action);
      msg_set<uint16_t>(b, MCTL_ROOT, (uint16_t)my_node_id);
      msg_set<uint32_t>(b, MCTL_COUNT, s->modi_items);
      msg_set<int32_t>(b, MCTL_VALUE, value);
      if (action == MODI_COMMIT) {
        s->stub_state = 1;
        ++t->modi_sent;
      }
      out.emplace_back(s->node, b);
    }
  } catch (...) {
    for (auto &o : out) free_udp_buff(o.second);
    modi_send_lock.unlock_shared();
    throw;
  }
  // Posted outside the record's lock: a post to this node runs the
  // dispatcher on this thread.
  for (auto &o : out) udp_post_msg(o.first, o.second);
  modi_send_lock.unlock_shared();
}

void pause_modi_send(uint16_t node) {
  modi_send_lock.lock();
  req_pause_nid.store(node, std::memory_order_release);
}

void resume_modi_send(uint16_t node) {
  for (int i = 0; i < modi_node_num; ++i)
    if (modi_srv_tab[i].node == node) modi_srv_tab[i].alive.store(1, std::memory_order_relaxed);
  uint16_t held = node;
  if (node == 0 || !req_pause_nid.compare_exchange_strong(held, 0, std::memory_order_acq_rel)) return;
  add_modi_srv_stub(node);
  modi_send_lock.unlock();
}
