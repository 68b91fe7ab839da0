// Users and login (user_login.h).
#include "catalog/auth/user_login.h"

#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/role_grant.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "base/xmsg.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/txn/glock_if.h"
#include "types/zm_var.h"
#include "catalog/cursor/cscan_key.h"

namespace {

// Decides logins against the user cache and fills that cache from the user's row when the name is
// missing. sys_check_login asks the cache under a shared name lock, asks again under an exclusive
// one and only then calls load_user_info, which files the user, its roles and its grants. After an
// accepted login check_session_quota counts the session, and dec_session_num gives the place back
// at its end. The lookups by id and name use the same rows, and get_user_id fills the cache as a
// side effect.
constexpr int LOGIN_LOCK_WAIT_MS = 200;
constexpr int E_SESSION_QUOTA = 1219;

Table *users_table() { return open_sys_table(SYSTAB_USERS); }

// Frees a string through the memory context that owns it, whichever context is current at that
// moment.
struct StrFree {
  void operator()(char *p) const {
    if (p) mc_free(mc_owner(p), p);
  }
};
using Str = std::unique_ptr<char, StrFree>;

// The user row (not a role) whose USER_NAME, else whose ALIAS, is name.
std::unique_ptr<CScan> find_user_row(int db, const char *name) {
  Table *t = users_table();
  ZMVar key = text_key(name), no = bool_key(false);
  // USER_NAME is tried first, so a user called X wins over another user whose alias is X.
  for (const char *col : {"USER_NAME", "ALIAS"}) {
    std::unique_ptr<CScan> cs(new CScan(db, t, col, &key, false));
    cs->add_key("IS_ROLE", &no);
    if (cs->begin() && cs->next()) return cs;
  }
  return nullptr;
}

// Priorities run from 1 to 3; a null column or any other value, such as 5, becomes 2.
int32_t row_priority(CScan *cs) {
  int32_t p = cata_test_null(cs, "PRIORITY") ? 0 : get_field_i4(cs, "PRIORITY");
  return p >= 1 && p <= 3 ? p : 2;
}

// A null limit column means -1, no limit. The session limit differs: when it is null or negative,
// the setting session_per_user takes its place.
QuotaCtl row_quota(CScan *cs) {
  QuotaCtl q = quota_unlimited();
  auto lim = [&](const char *col) { return cata_test_null(cs, col) ? -1 : get_field_i4(cs, col); };
  q.limit[QUOTA_TEMP_SPACE] = lim("TEMP_SPACE_QUOTA");
  q.limit[QUOTA_CURSORS] = lim("CURSOR_QUOTA");
  q.limit[QUOTA_IO] = lim("IO_QUOTA");
  q.limit[QUOTA_SESSIONS] = lim("SESSION_QUOTA");
  if (q.limit[QUOTA_SESSIONS] < 0) q.limit[QUOTA_SESSIONS] = session_per_user;
  return q;
}

// Holds a user-name global lock for the login check.
class NameLock {
 public:
  NameLock(uint64_t key, LockT mode) : key_(key), mode_(mode) {
    // A wait that ran out refuses the login as a time-out. An error raised
    // in the wait (a cancel reaching the thread, a deadlock, the lock
    // service failing) is no time-out: traced with its own level and
    // number and raised on to the caller.
    try {
      held_ = glock(key, mode, LOGIN_LOCK_WAIT_MS) != 0;
    } catch (ZMEx &e) {
      reg_sys_trace("LockErr", "Sys check login lock wait failed res_id:%ld err_level:%d, err_no:%d", (long)key,
                    e.level, e.no);
      throw;
    }
    if (!held_) reg_sys_trace("LockErr", "Sys check login locked res_id:%ld timeout", (long)key);
  }
  // Runs only if the constructor finished, so an error raised in the wait leaves nothing to
  // release.
  ~NameLock() {
    if (held_) gunlock(key_, mode_);
  }
  bool held() const { return held_; }
  NameLock(const NameLock &) = delete;
  NameLock &operator=(const NameLock &) = delete;

 private:
  uint64_t key_;
  LockT mode_;
  bool held_;
};

}  // namespace

// Three tests: the length in bytes, at least two different bytes, and the number of classes among
// letter, digit and special. "abc123" has two classes and passes a pass_mode of 2 but not of 3;
// "1111" fails whatever the mode. An empty text never passes, because nothing in it differs.
bool check_pass_complexity(const char *pass) {
  size_t n = strlen(pass);
  if ((int64_t)n < (int64_t)min_pass_len) return false;
  bool letter = false, digit = false, special = false, differ = false;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)pass[i];
    // Bytes from 0x80 up, the parts of multibyte characters, count as letters.
    if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      letter = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else
      special = true;
    if (c != (unsigned char)pass[0]) differ = true;
  }
  if (!differ) return false;
  return (int)letter + (int)digit + (int)special >= pass_mode;
}

