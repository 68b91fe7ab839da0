// clu_probe: one cluster node without storage, for the multi-process
// tests and benchmarks (tests/server/cluster_harness.h). It boots the
// runtime, the cluster setup of <home>/SETUP/cluster.ini, the transport,
// membership, remote calls, pipes and global locks, joins the cluster, and
// then answers line commands on standard input, one answer line each:
//
//   send <k> <n> [size]  posts n numbered messages (default 200 bytes, at
//                        most MSG_SIZE) to node k; each carries its number
//                        and a pattern drawn from it -> "SENT k n <size>"
//   recv <k>             "RECV k <in order> <errors>": messages received
//                        from node k in an unbroken sequence on each gate,
//                        and those out of order, doubled or damaged
//   state                "STATE <id>:<state>:<flags> ..." and the fault level
//   barrier <n>          cluster_barrier(n) -> "BARRIER n"
//   rfc <k> <n>          n remote calls to node k (this node too), each
//                        answered with 2x+1 of its argument x ->
//                        "RFC k <right> <failed> <min> <median> <p99>"
//                        (round trips in microseconds)
//   rmc <n>              n multi-node calls to every alive node, each
//                        answered with the node's id and 2x+1 of its
//                        argument x -> "RMC <targets> <right> <failed>"
//   rbc <mask> <n> <flags>  one batch of n calls of 24 bytes, dealt in
//                        turn to the nodes of bit mask `mask` (bit k-1:
//                        node k), each answered with 2x+1 of its argument
//                        x; flags bit 0 strict, bit 1 errors ignored ->
//                        "RBC <right> <failed> <level> <no> <us>"
//   pipe <k> <bytes>     a pipe to node k (this node too) streams `bytes`
//                        patterned bytes in pieces of changing size; node k
//                        checks each, answers the count of wrong ones and
//                        streams as many bytes of another pattern back ->
//                        "PIPE k <bytes> <wrong there> <wrong back> <us>"
//                        or "PIPE k ERR <level> <no>"
//   rfcwait <k>          one call to node k whose receiver never answers ->
//                        "RFCWAIT k <level> <no>" once it fails (the node's
//                        death)
//   glock <w> <id> <mode> [ms]  worker w (0-3, a transaction each) takes
//                        global lock id in mode (lock.h's numbers), waiting
//                        ms at most (none: no limit); answered once it
//                        returns: "GLOCK w id <result>" or "GLOCK w id ERR
//                        <level> <no>"; the next command is read at once
//   gunlock <w> <id> <mode>   -> "GUNLOCK w id"
//   gmsgs <k>            "GMSGS k n27 ... n32": global-lock messages of
//                        kinds 27-32 this node received from node k
//   halt <restart>       halt_cluster
//   counters             transport counters: "COUNTERS resend r discard d
//                        crc c peer p trunc t"
//   quit                 ends with status 0
//   esink, efilter, eprod, efire   distributed stages (probe_stages.cpp)
//
// Options after the home: -version <v> (handshake version sent),
// -dead-delay <s> (node_dead_delay), -dlock-delay <ms>
// (dlock_check_delay), -nap <ms> (the recovery's sleeps).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rmc.h"
#include "cluster/glock/gdl.h"
#include "cluster/glock/glock.h"
#include "cluster/member/member.h"
#include "cluster/member/member_int.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_net.h"
#include "cluster/msg/udp_net_int.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/event_center.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/lwt.h"
#include "runtime/setup_file.h"
#include "runtime/thd_init.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "runtime/thd_mgr.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/tx_worker.h"
#include "tests/cluster/probe/probe_stages.h"

