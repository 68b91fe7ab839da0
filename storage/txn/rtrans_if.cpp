// Doors of the transaction lifecycle to the cluster and the session; see
// rtrans_if.h. Unset doors answer as a single node with no session.
#include "storage/txn/rtrans_if.h"

#include "runtime/sys_state.h"
#include "storage/door_fn.h"
#include "storage/trans_ctl.h"

namespace {

DoorFn<void (*)(TransCtl *, int, int)> rtrans_fn;
DoorFn<void (*)(TransCtl *, int, int)> modify_fn;
DoorFn<bool (*)(uint16_t)> alive_fn;
DoorFn<void (*)(const uint16_t *, int)> barrier_fn;

DoorFn<bool (*)(Thd *)> has_sess_fn;
DoorFn<bool (*)(Thd *)> strict_fn;
DoorFn<bool (*)(Thd *)> auto_fn;
DoorFn<void (*)(Thd *)> trunc_fn;
DoorFn<void (*)(Thd *)> compile_fn;

}  // namespace

// Overwrites all four doors, so a null member of rif empties its door. A caller that fills only
// one door starts from rtrans_if_now() and changes that member.
void set_rtrans_if(const RtransIf &rif) {
  rtrans_fn = rif.send_rtrans_ctls;
  modify_fn = rif.send_modify_ctls;
  alive_fn = rif.node_alive;
  barrier_fn = rif.sync_barrier;
}

// The doors are read one after another, so a copy taken during a set_rtrans_if call can mix old
// and new functions.
RtransIf rtrans_if_now() {
  RtransIf r{};
  r.send_rtrans_ctls = rtrans_fn.get();
  r.send_modify_ctls = modify_fn.get();
  r.node_alive = alive_fn.get();
  r.sync_barrier = barrier_fn.get();
  return r;
}

// Alone, no participant is alive: nothing is sent, so nothing is awaited.
void send_rtrans_ctls(TransCtl *trans, int action, int arg) {
  // The door is read once into fn, so the test and the call use the same function even if the door
  // is swapped in between.
  if (auto fn = rtrans_fn.get()) return fn(trans, action, arg);
  MutexLock g(trans_op_mutex(trans));
  trans->rt_sent = trans->rt_done = 0;
}

void send_modify_ctls(TransCtl *trans, int action, int value) {
  if (auto fn = modify_fn.get()) return fn(trans, action, value);
  MutexLock g(trans_op_mutex(trans));
  // Equal counters mean no answer is outstanding; 3 sent and 2 done left from an earlier action
  // would look like one still due.
  trans->modi_sent = trans->modi_done = 0;
}

bool trans_node_alive(uint16_t node) {
  if (auto fn = alive_fn.get()) return fn(node);
  // With my_node_id 1, node 1 is alive and node 2 is not.
  return node == (uint16_t)my_node_id;
}

void rmc_sync_barrier(const uint16_t *nodes, int n) {
  if (auto fn = barrier_fn.get()) fn(nodes, n);
}

void set_trans_sess_if(const TransSessIf &sif) {
  has_sess_fn = sif.has_session;
  strict_fn = sif.strict_commit;
  auto_fn = sif.auto_commit;
  trunc_fn = sif.truncate_commit_tmps;
  compile_fn = sif.clear_compile_ctx;
}

bool sess_has_session(Thd *thd) {
  auto fn = has_sess_fn.get();
  // An empty door ends the test before the call and gives false.
  return fn && fn(thd);
}

bool sess_strict_commit(Thd *thd) {
  auto fn = strict_fn.get();
  return fn && fn(thd);
}

bool sess_auto_commit(Thd *thd) {
  auto fn = auto_fn.get();
  return fn && fn(thd);
}

void sess_truncate_commit_tmps(Thd *thd) {
  if (auto fn = trunc_fn.get()) fn(thd);
}

void sess_clear_compile_ctx(Thd *thd) {
  if (auto fn = compile_fn.get()) fn(thd);
}

// Empty doors come back as null here, while the sess_ calls hide them behind their defaults.
TransSessIf trans_sess_if_now() {
  TransSessIf s{};
  s.has_session = has_sess_fn.get();
  s.strict_commit = strict_fn.get();
  s.auto_commit = auto_fn.get();
  s.truncate_commit_tmps = trunc_fn.get();
  s.clear_compile_ctx = compile_fn.get();
  return s;
}
