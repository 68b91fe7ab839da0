// The TCP session pool and socket I/O (tcp_pool.h).
#include "net/tcp_pool.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/table/tab_temp.h"
#include "net/login_if.h"
#include "net/sess_cipher.h"
#include "net/sess_lobs.h"
#include "net/sess_mgr.h"
#include "net/tcp_listen.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

Mutex tcp_pool_spin;
int32_t g_max_user_num = 0;

namespace {

DbcLink free_tcp_list GUARDED_BY(tcp_pool_spin);
uint32_t session_seed GUARDED_BY(tcp_pool_spin) = 1;
std::atomic<DbcCloseHook> close_hook{nullptr};

void pool_put(DBC *s) {
  MutexLock g(tcp_pool_spin);
  s->pool_link.owner = s;
  s->pool_link.next = free_tcp_list.next;
  s->pool_link.prev = &free_tcp_list;
  free_tcp_list.next->prev = &s->pool_link;
  free_tcp_list.next = &s->pool_link;
}

[[noreturn]] void send_fail(DBC *s) {
  s->alive = 0;
  s->kill_flag = KILL_CLOSE;
  zm_raise(NETER, 574);
  zm_raise0();
}

// One send without SIGPIPE; false when the peer is gone.
bool sock_send(TcpDBC *t, const void *bytes, int n) {
  const char *p = (const char *)bytes;
  while (n > 0) {
    ssize_t r = send(t->sock, p, (size_t)n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    net_w_n.fetch_add(r, std::memory_order_relaxed);
    p += r;
    n -= (int)r;
  }
  return true;
}

// The locks go at once; the record itself stays with the session until
// its last holder lets go (final_release).
void give_trans(DBC *s) {
  if (s->trans) free_trans_locks(s->trans);
}

// Another thread bound to the session's record while its session is
// being closed is a killer aborting the transaction (the session's own
// request thread has left it): the close waits for the kill to end rather
// than abort beside it. A caller bound to the record itself never waits
// (the killer would wait for it in turn).
void wait_for_killer(TransCtl *t, Thd *self) {
  for (;;) {
    {
      MutexLock g(trans_op_mutex(t));
      bool other = false;
      for (Thd *x = t->thd_list; x; x = x->sto->tr_next) {
        if (x == self) return;
        other = true;
      }
      if (!other) return;
    }
    usleep(5 * 1000);
  }
}

// The last reference is gone: what a holder of a lookup may still read
// (context, transaction record) is given back, then the record.
void final_release(DBC *s) {
  if (s->trans) {
    // take_trans_ctl releases leftovers of a reused record as well.
    give_trans_ctl(s->trans);
    s->trans = nullptr;
  }
  if (s->mem) {
    s->mem->clear(s->mem);
    mc_free(net_mem, s->mem);
    s->mem = nullptr;
  }
  s->contexts = nullptr;
  sess_lobs_free(s);
  pool_put(s);
}

void release_record(DBC *s) {
  wipe_dbc_secrets(s);
  auto *t = static_cast<TcpDBC *>(s);
  if (t->sock > 0) close(t->sock);
  t->sock = 0;
  s->state = DBC_NEW;
  s->trusted = 0;
  s->released = 1;
  unpin_dbc(s);
}

}  // namespace

void pin_dbc(DBC *s) { s->refs.fetch_add(1, std::memory_order_relaxed); }

void unpin_dbc(DBC *s) {
  // acq_rel: the closer's last writes are seen by whichever side frees.
  if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) final_release(s);
}

void set_dbc_close_hook(DbcCloseHook fn) { close_hook.store(fn, std::memory_order_release); }

