// Login text parsing, the login itself and the login step of a task
// worker (login.h).
#include "net/login.h"

#include <sys/socket.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "net/login_if.h"
#include "net/net_params.h"
#include "net/sess_cipher.h"
#include "net/sess_mgr.h"
#include "net/tcp_pool.h"
#include "net/trust.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_fault.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "text/charset.h"
#include "text/md5.h"
#include "types/dt_zone_text.h"

namespace {

// The next word of the text at *cur (edited in place), or null at its end.
char *next_word(char **cur) {
  char *p = *cur;
  while (*p == ' ' || *p == '=') *p++ = 0;
  if (!*p) {
    *cur = p;
    return nullptr;
  }
  char *w;
  if (*p == '\'') {
    w = ++p;
    while (*p && *p != '\'') ++p;
  } else {
    w = p;
    while (*p && *p != ' ' && *p != '=') ++p;
  }
  if (*p) *p++ = 0;
  *cur = p;
  return w;
}

bool is_on(const char *v) { return astricmp(v, "ON") == 0 || astricmp(v, "TRUE") == 0; }

int to_int(const char *v) {
  while (*v == ' ') ++v;
  bool neg = *v == '-';
  if (neg) ++v;
  long n = 0;
  while (*v >= '0' && *v <= '9' && n < 0x7FFFFFFF) n = n * 10 + (*v++ - '0');
  return (int)(neg ? -n : n);
}

void upper(char *v) {
  for (; *v; ++v)
    if (*v >= 'a' && *v <= 'z') *v = (char)(*v - 32);
}

char *to_utf8(const CharSet *cs, const char *v) {
  if (!v) return nullptr;
  return strconv(curr_mem(), cs, &zm_charset_utf8_general_ci, v, (int)strlen(v), nullptr);
}

void fill_defaults(SessionParam *p) {
  memset(p, 0, sizeof *p);
  p->version = 100;
  snprintf(p->time_format, sizeof p->time_format, "%s", (const char *)def_timefmt);
  p->optimizer_mode = def_optimize_mode;
  p->optimizer_level = def_optimize_level;
  p->auto_commit = def_auto_commit;
  p->strict_commit = strictly_commit;
  p->empty_str_as_null = empty_str_as_null;
}

void wipe_text(const char *t) {
  if (t) explicit_bzero(const_cast<char *>(t), strlen(t));
}

}  // namespace

int iso_level_of(const char *v) {
  static const char *const names[] = {"READ COMMITTED", "CONSISTENCY READ", "REPEATABLE READ",
                                      "SERIALIZABLE"};
  for (int i = 0; i < 4; ++i)
    if (astricmp(v, names[i]) == 0) return i + 1;
  return 0;
}

