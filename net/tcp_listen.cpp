// The TCP front end (tcp_listen.h).
#include "net/tcp_listen.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "net/login.h"
#include "net/sess_cipher.h"
#include "net/sess_mgr.h"
#include "net/tcp_pool.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_kill.h"

std::atomic<bool> enable_listen{true};
std::atomic<bool> enable_new_trans{true};
std::atomic<int64_t> net_r_n{0};
std::atomic<int64_t> net_w_n{0};

namespace {

// Per variant (0 select, 1 poll): shutdown flag, listening socket, threads
// still in their loops.
struct Variant {
  std::atomic<bool> shutdown{false};
  std::atomic<int> listen_fd{-1};
  std::atomic<int> running{0};
  std::atomic<int> recv_seq{0};
  std::atomic<int> limit_seq{0};
};
Variant variants[2];

// Receive thread i's wake-up descriptor, made by the thread when it first
// runs and kept for the life of the process, so a poke never meets a
// closed, reused descriptor; 0 before. Published with release, read with
// acquire.
std::atomic<int> wake_fds[MAX_RECV_THDS] = {};

// The calling receive thread's descriptor, made on first use; 0 none.
int own_wake_fd(int i) {
  if (i < 0 || i >= MAX_RECV_THDS) return 0;
  int fd = wake_fds[i].load(std::memory_order_acquire);
  if (fd > 0) return fd;
  fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd == 0) {
    // A closed standard input gave its number; 0 means "none" here.
    int hi = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = hi;
  }
  if (fd <= 0) return 0;
  int none = 0;
  if (!wake_fds[i].compare_exchange_strong(none, fd, std::memory_order_acq_rel)) {
    close(fd);
    fd = none;
  }
  return fd;
}

void drain_wake(int fd) {
  eventfd_t v;
  (void)eventfd_read(fd, &v);
}

bool stopping(const Variant &v) { return v.shutdown.load(std::memory_order_acquire) || g_b_exiting; }

void listen_err_trace() {
  Thd *thd = curr_thd;
  reg_sys_trace("TCP_LISTEN_ERR", "Error(Err_level=%d, Err_no=%d, Err_message=%s)", thd ? thd->err_level : 0,
                thd ? thd->err_no : 0, thd ? thd->err_msg : "");
  clear_error();
}

void raw_frame(int fd, const char *text) {
  uint32_t n = (uint32_t)strlen(text);
  char buf[64];
  buf[0] = 'F';
  buf[1] = (char)(n >> 24);
  buf[2] = (char)(n >> 16);
  buf[3] = (char)(n >> 8);
  buf[4] = (char)n;
  memcpy(buf + 5, text, n);
  ssize_t r = send(fd, buf, 5 + n, MSG_NOSIGNAL);
  (void)r;
}

void refuse(int fd, const char *frame, const char *trace) {
  raw_frame(fd, frame);
  close(fd);
  reg_sys_trace("TCP_NET_ERR", "%s", trace);
}

void set_sock_opts(int fd, bool select_variant) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (select_variant) {
    int idle = 5, intvl = 5, cnt = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  }
  fcntl(fd, F_SETFL, 0);
  struct timeval tv = {nio_timeout, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits up to ms for the listening socket.
bool wait_listen(int fd, bool select_variant) {
  if (select_variant) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {0, 5000};
    return select(fd + 1, &set, nullptr, nullptr, &tv) > 0;
  }
  struct pollfd p = {fd, POLLIN, 0};
  int r = poll(&p, 1, 10);
  if (r < 0 && errno != EINTR) perror("poll error");
  return r > 0;
}

