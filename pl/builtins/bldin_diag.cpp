// Diagnostics and test built-ins (bldin_diag.h).
#include "pl/builtins/bldin_diag.h"

#include <semaphore.h>
#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "base/xstring.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gmaint.h"
#include "cluster/gstore/gstore.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "pl/builtins/bldin_util.h"
#include "runtime/event_center.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "runtime/thd_bind.h"
#include "runtime/thd_wait.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "exec/expr/compute_expr.h"
#include "net/dbc.h"
#include "text/charset.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/ov_int.h"
#include "storage/store/media_err.h"
#include "storage/store/store.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"
#include "types/zm_var.h"

namespace {

constexpr int kPingSize = 104;
constexpr int kMinMsgSize = 32;
constexpr int kPongWaitSecs = 30;
constexpr int kMaxRpcCount = 1000000;
constexpr int kRpcRecord = 1024;
constexpr int kStoreNotFound = 847;
constexpr int kParse = 90;

// ---- arguments and results ----

bool null_arg(const ZMVar *a) { return var_is_null(a); }

void set_text(ZMVar *res, const std::string &s) { bldin_set_bytes(res, s.data(), (uint32_t)s.size()); }

template <class... A>
std::string fmt(const char *f, A... a) {
  int n = snprintf(nullptr, 0, f, a...);
  std::string s((size_t)(n > 0 ? n : 0), '\0');
  if (n > 0) snprintf(s.data(), (size_t)n + 1, f, a...);
  return s;
}

// The disturbing diagnostics: SYSDBA in the system database.
void need_admin() {
  bldin_need_sys_db();
  bldin_need_sysdba();
}

int64_t now_us() { return get_sys_time(); }

// A node the cluster tests may send to.
bool live_node(int32_t n) { return n >= 1 && n <= clu_node_num && (n & 0xFFFF) != 0 && clu_node_alive(n); }

bool size_ok(int32_t size) { return size >= kMinMsgSize && size <= msg_data_size; }

int gate_of(int64_t i) {
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  return (int)(i % gates);
}

int32_t elapsed_ms(int64_t start) { return (int32_t)((now_us() - start) / 1000); }

// ---- the ping records, found by token ----

// One waiting call. Statistics: remote scheduling, local scheduling,
// round trip.
struct PingWait {
  sem_t sem;
  int64_t sums[3];
  int64_t maxs[3];
  int64_t mins[3];
  bool take_pong;        // PING_PONG3: the waiting side takes the buffer
  MsgBuff *pong;         // handed over, under ping_mutex
};

Mutex ping_mutex = {PTHREAD_MUTEX_INITIALIZER};
std::unordered_map<uint64_t, PingWait *> *ping_waits GUARDED_BY(ping_mutex) = nullptr;
std::atomic<uint64_t> ping_token_seq{1};

void keep_stat(PingWait *w, int i, int64_t v) {
  w->sums[i] += v;
  w->maxs[i] = std::max(w->maxs[i], v);
  w->mins[i] = std::min(w->mins[i], v);
}

// The pong handling: a token no call waits for any more is dropped. The
// post happens under the table's mutex, so a call that removes its record
// after a time-out never sees its semaphore posted afterwards.
bool on_pong(MsgBuff *b, const PongTimes &t, bool) {
  uint64_t token = msg_get<uint64_t>(b, 24);
  MutexLock g(ping_mutex);
  if (!ping_waits) return false;
  auto it = ping_waits->find(token);
  if (it == ping_waits->end()) return false;
  PingWait *w = it->second;
  keep_stat(w, 0, t.responder);
  keep_stat(w, 2, t.round_trip);
  bool taken = false;
  if (w->take_pong && !w->pong) {
    w->pong = b;
    taken = true;
  } else {
    keep_stat(w, 1, now_us() - t.now);
  }
  sem_post(&w->sem);
  return taken;
}

struct PingReg {
  PingWait w{};
  uint64_t token;
  explicit PingReg(bool take_pong) {
    sem_init(&w.sem, 0, 0);
    for (int i = 0; i < 3; ++i) w.mins[i] = 10000;
    w.take_pong = take_pong;
    token = ping_token_seq.fetch_add(1, std::memory_order_relaxed);
    MutexLock g(ping_mutex);
    if (!ping_waits) ping_waits = new std::unordered_map<uint64_t, PingWait *>();
    (*ping_waits)[token] = &w;
  }
  ~PingReg() {
    MsgBuff *left = nullptr;
    {
      MutexLock g(ping_mutex);
      ping_waits->erase(token);
      left = w.pong;
    }
    if (left) free_udp_buff(left);
    sem_destroy(&w.sem);
  }
  // Waits up to `secs`; true when posted.
  bool wait(int secs) { return thd_sem_wait_ms(&w.sem, (int64_t)secs * 1000); }
  MsgBuff *take_pong() {
    MutexLock g(ping_mutex);
    MsgBuff *b = w.pong;
    w.pong = nullptr;
    return b;
  }
};

void post_ping(int32_t node, int gate, int kind, int32_t len, int32_t seq, int32_t mode, uint64_t token, bool seq_form,
               bool waiter, bool gate_byte) {
  MsgBuff *b = alloc_udp_lbuff(gate);
  memset(b->msg(), 0, (size_t)std::min<uint32_t>((uint32_t)len, msg_capacity(b)));
  b->head.kind = (uint8_t)kind;
  b->head.gate = gate_byte ? (uint8_t)(gate << 4 | gate) : 0;
  b->head.src = (uint16_t)my_node_id;
  b->head.dst = (uint16_t)node;
  b->head.len = (uint32_t)len;
  b->head.seq = (uint32_t)seq;
  msg_set<uint64_t>(b, 24, token);
  msg_set<int32_t>(b, 32, mode);
  b->msg()[36] = seq_form ? 1 : 0;
  if (gate_byte) msg_set<int64_t>(b, 40, now_us());
  msg_set<uint64_t>(b, 96, waiter ? 1 : 0);
  udp_post_msg((uint16_t)node, b);
}

// PING_PONG1 and 2: the elapsed milliseconds of `count` pings.
int32_t ping_series(int32_t node, int32_t len, int32_t count) {
  PingReg reg(false);
  int64_t start = now_us();
  for (int32_t i = 0; i < count; ++i) {
    post_ping(node, gate_of(i), MSG_PING, len, i, 0, reg.token, false, false, false);
    if (!reg.wait(kPongWaitSecs)) {
      reg_sys_trace("TEST", "timeout");
      break;
    }
  }
  return elapsed_ms(start);
}

void send_test_msgs(int32_t node, int32_t size, int32_t count, int kind, int32_t gate_arg) {
  for (int32_t i = 0; i < count; ++i) {
    int gate = gate_arg != 0 ? gate_of(gate_arg) : gate_of(i);
    MsgBuff *b = alloc_udp_lbuff(gate);
    if ((uint32_t)size > msg_capacity(b)) {
      free_udp_buff(b);
      return;
    }
    memset(b->msg(), 0, MSG_HEAD_SIZE);
    b->head.kind = (uint8_t)kind;
    b->head.src = (uint16_t)my_node_id;
    b->head.dst = (uint16_t)node;
    b->head.len = (uint32_t)size;
    b->head.seq = 0;
    udp_post_msg((uint16_t)node, b);
  }
}

void msg_send(ZMVar *args, ZMVar *res, int kind, bool with_gate) {
  need_admin();
  if (null_arg(&args[0]) || null_arg(&args[1]) || null_arg(&args[2])) return bldin_set_i4(res, 0);
  int32_t node = bldin_i4(&args[0], 0), size = bldin_i4(&args[1], 0), count = bldin_i4(&args[2], 0);
  if (!live_node(node) || !size_ok(size)) return bldin_set_i4(res, 0);
  int32_t gate = with_gate ? bldin_i4(&args[3], 0) : 0;
  int64_t start = now_us();
  send_test_msgs(node, size, count, kind, gate);
  bldin_set_i4(res, elapsed_ms(start));
}

// "name" quoted as a name, so the text cannot turn into other SQL.
char *function_call_text(const std::string &name, const std::string &args) {
  XString x;
  x += "SELECT ";
  std_name(name.c_str(), x);
  x += "(";
  x.append(args.data(), args.size());
  x += ");";
  return x.copy_out();
}

}  // namespace

