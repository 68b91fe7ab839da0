// The receive thread's handling of ready sessions over socketpairs: login
// messages (plain and "~ssl~"), trust refusals, keep-alive bytes, the
// request hand-off, and the failed-login bar and dead-session rules on a
// fake clock.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <atomic>
#include <ctime>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/err.h"
#include "common/ssl_login.h"
#include "common/wait_for.h"
#include "net/login.h"
#include "net/login_if.h"
#include "net/sess_cipher.h"
#include "net/tcp_listen.h"
#include "net/trust.h"
#include "net_env.h"
#include "runtime/lwt.h"
#include "runtime/task_pool.h"
#include "runtime/thd_fault.h"
#include "runtime/thd_mgr.h"
#include "storage/sto_thd.h"
#include "text/md5.h"
#include "text/turing.h"

namespace {

// Whether a digest is that of one of the passwords these tests accept.
bool front_pass_ok(const uint8_t *digest) {
  for (const char *pass : {"pw", "pwSecret42"}) {
    uint8_t d[MD5_DIGEST_LEN];
    str_md5(pass, strlen(pass), d);
    if (memcmp(d, digest, sizeof d) == 0) return true;
  }
  return false;
}

// A user check for these tests: database SYSTEM (id 1) is open and every
// user's password is "pw" or "pwSecret42".
LoginIf test_if = {
    [](const char *name, LoginDb *out) {
      if (astricmp(name, "SYSTEM") != 0) return false;
      *out = {1, true, &zm_charset_utf8_general_ci};
      return true;
    },
    [](int32_t, const char *, const uint8_t *digest, uint64_t, int32_t *uid, int8_t *flag, QuotaCtl *) {
      *uid = 7;
      *flag = 0;
      return front_pass_ok(digest);
    },
    [](int32_t, const char *) { return true; },
    [](int32_t, const char *) {},
    [](int32_t, const char *, int32_t, bool, uint64_t) {},
    [](int32_t, const char *) { return (uint64_t)0; },
    [](int32_t, const char *) { return (int32_t)0; },
    [](int32_t) {},
};

std::atomic<DBC *> handed{nullptr};
// Posted when a login step handed to a worker has ended.
sem_t login_ended;

void ensure_front() {
  static bool done = [] {
    ensure_net();
    init_lwt_keys();
    sem_init(&login_ended, 0, 0);
    task_sched_grp = 1;
    task_thd_num = 2;
    init_task_pool();
    // As the server's: a session not logged in brings its login step.
    set_task_handler(TASK_CLIENT, [](void *d) {
      auto *s = (DBC *)d;
      if (s->state != DBC_LOGIN) {
        handed = s;
        return;
      }
      run_tcp_login(s);
      sem_post(&login_ended);
    });
    return true;
  }();
  (void)done;
}

class FrontTest : public testing::Test {
 protected:
  void SetUp() override {
    ensure_front();
    std::string why;
    ASSERT_TRUE(load_trust_file(dir_ / "trust.ini", &why)) << why;
    set_login_if(&test_if);
    sys_time = 1000000;
  }
  void TearDown() override { set_login_if(nullptr); }
  // One receive-thread round for a session whose bytes have arrived, and
  // the login step it handed to a worker, if any. The step changes the
  // session under the mutex held here, so it is still logging in (state
  // 1) when the round ends.
  void ready(PairSession &ps) {
    bool login;
    {
      MutexLock g(net_mutex[0]);
      handle_ready_dbc(ps.get(), 0);
      login = ps.alive_record() && ps->state == DBC_LOGIN;
    }
    if (login) sem_wait(&login_ended);
  }
  TempDir dir_{false};
  ThdScope thd_;
};

TEST_F(FrontTest, Login_Replies) {
  struct Case {
    const char *id;
    std::string text;
    std::string reply;   // empty: closed without a word
    bool ready;
  } cases[] = {
      {"plain", "LOGIN DATABASE=SYSTEM USER=u PASSWORD=pw", "K", true},
      {"mixed-separators", "HELLO  DATABASE = SYSTEM USER==u PASSWORD 'pw'", "K", true},
      {"v301", "LOGIN USER=u PASSWORD=pw VERSION=301", std::string("N\0\0\0\0K", 6), true},
      {"bad-password", "LOGIN USER=u PASSWORD=no", "F" + be32(13) + "Illegal user.", false},
      {"no-database", "LOGIN DATABASE=NODB USER=u PASSWORD=pw", "F" + be32(25) + "Cann't open database:NODB", false},
      {"no-password", "LOGIN DATABASE=SYSTEM USER=u", "", false},
      {"short", "LOGIN USER=u", "", false},
      {"bad-charset", "LOGIN USER=u PASSWORD=pw CHAR_SET=NOSUCH", "", false},
      {"long-user", "LOGIN USER=" + std::string(128, 'u') + " PASSWORD=pw", "", false},
  };
  for (const Case &c : cases) {
    PairSession ps(0x0A000001u + (uint32_t)(&c - cases));   // addresses kept apart from the bar
    ps.put(c.text);
    ready(ps);
    EXPECT_EQ(ps.alive_record(), c.ready) << c.id;
    if (c.ready) {
      EXPECT_EQ(ps->state, DBC_IDLE) << c.id;
      EXPECT_EQ(ps->user_id, 7) << c.id;
    }
    std::string got = ps.take(c.reply.empty() ? 1 : c.reply.size());
    EXPECT_EQ(got, c.reply) << c.id;
  }
}

TEST_F(FrontTest, Login_MessageSizes) {
  for (int len : {1023, 1024}) {
    PairSession ps;
    std::string text = "LOGIN USER=u PASSWORD=pw ";
    text += std::string((size_t)len - text.size(), ' ');
    ps.put(text);
    ready(ps);
    // 1023 bytes are a login; 1024 fill the buffer and are refused.
    EXPECT_EQ(ps.alive_record(), len == 1023) << len;
  }
}

TEST_F(FrontTest, Login_Options) {
  PairSession ps;
  ps.put("LOGIN USER=u PASSWORD=pwSecret42 ISO_LEVEL='SERIALIZABLE' AUTO_COMMIT=yes RETURN_CURSOR_ID=ON "
         "OPTIMIZER_MODE=FIRST_ROWS(5) NOSUCHKEY=1 RESULT=char LOCK_TIMEOUT");
  ready(ps);
  ASSERT_TRUE(ps.alive_record());
  EXPECT_EQ(ps->iso_level, 4u);
  EXPECT_EQ(ps->auto_commit, 0);
  EXPECT_EQ(ps->return_refcur_id, 1);
  EXPECT_EQ(ps->optimizer_mode, 5);
  EXPECT_EQ(ps->char_results, 1);
  EXPECT_EQ(ps->lock_timeout, 0u);   // a key without a value is ignored
  // The session keeps the password's digest, never the password.
  EXPECT_EQ(memmem(ps.get(), sizeof(TcpDBC), "pwSecret42", 10), nullptr);
  uint8_t md5[MD5_DIGEST_LEN];
  str_md5("pwSecret42", 10, md5);
  EXPECT_EQ(memcmp(ps->pwd_digest, md5, sizeof md5), 0);
}

// A login whose password check takes its time holds up neither the
// receive thread nor another client's login: the check runs on a worker
// without the thread's mutex. (Logins ran on the receive thread under it,
// one at a time whatever the number of clients.)
std::atomic<bool> slow_in_check{false}, slow_release{false};

TEST_F(FrontTest, Login_SlowCheckHoldsUpNoOtherLogin) {
  LoginIf slow = test_if;
  slow.sys_check_login = [](int32_t, const char *user, const uint8_t *digest, uint64_t, int32_t *uid, int8_t *flag,
                            QuotaCtl *) {
    if (strcmp(user, "SLOW") == 0 || strcmp(user, "slow") == 0) {
      slow_in_check = true;
      while (!slow_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *uid = 7;
    *flag = 0;
    return front_pass_ok(digest);
  };
  set_login_if(&slow);
  slow_in_check = slow_release = false;
  PairSession a(0x0D000001u), b(0x0D000002u);
  a.put("LOGIN USER=slow PASSWORD=pw");
  {
    MutexLock g(net_mutex[0]);
    handle_ready_dbc(a.get(), 0);
  }
  ASSERT_TRUE(wait_for([] { return slow_in_check.load(); }));
  b.put("LOGIN USER=u PASSWORD=pw");
  ready(b);
  EXPECT_EQ(b->state, DBC_IDLE);
  EXPECT_EQ(b.take(1), "K");
  EXPECT_EQ(a->state, DBC_LOGIN) << "still in its check";
  slow_release = true;
  sem_wait(&login_ended);
  EXPECT_EQ(a->state, DBC_IDLE);
  EXPECT_EQ(a.take(1), "K");
  set_login_if(&test_if);
}

// Three failed logins from one address bar it; 181 s after the last one it
// is admitted again with its count restarted.
TEST_F(FrontTest, FailedLogins_Bar) {
  conn_fail_cnt = 3;
  uint64_t ip = 0x0B000001u;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(test_forbid(ip)) << i;
    PairSession ps(ip);
    ps.put("LOGIN USER=u PASSWORD=bad");
    ready(ps);
  }
  EXPECT_TRUE(test_forbid(ip));
  bool shown = false;
  for (const ForbidRow &r : forbid_rows())
    if (r.ip == ip) shown = r.count == 3;
  EXPECT_TRUE(shown);
  sys_time = sys_time + FORBID_SECS + 1;
  EXPECT_FALSE(test_forbid(ip));
  cache_add_forbid(ip);
  EXPECT_FALSE(test_forbid(ip));   // the count restarted at 0
}

// A fault while a login runs closes that connection and frees what the
// login held: the worker's fault went past the login to the task runner,
// which left the session logging in for good and its client waiting. A
// fault in the logon trigger strikes under the receive thread's mutex,
// which must not stay taken.
// Read at run time, so the compiler cannot drop the store as unreachable;
// the processor's signal is what the test needs, so the undefined-behaviour
// sanitizer must not stop it first.
int *volatile fault_at = nullptr;
__attribute__((noinline, no_sanitize("undefined"))) void login_fault() { *fault_at = 1; }

TEST_F(FrontTest, Login_FaultClosesSession) {
  TempDir here;   // the fault's trace file
  set_signal_handler();
  LoginIf faulty = test_if;
  faulty.sys_check_login = [](int32_t, const char *user, const uint8_t *digest, uint64_t, int32_t *uid,
                              int8_t *flag, QuotaCtl *) {
    if (strcasecmp(user, "checkfault") == 0) login_fault();
    *uid = 7;
    *flag = 0;
    return front_pass_ok(digest);
  };
  faulty.run_logon_trigger = [](int32_t) {
    if (strcasecmp(curr_thd->dbc->user_name, "trigfault") == 0) login_fault();
  };
  set_login_if(&faulty);
  for (const char *user : {"checkfault", "trigfault"}) {
    PairSession ps(0x0E000001u);
    ps.put(std::string("LOGIN USER=") + user + " PASSWORD=pw");
    {
      MutexLock g(net_mutex[0]);
      handle_ready_dbc(ps.get(), 0);
    }
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    ASSERT_EQ(sem_timedwait(&login_ended, &until), 0) << user << ": the login step never ended";
    EXPECT_FALSE(ps.alive_record()) << user;
    EXPECT_EQ(ps.take(), "") << user;
    if (net_mutex[0].try_lock())
      net_mutex[0].unlock();
    else
      FAIL() << user << ": the receive thread's mutex stayed taken";
  }
  // The worker takes the next login.
  PairSession ok(0x0E000002u);
  ok.put("LOGIN USER=u PASSWORD=pw");
  ready(ok);
  EXPECT_EQ(ok->state, DBC_IDLE);
  EXPECT_EQ(ok.take(1), "K");
  set_login_if(&test_if);
}

// A kill of a transaction the worker served before can leave its cancel
// code on the worker (the receive thread stopping a session whose client
// hung up while the worker closed it). The worker's next login must not
// take it: the user-name lock's wait raised on it and the login was
// refused as a lock time-out. The check below refuses as that wait did.
TEST_F(FrontTest, Login_StaleCancelCodeOfWorkerIgnored) {
  LoginIf strict = test_if;
  strict.sys_check_login = [](int32_t, const char *, const uint8_t *digest, uint64_t, int32_t *uid, int8_t *flag,
                              QuotaCtl *) {
    StoThd *st = curr_thd->sto;
    if (st && st->cancel_code.load() != 0) return false;
    *uid = 7;
    *flag = 0;
    return front_pass_ok(digest);
  };
  set_login_if(&strict);
  StoThd sto;
  memset((void *)&sto, 0, sizeof sto);
  thd_->sto = &sto;
  for (int32_t code : {0, CANCEL_KILLED}) {
    sto.cancel_code.store(code);
    PairSession ps(0x0F000001u + (uint32_t)code);
    // The login message as its receive thread hands it over.
    const std::string msg = "LOGIN USER=u PASSWORD=pw";
    memcpy(ps->in_buf, msg.data(), msg.size());
    ps->in_pos = 0;
    ps->in_end = (int)msg.size();
    ps->state = DBC_LOGIN;
    EXPECT_TRUE(run_tcp_login(ps.get())) << code;
    EXPECT_EQ(ps.take(1), "K") << code;
  }
  thd_->sto = nullptr;
  set_login_if(&test_if);
}

TEST_F(FrontTest, Trust_RefusalClosesSilently) {
  alter_conn_policy(0x0C000001u, 0x0C000001u, "u", "everydb", 1, 2, false);
  PairSession ps(0x0C000001u);
  ps.put("LOGIN USER=u PASSWORD=pw");
  ready(ps);
  EXPECT_FALSE(ps.alive_record());
  EXPECT_EQ(ps.take(), "");
  alter_conn_policy(0, 0, nullptr, nullptr, 2, 2, true);
}

// "~ssl~": e and n in clear, then the key and the text in RSA blocks, and
// the reply under the send keystream.
TEST_F(FrontTest, SslLogin_RoundTrip) {
  PairSession ps;
  ps.put("~SSL~");
  ready(ps);
  std::string keys = ps.take(64);
  ASSERT_EQ(keys.size(), 64u);
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = (uint8_t)(i + 1);
  key[31] = 0;   // below n
  std::string msg = ssl_login_msg(keys, key, "LOGIN USER=u PASSWORD=pw");
  ps.put(msg);
  ready(ps);
  ASSERT_TRUE(ps.alive_record());
  TuringCtx c{};
  turing_key(&c, key, 32);
  turing_IV(&c, nullptr, 0);
  turing_gen(&c, c.buffer);
  std::string reply = ps.take(1);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ((char)(reply[0] ^ c.buffer[0]), 'K');
  // The request marker arrives encrypted too (receive stream, byte 0).
  handed = nullptr;
  ps.put(std::string(1, (char)('?' ^ c.buffer[0])));
  ready(ps);
  EXPECT_EQ(ps->state, DBC_BUSY);
}

TEST_F(FrontTest, SslLogin_ShortMessageClosed) {
  PairSession ps;
  ps.put("~ssl~");
  ready(ps);
  ps.take(64);
  ps.put(std::string(39, 'x'));
  ready(ps);
  EXPECT_FALSE(ps.alive_record());
}

TEST_F(FrontTest, KeepAlive_AndRequestMarker) {
  struct Case {
    const char *id;
    std::string chunk;
    int state;         // after the round
    int in_pos;        // where the handler goes on reading
    bool deleted;
  } cases[] = {
      {"keepalive-only", ">.>.", DBC_IDLE, 0, false},
      {"keepalive-then-request", ">.?" + be32(1) + "x", DBC_BUSY, 3, false},
      {"marker-last", ">?", DBC_BUSY, 2, false},
      {"garbage", "x?", DBC_IDLE, 0, true},
  };
  for (const Case &c : cases) {
    PairSession ps;
    ps.logged_in();
    int64_t before = conn_num;
    handed = nullptr;
    ps.put(c.chunk);
    ready(ps);
    EXPECT_EQ(!ps.alive_record(), c.deleted) << c.id;
    if (c.deleted) {
      EXPECT_EQ(conn_num, before - 1) << c.id;
      continue;
    }
    EXPECT_EQ(ps->state, c.state) << c.id;
    EXPECT_EQ(ps->in_pos, c.in_pos) << c.id;
    if (c.state == DBC_BUSY) {
      for (int i = 0; i < 2000 && handed.load() != ps.get(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(handed.load(), ps.get()) << c.id;
      ps->state = DBC_IDLE;
    }
  }
}

// A client gone while idle: suspect on the first readable round with no
// bytes, deleted on the second; conn_num falls by one.
TEST_F(FrontTest, PeerClosed_TwoRounds) {
  PairSession ps;
  ps.logged_in();
  int64_t before = conn_num;
  shutdown(ps.client(), SHUT_WR);
  ready(ps);
  EXPECT_EQ(ps->state, DBC_SUSPECT);
  ready(ps);
  EXPECT_FALSE(ps.alive_record());
  EXPECT_EQ(conn_num, before - 1);
}

TEST_F(FrontTest, DeadSessions_FakeClock) {
  login_timeout = 30;
  max_idle_time = 3600;
  PairSession fresh, idle, busy, idle_young;
  fresh->visit_time = sys_time - 31;
  idle.logged_in();
  idle->visit_time = sys_time - 3601;
  busy.logged_in();
  busy->state = DBC_BUSY;
  busy->visit_time = sys_time - 99999;
  idle_young.logged_in();
  idle_young->visit_time = sys_time - 3599;
  clear_dead_dbc(nullptr);
  EXPECT_FALSE(fresh.alive_record());
  EXPECT_FALSE(idle.alive_record());
  EXPECT_TRUE(busy.alive_record());
  EXPECT_TRUE(idle_young.alive_record());
  busy->state = DBC_IDLE;
}

TEST_F(FrontTest, Status_AndLookup) {
  PairSession ps;
  ps.logged_in();
  EXPECT_EQ(dbc_status(ps.get(), 0), 112);
  EXPECT_EQ(dbc_status(ps.get(), 1), 1112);
  EXPECT_EQ(find_dbc(ps->session_id).get(), ps.get());
  close_dbc(ps->session_id);
  EXPECT_EQ(find_dbc(ps->session_id).get(), nullptr);
  close_dbc(123456789);   // unknown: returns at once
}

// A lookup pins the record: a close meanwhile ends the connection and the
// listing at once, but the record, its context and its transaction record
// wait for the holder, so a reader never sees them freed or reused.
TEST_F(FrontTest, FindDbc_PinsAgainstClose) {
  PairSession ps;
  ps.logged_in();
  set_session_context(ps.get(), "APP", "K", "v1");
  int64_t conns = conn_num;
  int free_before = tcp_free_count();
  DbcRef ref = find_dbc(ps->session_id);
  ASSERT_EQ(ref.get(), ps.get());
  close_dbc(ps->session_id);
  EXPECT_FALSE(find_dbc(ps->session_id));
  EXPECT_EQ(conn_num, conns - 1);
  EXPECT_EQ(ps.take(), "");                    // the client sees the end
  EXPECT_EQ(tcp_free_count(), free_before);    // not back in the pool
  SessCtxEntry *e = get_session_context(ref.get(), "app", "k");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "v1");
  EXPECT_NE(ref->trans, nullptr);
  DbcRef moved = std::move(ref);
  EXPECT_EQ(tcp_free_count(), free_before);
  moved.reset();
  EXPECT_EQ(tcp_free_count(), free_before + 1);
  EXPECT_FALSE(ps.alive_record());
}

std::atomic<TransCtl *> g_killed{nullptr};
void fake_killer(TransCtl *t) { g_killed = t; }

// A busy session is marked and its transaction killed outside the session
// mutex (a real killer waits for the request thread, which needs that
// mutex to close the session); the kill returns once the request thread
// has closed it. kill_session_trans needs the killer: 245 until one exists.
TEST_F(FrontTest, KillSession_BusyKillsTransAndWaits) {
  PairSession ps;
  ps.logged_in();
  ps->state = DBC_BUSY;
  uint32_t id = ps->session_id;
  TransCtl *trans = ps->trans;
  g_killed = nullptr;
  set_trans_killer(fake_killer);
  std::thread request([&] {
    ThdScope thd;
    while (!g_killed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The request ends on the kill; its thread closes the marked session.
    EXPECT_EQ(ps->kill_flag, KILL_CLOSE);
    MutexLock g(net_mutex[ps->recv_thread]);
    ps->state = DBC_IDLE;
    release_dbc0(ps.get());
  });
  kill_session(id);
  request.join();
  EXPECT_EQ(g_killed, trans);
  EXPECT_FALSE(ps.alive_record());

  PairSession idle;
  idle.logged_in();
  g_killed = nullptr;
  kill_session_trans(idle->session_id);
  EXPECT_EQ(g_killed, idle->trans);
  EXPECT_TRUE(idle.alive_record());   // the session stays connected
  set_trans_killer(nullptr);
  try {
    kill_session_trans(idle->session_id);
    ADD_FAILURE() << "no killer: 245 expected";
  } catch (ZMEx &) {
    EXPECT_EQ(curr_thd->err_no, 245);
  }
  kill_session_trans(987654321);   // unknown: nothing
}

// Readers looking sessions up while another thread opens and closes them:
// every pinned record still shows the context its session was given (the
// sanitizer builds see any read of a freed or reused record).
TEST_F(FrontTest, FindDbc_ReadersAgainstCloses) {
  std::atomic<uint32_t> newest{0};
  std::atomic<bool> done{false};
  std::atomic<int> seen{0}, wrong{0};
  auto rounds = [&] {
    for (int round = 0; round < 300; ++round) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      TcpDBC *t = create_tcp_dbc(sv[0], 0x7F000001u);
      ASSERT_NE(t, nullptr);
      char val[16];
      snprintf(val, sizeof val, "%u", t->session_id);
      set_session_context(t, "NS", "ID", val);
      t->state = DBC_IDLE;
      reg_dbc(t);
      newest = t->session_id;
      std::this_thread::yield();
      close_dbc(t->session_id);
      close(sv[1]);
    }
  };
  std::thread closer([&] {
    ThdScope thd;
    rounds();
    done = true;
  });
  while (!done) {
    uint32_t id = newest;
    DbcRef ref = find_dbc(id);
    if (!ref) continue;
    ++seen;
    SessCtxEntry *e = get_session_context(ref.get(), "ns", "id");
    if (!e || strtoul(e->value, nullptr, 10) != id) ++wrong;
  }
  closer.join();
  EXPECT_EQ(wrong, 0);
  RecordProperty("lookups", seen.load());
}

}  // namespace