// Bits 60 to 63 hold the tag 9, bits 32 to 59 the database and the low 32 bits the name's
// remainder; database 2 gives 0x90000002 in the upper half. Names with equal remainders share a
// key and merely wait for each other.
uint64_t user_name_lock_key(int db, const char *name) {
  return (0x9ull << 60) | (((uint64_t)(uint32_t)db & 0xFFFFFFFull) << 32) | (uint32_t)auth_name_rem(name);
}

// A null digest skips the password comparison, as get_user_id needs, but the row must still hold a
// password. priority and quota are written only when the id is returned.
int32_t load_user_info(int db, const char *name, const uint8_t *digest, int8_t *priority, QuotaCtl *quota) {
  std::unique_ptr<CScan> cs = find_user_row(db, name);
  if (!cs) return 0;
  CScan *c = cs.get();
  int64_t now = sys_time_us.load(std::memory_order_relaxed);
  // A null column or one of another length counts as no password, and such a user is refused
  // below.
  bool has_pass = !cata_test_null(c, "PASSWORD") && get_field_len(c, "PASSWORD") == PASS_VERIFIER_LEN;
  PassVerifier v{};
  if (has_pass) memcpy(v.b, get_field_bin(c, "PASSWORD"), PASS_VERIFIER_LEN);
  int64_t start = get_field_i8(c, "START_TIME"), until = get_field_i8(c, "UNTIL_TIME");
  if (!has_pass || (digest && !pass_verify(v, digest)) || now > until || now < start ||
      get_field_bool(c, "LOCKED"))
    return -1;
  // Tested last, so -2 is reported only for a user who passed the password, validity and lock
  // tests.
  if (get_field_bool(c, "EXPIRED")) return -2;
  QuotaCtl q = row_quota(c);
  IpArea areas[4];
  Str trust(cata_test_null(c, "TRUST_IP") ? nullptr : get_field_str(c, "TRUST_IP"));
  parse_ip_areas(areas, trust.get());
  int32_t prio = row_priority(c);
  Str alias(cata_test_null(c, "ALIAS") ? nullptr : get_field_str(c, "ALIAS"));
  int32_t id = get_field_i4(c, "USER_ID");
  // info only points at the locals above; file_one copies what they hold into the cache item.
  UserInfo info{&v, until, prio, areas, &q};
  cache_add_user(db, name, alias.get(), id, info, get_field_i4(c, "XLS_PID"), get_field_i4(c, "XLS_LID"),
                 (uint64_t)get_field_i8(c, "XLS_CIDS"), get_field_i4(c, "ENCRY_ID"));
  // c is invalid from here on, so every column must have been read before this line.
  cs.reset();
  load_user_role_infos(db, id);
  load_user_acls(db, id);
  *priority = (int8_t)prio;
  *quota = q;
  return id;
}

// Does nothing when the row is missing or the user is outside its validity, locked or expired.
// Unlike load_user_info it files a user without a password; the item then has has_pass false, and
// cache_check_login refuses it.
void load_user_auth_by_id(int db, int32_t user_id) {
  ZMVar key = int_key(user_id), no = bool_key(false);
  std::unique_ptr<CScan> cs(new CScan(db, users_table(), "USER_ID", &key, false));
  cs->add_key("IS_ROLE", &no);
  if (!cs->begin() || !cs->next()) return;
  CScan *c = cs.get();
  int64_t now = sys_time_us.load(std::memory_order_relaxed);
  int64_t start = get_field_i8(c, "START_TIME"), until = get_field_i8(c, "UNTIL_TIME");
  if (now < start || now > until || get_field_bool(c, "LOCKED") || get_field_bool(c, "EXPIRED")) return;
  Str name(get_field_str(c, "USER_NAME"));
  if (!name) return;
  bool has_pass = !cata_test_null(c, "PASSWORD") && get_field_len(c, "PASSWORD") == PASS_VERIFIER_LEN;
  PassVerifier v{};
  if (has_pass) memcpy(v.b, get_field_bin(c, "PASSWORD"), PASS_VERIFIER_LEN);
  // The stored session limit as it is: no login is counted here.
  QuotaCtl q = row_quota(c);
  q.limit[QUOTA_SESSIONS] = cata_test_null(c, "SESSION_QUOTA") ? -1 : get_field_i4(c, "SESSION_QUOTA");
  IpArea areas[4];
  Str trust(cata_test_null(c, "TRUST_IP") ? nullptr : get_field_str(c, "TRUST_IP"));
  parse_ip_areas(areas, trust.get());
  Str alias(cata_test_null(c, "ALIAS") ? nullptr : get_field_str(c, "ALIAS"));
  UserInfo info{has_pass ? &v : nullptr, until, row_priority(c), areas, &q};
  cache_add_user(db, name.get(), alias.get(), user_id, info, get_field_i4(c, "XLS_PID"), get_field_i4(c, "XLS_LID"),
                 (uint64_t)get_field_i8(c, "XLS_CIDS"), get_field_i4(c, "ENCRY_ID"));
  memset(v.b, 0, sizeof v.b);
  cs.reset();
  load_user_role_infos(db, user_id);
  load_user_acls(db, user_id);
}