namespace {

constexpr int DATA_KIND = MSG_RTRANS;
constexpr uint32_t DATA_HEAD = 32;   // number at 24, length check at 28

// Order holds per send window, that is per (node, gate): message j goes on
// gate j mod gates, so each gate sees every gates-th number in turn.
struct FromNode {
  FromNode() {
    for (uint32_t g = 0; g < MSG_GATE_MAX; ++g) next[g] = g;
  }
  uint32_t next[MSG_GATE_MAX];
  uint64_t in_order = 0;
  uint64_t errors = 0;
};
std::mutex recv_mu;
std::vector<FromNode> from_node;
std::vector<uint32_t> sent_to;

uint8_t pattern(uint32_t num, uint32_t i) { return (uint8_t)(num * 31 + i * 7 + 1); }

int on_data(MsgBuff *b) {
  MsgBuff *m = b;
  if (b->next_frag) m = nullptr;   // the probe sends whole messages only
  uint16_t src = b->head.src;
  std::lock_guard<std::mutex> g(recv_mu);
  if (src < from_node.size()) {
    FromNode &f = from_node[src];
    bool ok = m && m->head.len >= DATA_HEAD;
    uint32_t num = ok ? msg_get<uint32_t>(m, 24) : 0;
    if (ok && msg_get<uint32_t>(m, 28) != m->head.len) ok = false;
    for (uint32_t i = DATA_HEAD; ok && i < m->head.len; ++i)
      if (m->msg()[i] != pattern(num, i)) ok = false;
    int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
    uint32_t g = num % (uint32_t)gates;
    if (ok && num == f.next[g]) {
      f.next[g] += (uint32_t)gates;
      ++f.in_order;
    } else {
      ++f.errors;
    }
  }
  free_udp_buff(b);
  return 0;
}

uint32_t send_to(uint16_t k, uint32_t n, uint32_t size) {
  if (size < DATA_HEAD) size = DATA_HEAD;
  if (size > (uint32_t)max_msg_size) size = (uint32_t)max_msg_size;
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t num;
    {
      std::lock_guard<std::mutex> g(recv_mu);
      num = sent_to[k]++;
    }
    MsgBuff *b = alloc_udp_lbuff(-1);
    memset(b->msg(), 0, DATA_HEAD);
    b->head.kind = DATA_KIND;
    b->head.len = size;
    b->gate = (uint8_t)(num % (uint32_t)(msg_gate_num < 1 ? 1 : msg_gate_num));
    msg_set<uint32_t>(b, 24, num);
    msg_set<uint32_t>(b, 28, size);
    for (uint32_t i = DATA_HEAD; i < size; ++i) b->msg()[i] = pattern(num, i);
    udp_post_msg(k, b);
  }
  return size;
}

// Codes no subsystem the probe starts serves (150 is the global locks'
// mirror record).
constexpr int ECHO_CODE = 151;
constexpr int HANG_CODE = 152;
constexpr int RMC_ECHO_CODE = 55;
constexpr int PIPE_CODE = 63;

void _rfc_echo(MsgRfc *req) {
  int32_t x = msg_get_i4(req);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, x * 2 + 1); });
}

struct RmcEcho {
  int32_t node;
  int32_t value;
};

void _rmc_echo(MsgRmc *req) {
  int32_t x = msg_get_i4(req);
  RmcEcho r = {my_node_id, x * 2 + 1};
  rmc_answer(req, &r, sizeof r);
}

std::string rmc_round(uint32_t n) {
  uint64_t right = 0, failed = 0;
  int targets = 0;
  std::vector<uint16_t> nodes((size_t)max_node_num + 1);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t x = (int32_t)(i * 104729u + 3);
    try {
      targets = rmc_nodes_one_or_all(0, nodes.data());
      std::vector<RmcEcho> ans((size_t)targets, RmcEcho{-1, -1});
      RmcCtl *ctl;
      MsgBuff *req = rmc_new_req(nodes.data(), targets, &ctl);
      MsgHold hold(req);
      MsgBuff *w = req;
      msg_put_i4(&w, x);
      rmc_call(ctl, RMC_ECHO_CODE, hold.release(), ans.data(), (int32_t)sizeof(RmcEcho), (int32_t)sizeof(RmcEcho));
      bool ok = true;
      for (int j = 0; j < targets; ++j) ok = ok && ans[(size_t)j].node == nodes[(size_t)j] && ans[(size_t)j].value == x * 2 + 1;
      ++(ok ? right : failed);
    } catch (ZMEx &) {
      clear_error();
      ++failed;
    }
  }
  return "RMC " + std::to_string(targets) + " " + std::to_string(right) + " " + std::to_string(failed);
}