void create_tcp_pool(int count) {
  if (count < 1) count = 1;
  g_max_user_num = count;
  tcp_pool_spin.init();
  auto *recs = (TcpDBC *)mc_alloc0(net_mem, (uint32_t)(sizeof(TcpDBC) * (size_t)count));
  MutexLock g(tcp_pool_spin);
  free_tcp_list.next = free_tcp_list.prev = &free_tcp_list;
  free_tcp_list.owner = nullptr;
  session_seed = 1;
  for (int i = 0; i < count; ++i) {
    TcpDBC *t = &recs[i];
    t->dbc_no = i + 1;
    t->pool_link.owner = t;
    // Taken from the tail, given back at the head: freed records are
    // reused last.
    t->pool_link.prev = free_tcp_list.prev;
    t->pool_link.next = &free_tcp_list;
    free_tcp_list.prev->next = &t->pool_link;
    free_tcp_list.prev = &t->pool_link;
  }
}

int tcp_free_count() {
  MutexLock g(tcp_pool_spin);
  int n = 0;
  for (DbcLink *l = free_tcp_list.next; l != &free_tcp_list; l = l->next) ++n;
  return n;
}

TcpDBC *create_tcp_dbc(int sock, uint64_t ip) {
  TcpDBC *t;
  uint32_t id;
  {
    MutexLock g(tcp_pool_spin);
    DbcLink *l = free_tcp_list.prev;
    if (l == &free_tcp_list) return nullptr;
    l->prev->next = &free_tcp_list;
    free_tcp_list.prev = l->prev;
    t = static_cast<TcpDBC *>(l->owner);
    id = session_seed++;
  }
  int32_t no = t->dbc_no;
  memset((void *)t, 0, sizeof *t);
  t->dbc_no = no;
  t->kind = DBC_KIND_SERVER;
  t->read = tcp_read;
  t->send = tcp_send;
  t->set_state = set_dbc_state;
  t->test_in = tcp_test_in;
  t->take_stop = tcp_take_stop;
  t->flush = tcp_flush;
  t->close = tcp_close;
  t->has_ip = HAS_IP_TCP;
  t->ip = ip;
  t->sock = sock;
  t->session_id = id;
  t->refs.store(1, std::memory_order_relaxed);
  int thds = tcp_thd_num < 1 ? 1 : tcp_thd_num > MAX_RECV_THDS ? MAX_RECV_THDS : (int)tcp_thd_num;
  t->recv_thread = (int32_t)(id % (uint32_t)thds);
  t->return_refcur_id = 1;
  t->alive = 1;
  t->iso_level = 1;
  t->auto_commit = def_auto_commit;
  t->client_version = 100;
  snprintf(t->charset_name, sizeof t->charset_name, "%s", (const char *)def_charset);
  snprintf(t->time_zone, sizeof t->time_zone, "%s", (const char *)def_timezone);
  t->client_charset = load_charset(def_charset);
  t->visit_time = sys_time.load();
  for (int i = 0; i < 7; ++i) t->quota.limit[i] = -1;
  try {
    t->mem = create_bin_mem(net_mem, 256 * 1024, false);
    t->trans = take_trans_ctl(my_node_id);
    t->trans->iso_level = 1;
  } catch (ZMEx &) {
    t->sock = 0;   // the caller closes the socket
    release_record(t);
    throw;
  }
  return t;
}

void free_tcp_dbc(DBC *s) {
  give_trans(s);
  release_record(s);
}

void delete_tcp_dbc(DBC *s) {
  if (!s->trans || s->released) return;
  Thd *thd = curr_thd;
  StoThd *sto = thd ? thd->sto : nullptr;
  TransCtl *was = sto ? sto->curr_trans : nullptr;
  // Every release step runs even when an earlier one raises: a session
  // half-deleted would keep its record, socket and locks forever.
  auto step = [](auto fn) {
    try {
      fn();
    } catch (ZMEx &) {
    }
  };
  if (sto) wait_for_killer(s->trans, thd);
  if (sto && was != s->trans) step([&] { bind_trans(s->trans); });
  if (DbcCloseHook hook = close_hook.load(std::memory_order_acquire)) step([&] { hook(s); });
  // Inside the session's transaction: a global temporary table gives back
  // its reference on the table's use lock.
  if (s->open_tables) step([&] { close_temp_tables(&s->open_tables); });
  if (sto && s->trans->active) step([&] { abort_trans(s->trans); });
  if (sto && was && sto->curr_trans != was) step([&] { bind_trans(was); });
  if (s->quota.limit[QUOTA_SESSIONS] > 0 && s->logged_on)
    step([&] { dec_session_num_door((int)s->db_id, s->curr_user_name); });
  step([&] { give_trans(s); });
  release_record(s);
}

