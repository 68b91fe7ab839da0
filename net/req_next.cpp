// A worker taking its session's next request itself (req_next.h).
#include "net/req_next.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include "base/setup.h"
#include "net/dbc.h"
#include "net/sess_cipher.h"
#include "net/tcp_listen.h"
#include "net/tcp_pool.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"

namespace {

int64_t mono_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

bool wanted_closed(const DBC *s) {
  return !s->alive.load(std::memory_order_acquire) || s->kill_flag.load(std::memory_order_acquire) == KILL_CLOSE;
}

// The receive threads read no request now (paused, stopping): neither
// does the worker, so a stop finds no request started behind its back.
bool requests_taken() { return enable_listen.load() && !g_b_exiting && !net_listen_stopping(); }

// A request at in_pos, control bytes skipped: 1 taken, 0 none held, -1
// a byte no request starts with.
int take_held(TcpDBC *t) {
  while (t->in_pos < t->in_end && (t->in_buf[t->in_pos] == '>' || t->in_buf[t->in_pos] == '.')) ++t->in_pos;
  if (t->in_pos == t->in_end) {
    t->in_pos = t->in_end = 0;
    return 0;
  }
  if (t->in_buf[t->in_pos] != '?') return -1;
  ++t->in_pos;
  return 1;
}

}  // namespace

bool net_trans_enabled() { return enable_new_trans.load(); }

bool tcp_can_linger(const DBC *s) {
  return s->read == tcp_read && s->trusted && static_cast<const TcpDBC *>(s)->sock > 0;
}

NextReq tcp_next_request(DBC *s, int wake_fd, int64_t wait_us) {
  auto *t = static_cast<TcpDBC *>(s);
  const int64_t until = wait_us > 0 ? mono_us() + wait_us : 0;
  for (;;) {
    if (wanted_closed(s)) return NEXT_GONE;
    // Bytes already read stay in the buffer: handed back, the session's
    // receive thread serves them once it takes requests again.
    if (!requests_taken()) return NEXT_NONE;
    int held = take_held(t);
    if (held < 0) {
      reg_sys_trace("TCP_NET_ERR", "Datagram format error in io channel connecting");
      return NEXT_GONE;
    }
    if (held > 0) {
      s->visit_time = sys_time.load();
      return NEXT_READY;
    }
    ssize_t r = recv(t->sock, t->in_buf, IO_BUF_LEN, MSG_DONTWAIT);
    if (r > 0) {
      if (s->encrypted) decrypt_buff(s, t->in_buf, (int)r);
      if (use_std_nio == 0) net_r_n.fetch_add(r, std::memory_order_relaxed);
      t->in_pos = 0;
      t->in_end = (int)r;
      continue;
    }
    if (r == 0) return NEXT_GONE;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return NEXT_GONE;
    int64_t left = until ? until - mono_us() : 0;
    if (left <= 0) return NEXT_NONE;
    pollfd p[2] = {{t->sock, POLLIN | POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
    struct timespec ts = {(time_t)(left / 1000000), (long)(left % 1000000) * 1000};
    int n = ppoll(p, wake_fd >= 0 ? 2 : 1, &ts, nullptr);
    if (n < 0 && errno != EINTR) return NEXT_NONE;
    if (wake_fd >= 0 && p[1].revents) return NEXT_NONE;
    // Readable, hung up, or the time is up: the next round says which.
  }
}