void accept_one(int lfd, bool select_variant) {
  struct sockaddr_in peer;
  socklen_t plen = sizeof peer;
  int fd = accept(lfd, (struct sockaddr *)&peer, &plen);
  if (fd < 0) {
    reg_sys_trace("TCP_NET_ERR", "Alloc socket failure");
    return;
  }
  uint64_t ip = ntohl(peer.sin_addr.s_addr);
  if (test_forbid(ip)) {
    close(fd);
    return;
  }
  set_sock_opts(fd, select_variant);
  if (sys_state == 5) return refuse(fd, "System repairing", "System is repairing");
  int64_t n = conn_num.load(std::memory_order_relaxed);
  bool room = select_variant ? (n <= 1022 && n < max_conn_num && n < g_max_user_num - 1 && fd < FD_SETSIZE)
                             : n < g_max_user_num;
  if (!room) return refuse(fd, "Connect exceeding", "Connect exceeding");
  TcpDBC *s = nullptr;
  try {
    s = create_tcp_dbc(fd, ip);
  } catch (ZMEx &) {
    listen_err_trace();
    close(fd);
    return;
  }
  // An empty pool is answered as a full server.
  if (!s) return refuse(fd, "Connect exceeding", "Connect exceeding");
  reg_dbc(s);
}

void listen_loop(Variant &v, bool select_variant) {
  // A shutdown that began before the thread ran: no port, no message in
  // the middle of the shutdown's.
  if (stopping(v)) return;
  int fd = -1;
  struct sockaddr_in addr;
  if (create_server_port(2, "", listen_port, "", &addr, &fd) != 0) {
    fprintf(stderr, "Fatal: create_server_port faild!\n");
    sys_exit(3);
  }
  if (stopping(v)) {
    close(fd);
    return;
  }
  xmsg_printf("Listening at port %d \r\n", (int)listen_port);
  if (select_variant) {
    if (fd > 1023) {
      fprintf(stderr, "Fatal:Listening Socket greater than 1024 \n");
      sys_exit(3);
    }
    g_max_user_num -= fd;
  }
  v.listen_fd = fd;
  v.running.fetch_add(1);
  while (!stopping(v)) {
    if (!enable_listen) {
      usleep(1000);
      continue;
    }
    int lfd = v.listen_fd;
    if (lfd < 0 || !wait_listen(lfd, select_variant) || stopping(v)) continue;
    try {
      accept_one(lfd, select_variant);
    } catch (ZMEx &) {
      listen_err_trace();
    }
  }
  v.running.fetch_sub(1);
}

// --- Receive threads -----------------------------------------------------

struct Watched {
  DBC *s;
  uint32_t id;
  int fd;
};

// The receive thread saw input on a busy session and stops watching it
// until its request thread has answered (release_parked).
std::atomic<bool> &parked(DBC *s) { return static_cast<TcpDBC *>(s)->recv_parked; }

int sock_of(const DBC *s) { return static_cast<const TcpDBC *>(s)->sock; }

bool trans_open(const DBC *s) { return s->trans && s->trans->active; }

void move_head(DbcLink *head, DBC *s) {
  dbc_unlink(s);
  dbc_link_head(head, s);
}

