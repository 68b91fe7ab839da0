// The socket side of the UDP transport: the receive and send sockets of
// each gate, sending a message or a buffer chain, the receiving thread of
// a gate and the checks a datagram passes before the windows (see
// udp_net.h).
//
// Peer binding: gate g of node n is the address and port of entry g of
// n's PORTS, and n sends from that address and the port + 20. A datagram
// whose source is not exactly that for the gate it came in on is dropped
// and counted, whatever node it names.
//
// Run stamps: every datagram carries this process's stamp and the stamp it
// last saw from the destination. A changed stamp from a peer means the
// peer restarted, perhaps before anyone declared it dead: its windows
// start from 1 again, so ours towards it are reset as at a death. A
// datagram naming an earlier stamp of this node was meant for the process
// before this one; it is dropped and answered with a port answer, which
// tells the sender of this run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/net_fault.h"
#include "cluster/msg/udp_net.h"
#include "cluster/msg/udp_net_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "storage/block/block.h"
#include "storage/door_fn.h"

std::atomic<uint64_t> total_crc_err{0};
std::atomic<uint64_t> total_peer_err{0};
std::atomic<uint64_t> total_trunc_err{0};
std::atomic<uint64_t> udp_sent_datagrams{0};
std::atomic<uint64_t> udp_recv_datagrams{0};
std::atomic<uint64_t> total_peer_restart{0};
std::atomic<uint64_t> total_stale_run{0};

