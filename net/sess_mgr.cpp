// The session manager (sess_mgr.h): session lists, lookups, kill and close
// paths, live-session updates, session contexts, the failed-login table and
// the dead-session job.
#include "net/sess_mgr.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "net/tcp_listen.h"
#include "net/tcp_pool.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_kill.h"
#include "types/not_impl.h"

// Keeps listed sessions findable by id and lets one thread end a session that another is running.
// The id modulo the receive thread count picks a list and its mutex. A session that is not busy is
// released there under the mutex; a busy one is marked with KILL_CLOSE, pinned, and worked on
// after the mutex is given up. The closing functions then sleep and look again until the session
// is gone. Failed logins live in a separate table under their own mutex: each failure raises a
// count, and the test reads it and zeroes an expired one.
Mutex net_mutex[MAX_RECV_THDS];
std::atomic<int64_t> all_req_num{0};
DbcLink dbc_list[MAX_RECV_THDS];
DbcLink act_dbc_list[MAX_RECV_THDS];
DbcLink dbc_null_list[MAX_RECV_THDS];
std::atomic<int64_t> conn_num{0};
std::atomic<DBC *> g_dbg_dbc{nullptr};
MemCtx *net_mem = nullptr;

namespace {

struct ForbidEntry {
  ForbidEntry *next;
  uint64_t ip;
  int32_t count;
  int64_t time;
};

Mutex forbid_mutex;
ForbidEntry *forbid_hash_tab[64] GUARDED_BY(forbid_mutex);
uint64_t forbid_calls GUARDED_BY(forbid_mutex);

// Clamps the setting to 1..64, so 0 gives 1 and 100 gives 64. The result is used as a divisor and
// as the bound for the list arrays, so it must stay in that range.
int thd_num() {
  int n = tcp_thd_num;
  return n < 1 ? 1 : n > MAX_RECV_THDS ? MAX_RECV_THDS : n;
}

// Walks every listed session of every receive thread's three lists under
// that thread's mutex; fn returns false to stop the walk of that thread.
template <class Fn>
void each_listed(bool all_lists, Fn fn) {
  for (int i = 0; i < thd_num(); ++i) {
    MutexLock g(net_mutex[i]);
    DbcLink *heads[3] = {&dbc_list[i], &act_dbc_list[i], &dbc_null_list[i]};
    for (int h = 0; h < (all_lists ? 3 : 1); ++h) {
      for (DbcLink *l = heads[h]->next; l != heads[h];) {
        // The next link is read before the call because fn may unlink or even release the session
        // it is given.
        DbcLink *next = l->next;
        fn(l->owner, h);
        l = next;
      }
    }
  }
}

bool trans_open(const DBC *s) { return s->trans && s->trans->active; }

// The caller must know that s is linked, since conn_num drops without a check here. The debug
// pointer is cleared only if it names this session; dbg is a copy because a failed exchange
// overwrites its expected value.
void unlink_counted(DBC *s) {
  dbc_unlink(s);
  DBC *dbg = s;
  g_dbg_dbc.compare_exchange_strong(dbg, nullptr);
  conn_num.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

void dbc_list_init(DbcLink *head) {
  head->next = head->prev = head;
  head->owner = nullptr;
}

bool dbc_list_empty(const DbcLink *head) { return head->next == head; }

void dbc_link_head(DbcLink *head, DBC *s) {
  s->link.owner = s;
  s->link.next = head->next;
  s->link.prev = head;
  // The old first link is reached through head->next, so its prev must be set before head->next
  // changes.
  head->next->prev = &s->link;
  head->next = &s->link;
}

void dbc_unlink(DBC *s) {
  // A null next marks a session that is in no list, which makes a second unlink harmless.
  if (!s->link.next) return;
  s->link.prev->next = s->link.next;
  s->link.next->prev = s->link.prev;
  s->link.next = s->link.prev = nullptr;
}

void init_session_mgr(int pool_size) {
  for (int i = 0; i < MAX_RECV_THDS; ++i) {
    // Recursive: a request thread closes its own session under the mutex,
    // and the close operation unlinks it under the same mutex.
    net_mutex[i].init(true);
    dbc_list_init(&dbc_list[i]);
    dbc_list_init(&act_dbc_list[i]);
    dbc_list_init(&dbc_null_list[i]);
  }
  if (!net_mem) net_mem = create_bin_mem(g_mem, 4u << 20, true);
  forbid_mutex.init();
  {
    MutexLock g(forbid_mutex);
    memset(forbid_hash_tab, 0, sizeof forbid_hash_tab);
    forbid_calls = 0;
  }
  create_tcp_pool(pool_size);
}

void reg_dbc(DBC *s) {
  {
    MutexLock g(net_mutex[s->recv_thread]);
    dbc_link_head(&dbc_list[s->recv_thread], s);
    conn_num.fetch_add(1, std::memory_order_relaxed);
  }
  // Its first message is read without waiting for the thread's time-out.
  wake_recv_thd(s->recv_thread);
}

void unreg_dbc0(DBC *s) {
  if (s->link.next) unlink_counted(s);
}

void unreg_dbc(DBC *s) {
  MutexLock g(net_mutex[s->recv_thread]);
  unreg_dbc0(s);
}

// Unlinking comes first, so a later unreg_dbc from the close operation finds nothing linked and
// conn_num drops once.
void release_dbc0(DBC *s) {
  unreg_dbc0(s);
  if (s->close) s->close(s);
}

void DbcRef::reset() {
  // s_ is emptied as its value is taken, so a second reset or the destructor does not unpin again.
  if (s_) unpin_dbc(std::exchange(s_, nullptr));
}

// Searches dbc_list alone, so sessions in the other two lists are not found. With 4 receive
// threads, id 10 is looked up in list 2. The returned ref owns the pin taken here; an unknown or
// released session gives an empty ref.
DbcRef find_dbc(uint32_t id) {
  int i = (int)(id % (uint32_t)thd_num());
  MutexLock g(net_mutex[i]);
  for (DbcLink *l = dbc_list[i].next; l != &dbc_list[i]; l = l->next)
    if (l->owner->session_id == id && !l->owner->released) {
      // Listed: the session's own reference is still held, so the count
      // cannot reach 0 under us.
      pin_dbc(l->owner);
      return DbcRef(l->owner);
    }
  return DbcRef();
}

int sess_act_count(int db, int user) {
  int n = 0;
  each_listed(true, [&](DBC *s, int) {
    if (s->state > DBC_LOGIN && (int)s->db_id == db && (user == 0 || s->curr_user_id == user)) ++n;
  });
  return n;
}

int sess_act_count() {
  int n = 0;
  // Index 2 is dbc_null_list, whose sessions are left out even when busy.
  each_listed(true, [&](DBC *s, int h) {
    if (h < 2 && (s->state > DBC_SUSPECT || trans_open(s))) ++n;
  });
  return n;
}

namespace {

std::atomic<TransKillFn> g_trans_killer{nullptr};

// Stops the statement a pinned busy session runs: the threads working for
// its transaction record get the cancel code and leave their waits, as
// when its client hangs up. Outside every session mutex (ending a lock
// wait takes the lock table's stripes).
void cancel_pinned_stmt(const DbcRef &s) {
  if (s->trans) cancel_trans_thds(s->trans);
}

// Kills the root transaction of a pinned session outside every session
// mutex: the killer waits for the request thread, which takes its
// session's mutex to close it. Its statement is stopped first: a
// statement outside a transaction has nothing the kill would reach.
void kill_pinned_trans(const DbcRef &s) {
  cancel_pinned_stmt(s);
  TransKillFn kill = g_trans_killer.load(std::memory_order_acquire);
  if (kill && s->trans) kill(s->trans);
}

}  // namespace

void set_trans_killer(TransKillFn fn) { g_trans_killer.store(fn, std::memory_order_release); }

// Each pass looks the id up afresh. A session that is not busy is released at once; a busy one is
// marked, its transaction is killed outside the mutex, and after 150 ms in all the id is looked up
// again, until it is no longer found.
void kill_session(uint32_t id) {
  for (;;) {
    int i = (int)(id % (uint32_t)thd_num());
    bool found = false;
    DbcRef busy;
    {
      MutexLock g(net_mutex[i]);
      for (DbcLink *l = dbc_list[i].next; l != &dbc_list[i]; l = l->next) {
        DBC *s = l->owner;
        if (s->session_id != id) continue;
        found = true;
        if (s->state > DBC_SUSPECT) {
          s->kill_flag = KILL_CLOSE;
          if (s->trans && s->trans->child.load(std::memory_order_acquire)) {
            // The mutex is given up before the error is raised. The session keeps its KILL_CLOSE
            // mark, but its transaction is not killed from here.
            g.unlock();
            zm_raise(ERROR, 55);
            return;
          }
          // The pin is taken while the mutex still keeps the session listed, and DbcRef takes it
          // over without adding another.
          pin_dbc(s);
          busy = DbcRef(s);
        } else {
          s->alive = 0;
          release_dbc0(s);
        }
        break;
      }
    }
    if (busy) {
      kill_pinned_trans(busy);
      // The pin is dropped before the sleep, so that the wait does not hold up reuse of the
      // record.
      busy.reset();
      usleep(100 * 1000);
    }
    usleep(50 * 1000);
    if (!found || !find_dbc(id)) return;
  }
}

// Ends the transaction but sets no kill_flag, so the session itself is not marked for closing. An
// unknown id is ignored.
void kill_session_trans(uint32_t id) {
  DbcRef s = find_dbc(id);
  if (!s) return;
  if (!g_trans_killer.load(std::memory_order_acquire)) type_not_impl("kill_root_trans");
  kill_pinned_trans(s);
}

// Returns only when the id is no longer listed. Unlike kill_session, it stops a busy session's
// statement but does not call the transaction killer.
void close_dbc(uint32_t id) {
  for (int pass = 0;; ++pass) {
    int i = (int)(id % (uint32_t)thd_num());
    DbcRef busy;
    {
      MutexLock g(net_mutex[i]);
      DBC *s = nullptr;
      for (DbcLink *l = dbc_list[i].next; l != &dbc_list[i]; l = l->next)
        if (l->owner->session_id == id) s = l->owner;
      if (!s) return;
      if (s->state <= DBC_SUSPECT) {
        release_dbc0(s);
        return;
      }
      s->kill_flag = KILL_CLOSE;
      // Its statement is stopped, and again every 200 ms: a procedural
      // handler may take the first stop and go on.
      if (pass % 10 == 0) {
        pin_dbc(s);
        busy = DbcRef(s);
      }
    }
    if (busy) cancel_pinned_stmt(busy);
    busy.reset();
    usleep(20 * 1000);
  }
}

namespace {

template <class Pick>
void close_where(Pick pick) {
  // Every pass walks the lists again, so a session that registers meanwhile is picked up too, and
  // the loop ends with a walk that meets no busy match. A session marked in pass 0 has its
  // transaction killed then and its statement stopped in passes 10, 20 and so on. One that already
  // carried KILL_CLOSE gets only the statement stops.
  for (int pass = 0;; ++pass) {
    // Newly marked sessions get their transaction killed, the others
    // their statement stopped again every 200 ms (as in close_dbc); both
    // after the walk, outside the mutexes.
    std::vector<DbcRef> marked, again;
    bool waiting = false;
    each_listed(false, [&](DBC *s, int) {
      if (!pick(s)) return;
      if (s->state > DBC_SUSPECT) {
        waiting = true;
        if (s->kill_flag != KILL_CLOSE) {
          s->kill_flag = KILL_CLOSE;
          pin_dbc(s);
          marked.emplace_back(s);
        } else if (pass % 10 == 0) {
          pin_dbc(s);
          again.emplace_back(s);
        }
      } else {
        release_dbc0(s);
      }
    });
    if (!waiting) return;
    for (DbcRef &s : marked) kill_pinned_trans(s);
    for (DbcRef &s : again) cancel_pinned_stmt(s);
    // The pins go before the sleep, as in kill_session.
    marked.clear();
    again.clear();
    usleep(20 * 1000);
  }
}

}  // namespace

void close_all_dbcs() {
  close_where([](DBC *) { return true; });
}
void close_all_dbcs(DBC *keep) {
  // The kept session is neither marked nor waited for.
  close_where([keep](DBC *s) { return s != keep; });
}
void close_all_dbcs(int db) {
  close_where([db](DBC *s) { return (int)s->db_id == db; });
}

void set_dbcs_encry(int db, int user, int encry_id) {
  each_listed(false, [&](DBC *s, int) {
    if ((int)s->db_id == db && s->curr_user_id == user) s->encry_id = encry_id;
  });
}

void set_dbcs_policy(int db, int user, uint64_t value) {
  each_listed(false, [&](DBC *s, int) {
    if ((int)s->db_id == db && s->curr_user_id == user) s->policy.store(value, std::memory_order_relaxed);
  });
}

// Matches the session's user_id, where the two setters above match curr_user_id. A null name
// stores an empty one, a null quota leaves the limits alone, and the used counts are not touched.
void alter_user_dbc(int db, int64_t user, const char *name, const QuotaCtl *quota) {
  each_listed(false, [&](DBC *s, int) {
    if ((int)s->db_id != db || s->user_id != user) return;
    snprintf(s->user_name, sizeof s->user_name, "%s", name ? name : "");
    if (quota) memcpy(s->quota.limit, quota->limit, sizeof s->quota.limit);
  });
}

namespace {

bool ctx_match(const SessCtxEntry *e, const char *ns, const char *attr) {
  return astricmp(e->ns, ns) == 0 && astricmp(e->attr, attr) == 0;
}

char *dup_or_null(MemCtx *mem, const char *s) { return s ? mc_strdup(mem, s) : nullptr; }

}  // namespace

// An existing entry keeps its place and the spelling of its names, which are compared without
// regard to case; only its value is replaced. A null value is stored as null.
void set_session_context(DBC *s, const char *ns, const char *attr, const char *value) {
  for (auto *e = (SessCtxEntry *)s->contexts; e; e = e->next) {
    if (!ctx_match(e, ns, attr)) continue;
    // The old value is freed before the new one is copied, so value must not point into it.
    if (e->value) mc_free(s->mem, e->value);
    e->value = dup_or_null(s->mem, value);
    return;
  }
  auto *e = (SessCtxEntry *)mc_alloc0(s->mem, sizeof(SessCtxEntry));
  e->ns = dup_or_null(s->mem, ns);
  e->attr = dup_or_null(s->mem, attr);
  e->value = dup_or_null(s->mem, value);
  e->next = (SessCtxEntry *)s->contexts;
  s->contexts = e;
}

// Returns the session's own entry, not a copy; a later set of the same context frees the value it
// points to.
SessCtxEntry *get_session_context(DBC *s, const char *ns, const char *attr) {
  for (auto *e = (SessCtxEntry *)s->contexts; e; e = e->next)
    if (ctx_match(e, ns, attr)) return e;
  return nullptr;
}

void cache_add_forbid(uint64_t ip) {
  int64_t now = sys_time;
  MutexLock g(forbid_mutex);
  ForbidEntry **bucket = &forbid_hash_tab[ip & 63];
  ForbidEntry *e = *bucket;
  while (e && e->ip != ip) e = e->next;
  if (e) {
    e->count++;
    e->time = now;
  } else {
    e = (ForbidEntry *)mc_alloc0(net_mem, sizeof(ForbidEntry));
    e->ip = ip;
    e->count = 1;
    e->time = now;
    e->next = *bucket;
    *bucket = e;
  }
  // Counting calls from 0, calls 0, 3, 6 and so on sweep all 64 buckets for expired entries; the
  // others stop here. The entry just touched carries the current time and survives.
  if (forbid_calls++ % 3 != 0) return;
  for (auto &head : forbid_hash_tab) {
    // p addresses the link that leads to x, so a bucket's first entry is removed like any other.
    // After a removal p stays, as it already leads to the next entry.
    for (ForbidEntry **p = &head; *p;) {
      ForbidEntry *x = *p;
      if (now - x->time > FORBID_SECS) {
        *p = x->next;
        mc_free(net_mem, x);
      } else {
        p = &x->next;
      }
    }
  }
}

bool test_forbid(uint64_t ip) {
  int64_t now = sys_time;
  MutexLock g(forbid_mutex);
  for (ForbidEntry *e = forbid_hash_tab[ip & 63]; e; e = e->next) {
    if (e->ip != ip) continue;
    // An entry exactly 180 seconds old still counts; at 181 it has expired.
    if (now - e->time > FORBID_SECS) {
      // The entry stays in the table, and zeroing it makes the next failure count as 1 instead of
      // adding to the old total.
      e->count = 0;
      return false;
    }
    return e->count >= conn_fail_cnt;
  }
  return false;
}

// Copies the table so that callers work without forbid_mutex. Expired entries not yet swept are
// included.
std::vector<ForbidRow> forbid_rows() {
  std::vector<ForbidRow> rows;
  MutexLock g(forbid_mutex);
  for (ForbidEntry *head : forbid_hash_tab)
    for (ForbidEntry *e = head; e; e = e->next) rows.push_back({e->ip, e->count, e->time});
  return rows;
}

void net_error() {
  DBC *s = curr_dbc();
  if (s) {
    s->alive = 0;
    s->kill_flag = KILL_CLOSE;
    unreg_dbc(s);
  }
  zm_raise(NETER, 572);
  zm_raise0();
}

// The highest of the low four bytes is printed first. The longest text has 15 characters, which
// with the end byte fills the 16 bytes of out.
void ip_to_str(uint64_t ip, char *out) {
  snprintf(out, 16, "%u.%u.%u.%u", (unsigned)(ip >> 24) & 255, (unsigned)(ip >> 16) & 255,
           (unsigned)(ip >> 8) & 255, (unsigned)ip & 255);
}

void clear_dead_dbc(void *) {
  int64_t now = sys_time;
  Thd *thd = curr_thd;
  // The thread's session pointer is saved here and put back after the walk, whatever the close
  // operations do to it.
  DBC *saved = thd ? thd->dbc : nullptr;
  int idle_max = max_idle_time;
  int login_max = login_timeout;
  each_listed(false, [&](DBC *s, int) {
    int64_t visit = s->visit_time;
    // A session with no visit time yet has nothing to measure from and is skipped.
    if (visit == 0) return;
    int64_t idle = now - visit;
    int st = s->state;
    // With max_idle_time at 600, a session idle for 600 seconds stays and one idle for 601 goes; 0
    // turns the rule off. Busy sessions match neither rule, which is what allows a release from
    // this thread.
    bool idle_rule = idle_max > 0 && (st == DBC_IDLE || st == DBC_SUSPECT) && idle > idle_max;
    bool login_rule = !s->trusted && st <= DBC_NEW && idle > login_max;
    if (!idle_rule && !login_rule) return;
    reg_sys_trace("CLR_DBC", "clear dead connect dbc_no:%d dbid:%d user:%s state:%d  trust:%d idletime:%ld",
                  s->dbc_no, (int)s->db_id, s->curr_user_name, st, (int)s->trusted, (long)idle);
    s->alive = 0;
    // An error from one close is dropped here so that the walk goes on to the remaining sessions.
    try {
      release_dbc0(s);
    } catch (ZMEx &) {
    }
  });
  if (thd) thd->dbc = saved;
}

// A live, trusted session in state 2 gives 112 in dbc_list, 1112 in act_dbc_list and 12 in
// dbc_null_list.
int dbc_status(const DBC *s, int list_kind) {
  int v = s->state + (s->alive ? 10 : 0);
  if (list_kind == 2) return v;
  if (s->trusted) v += 100;
  return list_kind == 1 ? v + 1000 : v;
}

DBC *curr_dbc() {
  Thd *thd = curr_thd;
  return thd ? thd->dbc : nullptr;
}

TransKillFn trans_killer_now() { return g_trans_killer.load(std::memory_order_acquire); }