void install_diag_pong() { set_pong_fn(on_pong); }

void bldin_test_rpc_send(ZMVar *args, ZMVar *res) {
  need_admin();
  int32_t node = bldin_i4(&args[0], 0), count = bldin_i4(&args[1], 0);
  if (null_arg(&args[0]) || null_arg(&args[1]) || !live_node(node) || count < 1 || count > kMaxRpcCount)
    return bldin_set_i4(res, 0);
  RpcPipe *p = nullptr;
  try {
    p = rpc_begin((uint16_t)node, RPC_CODE_MAX);
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    clear_error();
    return;   // NULL: the pipe did not open
  }
  if (!p) return;
  int64_t start = now_us();
  char filler[kRpcRecord];
  memset(filler, 0x5a, sizeof filler);
  int32_t k = kRpcRecord;
  for (int64_t i = 0; i < (int64_t)count * 1024; ++i) {
    rpc_send(p, &k, 4);
    rpc_send(p, filler, kRpcRecord);
  }
  int32_t zero = 0;
  rpc_send(p, &zero, 4);
  rpc_flush(p);
  rpc_stop(p);
  bldin_set_i4(res, elapsed_ms(start));
}

void bldin_test_msg_send1(ZMVar *args, ZMVar *res) { msg_send(args, res, MSG_TEST, false); }
void bldin_test_msg_send2(ZMVar *args, ZMVar *res) { msg_send(args, res, MSG_TEST_SEQ2, false); }
void bldin_test_msg_send3(ZMVar *args, ZMVar *res) { msg_send(args, res, MSG_TEST_SEQ2, true); }