namespace {

// Waits for more bytes of a request in short slices, for nio_timeout
// seconds in all: a session asked to close (a stop, DROP SESSION) stops
// waiting at once, so a client that sent half a request and went quiet
// cannot hold either for the whole time-out. False: give up.
bool wait_request_bytes(TcpDBC *t) {
  constexpr int SLICE_MS = 100;
  const int64_t limit_ms = (int64_t)nio_timeout * 1000;
  for (int64_t waited = 0; waited < limit_ms; waited += SLICE_MS) {
    if (t->kill_flag.load(std::memory_order_acquire) == KILL_CLOSE) return false;
    pollfd p{t->sock, POLLIN, 0};
    int r = poll(&p, 1, SLICE_MS);
    // Readable, hung up or failed: the next recv says which.
    if (r > 0 || (r < 0 && errno != EINTR)) return true;
  }
  return false;
}

[[noreturn]] void read_fail(DBC *s) {
  s->alive = 0;
  s->kill_flag = KILL_CLOSE;
  if (s->close) unreg_dbc(s);
  zm_raise(NETER, 572);
  zm_raise0();
}

}  // namespace

int tcp_read(DBC *s, void *buf, int n) {
  auto *t = static_cast<TcpDBC *>(s);
  // A connection already found dead (here, by a send or by the receive
  // thread seeing the client hang up) fails the read as a broken one:
  // returning with the caller's buffer unfilled would have it run on
  // whatever bytes the buffer held.
  if (!s->alive) read_fail(s);
  char *dst = (char *)buf;
  int want = n;
  if (t->in_pos < t->in_end) {
    int have = t->in_end - t->in_pos;
    if (have >= want) {
      memcpy(dst, t->in_buf + t->in_pos, (size_t)want);
      t->in_pos += want;
      return n;
    }
    memcpy(dst, t->in_buf + t->in_pos, (size_t)have);
    t->in_pos = t->in_end;
    dst += have;
    want -= have;
  }
  char *from_sock = dst;
  int got = 0;
  while (got < want) {
    ssize_t r = recv(t->sock, dst + got, (size_t)(want - got), MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_request_bytes(t)) continue;
      r = 0;
    }
    if (r <= 0) read_fail(s);
    got += (int)r;
  }
  if (s->encrypted) decrypt_buff(s, from_sock, want);
  return n;
}

int tcp_send(DBC *s, const void *bytes, int n) {
  auto *t = static_cast<TcpDBC *>(s);
  if (!s->alive) return -1;
  if (n <= 0) return 0;
  if (t->out_len + n <= IO_BUF_LEN) {
    char *dst = t->out_buf + t->out_len;
    memcpy(dst, bytes, (size_t)n);
    if (s->encrypted) encrypt_buff(s, dst, n);
    t->out_len += n;
    return n;
  }
  if (t->out_len > 0) {
    if (!sock_send(t, t->out_buf, t->out_len)) send_fail(s);
    t->out_len = 0;
  }
  if (n <= IO_DIRECT_LEN) {
    memcpy(t->out_buf, bytes, (size_t)n);
    if (s->encrypted) encrypt_buff(s, t->out_buf, n);
    t->out_len = n;
    return n;
  }
  if (s->encrypted) {
    auto *copy = (char *)mc_alloc(curr_mem(), (uint32_t)n);
    memcpy(copy, bytes, (size_t)n);
    encrypt_buff(s, copy, n);
    bool ok = sock_send(t, copy, n);
    mc_free(curr_mem(), copy);
    if (!ok) send_fail(s);
  } else if (!sock_send(t, bytes, n)) {
    send_fail(s);
  }
  t->out_len = 0;
  return n;
}