// Batched calls: handler id 1 (no storage here to serve it) and reply
// handler 15, which checks each answer against its call's argument.
constexpr int RBC_PROBE_REPLY = 15;
std::atomic<uint64_t> rbc_right{0}, rbc_wrong{0};

int on_rbc_echo(int, const uint8_t *arg, uint8_t *reply) {
  int32_t x;
  memcpy(&x, arg + 16, 4);
  x = x * 2 + 1;
  memcpy(reply + 16, &x, 4);
  return 20;
}

void rbc_echo_ret(int, const uint8_t *reply, int len, int) {
  RbcHead h;
  memcpy(&h, reply, sizeof h);
  int32_t v = 0;
  if (len >= 20) memcpy(&v, reply + 16, 4);
  ++(len >= 20 && v == (int32_t)h.ctx * 2 + 1 ? rbc_right : rbc_wrong);
}

std::string rbc_round(uint32_t mask, uint32_t n, uint32_t flags) {
  std::vector<uint16_t> nodes;
  for (int k = 1; k <= max_node_num && k <= 32; ++k)
    if (mask >> (k - 1) & 1) nodes.push_back((uint16_t)k);
  if (nodes.empty()) return "RBC 0 0 0 0 0";
  rbc_right = 0;
  rbc_wrong = 0;
  int level = 0, no = 0;
  auto t0 = std::chrono::steady_clock::now();
  try {
    RbcCtl ctl((flags & 1) != 0, (flags & 2) != 0);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t arg[24] = {};
      RbcHead h{RBC_PROBE_REPLY, i};
      memcpy(arg, &h, sizeof h);
      int32_t x = (int32_t)i;
      memcpy(arg + 16, &x, 4);
      rbc_add_call(ctl, nodes[i % nodes.size()], RBC_GET_LSN, arg, sizeof arg);
    }
    rbc_call_end(ctl);
  } catch (ZMEx &e) {
    level = e.level;
    no = e.no;
    clear_error();
  }
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  uint64_t right = rbc_right.load();
  return "RBC " + std::to_string(right) + " " + std::to_string(n - right) + " " + std::to_string(level) + " " +
         std::to_string(no) + " " + std::to_string(us);
}

uint8_t pipe_byte(uint32_t seed, uint32_t i) { return (uint8_t)(seed * 131u + i * 7u + (i >> 9)); }
// Piece sizes that cross the pipe's buffer ends at changing places.
uint32_t piece(uint32_t at, uint32_t left) { return std::min<uint32_t>(left, 1 + (at * 7919u) % 5000u); }

void _rpc_stream(RpcPipe *p) {
  uint32_t seed = rpc_read_val<uint32_t>(p);
  uint32_t n = rpc_read_val<uint32_t>(p);
  std::vector<uint8_t> buf(5000);
  uint32_t wrong = 0;
  for (uint32_t at = 0; at < n;) {
    uint32_t k = piece(at + 1, n - at);
    rpc_read(p, buf.data(), (int)k);
    for (uint32_t j = 0; j < k; ++j)
      if (buf[j] != pipe_byte(seed, at + j)) ++wrong;
    at += k;
  }
  rpc_send_val<uint32_t>(p, wrong);
  for (uint32_t at = 0; at < n;) {
    uint32_t k = piece(at, n - at);
    for (uint32_t j = 0; j < k; ++j) buf[j] = pipe_byte(seed + 1, at + j);
    rpc_send(p, buf.data(), (int)k);
    at += k;
  }
}