void bldin_test_ping_pong1(ZMVar *args, ZMVar *res) {
  need_admin();
  if (null_arg(&args[0]) || null_arg(&args[1])) return bldin_set_i4(res, 0);
  int32_t node = bldin_i4(&args[0], 0), count = bldin_i4(&args[1], 0);
  if (!live_node(node)) return bldin_set_i4(res, 0);
  bldin_set_i4(res, ping_series(node, kPingSize, count));
}

void bldin_test_ping_pong2(ZMVar *args, ZMVar *res) {
  need_admin();
  if (null_arg(&args[0]) || null_arg(&args[1]) || null_arg(&args[2])) return bldin_set_i4(res, 0);
  int32_t node = bldin_i4(&args[0], 0), size = bldin_i4(&args[1], 0), count = bldin_i4(&args[2], 0);
  if (!live_node(node) || !size_ok(size)) return bldin_set_i4(res, 0);
  bldin_set_i4(res, ping_series(node, std::max(size, kPingSize), count));
}

void bldin_test_ping_pong3(ZMVar *args, ZMVar *res) {
  need_admin();
  for (int i = 0; i < 5; ++i)
    if (null_arg(&args[i])) return bldin_set_i4(res, 0);
  int32_t node = bldin_i4(&args[0], 0), size = bldin_i4(&args[1], 0), count = bldin_i4(&args[2], 0);
  uint32_t mode = (uint32_t)bldin_i4(&args[3], 0);
  bool sync = var_ptr(&args[4])[0] != 0;
  int32_t gate_arg = bldin_i4(&args[5], 0);
  if (!live_node(node) || !size_ok(size) || mode > 3) return bldin_set_i4(res, 0);
  PingReg reg(true);
  int64_t start = now_us();
  for (int32_t i = 0; i < count; ++i) {
    int gate = gate_of(gate_arg != 0 ? gate_arg : i);
    post_ping(node, gate, sync ? MSG_PING_SEQ : MSG_PING, std::max(size, kPingSize), i, (int32_t)mode, reg.token, sync,
              true, true);
    // The sequenced kinds are resent until they arrive, so a sync wait
    // has no limit while the peer lives; a dead peer would leave it for
    // good.
    bool posted = reg.wait(kPongWaitSecs);
    while (!posted && sync && live_node(node)) posted = reg.wait(kPongWaitSecs);
    if (!posted) return set_text(res, "timeout");
    if (MsgBuff *b = reg.take_pong()) {
      keep_stat(&reg.w, 1, now_us() - msg_get<int64_t>(b, 64));
      free_udp_buff(b);
    }
  }
  int64_t n = count > 0 ? count : 1;
  const int64_t *s = reg.w.sums, *mx = reg.w.maxs, *mn = reg.w.mins;
  set_text(res, fmt(" rtt = %lld (%lld,%lld,%lld) remote_schedule(%lld,%lld,%lld)  local_schedule(%lld,%lld,%lld)",
                    (long long)((now_us() - start) / n), (long long)mn[2], (long long)(s[2] / n), (long long)mx[2],
                    (long long)mn[0], (long long)(s[0] / n), (long long)mx[0], (long long)mn[1],
                    (long long)(s[1] / n), (long long)mx[1]));
}

