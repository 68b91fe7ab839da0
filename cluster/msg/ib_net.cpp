// The stream layer of PROTOCOL IB (see ib_net.h): outgoing streams and
// their writers, the gate listener and its hello, the per-gate readers
// that cut streams back into messages, connecting, and node death.
#include "cluster/msg/ib_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/net_fault.h"
#include "cluster/msg/udp_net.h"
#include "cluster/msg/udp_net_int.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"

// Carries cluster messages over one-way TCP connections. A post picks an open gate, stamps the
// header and writes the chain under that stream's mutex. On the other side the listener checks the
// hello and hands the connection to an epoll set, whose reader thread cuts the bytes into
// messages, gathers fragments and calls the handler. Both directions share the node table: its
// alive flags follow the outgoing streams, and its silence counters rise in maintenance and fall
// back when messages arrive. A broken stream is closed, and a later maintenance round, or a post
// that finds no open gate, connects again. The thread bodies and the door must be installed before
// the start door runs.
std::atomic<int64_t> send_msg_num_bygate[16];
std::atomic<int64_t> recv_msg_num_bygate[16];

namespace {

// Byte offsets into the 28-byte hello and its answer; both sides use the same ones, so a change
// here changes the wire format.
constexpr int HELLO_NODE_OFF = 4;
constexpr int HELLO_GATE_OFF = 8;
constexpr int HELLO_ACTIVE_OFF = 13;
constexpr int HELLO_WAIT_MS = 2000;
constexpr int CONNECT_WAIT_MS = 300;
constexpr int STREAM_SNDBUF = 4 << 20;

// The mutex covers the descriptor and the whole write of a message, so two posters cannot
// interleave their bytes and nobody closes the descriptor under a writer. An fd of -1 means there
// is no stream.
struct OutStream {
  Mutex mu;
  int fd GUARDED_BY(mu) = -1;
};
struct OutNode {
  OutStream g[MSG_GATE_MAX];
};
// Indexed by node id, filled on first use. Entries are not freed here, so a pointer once loaded
// stays valid without a lock.
std::atomic<OutNode *> out_nodes[65536];
Mutex out_alloc_mu = {PTHREAD_MUTEX_INITIALIZER};

// One incoming stream; owned by its gate's thread once it is handed over.
struct InConn {
  int fd;
  uint16_t node;
  int gate;
  // Bytes received but not yet cut into messages; the first `have` bytes are valid and begin at a
  // message boundary.
  std::vector<uint8_t> rbuf;
  size_t have = 0;
  MsgBuff *chain = nullptr;      // a chain being gathered
  MsgBuff *chain_tail = nullptr;
  // Fragments still to come: a chain announced as 3 starts at 2 and is delivered when it reaches
  // 0.
  int chain_left = 0;
};

Mutex in_mu = {PTHREAD_MUTEX_INITIALIZER};
std::vector<InConn *> in_conns GUARDED_BY(in_mu);
// One epoll set per gate; -1 makes a reader thread return at once and makes conn_free skip the
// removal.
int epfd[MSG_GATE_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<int> reader_seq{0};

// Finds the stream slot, creating the node's slots on first use; null for node 0, an id above
// max_node_num or a gate out of range. The second load under the lock keeps two first users from
// creating two sets, and the release store publishes the slots only after their mutexes are
// initialised.
OutStream *out_stream(uint16_t node, int gate) {
  if (node == 0 || (int)node > max_node_num || gate < 0 || gate >= MSG_GATE_MAX) return nullptr;
  OutNode *n = out_nodes[node].load(std::memory_order_acquire);
  if (!n) {
    MutexLock g(out_alloc_mu);
    n = out_nodes[node].load(std::memory_order_acquire);
    if (!n) {
      n = new OutNode;
      for (OutStream &s : n->g) s.mu.init();
      out_nodes[node].store(n, std::memory_order_release);
    }
  }
  return &n->g[gate];
}

bool stream_open(uint16_t node, int gate) {
  OutStream *s = out_stream(node, gate);
  if (!s) return false;
  MutexLock g(s->mu);
  return s->fd >= 0;
}

// Opening a gate also clears its silence count, so the new stream does not inherit the time the
// old one was quiet.
void set_gate_alive(uint16_t node, int gate, bool on) {
  if (CluNode *n = clu_node(node)) {
    n->gates[gate].alive.store(on ? 1 : 0, std::memory_order_relaxed);
    if (on) n->gates[gate].silence.store(0, std::memory_order_relaxed);
  }
}

// Loops because send may accept only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a SIGPIPE that would end the process.
bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

// Reads exactly n bytes or fails; wait_ms limits each wait for more bytes. End of stream counts as
// failure.
bool read_all(int fd, uint8_t *p, size_t n, int wait_ms) {
  while (n > 0) {
    struct pollfd pf = {fd, POLLIN, 0};
    int pr = poll(&pf, 1, wait_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) return false;
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

// Writes a buffer chain on the stream of (node, gate); false (and the
// stream closed) when the stream is gone.
bool stream_write(uint16_t node, int gate, MsgBuff *b) {
  OutStream *s = out_stream(node, gate);
  if (!s) return false;
  MutexLock g(s->mu);
  if (s->fd < 0) return false;
  for (MsgBuff *f = b; f; f = f->next_frag) {
    // A failed write may have sent part of a message, after which the reader could no longer find
    // the next header. The stream is therefore closed rather than reused.
    if (!write_all(s->fd, f->msg(), f->head.len)) {
      close(s->fd);
      s->fd = -1;
      g.unlock();
      set_gate_alive(node, gate, false);
      return false;
    }
  }
  // Counts whole messages: a chain of 3 fragments adds 1.
  send_msg_num_bygate[gate].fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Prefers the wanted gate, then the lowest one with an open stream; -1 when the node has none.
int open_gate(uint16_t node, int want) {
  if (stream_open(node, want)) return want;
  for (int g = 0; g < msg_gate_num; ++g)
    if (stream_open(node, g)) return g;
  return -1;
}

void fill_head(uint16_t dst, MsgBuff *b, int gate) {
  b->head.dst = dst;
  b->head.src = (uint16_t)my_node_id;
  // The high four bits name the gate that carries the message, the low four keep the gate of its
  // window. Window gate 1 carried by gate 2 gives 0x21.
  b->head.gate = (uint8_t)((gate & 0x0F) << 4 | (b->head.gate & 0x0F));
  b->head.attempt = b->attempts;
  msg_number_frags(b);
  // Must follow msg_number_frags, which gives the other fragments only the low gate bits; this
  // copies the carrying gate as well.
  for (MsgBuff *f = b->next_frag; f; f = f->next_frag) f->head.gate = b->head.gate;
}

int tcp_connect(uint32_t addr, uint16_t port_net, uint32_t src_addr, int wait_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in src = {};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = src_addr;
  // Binding to this gate's own address matters: the listener compares the peer address with the
  // one the node table holds for the gate named in the hello. The port is left 0 for the kernel to
  // choose.
  if (bind(fd, (const sockaddr *)&src, sizeof src) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = addr;
  to.sin_port = port_net;
  if (connect(fd, (const sockaddr *)&to, sizeof to) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    struct pollfd pf = {fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A socket also polls writable when the connection attempt failed, so SO_ERROR has to be read
    // to tell success from failure. A timeout makes poll return 0 and counts as failure.
    if (poll(&pf, 1, wait_ms) <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  int fl = fcntl(fd, F_GETFL);
  // Back to blocking mode, so that write_all waits for room in the send buffer instead of failing
  // with EAGAIN.
  fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// TCP_NODELAY sends small messages at once rather than holding them back to be joined with later
// ones.
void tune_stream(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int sb = STREAM_SNDBUF;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sb, sizeof sb);
}

// A refused hello: 28 zero bytes, 2 bytes from the other side, "ED".
void refuse(int fd) {
  uint8_t zero[IB_HELLO_SIZE] = {};
  uint8_t two[2];
  if (write_all(fd, zero, sizeof zero) && read_all(fd, two, 2, HELLO_WAIT_MS)) write_all(fd, (const uint8_t *)"ED", 2);
  close(fd);
}

void conn_free(InConn *c) {
  {
    // Taken off the list before the descriptor is closed. Otherwise ib_on_node_dead could shut
    // down an unrelated connection that had meanwhile received the same descriptor number.
    MutexLock g(in_mu);
    auto it = std::find(in_conns.begin(), in_conns.end(), c);
    if (it != in_conns.end()) in_conns.erase(it);
  }
  if (epfd[c->gate] >= 0) epoll_ctl(epfd[c->gate], EPOLL_CTL_DEL, c->fd, nullptr);
  close(c->fd);
  // A half-gathered chain has not reached the handler, so it still belongs to the connection and
  // is released with it.
  if (c->chain) free_udp_buff(c->chain);
  delete c;
}

void deliver(InConn *c, MsgBuff *b, int64_t loops) {
  recv_msg_num_bygate[c->gate].fetch_add(1, std::memory_order_relaxed);
  udp_recv_datagrams.fetch_add(1, std::memory_order_relaxed);
  // Messages dropped by fault injection are counted above but leave the silence counters alone, so
  // the node appears silent as it would on a cut network.
  if (net_fault_in(c->node) == NF_DROP) {
    free_udp_buff(b);
    return;
  }
  if (loops % 8 == 0) {
    if (CluNode *n = clu_node(c->node)) {
      // Kinds 1 to 5 clear only the gate's silence at this point; higher kinds clear the node's as
      // well.
      if (b->head.kind > MSG_HAND_SHAKE) n->hb_silence.store(0, std::memory_order_relaxed);
      n->gates[c->gate].silence.store(0, std::memory_order_relaxed);
    }
  }
  try {
    msg_handler1(b);
  } catch (ZMEx &) {
  }
}

// One message cut from the stream; false on a protocol fault (the stream
// is then closed).
bool take_msg(InConn *c, MsgBuff *b, int64_t loops) {
  const MsgHead &h = b->head;
  if (h.src != c->node) {
    total_peer_err.fetch_add(1, std::memory_order_relaxed);
    free_udp_buff(b);
    return false;
  }
  b->next_frag = nullptr;
  b->link = nullptr;
  if (h.frag_cnt == 1 && h.frag_no == 0) {
    // Fragments of one chain are written under the stream's mutex without a break, so a single
    // message in the middle of a chain is a protocol fault.
    if (c->chain) {
      free_udp_buff(b);
      return false;
    }
    deliver(c, b, loops);
    return true;
  }
  if (h.frag_no == 0 && h.frag_cnt > 1 && !c->chain) {
    c->chain = c->chain_tail = b;
    c->chain_left = h.frag_cnt - 1;
    b->head.frag_cnt = 1;   // whole once gathered, as a receiver of UDP sees it
    return true;
  }
  if (h.frag_cnt == 0 && c->chain && h.frag_no == (uint8_t)(c->chain_tail->head.frag_no + 1)) {
    c->chain_tail->next_frag = b;
    c->chain_tail = b;
    if (--c->chain_left == 0) {
      MsgBuff *whole = c->chain;
      c->chain = c->chain_tail = nullptr;
      deliver(c, whole, loops);
    }
    return true;
  }
  total_trunc_err.fetch_add(1, std::memory_order_relaxed);
  free_udp_buff(b);
  return false;
}

// Reads what the stream has; false when it ended or broke.
bool read_conn(InConn *c, int64_t loops) {
  for (;;) {
    // Mostly a guard: what stays after cutting is less than one message, and the buffer starts at
    // twice max_msg_size.
    if (c->have == c->rbuf.size()) c->rbuf.resize(c->rbuf.size() * 2);
    ssize_t r = recv(c->fd, c->rbuf.data() + c->have, c->rbuf.size() - c->have, 0);
    if (r < 0 && errno == EINTR) continue;
    // The socket is drained and still open; the reader returns to epoll_wait.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (r <= 0) return false;
    c->have += (size_t)r;
    size_t at = 0;
    while (c->have - at >= (size_t)MSG_HEAD_SIZE) {
      uint32_t len;
      memcpy(&len, c->rbuf.data() + at + 16, 4);
      // Checked before the copy, because a large buffer has room for max_msg_size bytes; a length
      // under 24 could not even hold the header. There is no way to find the next message after a
      // bad length, so the stream ends.
      if (len < (uint32_t)MSG_HEAD_SIZE || len > (uint32_t)max_msg_size) {
        total_trunc_err.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      // The rest of this message has not arrived yet. With 100 bytes held and messages of 60 and
      // 200, the first is taken, and the remaining 40 bytes move to the front to wait.
      if (c->have - at < len) break;
      MsgBuff *b = alloc_udp_lbuff(c->gate);
      memcpy(b->msg(), c->rbuf.data() + at, len);
      at += len;
      if (!take_msg(c, b, loops)) return false;
    }
    memmove(c->rbuf.data(), c->rbuf.data() + at, c->have - at);
    c->have -= at;
  }
}

// Runs on the listener thread and owns fd until the connection is handed to its gate's reader;
// each earlier exit closes it, directly or through refuse.
void take_stream(int fd, const sockaddr_in &peer) {
  uint8_t hello[IB_HELLO_SIZE];
  if (!read_all(fd, hello, sizeof hello, HELLO_WAIT_MS)) {
    close(fd);
    return;
  }
  uint16_t node;
  uint32_t gate;
  memcpy(&node, hello + HELLO_NODE_OFF, 2);
  memcpy(&gate, hello + HELLO_GATE_OFF, 4);
  if (!hello[HELLO_ACTIVE_OFF]) {
    reg_sys_trace("IB_NET", "Reject node %d gate %d port inactive", (int)node, (int)gate);
    refuse(fd);
    return;
  }
  const CluNode *n = clu_node(node);
  // The order counts: the gate is compared as unsigned with msg_gate_num before it indexes the
  // gate table, and the node entry is checked before it is read.
  if (!n || n->id == 0 || node == (uint16_t)my_node_id || gate >= (uint32_t)msg_gate_num ||
      (uint32_t)n->gates[gate].addr != peer.sin_addr.s_addr) {
    reg_sys_trace("IB_NET", "Reject node %d gate %d", (int)node, (int)gate);
    refuse(fd);
    return;
  }
  uint8_t ans[IB_HELLO_SIZE] = {};
  uint16_t me = (uint16_t)my_node_id;
  memcpy(ans + HELLO_NODE_OFF, &me, 2);
  memcpy(ans + HELLO_GATE_OFF, &gate, 4);
  ans[HELLO_ACTIVE_OFF] = 1;
  if (!write_all(fd, ans, sizeof ans)) {
    close(fd);
    return;
  }
  tune_stream(fd);
  // The reader drains with recv until EAGAIN, so the socket must not block; a blocking one would
  // hold up the gate's other streams.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto *c = new InConn;
  c->fd = fd;
  c->node = node;
  c->gate = (int)gate;
  c->rbuf.resize((size_t)max_msg_size * 2);
  {
    MutexLock g(in_mu);
    in_conns.push_back(c);
  }
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.ptr = c;
  if (epoll_ctl(epfd[gate], EPOLL_CTL_ADD, fd, &ev) != 0) conn_free(c);
}

void post_ctl_door(int gate, MsgBuff *b) { ib_send_ctl(gate, b); }
int post_door(uint16_t dst, MsgBuff *b) { return ib_post_msg(dst, b, 0); }

void start_ib_net() {
  // The sets must exist before the threads start: the listener adds connections to them, and a
  // reader that finds -1 returns for good.
  for (int g = 0; g < msg_gate_num && g < MSG_GATE_MAX; ++g) epfd[g] = epoll_create1(EPOLL_CLOEXEC);
  make_ib_listen_thd();
  // Starts threads of the kind whose body install_ib_net sets to ib_msg_cq_daem, one for each
  // gate.
  make_udp_recv_thd(msg_gate_num);
}

}  // namespace

MsgBuff *alloc_ib_lbuff(int gate) { return alloc_udp_lbuff(gate); }
MsgBuff *alloc_ib_sbuff(int gate) { return alloc_udp_sbuff(gate); }
void free_ib_buff(MsgBuff *b) { free_udp_buff(b); }
MsgBuff *merge_ib_buffs(const MsgBuff *chain) { return merge_udp_buffs(chain); }

// Consumes b on every path and returns 0 on every path, including a drop, so the result does not
// tell the caller whether the message went out.
int ib_post_msg(uint16_t dst, MsgBuff *b, int) {
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  // Folds the window gate into the gates in use: gate 5 with 4 gates becomes 1. The minimum of 1
  // above avoids a division by zero.
  int want = (b->gate & 0x0F) % gates;
  int g = open_gate(dst, want);
  // A stream broken since (the peer restarted) is opened again at once:
  // a windowed message has no resend to fall back on.
  if (g < 0 && ib_gate_connect(dst, want, true)) g = want;
  if (g < 0 || net_fault_drop_out(dst)) {
    free_udp_buff(b);
    return 0;
  }
  b->gate = (uint8_t)((b->gate & 0xF0) | want);
  b->head.gate = (uint8_t)want;
  fill_head(dst, b, g);
  stream_write(dst, g, b);
  free_udp_buff(b);
  return 0;
}

// Unlike ib_post_msg it neither releases b nor opens a stream: with no open gate the control
// message is dropped.
void ib_send_ctl(int gate, MsgBuff *b) {
  uint16_t dst = b->head.dst;
  int g = open_gate(dst, gate);
  if (g < 0 || net_fault_drop_out(dst)) return;
  fill_head(dst, b, g);
  stream_write(dst, g, b);
}

bool ib_gate_connect(uint16_t node, int gate, bool active) {
  const CluNode *n = clu_node(node);
  const CluNode *me = clu_node(my_node_id);
  if (!n || !me || n->id == 0 || gate < 0 || gate >= msg_gate_num) return false;
  // The target is the node's gate 0 for every gate, since its listener is bound there; the source
  // address and the hello tell which gate the stream is for.
  int fd = tcp_connect((uint32_t)n->gates[0].addr, n->gates[0].port, (uint32_t)me->gates[gate].addr,
                       CONNECT_WAIT_MS);
  if (fd < 0) return false;
  uint8_t hello[IB_HELLO_SIZE] = {};
  uint16_t id = (uint16_t)my_node_id;
  uint32_t g32 = (uint32_t)gate;
  memcpy(hello + HELLO_NODE_OFF, &id, 2);
  memcpy(hello + HELLO_GATE_OFF, &g32, 4);
  hello[HELLO_ACTIVE_OFF] = active ? 1 : 0;
  uint8_t ans[IB_HELLO_SIZE];
  if (!write_all(fd, hello, sizeof hello) || !read_all(fd, ans, sizeof ans, HELLO_WAIT_MS)) {
    close(fd);
    return false;
  }
  uint16_t from;
  uint32_t ag;
  memcpy(&from, ans + HELLO_NODE_OFF, 2);
  memcpy(&ag, ans + HELLO_GATE_OFF, 4);
  // A refusal is all zeros, so its active byte fails the test. The id and gate must also match,
  // which catches an answer from a node other than the one intended.
  if (!ans[HELLO_ACTIVE_OFF] || from != node || ag != g32) {
    xmsg_printf("port %d not active\r\n", gate + 1);
    fflush(stdout);
    reg_sys_trace("IB_NET", "Port %d inactive", gate + 1);
    uint8_t two[2] = {0, 0}, ed[2];
    // The connecting side's half of the refusal exchange: the listener waits for these 2 bytes
    // before it answers and closes.
    if (write_all(fd, two, 2)) read_all(fd, ed, 2, HELLO_WAIT_MS);
    close(fd);
    return false;
  }
  tune_stream(fd);
  OutStream *s = out_stream(node, gate);
  {
    MutexLock g(s->mu);
    // Another thread may have connected the same gate meanwhile; the later stream replaces the
    // earlier one, whose descriptor is closed under the lock so that no writer is using it.
    if (s->fd >= 0) close(s->fd);
    s->fd = fd;
  }
  set_gate_alive(node, gate, true);
  return true;
}

bool ib_connected(uint16_t node) {
  for (int g = 0; g < msg_gate_num; ++g)
    if (!stream_open(node, g)) return false;
  return msg_gate_num > 0;
}

// The second pass runs only when some gate answered: with 3 of 4 open the last is tried again,
// while a node that answered on none costs no further waits.
bool ib_connect(uint16_t node) {
  int ok = 0;
  for (int g = 0; g < msg_gate_num; ++g)
    if (stream_open(node, g) || ib_gate_connect(node, g, true)) ++ok;
  // Some gates answered, not all: the others once more.
  if (ok > 0 && ok < msg_gate_num)
    for (int g = 0; g < msg_gate_num; ++g)
      if (!stream_open(node, g)) ib_gate_connect(node, g, true);
  return ib_connected(node);
}

void ib_connect_new_node(uint16_t node) { ib_connect(node); }

void ib_connect_others(int rounds) {
  for (int r = 0; r < rounds; ++r) {
    bool failed = false;
    // The first failure ends the round. The next one starts again at id 1 but skips nodes already
    // connected, so only the remaining ones are tried.
    for (int id = 1; id <= clu_node_num && !failed; ++id) {
      const CluNode *n = clu_node(id);
      if (id == my_node_id || !n || n->id == 0) continue;
      uint8_t st = n->state.load();
      if ((st != NODE_ALIVE && st != NODE_UNSEEN) || ib_connected((uint16_t)id)) continue;
      xmsg_printf("Connecting node %d ...\r\n", id);
      if (!ib_connect((uint16_t)id)) {
        xmsg_printf("Connecting node %d err.goto reconnect\r\n", id);
        reg_sys_trace("IB_NET", "Connecting node %d err goto reconnect.", id);
        failed = true;
      } else {
        xmsg_printf("Connecting node %d ok.\r\n", id);
      }
    }
    fflush(stdout);
    if (!failed) return;
    struct timespec ts = {0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

void ib_cross_connect() {
  for (int id = my_node_id - 1; id >= 1; --id) {
    const CluNode *n = clu_node(id);
    if (!n || n->id == 0 || !clu_node_alive(id) || ib_connected((uint16_t)id)) continue;
    xmsg_printf("Connecting node %d ...\r\n", id);
    xmsg_printf(ib_connect((uint16_t)id) ? "Connecting node %d ok.\r\n" : "Connecting node %d err.goto reconnect\r\n",
                id);
  }
  fflush(stdout);
}

void maint_ib_gates() {
  for (int id = 1; id <= clu_node_num; ++id) {
    CluNode *n = clu_node(id);
    if (id == my_node_id || !n || n->id == 0 || n->state.load() == NODE_DEAD) continue;
    for (int g = 0; g < msg_gate_num; ++g) {
      int16_t s = n->gates[g].silence.load(std::memory_order_relaxed);
      // Capped at 1000 so that a gate quiet for a long time cannot overflow the 16-bit counter.
      if (s < 1000) n->gates[g].silence.store((int16_t)(s + 1), std::memory_order_relaxed);
      if (!stream_open((uint16_t)id, g)) {
        set_gate_alive((uint16_t)id, g, false);
        ib_gate_connect((uint16_t)id, g, true);
      }
    }
  }
}

void ib_on_node_dead(uint16_t node) {
  for (int g = 0; g < MSG_GATE_MAX; ++g) {
    OutStream *s = out_stream(node, g);
    // Null here means the node id itself is out of range, which holds for every gate, so the loop
    // can stop.
    if (!s) break;
    MutexLock lk(s->mu);
    if (s->fd >= 0) {
      close(s->fd);
      s->fd = -1;
    }
  }
  if (CluNode *n = clu_node(node))
    for (int g = 0; g < MSG_GATE_MAX; ++g) n->gates[g].alive.store(0, std::memory_order_relaxed);
  // The readers see their streams end and free them.
  MutexLock g(in_mu);
  for (InConn *c : in_conns)
    if (c->node == node) shutdown(c->fd, SHUT_RDWR);
}

void ib_listen_daem(Thd *thd) {
  const CluNode *me = clu_node(my_node_id);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0 || !me) {
    reg_sys_event("IB_ERR", "SYSTEM", "", "ib_listen failed(1)");
    sys_exit(3);
  }
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = (uint32_t)me->gates[0].addr;
  a.sin_port = me->gates[0].port;
  if (bind(s, (const sockaddr *)&a, sizeof a) != 0) {
    reg_sys_event("IB_ERR", "SYSTEM", "", "ib_listen failed(2)");
    sys_exit(3);
  }
  listen(s, 128);
  // Set after listen, so connections can already queue when other threads see the stage.
  if (clu_acting_master(0) == my_node_id) clu_proc_stage.store(1);
  struct timespec last = {0, 0};
  // Until the process ends: the shutdown barrier needs the cluster.
  for (;;) {
    struct pollfd pf = {s, POLLIN, 0};
    int pr = poll(&pf, 1, 100);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Accepts can wake the loop far more often than every 100 ms; this keeps the fault poll to at
    // most one run per 100 ms. Starting from zero makes the first pass run it at once on a machine
    // up longer than that.
    if ((now.tv_sec - last.tv_sec) * 1000 + (now.tv_nsec - last.tv_nsec) / 1000000 >= 100) {
      last = now;
      net_fault_poll();
    }
    thd->loops.fetch_add(1, std::memory_order_relaxed);
    if (pr <= 0) continue;
    sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    int fd = accept4(s, (sockaddr *)&peer, &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    take_stream(fd, peer);
  }
  close(s);
}

void ib_msg_cq_daem(Thd *thd) {
  // Each reader thread claims the next gate number, so no two threads share an epoll set and the
  // connection state needs no lock. A thread beyond the last gate returns.
  int gate = reader_seq.fetch_add(1);
  if (gate >= msg_gate_num || gate >= MSG_GATE_MAX || epfd[gate] < 0) return;
  struct epoll_event evs[64];
  // Until the process ends: the shutdown barrier needs the cluster.
  for (;;) {
    int n = epoll_wait(epfd[gate], evs, 64, 100);
    if (n <= 0) {
      thd->loops.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    int64_t loops = thd->loops.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
      auto *c = (InConn *)evs[i].data.ptr;
      // Freeing inside the batch leaves no stale pointer behind, because epoll_wait reports a
      // descriptor at most once per call.
      if (!read_conn(c, loops)) conn_free(c);
    }
  }
}

void install_ib_net() {
  set_thd_body(THD_IB_LISTEN, ib_listen_daem);
  set_thd_body(THD_UDP_RECV, ib_msg_cq_daem);
  set_udp_net_if({post_ctl_door, post_door, start_ib_net});
}