std::string pipe_round(uint16_t k, uint32_t n) {
  static uint32_t seq = 0;
  uint32_t seed = ++seq * 2654435761u;
  std::string head = "PIPE " + std::to_string(k) + " ";
  auto t0 = std::chrono::steady_clock::now();
  try {
    RpcPipe *p = rpc_begin(k, PIPE_CODE);
    rpc_send_val<uint32_t>(p, seed);
    rpc_send_val<uint32_t>(p, n);
    std::vector<uint8_t> buf(5000);
    for (uint32_t at = 0; at < n;) {
      uint32_t m = piece(at, n - at);
      for (uint32_t j = 0; j < m; ++j) buf[j] = pipe_byte(seed, at + j);
      rpc_send(p, buf.data(), (int)m);
      at += m;
    }
    rpc_flush(p);
    uint32_t wrong_there = rpc_read_val<uint32_t>(p), wrong_back = 0;
    for (uint32_t at = 0; at < n;) {
      uint32_t m = piece(at + 3, n - at);
      rpc_read(p, buf.data(), (int)m);
      for (uint32_t j = 0; j < m; ++j)
        if (buf[j] != pipe_byte(seed + 1, at + j)) ++wrong_back;
      at += m;
    }
    rpc_stop(p);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    return head + std::to_string(n) + " " + std::to_string(wrong_there) + " " + std::to_string(wrong_back) + " " +
           std::to_string(us);
  } catch (ZMEx &e) {
    clear_error();
    FreeAllRs(curr_thd);   // the pipe's end
    return head + "ERR " + std::to_string(e.level) + " " + std::to_string(e.no);
  }
}

// Never answers: its caller waits until the node dies.
void _rfc_hang(MsgRfc *) {
  for (;;) sleep(3600);
}

std::string rfc_wait(uint16_t k) {
  try {
    MsgHold res(rfc_call_with(k, HANG_CODE, [](MsgBuff **) {}));
    return "RFCWAIT " + std::to_string(k) + " answered";
  } catch (ZMEx &e) {
    clear_error();
    return "RFCWAIT " + std::to_string(k) + " " + std::to_string(e.level) + " " + std::to_string(e.no);
  }
}

std::string rfc_round(uint16_t k, uint32_t n) {
  uint64_t right = 0, failed = 0;
  std::vector<int64_t> us;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t x = (int32_t)(i * 7919u + k);
    auto t0 = std::chrono::steady_clock::now();
    try {
      MsgHold res(rfc_call_with(k, ECHO_CODE, [&](MsgBuff **w) { msg_put_i4(w, x); }));
      if (msg_get_i4(res.b) == x * 2 + 1)
        ++right;
      else
        ++failed;
    } catch (ZMEx &) {
      clear_error();
      ++failed;
    }
    us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us.empty() ? 0 : us[(size_t)(q * (double)(us.size() - 1))]; };
  return "RFC " + std::to_string(k) + " " + std::to_string(right) + " " + std::to_string(failed) + " " +
         std::to_string(at(0)) + " " + std::to_string(at(0.5)) + " " + std::to_string(at(0.99));
}

std::mutex out_mu;
void answer(const std::string &s) {
  std::lock_guard<std::mutex> g(out_mu);
  printf("%s\n", s.c_str());
  fflush(stdout);
}

// Global-lock messages received, per sender and kind (27-32).
std::atomic<uint64_t> glock_in[MSG_GLOCK_RETURN - MSG_GLOCK_REQ + 1][64];

int count_glock_msg(MsgBuff *b) {
  if (b->head.src < 64) glock_in[b->head.kind - MSG_GLOCK_REQ][b->head.src].fetch_add(1, std::memory_order_relaxed);
  return deliver_glock_msg(b);
}