// The caller owns the returned string and has to free it, as Str does in this file.
char *get_user_name(int db, int32_t user_id) {
  ZMVar key = int_key(user_id);
  std::unique_ptr<CScan> cs(new CScan(db, users_table(), "USER_ID", &key, false));
  if (!cs->begin() || !cs->next() || cata_test_null(cs.get(), "USER_NAME")) return nullptr;
  return get_field_str(cs.get(), "USER_NAME");
}

bool sys_check_login(int db, const char *name, const uint8_t *digest, uint32_t ip, int32_t *user_id,
                     int8_t *priority, QuotaCtl *quota) {
  *user_id = 0;
  if (!digest) return false;
  uint64_t key = user_name_lock_key(db, name);
  int32_t r;
  {
    // This lock ends with its block, before the exclusive one is requested; two sessions that kept
    // their shared locks would block each other's request.
    NameLock l(key, LOCK_S);
    if (!l.held()) return false;
    r = cache_check_login(db, name, digest, ip, priority, quota, sys_time_us.load(std::memory_order_relaxed));
  }
  if (r == -1) {
    NameLock l(key, LOCK_X);
    if (!l.held()) return false;
    // Another session may have loaded the row while this one waited for the lock, so the cache is
    // asked again before the row is read.
    r = cache_check_login(db, name, digest, ip, priority, quota, sys_time_us.load(std::memory_order_relaxed));
    if (r == -1) {
      // An error while loading becomes a refusal. The lock is taken outside this try, so errors
      // raised in its wait reach the caller.
      try {
        r = load_user_info(db, name, digest, priority, quota);
        // A freshly loaded user still has to pass the address check.
        if (r > 0)
          r = cache_check_login(db, name, digest, ip, priority, quota,
                                sys_time_us.load(std::memory_order_relaxed));
        // An unknown user and a wrong address both arrive here as 0 and leave as -1.
        if (r == 0) r = -1;
      } catch (ZMEx &e) {
        reg_sys_trace("Login", "sys check login error err_level:%d, err_no:%d", e.level, e.no);
        r = -1;
      }
    }
  }
  *user_id = r;
  return r > 0;
}

bool check_session_quota(int db, const char *name) {
  int32_t limit = 0, count = 0;
  int r = cache_count_session(db, name, &limit, &count);
  // Only for a reached limit: when the name is not cached (-1), limit and count were not filled.
  if (r == 0) xmsg_printf("session_quota exceeded user:%s(%d %d)\n", name, limit, count);
  if (r <= 0) set_error(1, E_SESSION_QUOTA);
  return r > 0;
}

void dec_session_num(int db, const char *name) { cache_uncount_session(db, name); }

int32_t get_role_id(int db, const char *name) {
  UserFound f = cache_find_user(db, name);
  return f.is_role ? f.user_id : 0;
}

// A cached role of the same name does not end the search; the row of the user is still looked for.
int32_t get_user_id(int db, const char *name) {
  UserFound f = cache_find_user(db, name);
  if (f.user_id && !f.is_role) return f.user_id;
  std::unique_ptr<CScan> cs = find_user_row(db, name);
  if (!cs) return 0;
  int32_t id = get_field_i4(cs.get(), "USER_ID");
  // The scan is closed first because load_user_info opens its own on the same row. Its result is
  // ignored: a locked or expired user is not cached but still has an id.
  cs.reset();
  int8_t prio;
  QuotaCtl q;
  (void)load_user_info(db, name, nullptr, &prio, &q);
  return id;
}
