// The called end's service: rpc_req_handler (task 6, and the body of task
// 7), the registry of pipe codes that each serving subsystem fills, and
// the throughput pair: the code-64 sink and test_rpc_send.
//
// A call ends with the 4-byte end answer (i32 0), or, when the handler
// raised, with a kind-45 message carrying its (level, number) - error 11
// (the command ended early) included, so that a caller still reading is
// never left waiting. A code 1..63 that no subsystem serves here is
// answered with 3/245; codes 0 and above 64 get the bare end answer.
//
// The worker is left clean either way: bound to its own transaction again,
// its latches and cleanup list released after an error, the locks its own
// transaction took released.
#include <cstdio>
#include <cstring>

#include "cluster/pipe/rpc_pipe_int.h"
#include "base/err.h"
#include "base/setup.h"
#include "runtime/held_res.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "runtime/thd_fault.h"
#include "storage/sto_thd.h"
#include "text/charset.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_pool.h"

namespace {

// Release by set_rpc_code_fn, acquire by the service.
std::atomic<RpcCodeFn> code_fns[RPC_CODE_MAX + 1];

constexpr int SINK_BLOCK = 1024;

// Code 64: i32 length, then that many bytes, until a length of 0. A block
// longer than the sink's buffer is refused.
void rpc_sink(RpcPipe *p) {
  char *buf = (char *)mc_alloc(curr_mem(), SINK_BLOCK);
  for (;;) {
    int32_t n = rpc_read_val<int32_t>(p);
    if (n == 0) break;
    if (n < 0 || n > SINK_BLOCK) zm_raise2(ERROR, 570);
    rpc_read(p, buf, n);
  }
  mc_free(curr_mem(), buf);
}

void serve(void *arg) {
  RpcPipe *p = (RpcPipe *)arg;
  uint16_t code = rpc_read_val<uint16_t>(p);
  if (code == 0 || code > RPC_CODE_MAX) return;
  if (code == RPC_CODE_MAX) {
    rpc_sink(p);
    return;
  }
  RpcCodeFn fn = code_fns[code].load(std::memory_order_acquire);
  if (!fn) zm_raise2(ERROR, ERR_NO_SUPPORT);
  fn(p);
}

// Binds the worker back to its own transaction (a handler may have bound
// it to a proxy).
void rebind_own(Thd *thd) {
  StoThd *st = thd->sto;
  if (st && st->own_trans && st->curr_trans != st->own_trans) bind_trans(st->own_trans);
}

void finish(Thd *thd) {
  StoThd *st = thd->sto;
  if (st && st->own_trans) {
    TransCtl *own = st->own_trans;
    bool holds;
    {
      MutexLock g(trans_op_mutex(own));
      holds = own->owner_list.first != nullptr;
    }
    if (holds) free_trans_locks(own);
  }
  thd->busy.store(0);
}

}  // namespace

void set_rpc_code_fn(int code, RpcCodeFn fn) {
  if (code >= 1 && code < RPC_CODE_MAX) code_fns[code].store(fn, std::memory_order_release);
}

RpcCodeFn rpc_code_fn_now(int code) {
  return code >= 1 && code < RPC_CODE_MAX ? code_fns[code].load(std::memory_order_acquire) : nullptr;
}

void rpc_req_handler(RpcPipe *p) {
  Thd *thd = curr_thd;
  thd->busy.store(1);
  thd->wait_state.store(1);
  // No request inherits the last caller's character set or sync report.
  if (const CharSet *cs = load_charset(def_charset)) thd->client_cs = cs;
  if (StoThd *st = thd->sto) {
    st->wait_start = 0;
    st->cancel_code.store(0, std::memory_order_relaxed);
    st->sync_num = 0;
    st->dup_node_mask = 0;
  }
  try {
    run_fault_guarded(serve, p);
    rebind_own(thd);
    int32_t end_answer = 0;
    rpc_send(p, &end_answer, 4);
    rpc_flush(p);
  } catch (ZMEx &e) {
    rebind_own(thd);
    FreeAllRs(thd);
    run_held_res(thd);   // aborts pipes the handler opened itself
    try {
      rpc_err(p, e.level, e.no);
    } catch (ZMEx &) {
      // Out of buffers: the caller learns of it through its own failure paths.
    }
    rpc_stop_srv(p);
    if (e.level == SYSEX) set_signal_handler();
    finish(thd);
    return;
  } catch (...) {
    try {
      rpc_err(p, SYSEX, ERR_ABORT);
    } catch (...) {
    }
    rpc_stop_srv(p);
    throw;
  }
  rpc_stop_srv(p);
  finish(thd);
}

int test_rpc_send(uint16_t node, int blocks) {
  int n = blocks < 0 ? 1024000 : blocks;
  RpcPipe *p = rpc_begin(node, RPC_CODE_MAX);
  printf("RPC_TEST Send 1000M Data\r\n ");
  fflush(stdout);
  set_sys_clock();
  int32_t start = sys_clock.load();
  char scratch[SINK_BLOCK];
  memset(scratch, 0x5a, sizeof scratch);
  int32_t k = SINK_BLOCK;
  for (int i = 0; i < n; ++i) {
    rpc_send(p, &k, 4);
    rpc_send(p, scratch, SINK_BLOCK);
  }
  int32_t zero = 0;
  rpc_send(p, &zero, 4);
  rpc_flush(p);
  rpc_stop(p);
  set_sys_clock();
  int ms = (int)(sys_clock.load() - start);
  printf("use time:%dms\r\n", ms);
  fflush(stdout);
  return ms;
}
