// rpc_touch_rtrans: the caller's transaction identity written into a pipe,
// so that the handler can work inside a proxy of that transaction (see
// rpc_pipe.h for the field order).
//
// On the transaction's home node the peer becomes a participant (once,
// never this node itself), so that the commit reaches it; on a node that
// only holds a proxy the home node is asked to register the peer through
// the remote-transaction door.
#include "cluster/pipe/rpc_pipe_int.h"
#include "base/err.h"
#include "storage/door_fn.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans.h"

namespace {

DoorFn<RtransStubFn> stub_fn;

// Adds `peer` to the home transaction's participants unless it is there.
void add_participant(TransCtl *t, uint16_t peer) {
  TransStub *s = alloc_trans_stub();   // taken before the stripe: no nesting
  {
    MutexLock g(trans_op_mutex(t));
    bool known = false;
    for (TransStub *q = t->participants; q; q = q->next)
      if (q->node == peer) known = true;
    if (!known) {
      s->node = peer;
      s->next = t->participants;
      t->participants = s;
      s = nullptr;
    }
  }
  if (s) free_trans_stub(s);
}

}  // namespace

void set_rtrans_stub_fn(RtransStubFn fn) { stub_fn = fn; }

RtransStubFn rtrans_stub_fn_now() { return stub_fn.get(); }

void rpc_touch_rtrans(RpcPipe *p) {
  Thd *thd = curr_thd;
  TransCtl *t = thd && thd->sto ? thd->sto->curr_trans : nullptr;
  if (!t || !t->active) {
    rpc_send_val<uint64_t>(p, 0);
    return;
  }
  uint16_t me = rpc_my_node();
  uint16_t home = t->root_node;
  uint64_t home_tid = t->tid;
  if (home != me) {
    home_tid = t->root_tid;
    RtransStubFn fn = stub_fn.get();
    if (!fn) zm_raise2(ERROR, 1125);   // the home node cannot be reached
    fn(home, home_tid, p->peer_node);
  } else if (p->peer_node != me) {
    add_participant(t, p->peer_node);
  }
  rpc_send_val<uint64_t>(p, home_tid);
  rpc_send_val<uint64_t>(p, t->parent ? t->parent->tid : 0);
  rpc_send_val<uint16_t>(p, home);
  rpc_send_val<uint16_t>(p, (uint16_t)t->sp_level);
  rpc_send_val<int32_t>(p, t->cmd_no);
  rpc_send_val<uint16_t>(p, (uint16_t)t->iso_level);
  rpc_send_val<uint8_t>(p, t->no_write ? 1 : 0);
  // The command's own flag: the called end's begin_command takes every
  // command as writing at levels 3 and 4 all the same, and a stage made
  // there reads a query's rows through a stand-in record by it.
  rpc_send_val<uint8_t>(p, t->stmt_read_only ? 1 : 0);
  rpc_send_val<uint64_t>(p, t->cmd_clock);
}