// The sessions to watch this round (REQUIRES net_mutex[i]): for input
// those below busy (in `kept` too when their input buffer holds the start
// of a request already, which no socket wait would show) and those
// running a request (in `busy` too, whose
// sockets are also asked whether the client has gone). A busy session is
// watched so that the client's next request wakes this thread once its
// request thread has answered, without a poke from that thread; one whose
// socket turned readable while it was busy is left out (parked) until
// then, lest the thread spin on input that belongs to the worker. A
// session logging in belongs to its login task.
void collect(int i, bool limit, std::vector<Watched> &out, std::vector<Watched> &busy, std::vector<Watched> &kept) {
  out.clear();
  busy.clear();
  kept.clear();
  auto watch = [&](DBC *s) {
    int fd = sock_of(s);
    if (!s->alive || fd <= 0) return;
    int st = s->state;
    if (st == DBC_LOGIN) return;
    if (st < DBC_BUSY) {
      if (kept_bytes(static_cast<TcpDBC *>(s)) > 0) kept.push_back({s, s->session_id, fd});
      out.push_back({s, s->session_id, fd});
    } else if (s->trusted) {
      busy.push_back({s, s->session_id, fd});
      if (!parked(s).load(std::memory_order_seq_cst)) out.push_back({s, s->session_id, fd});
    }
  };
  if (!limit) {
    for (DbcLink *l = dbc_list[i].prev; l != &dbc_list[i]; l = l->prev) watch(l->owner);
    return;
  }
  int cap = max_act_conn_num / (tcp_thd_num < 1 ? 1 : (int)tcp_thd_num) + 1;
  int counted = 0;
  int64_t now = sys_time;
  for (DbcLink *l = act_dbc_list[i].prev; l != &act_dbc_list[i];) {
    DbcLink *prev = l->prev;
    DBC *s = l->owner;
    bool keep = s->state >= DBC_BUSY || (trans_open(s) && now - s->visit_time <= 10) || !s->trusted;
    if (keep) {
      if (s->trusted) ++counted;
      watch(s);
    } else {
      move_head(&dbc_list[i], s);
    }
    l = prev;
  }
  for (DbcLink *l = dbc_list[i].prev; l != &dbc_list[i];) {
    DbcLink *prev = l->prev;
    DBC *s = l->owner;
    if (!s->trusted) {
      move_head(&act_dbc_list[i], s);
      watch(s);
    } else if (counted < cap && s->alive) {
      move_head(&act_dbc_list[i], s);
      ++counted;
      watch(s);
    }
    l = prev;
  }
}

// Sessions whose FIONREAD fails after a failed select (REQUIRES net_mutex[i]).
void sweep_broken(int i, bool limit) {
  DbcLink *head = limit ? &act_dbc_list[i] : &dbc_list[i];
  for (DbcLink *l = head->next; l != head;) {
    DbcLink *next = l->next;
    DBC *s = l->owner;
    int n = 0;
    if (ioctl(sock_of(s), FIONREAD, &n) != 0) {
      int st = s->state;
      if (st == DBC_IDLE || st == DBC_SUSPECT) {
        unreg_dbc0(s);
        delete_tcp_dbc(s);
        reg_sys_trace("TCP_NET_ERR", "Socket error 1");
      } else if (st < DBC_BUSY) {
        auto *t = static_cast<TcpDBC *>(s);
        s->alive = 0;
        close(t->sock);
        t->sock = 0;
        reg_sys_trace("TCP_NET_ERR", "Socket error 2");
      }
    }
    l = next;
  }
}

// Busy sessions whose client has closed its end (or whose connection
// failed): nothing more can be answered, so their statements are stopped
// now rather than when they next write. The session is marked dead and to
// be closed, and the threads working for its transaction get the cancel
// code; its request thread then ends the request and closes the session,
// which rolls the transaction back and frees its locks and temporary
// stores. Only hang-ups are asked for: a busy session's pending input
// belongs to its worker.
void stop_gone(int i, bool limit, const std::vector<Watched> &busy, std::vector<struct pollfd> &pfds) {
  if (busy.empty()) return;
  pfds.clear();
  for (const Watched &w : busy) pfds.push_back({w.fd, POLLRDHUP, 0});
  int r = poll(pfds.data(), pfds.size(), 0);
  if (r <= 0) return;
  std::unordered_map<int, uint32_t> hung;
  for (size_t k = 0; k < pfds.size(); ++k)
    if (pfds[k].revents & (POLLRDHUP | POLLHUP | POLLERR)) hung[pfds[k].fd] = busy[k].id;
  if (hung.empty()) return;
  std::vector<DbcRef> gone;
  {
    MutexLock g(net_mutex[i]);
    // The same session still, and still busy: one that has answered
    // meanwhile is an idle session whose hang-up the next round reads.
    DbcLink *head = limit ? &act_dbc_list[i] : &dbc_list[i];
    for (DbcLink *l = head->next; l != head && !hung.empty();) {
      DBC *s = l->owner;
      l = l->next;
      auto it = hung.find(sock_of(s));
      if (it == hung.end() || it->second != s->session_id) continue;
      hung.erase(it);
      if (s->state < DBC_BUSY || !s->alive) continue;
      s->alive = 0;
      s->kill_flag = KILL_CLOSE;
      if (s->state < DBC_BUSY) {
        // Answered meanwhile: its request thread may have looked at the
        // mark before it was set, and then nobody else closes it.
        unreg_dbc0(s);
        delete_tcp_dbc(s);
        continue;
      }
      // Its next read fails; stopping it now would lose what it must keep.
      if (s->own_hangup.load(std::memory_order_acquire)) continue;
      pin_dbc(s);
      gone.emplace_back(s);
    }
  }
  // Outside the mutex: ending a lock wait takes the lock table's stripes.
  for (DbcRef &s : gone)
    if (s->trans) cancel_trans_thds(s->trans);
}