int tcp_flush(DBC *s) {
  auto *t = static_cast<TcpDBC *>(s);
  if (!s->alive) {
    t->out_len = 0;
    send_fail(s);
  }
  if (t->out_len == 0) return 0;
  bool ok = sock_send(t, t->out_buf, t->out_len);
  t->out_len = 0;
  if (!ok) send_fail(s);
  return 0;
}

int tcp_test_in(DBC *s) {
  auto *t = static_cast<TcpDBC *>(s);
  int held = t->in_end > t->in_pos ? t->in_end - t->in_pos : 0;
  int n = 0;
  if (t->sock <= 0 || ioctl(t->sock, FIONREAD, &n) != 0) return held;
  return held + n;
}

int tcp_take_stop(DBC *s) {
  auto *t = static_cast<TcpDBC *>(s);
  for (;;) {
    if (kept_bytes(t) == 0) {
      if (!s->alive || t->sock <= 0) return 0;
      // One byte, decrypted as a read would; it stays in the buffer until
      // a read takes it. A hang-up is left to the next read.
      char c;
      ssize_t r;
      do {
        r = recv(t->sock, &c, 1, MSG_DONTWAIT);
      } while (r < 0 && errno == EINTR);
      if (r != 1) return 0;
      if (s->encrypted) decrypt_buff(s, &c, 1);
      t->in_buf[0] = c;
      t->in_pos = 0;
      t->in_end = 1;
    }
    char c = t->in_buf[t->in_pos];
    if (c != '.' && c != '>') return 0;
    // A keep-alive byte asks for nothing: the next one is looked at.
    ++t->in_pos;
    if (c == '.') return 1;
  }
}

void set_dbc_state(DBC *s, int state) {
  // Release: a request thread hands the session's buffer back to the
  // receive thread with the state, which reads it before it refills the
  // buffer; acquire for the opposite hand-over. Sequentially consistent:
  // a request thread going idle then reads kill_flag, while a receive
  // thread marking a hung-up session stores kill_flag and then reads the
  // state, and one of the two must see the other (tcp_listen.cpp).
  // A request left behind the answered one in the input buffer has no
  // socket input to wake the receive thread: looked at before the hand-
  // over, as the buffer is that thread's from then on (only the thread
  // that owns the session hands it back below busy).
  auto *t = static_cast<TcpDBC *>(s);
  const bool held = state < DBC_BUSY && kept_bytes(t) > 0;
  int8_t was = s->state.exchange((int8_t)state, std::memory_order_seq_cst);
  s->visit_time = sys_time.load();
  // A busy session's socket stays in its receive thread's wait, so an
  // answer wakes nobody: the client's next request does. Only a session
  // the thread stopped watching (parked while busy, or logging in on a
  // task), or holding a request already, is handed back with a poke, lest
  // its next message wait for the thread's time-out.
  bool poke = was == DBC_LOGIN && state != DBC_LOGIN;
  if (was == DBC_BUSY && state < DBC_BUSY && t->recv_parked.exchange(false, std::memory_order_seq_cst)) poke = true;
  if (was == DBC_BUSY && held) poke = true;
  if (poke) wake_recv_thd(s->recv_thread);
}

int tcp_close(DBC *s) {
  try {
    Thd *thd = curr_thd;
    if (thd && thd->dbc == s) {
      auto *t = static_cast<TcpDBC *>(s);
      if (s->alive && t->out_len > 0) sock_send(t, t->out_buf, t->out_len);
      t->out_len = 0;
      unreg_dbc(s);
    }
    delete_tcp_dbc(s);
  } catch (ZMEx &) {
  }
  return 0;
}

DbcCloseHook dbc_close_hook_now() { return close_hook.load(std::memory_order_acquire); }