void bldin_test_sched1(ZMVar *args, ZMVar *res) {
  need_admin();
  if (null_arg(&args[0])) return bldin_set_i4(res, 0);
  int32_t n = std::max(bldin_i4(&args[0], 1), 1);
  auto *pp = (SchedPingPong *)mc_alloc0(curr_mem(), sizeof(SchedPingPong));
  sem_init(&pp->first, 0, 0);
  sem_init(&pp->second, 0, 0);
  pp->n = n;
  add_task(TASK_SCHED_TEST, pp, 1, 0);
  int64_t start = now_us();
  for (int32_t i = 0; i < n; ++i) {
    sem_post(&pp->first);
    thd_sem_wait(&pp->second);
  }
  int64_t d = now_us() - start + 1;
  // The record stays in the statement's memory until the statement ends:
  // the task's last sem_post may still be returning when our wait does.
  set_text(res, fmt("task number %lld,time %lld us,%lld us/op,%lld ops/sec,wait suspend %d", (long long)n, (long long)d,
                    (long long)(d / n), (long long)((int64_t)n * 1000000 / d), 0));
}

void bldin_test_any(ZMVar *args, ZMVar *res) {
  if (!null_arg(&args[0]) && !null_arg(&args[1]) && var_len(&args[0]) <= 30) return;
  bldin_set_i4(res, 0);
}

void bldin_test_function_execute(ZMVar *args, ZMVar *res) {
  if (null_arg(&args[1])) bldin_null_arg();
  std::string name = bldin_utf8(&args[1]);
  std::string argtext = null_arg(&args[2]) ? std::string() : bldin_utf8(&args[2]);
  List *stmts = parse_str(function_call_text(name, argtext), false, 0);
  if (!stmts) zm_raise(ERROR, kParse);
  Query *q = parse_select(nullptr, (Node *)lfirst(stmts), 0, nullptr);
  if (!q || !q->targets) zm_raise(ERROR, kParse);
  Eval *ev = plan_expr(curr_mem(), (Expr *)lfirst(q->targets));
  ZMVar v{};
  compute_expr(ev, &v, nullptr);
  std::string out = var_is_null(&v) ? std::string() : std::string(var_ptr(&v), var_len(&v));
  var_release(&v);
  // The answer must be a predicate, as a row-level policy's is.
  if (!parse_str(fmt("WHERE %s", out.c_str()).c_str(), false, 0)) zm_raise(ERROR, kParse);
  set_text(res, out);
}