void recv_loop(Variant &v, bool use_poll, bool limit, int i) {
  v.running.fetch_add(1);
  int wake = own_wake_fd(i);
  std::vector<Watched> watched, busy, kept;
  std::vector<struct pollfd> pfds, gone_pfds;
  std::unordered_map<int, uint32_t> ready;
  while (!stopping(v)) {
    if (!enable_listen) {
      usleep(1000);
      continue;
    }
    {
      MutexLock g(net_mutex[i]);
      collect(i, limit, watched, busy, kept);
    }
    stop_gone(i, limit, busy, gone_pfds);
    ready.clear();
    if (!use_poll) {
      fd_set set;
      FD_ZERO(&set);
      int maxfd = -1;
      for (const Watched &w : watched) {
        if (w.fd >= FD_SETSIZE) continue;
        FD_SET(w.fd, &set);
        if (w.fd > maxfd) maxfd = w.fd;
      }
      // A descriptor select cannot watch leaves the thread to its time-out.
      bool use_wake = wake > 0 && wake < FD_SETSIZE;
      if (use_wake) {
        FD_SET(wake, &set);
        if (wake > maxfd) maxfd = wake;
      }
      // With nothing to watch the timeout alone is the pause; requests
      // already in an input buffer are served without one.
      struct timeval tv = {0, kept.empty() ? 5000 : 0};
      int r = select(maxfd + 1, &set, nullptr, nullptr, &tv);
      if (r == 0 && kept.empty()) continue;
      if (r > 0 && use_wake && FD_ISSET(wake, &set)) {
        drain_wake(wake);
        if (r == 1) continue;
      }
      if (r < 0) {
        if (stopping(v)) break;
        usleep(100 * 1000);
        MutexLock g(net_mutex[i]);
        sweep_broken(i, limit);
        continue;
      }
      if (r > 0)
        for (const Watched &w : watched)
          if (w.fd < FD_SETSIZE && FD_ISSET(w.fd, &set)) ready[w.fd] = w.id;
    } else {
      pfds.clear();
      for (const Watched &w : watched) {
        if (pfds.size() >= 10100) break;
        pfds.push_back({w.fd, POLLIN, 0});
      }
      size_t socks = pfds.size();
      if (wake > 0) pfds.push_back({wake, POLLIN, 0});
      int r = poll(pfds.data(), pfds.size(), kept.empty() ? 10 : 0);
      if (r == 0 && kept.empty()) continue;
      if (r < 0) {
        if (errno != EINTR) perror("poll error");
        continue;
      }
      if (pfds.size() > socks && pfds[socks].revents) {
        drain_wake(wake);
        if (r == 1) continue;
      }
      for (size_t k = 0; k < socks; ++k)
        if (pfds[k].revents) ready[pfds[k].fd] = watched[k].id;
    }
    for (const Watched &w : kept) ready[w.fd] = w.id;
    MutexLock g(net_mutex[i]);
    // Walk the list again: a session closed meanwhile is no longer in it,
    // and a record reused since carries another session id.
    DbcLink *head = limit ? &act_dbc_list[i] : &dbc_list[i];
    for (DbcLink *l = head->prev; l != head && !ready.empty();) {
      DbcLink *prev = l->prev;
      DBC *s = l->owner;
      auto it = ready.find(sock_of(s));
      if (it != ready.end() && it->second == s->session_id) {
        ready.erase(it);
        if (s->state >= DBC_BUSY) {
          // Parked, then looked at again: a request thread that answered
          // meanwhile saw no mark and wakes nobody, so its session is
          // served now (sequentially consistent, set_dbc_state).
          parked(s).store(true, std::memory_order_seq_cst);
          if (s->state >= DBC_BUSY) {
            l = prev;
            continue;
          }
          parked(s).store(false, std::memory_order_seq_cst);
        }
        if (limit && !s->trusted) move_head(&dbc_list[i], s);
        handle_ready_dbc(s, i);
      }
      l = prev;
    }
  }
  v.running.fetch_sub(1);
}

