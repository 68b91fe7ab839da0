// The session manager: the registry of the node's sessions, kept in lists
// that belong to the TCP receive threads, and the operations other
// subsystems perform on sessions they do not own (find, kill, close, count,
// update), the failed-login table the listener consults, and the
// dead-session job.
//
//   session s -> receive thread s % tcp_thd_num -> dbc_list[i] under net_mutex[i]
//
// Lock rules:
//   1. net_mutex[i] guards dbc_list[i], act_dbc_list[i], dbc_null_list[i],
//      the `link` of every session in them and the session fields others
//      change (dbc.h). No code holds two of these mutexes at once.
//   2. A session is released only by its close operation; another thread
//      may release it only while its state is <= 3 and under its mutex. A
//      busy session is marked kill_flag 10 and closed by its own request
//      thread when the request ends; kill_session, close_dbc and
//      close_all_dbcs also stop its running statement (cancel_trans_thds:
//      the threads bound to its transaction record take cancel code 101
//      at their next check), so that the request ends at once.
//   3. conn_num changes by atomic adds: +1 when a session is linked by the
//      listener, -1 exactly once when it is unlinked (unreg_dbc).
//   4. forbid_mutex guards the failed-login table alone.
// find_dbc pins the session it finds: while the DbcRef lives, a close
// still unlinks the session, ends its socket and releases its locks, but
// the record, its context and transaction record are not reused or freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "net/dbc.h"

inline constexpr int MAX_RECV_THDS = 64;

extern Mutex net_mutex[MAX_RECV_THDS];
// Client requests served, counted while bit 4 (16) of enable_monitor is set.
extern std::atomic<int64_t> all_req_num;
extern DbcLink dbc_list[MAX_RECV_THDS];
extern DbcLink act_dbc_list[MAX_RECV_THDS];
extern DbcLink dbc_null_list[MAX_RECV_THDS];
extern std::atomic<int64_t> conn_num;
extern std::atomic<DBC *> g_dbg_dbc;
extern MemCtx *net_mem;      // locked, 4 MiB pieces: pool, session contexts, forbid table

// Once at start-up (and by tests): the lists, net_mem, the TCP pool of
// `pool_size` records and the failed-login table.
void init_session_mgr(int pool_size);

// List primitives (caller holds the list's mutex).
void dbc_list_init(DbcLink *head);
bool dbc_list_empty(const DbcLink *head);
void dbc_link_head(DbcLink *head, DBC *s);
void dbc_unlink(DBC *s);

// Registers s at the head of its receive thread's dbc_list (+1 conn_num).
void reg_dbc(DBC *s);
// Takes s out of its list: once (-1 conn_num), a session not listed is left
// alone. unreg_dbc0: the caller holds net_mutex[s->recv_thread].
void unreg_dbc(DBC *s);
void unreg_dbc0(DBC *s);

// A pinned session (find_dbc); unpinned when it goes. Hold it briefly and
// take no net_mutex entry's place: it does not stop a close, only the
// record's reuse.
class DbcRef {
 public:
  DbcRef() = default;
  explicit DbcRef(DBC *s) : s_(s) {}
  DbcRef(DbcRef &&o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  DbcRef &operator=(DbcRef &&o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  DbcRef(const DbcRef &) = delete;
  DbcRef &operator=(const DbcRef &) = delete;
  ~DbcRef() { reset(); }
  DBC *get() const { return s_; }
  DBC *operator->() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  void reset();

 private:
  DBC *s_ = nullptr;
};

DbcRef find_dbc(uint32_t id);
// get_act_sess_num behind the cluster's door (clu_pe.h). Sessions with state > 1 of db (and curr_user_id user when user != 0).
int sess_act_count(int db, int user);
// Busy sessions, or with an open transaction.
int sess_act_count();

// The transaction layer's kill of a root transaction (quiet when the
// record has no transaction or an autonomous child), registered at
// start-up. Until it is, a busy session is only marked and waited for;
// kill_session_trans raises 245.
struct TransCtl;
using TransKillFn = void (*)(TransCtl *trans);
// Filled by: server/kill_doors.cpp `fill_kill_doors`.
void set_trans_killer(TransKillFn fn);
// The installed function (the start-up check of the doors).
TransKillFn trans_killer_now();

void kill_session(uint32_t id);
void kill_session_trans(uint32_t id);
void close_dbc(uint32_t id);
void close_all_dbcs();
void close_all_dbcs(DBC *keep);
void close_all_dbcs(int db);

void set_dbcs_encry(int db, int user, int encry_id);
void set_dbcs_policy(int db, int user, uint64_t value);
void alter_user_dbc(int db, int64_t user, const char *name, const QuotaCtl *quota);

// A session context entry, in the session's memory context.
struct SessCtxEntry {
  SessCtxEntry *next;
  char *ns;
  char *attr;
  char *value;
  uint64_t spare;
};
void set_session_context(DBC *s, const char *ns, const char *attr, const char *value);
SessCtxEntry *get_session_context(DBC *s, const char *ns, const char *attr);

// Failed logins: an address with conn_fail_cnt failures within 180 s is
// barred until 180 s after its last failure.
inline constexpr int64_t FORBID_SECS = 180;
void cache_add_forbid(uint64_t ip);
bool test_forbid(uint64_t ip);
struct ForbidRow {
  uint64_t ip;
  int32_t count;
  int64_t time;
};
std::vector<ForbidRow> forbid_rows();

// The current thread's session lost its connection: alive 0, kill_flag 10,
// unlinked; raises 572 at level 8.
[[noreturn]] void net_error();

void ip_to_str(uint64_t ip, char *out);   // out: 16 bytes

// The dead-session job (every 30 s): idle sessions past max_idle_time and
// sessions that did not log in within login_timeout are released.
void clear_dead_dbc(void *arg);

// Releases a listed session: unlink, then its close operation, under its
// mutex (REQUIRES net_mutex[s->recv_thread]).
void release_dbc0(DBC *s);

// STATUS column of SYS_SESSIONS: state + 10 when alive + 100 when trusted
// (+ 1000 in act_dbc_list; trusted not counted for internal sessions).
int dbc_status(const DBC *s, int list_kind);