void bldin_check_index(ZMVar *args, ZMVar *res) {
  if (null_arg(&args[0])) return bldin_set_i4(res, 0);
  std::string tab_name = bldin_utf8(&args[0]);
  bool one = !null_arg(&args[1]);
  std::string idx_name = one ? bldin_utf8(&args[1]) : std::string();
  Table *tab = open_table((int32_t)curr_thd->db_id, tab_name.c_str(), LOCK_S, -1);
  if (!tab) {
    clear_error();
    return bldin_set_i4(res, 0);
  }
  int32_t n = 0;
  for (int32_t i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (!x || x->index_type != 0) continue;
    if (one && (!x->index_name || (g_cata_caps ? strcasecmp(x->index_name, idx_name.c_str())
                                               : strcmp(x->index_name, idx_name.c_str())) != 0))
      continue;
    check_index(x);
    ++n;
  }
  bldin_set_i4(res, n);
}

void bldin_migrate_store(ZMVar *args, ZMVar *res) {
  need_admin();
  set_text(res, "ERR:para error.");
  if (null_arg(&args[0]) || null_arg(&args[1]) || null_arg(&args[2])) return;
  uint32_t gsto = (uint32_t)bldin_i4(&args[0], 0);
  int32_t copy = bldin_i4(&args[1], 0), target = bldin_i4(&args[2], 0);
  if (target < 1 || target > clu_node_num) return;
  GStore g{};
  if (!cache_get_gstore(gsto, g)) return;
  if (copy > 2 || copy < 0) return;
  if ((target & 0xFFFF) == 0 || !clu_node_alive(target)) return;
  for (int i = 0; i < 3; ++i)
    if (g.node_id[i] != 0 && g.store_no[i] != 0 && g.node_id[i] == target) return;
  if (gsto == 0 || master_grp_num < 1 || (gsto - 1) / (uint32_t)master_grp_num < 200) return;
  const uint64_t obj = (3ULL << 60) | g.obj_id;
  if (glock(obj, LOCK_S, 500) == 0) {
    set_text(res, "obj(" + std::to_string((int)g.obj_id) + ") lock timeout ");
    return;
  }
  struct ObjRelease {
    uint64_t id;
    ~ObjRelease() { gunlock(id, LOCK_S); }
  } orel{obj};
  const uint64_t grp = (11ULL << 60) | (((gsto - 1) % (uint32_t)master_grp_num) + 1);
  if (lock(grp, LOCK_X, 0) == 0) {
    set_text(res, "gsto_no(" + std::to_string((int)gsto) + ") lock timeout ");
    return;
  }
  struct GrpRelease {
    uint64_t id;
    ~GrpRelease() { unlock(id, LOCK_X); }
  } grel{grp};
  const uint16_t src_nid = g.node_id[copy];
  const uint32_t src_sto = g.store_no[copy];
  if (migrate_gstore(g, copy, (uint16_t)target, g.copy_sta(copy) == GSTO_MAJOR))
    set_text(res, "Migrate store gsto=" + std::to_string(gsto) + " src_nid=" + std::to_string(src_nid) +
                      " src_sto=" + std::to_string(src_sto) + " targ_nid=" + std::to_string(target) + " ");
}

void bldin_invalid_store(ZMVar *args, ZMVar *res) {
  (void)res;
  need_admin();
  if (null_arg(&args[0]) || null_arg(&args[1])) return;
  int32_t sto_no = bldin_i4(&args[0], 0), mode = bldin_i4(&args[1], 0);
  if (sto_no < 35 || mode < 0 || mode > 2) return;
  Store *sto = get_store((uint32_t)sto_no);
  if (!sto) zm_raise(SYSEX, kStoreNotFound);
  const uint64_t id6 = (6ULL << 60) | (uint32_t)sto_no, id7 = (7ULL << 60) | (uint32_t)sto_no;
  struct Release {
    uint64_t a, b;
    ~Release() {
      unlock(b, LOCK_X);
      unlock(a, LOCK_X);
    }
  } rel{id6, id7};
  int g6 = lock(id6, LOCK_X, 5000);
  int g7 = lock(id7, LOCK_X, 5000);
  if (!g6 || !g7) return;
  reg_sys_trace("STO_MAINT", "invalid store(sto_no=%d,gsto_no=%d,chunk_no=%d,lsn=%d) mode=%d", sto_no,
                (int)sto->gsto_no, (int)sto->chunk_no, (int)sto->lsn, mode);
  {
    MutexLock latch(store_latch((uint32_t)sto_no));
    if (mode == 1) sto->lsn -= 1;
    else if (mode == 2) sto->copy_flags |= STO_C_MEDIA_ERR;
  }
  save_store_ctl(sto, true, false);
  report_store_error((int32_t)sto->gsto_no, sto_no, 0);
}