void drop_unlogged(DBC *s, const char *trace) {
  unreg_dbc0(s);
  free_tcp_dbc(s);
  if (trace) reg_sys_trace("TCP_NET_ERR", "%s", trace);
}

// The first message of a connection (or its encrypted login after
// "~ssl~"), read into the session's buffer; the key exchange or the login
// itself runs on a task worker (run_tcp_login), so that one client's key
// pair or password check holds up neither this thread nor its other
// connections.
void handle_login(DBC *s, int i) {
  auto *t = static_cast<TcpDBC *>(s);
  if (s->test_in(s) == 0) return drop_unlogged(s, "Login in with no data");
  // The whole buffer: a client may send its first requests behind the
  // login in the same write. The login step takes the login's part (a
  // login of LOGIN_BUF_LEN bytes or more is refused there) and leaves the
  // rest in the buffer.
  ssize_t r;
  do {
    r = recv(t->sock, t->in_buf, IO_BUF_LEN, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return drop_unlogged(s, "Login in with incorrected data format");
  if (s->encrypted && r < 40) {
    explicit_bzero(t->in_buf, (size_t)r);
    return drop_unlogged(s, nullptr);
  }
  t->in_pos = 0;
  t->in_end = (int)r;
  s->set_state(s, DBC_LOGIN);
  add_task(TASK_CLIENT, s, 1, (uint32_t)i);
}

void handle_request(DBC *s, int i) {
  auto *t = static_cast<TcpDBC *>(s);
  int st = s->state;
  if (st != DBC_IDLE && st != DBC_SUSPECT) return;
  // Bytes the client sent behind its last request (several requests in
  // one write) were read with it and decrypted: they start the next one.
  ssize_t r = kept_bytes(t);
  if (r > 0) {
    memmove(t->in_buf, t->in_buf + t->in_pos, (size_t)r);
  } else {
    t->in_buf[0] = 0;
    if (s->test_in(s) == 0) {
      t->in_pos = t->in_end = 0;
      if (st == DBC_SUSPECT) {
        unreg_dbc0(s);
        delete_tcp_dbc(s);
      } else {
        s->state = DBC_SUSPECT;
      }
      return;
    }
    do {
      r = recv(t->sock, t->in_buf, IO_BUF_LEN, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
      t->in_pos = t->in_end = 0;
      unreg_dbc0(s);
      delete_tcp_dbc(s);
      return;
    }
    if (s->encrypted) decrypt_buff(s, t->in_buf, (int)r);
    if (use_std_nio == 0) net_r_n.fetch_add(r, std::memory_order_relaxed);
  }
  t->in_pos = 0;
  t->in_end = (int)r;
  int pos = 0;
  while (pos < r && (t->in_buf[pos] == '>' || t->in_buf[pos] == '.')) ++pos;
  if (pos == r) {
    t->in_pos = t->in_end = 0;
    s->state = DBC_IDLE;
    return;
  }
  if (t->in_buf[pos] != '?') {
    unreg_dbc0(s);
    delete_tcp_dbc(s);
    reg_sys_trace("TCP_NET_ERR", "Datagram format error in io channel connecting");
    return;
  }
  t->in_pos = pos + 1;
  t->in_end = (int)r;
  s->set_state(s, DBC_BUSY);
  if (enable_new_trans.load() || trans_open(s))
    add_task(TASK_CLIENT, s, 1, (uint32_t)i);
  else
    pending_task(TASK_CLIENT, s);
}

}  // namespace

int create_server_port(int family, const char *host, int port, const char *, void *addr_out, int *fd) {
  if (family != 1 && family != 2) {
    fprintf(stderr, "Fatal: Address family error!\n");
    return 1;
  }
  int s = socket(family == 2 ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
  if (s < 0) {
    fprintf(stderr, "Fatal: Create TCP socket faild! \n");
    return 1;
  }
  auto *addr = (struct sockaddr_in *)addr_out;
  memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  addr->sin_port = htons((uint16_t)port);
  if (family == 2) {
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      fprintf(stderr, "Fatal: error occur at setsockopt!\n");
      close(s);
      return 1;
    }
    if (!host || !*host) {
      addr->sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
      struct addrinfo hints = {}, *res = nullptr;
      hints.ai_family = AF_INET;
      if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
        fprintf(stderr, "Fatal: gethostbyname failed!\n");
        close(s);
        return 1;
      }
      addr->sin_addr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
      freeaddrinfo(res);
    }
  }
  if (bind(s, (struct sockaddr *)addr, sizeof *addr) != 0) {
    fprintf(stderr, "Fatal: Socket bind error!\n");
    close(s);
    return 1;
  }
  if (listen(s, 128) != 0) {
    close(s);
    return 1;
  }
  *fd = s;
  return 0;
}

void handle_ready_dbc(DBC *s, int i) {
  s->visit_time = sys_time.load();
  bool logged = s->trusted;
  try {
    if (!logged)
      handle_login(s, i);
    else
      handle_request(s, i);
  } catch (ZMEx &) {
    // One session's failure closes that session only.
    listen_err_trace();
    if (s->link.next && s->state < DBC_BUSY) {
      unreg_dbc0(s);
      try {
        logged ? delete_tcp_dbc(s) : free_tcp_dbc(s);
      } catch (ZMEx &) {
      }
    }
  }
}

void wake_recv_thd(int i) {
  if (i < 0 || i >= MAX_RECV_THDS) return;
  int fd = wake_fds[i].load(std::memory_order_acquire);
  if (fd > 0) (void)eventfd_write(fd, 1);
}

void tcp_listen_daem(Thd *) { listen_loop(variants[0], true); }
void tcp_listen_daem1(Thd *) { listen_loop(variants[1], false); }
void tcp_recv_daem(Thd *) { recv_loop(variants[0], false, false, variants[0].recv_seq.fetch_add(1)); }
void tcp_limit_recv_daem(Thd *) { recv_loop(variants[0], false, true, variants[0].limit_seq.fetch_add(1)); }
void tcp_recv_daem1(Thd *) { recv_loop(variants[1], true, false, variants[1].recv_seq.fetch_add(1)); }
void tcp_limit_recv_daem1(Thd *) { recv_loop(variants[1], true, true, variants[1].limit_seq.fetch_add(1)); }

namespace {
void stop_variant(Variant &v) {
  v.shutdown.store(true, std::memory_order_release);
  int fd = v.listen_fd.exchange(-1);
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}
}  // namespace

void stop_net_listen() { stop_variant(variants[0]); }
void stop_net_listen1() { stop_variant(variants[1]); }
void enable_net_listen(bool on) { enable_listen = on; }
void enable_net_trans(bool on) { enable_new_trans = on; }
bool net_listen_stopping() {
  return variants[0].shutdown.load(std::memory_order_acquire) || variants[1].shutdown.load(std::memory_order_acquire);
}
bool net_listen_stopped() { return variants[0].running == 0 && variants[1].running == 0; }