bool split_login(char *text, int len, SessionParam *p) {
  fill_defaults(p);
  if (len <= 15) return false;
  text[len] = 0;
  char *cur = text;
  char *w = next_word(&cur);
  if (!w || (astricmp(w, "LOGIN") != 0 && astricmp(w, "HELLO") != 0)) return false;
  for (;;) {
    char *key = next_word(&cur);
    char *val = key ? next_word(&cur) : nullptr;
    if (!val) break;
    if (!astricmp(key, "DATABASE")) p->database = val;
    else if (!astricmp(key, "USER")) {
      if (g_cata_caps) upper(val);
      p->user = val;
    } else if (!astricmp(key, "PASSWORD")) p->password = val;
    else if (!astricmp(key, "ENCRYPTOR")) p->encryptor = val;
    else if (!astricmp(key, "CHAR_SET")) {
      upper(val);
      p->charset = val;
    } else if (!astricmp(key, "TIME_ZONE")) {
      upper(val);
      p->time_zone = val;
      p->has_time_zone = true;
    } else if (!astricmp(key, "ISO_LEVEL")) {
      p->iso_level = val;
      p->has_iso_level = true;
    } else if (!astricmp(key, "LOCK_TIMEOUT")) p->lock_timeout = to_int(val);
    else if (!astricmp(key, "AUTO_COMMIT")) p->auto_commit = is_on(val);
    else if (!astricmp(key, "STRICT_COMMIT")) {
      if (is_on(val)) p->strict_commit = 1;
      else if (!astricmp(val, "OFF") || !astricmp(val, "FALSE")) p->strict_commit = 0;
    } else if (!astricmp(key, "VERSION")) p->version = to_int(val);
    else if (!astricmp(key, "RESULT")) p->char_results = astricmp(val, "CHAR") == 0;
    else if (!astricmp(key, "LANGUAGE")) p->language = astricmp(val, "TSQL") == 0;
    else if (!astricmp(key, "RETURN_ROWID")) p->return_rowid = is_on(val);
    else if (!astricmp(key, "RETURN_SCHEMA")) p->return_schema = is_on(val);
    else if (!astricmp(key, "RETURN_CURSOR_ID")) p->return_cursor_id = is_on(val);
    else if (!astricmp(key, "LOB_RET")) p->lob_descriptor = astricmp(val, "DESCRIPTOR") == 0;
    else if (!astricmp(key, "EMPTY_STR_AS_NULL")) p->empty_str_as_null = is_on(val);
    else if (!astricmp(key, "OPTIMIZER_MODE")) {
      try {
        p->optimizer_mode = parse_opti_mode(val);
      } catch (ZMEx &) {
        p->optimizer_mode = 0;
      }
    } else if (!astricmp(key, "COMPATIBLE_MODE")) p->compatible_mode = astricmp(val, "ORACLE") == 0;
  }
  if (!p->charset) p->charset = mc_strdup(curr_mem(), def_charset);
  const CharSet *cs = load_charset(p->charset);
  if (!cs) {
    memset(p, 0, sizeof *p);
    return false;
  }
  const char *pwd = p->password;
  p->database = to_utf8(cs, p->database);
  p->user = to_utf8(cs, p->user);
  p->password = to_utf8(cs, p->password);
  p->encryptor = to_utf8(cs, p->encryptor);
  if (pwd && pwd != p->password) wipe_text(pwd);
  snprintf(p->time_format, sizeof p->time_format, "%s", (const char *)def_timefmt);
  return true;
}

namespace {

// Latches and resources taken by frames a fault abandoned.
void release_after_fault(Thd *thd) {
  FreeAllRs(thd);
  run_held_res(thd);
}

// The password's check proper, the slow part of a login (an iterated hash
// of the stored verifier): it reads and writes no field of the session,
// so a login task runs it without the receive thread's mutex. `quota`
// comes in as the session's and goes out as the user's.
bool verify_login(int32_t db_id, const char *user, const uint8_t *digest, uint64_t ip, int32_t *uid, int8_t *flag,
                  QuotaCtl *quota) {
  *uid = 0;
  if (db_id == 0 || !user || !*user || !digest) return false;
  try {
    return login_sys_check(db_id, user, digest, ip, uid, flag, quota);
  } catch (ZMEx &e) {
    reg_sys_trace("LOGIN", "login check exception err_level:%d, err_no:%d", e.level, e.no);
    clear_error();
    return false;
  }
}

// The rest of the check on the verifier's outcome: the user's flag and
// quota into the session, its session count, the audit record.
int32_t finish_check(DBC *s, int32_t db_id, const char *user, uint64_t ip, bool ok, int32_t uid, int8_t flag,
                     const QuotaCtl &quota) {
  if (db_id == 0 || !user || !*user) return 0;
  if (ok) {
    s->user_flag = flag;
    memcpy(&s->quota, &quota, sizeof quota);
    if (quota.limit[QUOTA_SESSIONS] > 0) {
      try {
        ok = login_check_session_quota(db_id, user);
      } catch (ZMEx &) {
        ok = false;
      }
      // Counted: a later refusal of this login gives the count back.
      if (!ok) s->quota.limit[QUOTA_SESSIONS] = -1;
    }
  }
  Thd *thd = curr_thd;
  if (enable_audit && !(thd && thd->stmt_text)) {
    try {
      login_audit(db_id, user, uid, ok, ip);
    } catch (ZMEx &e) {
      reg_sys_trace("LOGIN", "login audit exception errno %d", e.no);
    }
  }
  clear_error();
  return ok ? uid : 0;
}

}  // namespace