// Lock workers, each a thread with a transaction of its own; their answers
// come when the step returns, so a blocked lock holds up no other command.
constexpr int LOCK_WORKERS = 4;
std::unique_ptr<txn_test::TxWorker> lock_worker[LOCK_WORKERS];
std::vector<std::thread> lock_waits;

void glock_cmd(int w, uint64_t id, int mode, int ms) {
  auto f = std::make_shared<std::future<std::string>>(lock_worker[w]->start([=]() -> std::string {
    std::string head = "GLOCK " + std::to_string(w) + " " + std::to_string(id) + " ";
    try {
      return head + std::to_string(glock(id, (LockT)mode, ms));
    } catch (ZMEx &e) {
      clear_error();
      return head + "ERR " + std::to_string(e.level) + " " + std::to_string(e.no);
    }
  }));
  lock_waits.emplace_back([f] { answer(f->get()); });
}

void gunlock_cmd(int w, uint64_t id, int mode) {
  std::string r = lock_worker[w]->run([=] {
    gunlock(id, (LockT)mode);
    return "GUNLOCK " + std::to_string(w) + " " + std::to_string(id);
  });
  answer(r);
}

void state_line() {
  std::string s = "STATE";
  for (int id = 1; id <= clu_node_num; ++id) {
    const CluNode *n = clu_node(id);
    if (!n || n->id == 0) continue;
    s += " " + std::to_string(id) + ":" + std::to_string(n->state.load()) + ":" + std::to_string(n->flags.load());
  }
  s += " fault " + std::to_string(cluster_fault_level.load()) + " act " + std::to_string(clu_acting_master(0));
  answer(s);
}