namespace {

constexpr int RECV_BATCH = 32;
constexpr int RCVBUF_WANT = 8388608;
constexpr int SEND_PORT_OFFSET = 20;

// Written by start_udp_net on the boot thread before the threads that
// read them start.
int in_sock[MSG_GATE_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int out_sock[MSG_GATE_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<int> recv_thd_seq{0};
DoorFn<UdpSendHook> send_hook;
std::atomic<uint64_t> sent_by_kind[MSG_KIND_NUM];
// The last stamp seen from each node (0 none yet); relaxed loads on every
// datagram, changes under run_mu so that one thread resets the windows and
// the others wait for it before they use them.
std::atomic<uint16_t> peer_run[65536];
Mutex run_mu;

uint16_t pick_run() {
  std::random_device rd;
  uint16_t r;
  do r = (uint16_t)rd(); while (r == 0);
  return r;
}

// Whether b may go on: a new stamp of its sender resets the windows
// towards it first; one naming an earlier run of this node is answered and
// dropped (false; the caller releases b).
bool run_stamps_ok(int gate, const MsgHead &h) {
  uint16_t sr = h.src_run;
  if (sr != 0 && peer_run[h.src].load(std::memory_order_acquire) != sr) {
    MutexLock g(run_mu);
    uint16_t seen = peer_run[h.src].load(std::memory_order_relaxed);
    if (seen != sr) {
      if (seen != 0) {
        udp_on_node_dead(h.src);
        total_peer_restart.fetch_add(1, std::memory_order_relaxed);
      }
      peer_run[h.src].store(sr, std::memory_order_release);
    }
  }
  if (h.dst_run != 0 && h.dst_run != udp_my_run()) {
    total_stale_run.fetch_add(1, std::memory_order_relaxed);
    if (h.kind != MSG_PORT_RES) udp_send_ctl(h.src, gate, MSG_PORT_RES);
    return false;
  }
  return true;
}

sockaddr_in gate_sockaddr(const CluNode &n, int gate, int port_add) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = (uint32_t)n.gates[gate].addr;
  a.sin_port = htons((uint16_t)(ntohs(n.gates[gate].port) + port_add));
  return a;
}

bool single(const MsgHead &h) { return h.frag_cnt == 1 && h.frag_no == 0; }

// Fragment fields a sender can produce: a whole message, a chain's first
// fragment (count > 1, number 0) or a following one (count 0, number > 0).
bool frag_fields_ok(const MsgHead &h) {
  if (h.frag_no == 0) return h.frag_cnt >= 1;
  return h.frag_cnt == 0;
}

[[noreturn]] void bind_failed(const char *fmt, int port) {
  xmsg_printf(fmt, port);
  xmsg_printf("\r\n");
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", fmt, port);
  sys_exit(3);
}

int open_sock(const sockaddr_in &a) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (bind(s, (const sockaddr *)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The receive buffer of 8 MiB; net.core.rmem_max caps SO_RCVBUF unless the
// process may force it. A smaller buffer than asked is logged: bursts past
// it are lost on the wire and resent.
void size_rcvbuf(int s, int gate) {
  int want = RCVBUF_WANT;
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  int got = 0;
  socklen_t len = sizeof got;
  if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0 && got < want)
    reg_sys_event("SYS_START", "SYSTEM", "", "udp recv buffer of gate %d is %d bytes (asked %d)", gate, got, want);
}

void process(int gate, MsgBuff *b, const sockaddr_in &from, int64_t loops) {
  try {
    udp_recv_checked(gate, b, from, loops);
  } catch (ZMEx &) {
    // The message is consumed by whoever raised; the thread goes on.
  }
}

MsgBuff *copy_of(int gate, const MsgBuff *b) {
  MsgBuff *c = alloc_udp_lbuff(gate);
  memcpy(c->msg(), b->msg(), b->head.len);
  c->next_frag = nullptr;
  return c;
}

}  // namespace

uint16_t udp_my_run() {
  static const uint16_t run = pick_run();
  return run;
}

void udp_forget_runs() {
  MutexLock g(run_mu);
  for (auto &r : peer_run) r.store(0, std::memory_order_relaxed);
}

uint64_t udp_sent_of_kind(int kind) {
  return kind >= 0 && kind < MSG_KIND_NUM ? sent_by_kind[kind].load(std::memory_order_relaxed) : 0;
}

void set_udp_send_hook(UdpSendHook hook) { send_hook = hook; }

bool gate_alive(uint16_t node, int gate) {
  const CluNode *n = clu_node(node);
  return n && gate >= 0 && gate < msg_gate_num && n->gates[gate].alive.load(std::memory_order_relaxed);
}

int first_alive_gate(uint16_t node) {
  const CluNode *n = clu_node(node);
  if (!n) return -1;
  for (int g = 0; g < msg_gate_num && g < MSG_GATE_MAX; ++g)
    if (n->gates[g].alive.load(std::memory_order_relaxed)) return g;
  return -1;
}

int udp_send_raw(int gate, uint16_t node, uint8_t *msg, uint32_t len) {
  MsgHead *h = (MsgHead *)msg;
  h->dst = node;
  h->gate = (uint8_t)((gate & 0x0F) << 4 | (h->gate & 0x0F));
  h->src = (uint16_t)my_node_id;
  h->src_run = udp_my_run();
  h->dst_run = peer_run[node].load(std::memory_order_relaxed);
  if (msg_have_crc) {
    h->crc = 0;
    h->crc = (uint16_t)crc(msg, (int)len);
  }
  sent_by_kind[h->kind].fetch_add(1, std::memory_order_relaxed);
  udp_sent_datagrams.fetch_add(1, std::memory_order_relaxed);
  if (net_fault_drop_out(node)) return (int)len;
  if (auto hook = send_hook.get())
    if (hook(gate, node, msg, len)) return (int)len;
  const CluNode *n = clu_node(node);
  if (!n || gate < 0 || gate >= MSG_GATE_MAX || out_sock[gate] < 0) return -1;
  sockaddr_in to = gate_sockaddr(*n, gate, 0);
  ssize_t r;
  do {
    r = sendto(out_sock[gate], msg, len, 0, (const sockaddr *)&to, sizeof to);
  } while (r < 0 && errno == EINTR);
  return (int)r;
}

void udp_send_ctl(uint16_t node, int gate, uint8_t kind) {
  uint8_t m[MSG_HEAD_SIZE] = {};
  MsgHead *h = (MsgHead *)m;
  h->kind = kind;
  h->gate = (uint8_t)(gate & 0x0F);
  h->frag_cnt = 1;
  h->len = MSG_HEAD_SIZE;
  udp_send_raw(gate, node, m, MSG_HEAD_SIZE);
}

int udp_send_msg(int gate, uint16_t node, MsgBuff *b) { return udp_send_raw(gate, node, b->msg(), b->head.len); }

void udp_send_buff(int gate, MsgBuff *b) {
  b->head.attempt = b->attempts;
  b->head.gate = (uint8_t)((b->head.gate & 0xF0) | (gate & 0x0F));
  uint16_t dst = b->head.dst;
  int g = gate_alive(dst, gate) ? gate : first_alive_gate(dst);
  if (g < 0) return;
  msg_number_frags(b);
  for (MsgBuff *f = b; f; f = f->next_frag) {
    f->head.attempt = b->attempts;
    udp_send_msg(g, dst, f);
  }
}

void udp_recv_checked(int gate, MsgBuff *b, const sockaddr_in &from, int64_t loops) {
  udp_recv_datagrams.fetch_add(1, std::memory_order_relaxed);
  const MsgHead &h = b->head;
  CluNode *n = clu_node(h.src);
  if (h.src == 0 || !n || n->id == 0) {
    free_udp_buff(b);
    return;
  }
  sockaddr_in peer = gate_sockaddr(*n, gate, SEND_PORT_OFFSET);
  if (from.sin_addr.s_addr != peer.sin_addr.s_addr || from.sin_port != peer.sin_port) {
    total_peer_err.fetch_add(1, std::memory_order_relaxed);
    free_udp_buff(b);
    return;
  }
  if (!frag_fields_ok(h) || (h.kind <= MSG_LAST_UNSEQ && !single(h))) {
    total_trunc_err.fetch_add(1, std::memory_order_relaxed);
    free_udp_buff(b);
    return;
  }
  if (msg_have_crc) {
    uint16_t stored = b->head.crc;
    b->head.crc = 0;
    uint16_t calc = (uint16_t)crc(b->msg(), (int)h.len);
    b->head.crc = stored;
    if (calc != stored) {
      total_crc_err.fetch_add(1, std::memory_order_relaxed);
      free_udp_buff(b);
      return;
    }
  }
  if (!run_stamps_ok(gate, h)) {
    free_udp_buff(b);
    return;
  }
  if (loops % 8 == 0) {
    if (h.kind > MSG_HAND_SHAKE) n->hb_silence.store(0, std::memory_order_relaxed);
    n->gates[gate].silence.store(0, std::memory_order_relaxed);
    n->gates[gate].alive.store(1, std::memory_order_relaxed);
  }
  b->next_frag = nullptr;
  b->link = nullptr;
  if (h.kind <= MSG_LAST_UNSEQ) {
    msg_handler1(b);
    return;
  }
  udp_win_recv(gate, b);
}

void udp_recv_flush_held(int gate, UdpHeld &held, int64_t loops) {
  if (!held.b) return;
  MsgBuff *b = held.b;
  held.b = nullptr;
  process(gate, b, held.from, loops);
}

void udp_recv_faulted(int gate, MsgBuff *b, const sockaddr_in &from, int64_t loops, UdpHeld &held) {
  switch (net_fault_in(b->head.src)) {
    case NF_DROP:
      free_udp_buff(b);
      return;
    case NF_DUP: {
      MsgBuff *c = copy_of(gate, b);
      process(gate, b, from, loops);
      process(gate, c, from, loops);
      return;
    }
    case NF_HOLD:
      if (!held.b) {
        held.b = b;
        held.from = from;
        return;
      }
      process(gate, b, from, loops);
      udp_recv_flush_held(gate, held, loops);
      return;
    case NF_PASS:
      process(gate, b, from, loops);
      udp_recv_flush_held(gate, held, loops);
      return;
  }
}

void udp_read_daem(Thd *thd) {
  int gate = recv_thd_seq.fetch_add(1);
  if (gate >= msg_gate_num || gate >= MSG_GATE_MAX || in_sock[gate] < 0) return;
  int sock = in_sock[gate];
  thd->loops.fetch_add(1, std::memory_order_relaxed);
  MsgBuff *bufs[RECV_BATCH];
  mmsghdr msgs[RECV_BATCH];
  iovec iov[RECV_BATCH];
  sockaddr_in from[RECV_BATCH];
  for (MsgBuff *&b : bufs) b = alloc_udp_lbuff(gate);
  UdpHeld held;   // a datagram the fault layer reorders
  // Until the process ends: the shutdown barrier needs the cluster.
  for (;;) {
    for (int i = 0; i < RECV_BATCH; ++i) {
      iov[i].iov_base = bufs[i]->msg();
      iov[i].iov_len = msg_capacity(bufs[i]);
      memset(&msgs[i], 0, sizeof msgs[i]);
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n = recvmmsg(sock, msgs, RECV_BATCH, MSG_WAITFORONE, nullptr);
    int64_t loops = thd->loops.load(std::memory_order_relaxed);
    if (n <= 0) {
      thd->loops.fetch_add(1, std::memory_order_relaxed);
      udp_recv_flush_held(gate, held, loops);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      MsgBuff *b = bufs[i];
      uint32_t len = msgs[i].msg_len;
      if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) || len < (uint32_t)MSG_HEAD_SIZE || b->head.len != len) {
        total_trunc_err.fetch_add(1, std::memory_order_relaxed);
        continue;   // the buffer is used again
      }
      bufs[i] = alloc_udp_lbuff(gate);
      udp_recv_faulted(gate, b, from[i], loops, held);
    }
  }
  if (held.b) free_udp_buff(held.b);
  for (MsgBuff *b : bufs) free_udp_buff(b);
}

void udp_send_daem1(Thd *) {}
void udp_send_daem2(Thd *) {}

void start_udp_net() {
  CluNode *me = clu_node(my_node_id);
  if (!me) return;
  for (int g = 0; g < msg_gate_num && g < MSG_GATE_MAX; ++g) {
    sockaddr_in a = gate_sockaddr(*me, g, 0);
    int port = ntohs(a.sin_port);
    int s = open_sock(a);
    if (s < 0) bind_failed("bind udp recv port %d failed.", port);
    size_rcvbuf(s, g);
    // A receive that times out lets the thread see the shutdown and count
    // its loops.
    struct timeval tv = {0, 100000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    in_sock[g] = s;
    sockaddr_in sa = gate_sockaddr(*me, g, SEND_PORT_OFFSET);
    int o = open_sock(sa);
    if (o < 0) bind_failed("bind udp send port %d failed.", port + SEND_PORT_OFFSET);
    out_sock[g] = o;
  }
  make_udp_recv_thd(msg_gate_num);
  make_udp_maint_thd(1);
}