int32_t check_login(DBC *s, int32_t db_id, const char *user, const char *password, uint64_t ip) {
  if (!password || !*password) return 0;
  uint8_t digest[MD5_DIGEST_LEN];
  str_md5(password, strlen(password), digest);
  int32_t uid = check_login_digest(s, db_id, user, digest, ip);
  explicit_bzero(digest, sizeof digest);
  return uid;
}

int32_t check_login_digest(DBC *s, int32_t db_id, const char *user, const uint8_t *digest, uint64_t ip) {
  if (db_id == 0 || !user || !*user || !digest) return 0;
  int32_t uid = 0;
  int8_t flag = 0;
  QuotaCtl quota;
  memcpy(&quota, &s->quota, sizeof quota);
  bool ok = verify_login(db_id, user, digest, ip, &uid, &flag, &quota);
  return finish_check(s, db_id, user, ip, ok, uid, flag, quota);
}

void send_error_frame(DBC *s, const char *text) {
  uint32_t n = (uint32_t)strlen(text);
  uint8_t head[5] = {'F', (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
  s->send(s, head, 5);
  s->send(s, text, (int)n);
}

bool build_tcp_dbc(DBC *s, char *text, int len, bool lock_held) {
  Thd *thd = curr_thd;
  auto unreg = [&] { lock_held ? unreg_dbc0(s) : unreg_dbc(s); };
  auto free_locks = [&] {
    if (thd && thd->sto && thd->sto->curr_trans) free_trans_locks(thd->sto->curr_trans);
  };
  auto close_silent = [&] {
    unreg();
    delete_tcp_dbc(s);
    free_locks();
    return false;
  };
  char addr[16];
  ip_to_str(s->ip, addr);
  s->set_state(s, DBC_LOGIN);
  SessionParam p;
  split_login(text, len, &p);
  // The password's copy is wiped however the login ends.
  struct PasswordWipe {
    const SessionParam &p;
    ~PasswordWipe() { wipe_text(p.password); }
  } wipe{p};
  const char *db = p.database ? p.database : "SYSTEM";
  if (!p.user || !p.password) return close_silent();
  if (!check_trust(db, p.user, s->ip)) {
    reg_sys_event("LOGIN_ERR", db, p.user, "Trust check failed(%s)", addr);
    return close_silent();
  }
  if (strlen(db) > LOGIN_TEXT_MAX || strlen(p.user) > LOGIN_TEXT_MAX ||
      strlen(p.password) > LOGIN_TEXT_MAX) {
    return close_silent();
  }
  str_md5(p.password, strlen(p.password), s->pwd_digest);

  LoginDb info{};
  try {
    if (!login_get_db_info(db, &info) || !info.open) info.db_id = 0;
  } catch (ZMEx &) {
    info.db_id = 0;
  }
  clear_error();
  // Checked before the session's shared fields change: a login task holds
  // no mutex here, so the logins of one receive thread's clients check
  // their passwords side by side.
  int32_t vuid = 0;
  int8_t vflag = 0;
  QuotaCtl vquota;
  memcpy(&vquota, &s->quota, sizeof vquota);
  bool verified = false;
  // An empty password is refused without a check.
  if (info.db_id && *p.password)
    verified = verify_login(info.db_id, p.user, s->pwd_digest, s->ip, &vuid, &vflag, &vquota);

  // From here as on the receive thread: the fields its other threads read
  // (names, ids, trust, quota) change under its mutex (recursive: a caller
  // holding it re-enters).
  MutexLock held(net_mutex[s->recv_thread]);
  // Both fit: the name is at most LOGIN_TEXT_MAX bytes.
  memcpy(s->user_name, p.user, strlen(p.user) + 1);
  memcpy(s->curr_user_name, p.user, strlen(p.user) + 1);
  s->db_id = (uint32_t)info.db_id;
  int32_t uid = 0;
  if (info.db_id) {
    uid = finish_check(s, info.db_id, p.user, s->ip, verified, vuid, vflag, vquota);
    if (uid) {
      s->user_id = s->curr_user_id = s->schema_id = uid;
      s->trusted = 1;
      s->db_charset = info.charset ? info.charset : &zm_charset_utf8_general_ci;
    } else {
      if (trace_login) reg_sys_trace("LOGIN", "Illegal login (IP=%s User=%s DB=%s).", addr, p.user, db);
      cache_add_forbid(s->ip);
    }
  }
  auto give_quota = [&] {
    if (s->quota.limit[QUOTA_SESSIONS] > 0) {
      try {
        dec_session_num_door((int32_t)s->db_id, s->curr_user_name);
      } catch (ZMEx &) {
      }
    }
  };
  if (!uid) {
    try {
      if (info.db_id) {
        send_error_frame(s, "Illegal user.");
      } else {
        reg_sys_event("LOGIN_ERR", db, p.user, "open database failed (%s)", addr);
        char msg[200];
        snprintf(msg, sizeof msg, "Cann't open database:%s", db);
        send_error_frame(s, msg);
      }
      s->flush(s);
    } catch (ZMEx &) {
    }
    clear_error();
    unreg();
    free_tcp_dbc(s);
    free_locks();
    return false;
  }

  s->start_time = sys_time;
  snprintf(s->charset_name, sizeof s->charset_name, "%s",
           p.charset && check_charset(p.charset) ? p.charset : (const char *)def_charset);
  const char *tz = p.has_time_zone && check_timez(p.time_zone) ? p.time_zone : (const char *)def_timezone;
  snprintf(s->time_zone, sizeof s->time_zone, "%s", tz);
  snprintf(s->date_format, sizeof s->date_format, "%s", p.time_format);
  s->iso_level = (uint32_t)(p.has_iso_level ? (iso_level_of(p.iso_level) ?: 1) : (int)def_iso_level);
  if (s->trans) s->trans->iso_level = (int32_t)s->iso_level;
  s->lock_timeout = (uint32_t)p.lock_timeout;
  s->auto_commit = p.auto_commit;
  s->strict_commit = p.strict_commit;
  s->client_version = p.version;
  s->char_results = p.char_results;
  s->proc_language = p.language;
  s->return_rowid = p.return_rowid;
  s->return_schema = p.return_schema;
  s->return_refcur_id = p.return_cursor_id;
  s->return_lob_descri = p.lob_descriptor;
  s->empty_str_as_null = p.empty_str_as_null;
  s->optimizer_mode = p.optimizer_mode;
  s->optimizer_level = def_optimize_level;
  s->compatible_mode = p.compatible_mode;
  s->client_charset = load_charset(s->charset_name);
  try {
    s->policy.store(login_usr_policy(info.db_id, s->curr_user_name), std::memory_order_relaxed);
    s->encry_id = login_usr_encry_id(info.db_id, s->curr_user_name);
    s->logged_on = 1;
    if (thd) thd->dbc = s;
    // The trigger runs users' code: a fault in it fails this login here,
    // where the session's registration and the held mutex are undone,
    // instead of past this frame with both left behind.
    run_fault_guarded([](void *db) { login_run_logon_trigger(*(int32_t *)db); }, &info.db_id);
    if (thd) thd->dbc = nullptr;
    s->set_state(s, DBC_IDLE);
    if (s->client_version == 301) {
      static const uint8_t reply[6] = {'N', 0, 0, 0, 0, 'K'};
      s->send(s, reply, 6);
    } else {
      s->send(s, "K", 1);
    }
    s->flush(s);
  } catch (ZMEx &e) {
    if (thd) thd->dbc = nullptr;
    if (thd && e.level == SYSEX) release_after_fault(thd);
    clear_error();
    give_quota();
    s->logged_on = 0;
    unreg();
    free_tcp_dbc(s);
    free_locks();
    return false;
  }
  if (!s->alive) return close_silent();
  free_locks();
  return true;
}

namespace {

struct LoginStep {
  DBC *s;
  uint8_t *buf;
  int len;
  bool alive;
};

// Bytes the client sent behind its login in the same write (its first
// requests) go back into the session's input buffer, decrypted as the
// session's own reads are, where the first request starts from.
void keep_behind_login(DBC *s, const uint8_t *from, int n) {
  auto *t = static_cast<TcpDBC *>(s);
  if (n <= 0) return;
  memcpy(t->in_buf, from, (size_t)n);
  if (s->encrypted) decrypt_buff(s, t->in_buf, n);
  t->in_pos = 0;
  t->in_end = n;
}

// A login message too long to be one: closed without a word.
void drop_long_login(DBC *s) {
  MutexLock g(net_mutex[s->recv_thread]);
  unreg_dbc0(s);
  free_tcp_dbc(s);
  reg_sys_trace("TCP_NET_ERR", "Login in with incorrected data format");
}

// The key exchange or the login proper, on the message copied to buf. The
// login text ends at its closing zero byte when the client sent one; what
// follows it is the session's first requests.
void login_step(void *arg) {
  auto *st = (LoginStep *)arg;
  DBC *s = st->s;
  auto *t = static_cast<TcpDBC *>(s);
  if (s->encrypted) {
    int used = st->len;
    int text = unpack_ssl_login(s, st->buf, st->len, &used);
    if (used >= LOGIN_BUF_LEN) {
      drop_long_login(s);
      st->alive = false;
      return;
    }
    keep_behind_login(s, st->buf + used, st->len - used);
    st->alive = build_tcp_dbc(s, (char *)st->buf, text, false);
    return;
  }
  if (st->len == 5 && strncasecmp((const char *)st->buf, "~ssl~", 5) == 0) {
    uint8_t e[32], n[32];
    bool sent = make_session_rsa(s, e, n) && send(t->sock, e, 32, MSG_NOSIGNAL) == 32 &&
                send(t->sock, n, 32, MSG_NOSIGNAL) == 32;
    MutexLock g(net_mutex[s->recv_thread]);
    if (!sent) {
      unreg_dbc0(s);
      free_tcp_dbc(s);
      st->alive = false;
      return;
    }
    // Back to the receive thread, which waits for the encrypted login.
    s->encrypted = 1;
    s->set_state(s, DBC_NEW);
    st->alive = true;
    return;
  }
  const void *zero = memchr(st->buf, 0, (size_t)st->len);
  int text = zero ? (int)((const uint8_t *)zero - st->buf) : st->len;
  if (text >= LOGIN_BUF_LEN) {
    drop_long_login(s);
    st->alive = false;
    return;
  }
  if (zero) keep_behind_login(s, st->buf + text + 1, st->len - text - 1);
  st->alive = build_tcp_dbc(s, (char *)st->buf, text, false);
}

}  // namespace

bool run_tcp_login(DBC *s) {
  auto *t = static_cast<TcpDBC *>(s);
  // The message leaves the session's buffer for a copy wiped however the
  // login ends; the bytes behind the login come back (login_step).
  uint8_t buf[IO_BUF_LEN + 1];
  struct Wipe {
    uint8_t *b;
    ~Wipe() { explicit_bzero(b, IO_BUF_LEN + 1); }
  } wipe{buf};
  int len = t->in_end > 0 && t->in_end <= IO_BUF_LEN ? t->in_end : 0;
  memcpy(buf, t->in_buf, (size_t)len);
  buf[len] = 0;
  explicit_bzero(t->in_buf, (size_t)len);
  t->in_pos = t->in_end = 0;
  // A kill of a transaction this worker served earlier may have left its
  // cancel code (one that reached the worker as it closed that session):
  // taken by the user-name lock's wait, it refused this login as a lock
  // time-out, and three of them barred the client's address.
  if (Thd *thd = curr_thd; thd && thd->sto) thd->sto->cancel_code.store(0, std::memory_order_relaxed);
  try {
    // The login's own catch point: a fault while it runs closes this
    // session below instead of jumping past to the task runner, which left
    // the session logging in for good and its client waiting.
    LoginStep st{s, buf, len, false};
    run_fault_guarded(login_step, &st);
    return st.alive;
  } catch (ZMEx &e) {
    // One session's failure closes that session only (as on the receive
    // thread).
    Thd *thd = curr_thd;
    if (thd && e.level == SYSEX) release_after_fault(thd);
    reg_sys_trace("TCP_LISTEN_ERR", "Error(Err_level=%d, Err_no=%d, Err_message=%s)", thd ? thd->err_level : 0,
                  thd ? thd->err_no : 0, thd ? thd->err_msg : "");
    clear_error();
    MutexLock g(net_mutex[s->recv_thread]);
    if (s->link.next) {
      unreg_dbc0(s);
      try {
        s->trusted ? delete_tcp_dbc(s) : free_tcp_dbc(s);
      } catch (ZMEx &) {
      }
    }
    return false;
  }
}