void boot(const std::string &home) {
  init_lwt_keys();
  init_spins();
  init_thd_mgr();
  init_sto_thd();
  static Thd self;
  memset((void *)&self, 0, sizeof self);
  thd_init(&self, THD_BOOT, 32 * 1024);
  init_mem_mgr();
  if (chdir(home.c_str()) != 0) exit(3);
  mkdir("bin", 0755);
  init_err_mgr();
  std::string install = home + "/bin";
  load_cluster_setups(install.c_str());
  ajust_task_sched_grp(msg_gate_num);
  init_clu_pe();
  init_lock_mgr(lock_hash_size);
  init_glock_mgr(lock_hash_size);
  init_global_dead_lock_checker(lock_hash_size);
  init_task_pool();
  init_event_center();
  run_thd_start_hook(&self);
  // The clock the deadlock checker and the logs read.
  start_clock_maint_thd();
  from_node.assign((size_t)max_node_num + 1, FromNode{});
  sent_to.assign((size_t)max_node_num + 1, 0);
  set_msg_deliver_fn(DATA_KIND, on_data);
  init_upd_comm();
  init_rfc_system();
  init_rmc_system();
  init_rbc_system();
  set_rbc_fn(RBC_GET_LSN, on_rbc_echo, 20);
  set_rbc_reply_fn(RBC_PROBE_REPLY, rbc_echo_ret);
  set_rfc_fn(ECHO_CODE, _rfc_echo);
  set_rfc_fn(HANG_CODE, _rfc_hang);
  for (int k = MSG_GLOCK_REQ; k <= MSG_GLOCK_RETURN; ++k) set_msg_deliver_fn(k, count_glock_msg);
  init_rpc_system(2047);
  set_rmc_fn(RMC_ECHO_CODE, _rmc_echo);
  set_rpc_code_fn(PIPE_CODE, _rpc_stream);
  init_rmc_state();
  init_probe_stages();
  init_clu_member();
  start_glock_server_thd();
  start_dlchk_server_thd();
  if (max_node_num > 1) {
    init_clu_lost();
    make_clu_maint_thd();
    join_cluster();
    // The cluster runs: later handshakes are joins (the start-up
    // sequence's last step in the server).
    clu_proc_stage.store(2);
  }
  // The event centre (dead nodes) runs once all services run.
  sys_state = 1;
  make_sys_maint_thd();
  for (auto &w : lock_worker) w = std::make_unique<txn_test::TxWorker>();
  // An exit asked by a halt ends the process with its status, as the
  // server's boot thread does.
  std::thread([] {
    while (!exit_signal.load()) usleep(20000);
    fflush(stdout);
    _exit(exit_state.load());
  }).detach();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: clu_probe <home> [-version v] [-dead-delay s] [-nap ms]\n");
    return 2;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string o = argv[i];
    int v = atoi(argv[i + 1]);
    if (o == "-version") shake_version = (uint32_t)v;
    if (o == "-dead-delay") node_dead_delay = v;
    if (o == "-dlock-delay") dlock_check_delay = v;
    if (o == "-nap")
      for (auto &n : node_dead_sleep_ms) n = v;
  }
  boot(argv[1]);
  answer("PROBE READY " + std::to_string(my_node_id));
  char line[512];
  while (fgets(line, sizeof line, stdin)) {
    char cmd[32] = {};
    unsigned a = 0, b = 0, c = 0;
    int got = sscanf(line, "%31s %u %u %u", cmd, &a, &b, &c);
    if (got < 1) continue;
    std::string w = cmd;
    if (w == "send" && got >= 3 && a >= 1 && (int)a <= max_node_num) {
      uint32_t size = send_to((uint16_t)a, b, got >= 4 ? c : 200);
      answer("SENT " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(size));
    } else if (w == "recv" && got >= 2 && (int)a <= max_node_num) {
      std::lock_guard<std::mutex> g(recv_mu);
      answer("RECV " + std::to_string(a) + " " + std::to_string(from_node[a].in_order) + " " +
             std::to_string(from_node[a].errors));
    } else if (w == "rfc" && got >= 3 && a >= 1 && (int)a <= max_node_num) {
      answer(rfc_round((uint16_t)a, b));
    } else if (w == "rmc" && got >= 2) {
      answer(rmc_round(a));
    } else if (w == "rbc" && got >= 3) {
      answer(rbc_round(a, b, got >= 4 ? c : 0));
    } else if (w == "pipe" && got >= 3 && a >= 1 && (int)a <= max_node_num) {
      answer(pipe_round((uint16_t)a, b));
    } else if (w == "rfcwait" && got >= 2 && a >= 1 && (int)a <= max_node_num) {
      answer(rfc_wait((uint16_t)a));
    } else if ((w == "glock" || w == "gunlock") && got >= 4 && a < (unsigned)LOCK_WORKERS) {
      unsigned long long id = 0;
      int mode = 0, ms = -1;
      int n = sscanf(line, "%*s %*u %llu %d %d", &id, &mode, &ms);
      if (n < 2) {
        answer("ERR " + w);
      } else if (w == "glock") {
        glock_cmd((int)a, id, mode, n >= 3 ? ms : -1);
      } else {
        gunlock_cmd((int)a, id, mode);
      }
    } else if (w == "gmsgs" && got >= 2 && a < 64) {
      std::string r = "GMSGS " + std::to_string(a);
      for (auto &k : glock_in) r += " " + std::to_string(k[a].load());
      answer(r);
    } else if (w == "state") {
      state_line();
    } else if (w == "barrier" && got >= 2) {
      cluster_barrier((int)a);
      answer("BARRIER " + std::to_string(a));
    } else if (w == "halt") {
      halt_cluster(got >= 2 && a != 0, false);
    } else if (w == "counters") {
      answer("COUNTERS resend " + std::to_string(total_resend_num.load()) + " discard " +
             std::to_string(total_discard_num.load()) + " crc " + std::to_string(total_crc_err.load()) + " peer " +
             std::to_string(total_peer_err.load()) + " trunc " + std::to_string(total_trunc_err.load()));
    } else if (probe_stage_cmd(line, answer)) {
    } else if (w == "quit") {
      fflush(stdout);
      _exit(0);
    } else {
      answer("ERR " + w);
    }
  }
  _exit(0);
}