void bldin_get_ov_blk(ZMVar *args, ZMVar *res) {
  (void)res;
  if (null_arg(&args[0])) return;
  int32_t sto_no = bldin_i4(&args[0], 0);
  if (sto_no <= 34) return;
  Store *sto = get_store((uint32_t)sto_no);
  if (!sto) zm_raise(SYSEX, kStoreNotFound);
  uint32_t link_sto = sto->ov_sto_no;
  int32_t link_blk = sto->ov_blk_no;
  const int64_t per_chunk = g_chunk_size / g_blk_size;
  // A chain longer than every block a store can have is a loop.
  for (int64_t guard = 0; link_sto != 0 && link_sto != (uint32_t)sto_no && guard <= per_chunk * 65536; ++guard) {
    Store *ls = get_store(link_sto);
    if (!ls) zm_raise(SYSEX, kStoreNotFound);
    uint32_t blk = (uint32_t)(ls->chunk_no * per_chunk + link_blk);
    BuffHandle h(lock_space_buff(ls->space_id, blk, 1, 0), 1, false);
    if (!h) {
      report_store_error((int32_t)ls->gsto_no, (int32_t)link_sto, (int16_t)link_blk);
      zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)link_sto, (int)blk);
    }
    reg_sys_trace("OV_INFO", "msto=%d ov(%d,%d)", sto_no, (int)link_sto, (int)link_blk);
    link_sto = ov_next_store(h.blk());
    link_blk = blk_next(h.blk());
  }
}

void bldin_invalid_space(ZMVar *args, ZMVar *res) {
  (void)res;
  need_admin();
  if (null_arg(&args[0])) return;
  int32_t n = bldin_i4(&args[0], 0);
  if (n < 1 || n > 1024 || n >= MAX_SPACES) return;
  Tablespace *sp = all_spaces[n].load(std::memory_order_acquire);
  if (!sp || sp->kind != 2 || sp->media_error.load(std::memory_order_relaxed)) return;
  on_space_error_batch(n, 0);
}

void bldin_get_time(ZMVar *, ZMVar *res) { bldin_set_i8(res, now_us() / 10000); }

void bldin_format_error_backtrace(ZMVar *, ZMVar *res) {
  Thd *thd = curr_thd;
  if (thd->err_level <= 0) return;
  if (thd->err_start_loc != 0) {
    uint32_t pos = (uint32_t)thd->err_start_loc;
    return set_text(res, fmt("ERR-%05d: Line %d Column %d", thd->err_code, (int)(pos >> 16) + 1, (int)(pos & 0xFFFF) + 1));
  }
  std::string text = thd->err_msg[0] ? thd->err_msg : "System running normally.";
  DBC *s = thd->dbc;
  const CharSet *cs = s && s->db_charset ? s->db_charset : nullptr;
  if (!cs) return set_text(res, text);
  int n = 0;
  char *conv = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, text.data(), (int)text.size(), &n);
  bldin_set_bytes(res, conv, (uint32_t)n);
}

void bldin_check_encrypt(ZMVar *, ZMVar *) {}
void bldin_check_copy_lsn(ZMVar *, ZMVar *) {}
void bldin_check_copy_data(ZMVar *, ZMVar *) {}
void bldin_check_buffer(ZMVar *, ZMVar *) {}
