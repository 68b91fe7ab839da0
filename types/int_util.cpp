// INTEGER utility functions: RAND and SRAND (one process-wide generator),
// SLEEP, POWER over two INTEGERs, RAISE_APPLICATION_ERROR, and the role
// and privilege tests IS_ROLE_MEMBER and CHECK_AUTH, which ask the
// privilege system through late_hooks.h.
//
// RAND is a plain generator for SQL use (splitmix64 over one atomic word:
// lock-free, and SRAND with a seed repeats its sequence). Nothing that
// must be unpredictable — keys, salts, GUIDs — is drawn from it.
//
// SLEEP waits in short slices and stops with error 11 when the statement
// is cancelled or the server shuts down, so it never holds either up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/int_util.h"
#include "types/late_hooks.h"
#include "types/zm_var.h"

namespace {

// Generator state; each draw advances it by one fetch_add (relaxed: the
// draws order nothing else).
std::atomic<uint64_t> rand_state{1};

uint32_t next_rand() {
  uint64_t z = rand_state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) +
               0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return (uint32_t)(z >> 33);  // 0 .. 2147483647
}

constexpr uint32_t kMaxSleepMs = 10000;
constexpr int kErrSleepRange = 1222;
constexpr int kErrStmtAborted = 11;
// Longest single wait between two looks at the cancel and shutdown flags.
constexpr auto kSleepSlice = std::chrono::milliseconds(10);

inline int32_t i4(const ZMVar *v) { return var_get<int32_t>(v); }

// Operand text, or empty for a NULL cell.
inline const char *text_ptr(const ZMVar *v, uint32_t *len) {
  if (var_is_null(v)) {
    *len = 0;
    return "";
  }
  *len = var_len(v);
  return var_ptr(v);
}

// Object kinds by keyword; a text selects the first keyword it is a prefix
// of (ASCII case ignored), so "" is TAB and "P" is PROC.
struct KindWord {
  const char *word;
  int32_t kind;
};
constexpr KindWord kKinds[] = {
    {"TAB", 5},   {"VIEW", 9},   {"PROC", 7},   {"PACK", 18},  {"SEQ", 8},
    {"UDT", 19},  {"DB", 1},     {"SCHEMA", 4}, {"SPACE", 2},  {"TRIG", 11},
    {"DBLINK", 12}, {"REPLICATION", 13}, {"JOB", 22},
};

int32_t kind_code(const char *t, uint32_t n) {
  for (const KindWord &k : kKinds) {
    if (n > strlen(k.word)) continue;
    uint32_t i = 0;
    while (i < n && ((unsigned char)t[i] & 0xDF) == (unsigned char)k.word[i]) ++i;
    if (i == n) return k.kind;
  }
  return 0;
}

// Action code of a privilege letter, 0 for none.
int32_t action_code(const char *t, uint32_t n) {
  if (n == 0) return 0;
  switch ((unsigned char)t[0] & 0xDF) {
    case 'I': return 1;
    case 'W': return 2;
    case 'D': return 3;
    case 'F':
    case 'X': return 4;
    case 'C': return 10;
    case 'G': return 38;
    case 'A': return 46;
    case 'S': return 47;
    case 'U': return 50;
    default: return 0;
  }
}

void auth_result(ZMVar *r, int32_t obj, int32_t schema, int32_t owner, int32_t kind,
                 int32_t action) {
  const AuthHooks *h = auth_hooks("CHECK_AUTH: privileges");
  Thd *thd = curr_thd;
  int32_t db = thd ? thd->db_id : 0, user = thd ? thd->user_id : 0;
  bool ok = action ? h->check_auth(db, user, obj, schema, owner, kind, action)
                   : h->check_any_auth(db, user, obj, schema, owner, kind);
  var_set_bool(r, ok ? 1 : 0);
}

inline bool any_null3(const ZMVar *a) {
  return var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2);
}

}  // namespace

void rand_func(ZMVar *, ZMVar *r) { var_set_scalar<int32_t>(r, (int32_t)next_rand()); }

void srand_func(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  int32_t seed = i4(a);
  rand_state.store((uint64_t)(uint32_t)seed, std::memory_order_relaxed);
  var_set_scalar<int32_t>(r, seed);
}

void sys_sleep(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_scalar<int32_t>(r, 0);
    return;
  }
  uint32_t ms = (uint32_t)i4(a);
  if (ms > kMaxSleepMs) zm_raise(ERROR, kErrSleepRange);
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (stmt_should_stop()) zm_raise(ERROR, kErrStmtAborted);
    auto now = Clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kSleepSlice));
  }
  var_set_scalar<int32_t>(r, (int32_t)ms);
}

void int_power_i(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return;
  }
  double x = std::pow((double)i4(a), (double)i4(a + 1));
  if (!std::isfinite(x)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<double>(r, x);
}

// The optional third operand is accepted and ignored.
void raise_error(ZMVar *a, ZMVar *r) {
  if (var_is_null(a + 1)) {
    var_set_bool(r, 1);
    return;
  }
  char msg[256];
  uint32_t n = std::min<uint32_t>(var_len(a + 1), sizeof msg - 1);
  const char *text = var_ptr(a + 1);
  // A stored procedure of a user database speaks the database's character
  // set; the error text is UTF-8.
  const PlHooks *pl = pl_hooks();
  int32_t proc_db = pl && pl->curr_proc_db_id ? pl->curr_proc_db_id() : -1;
  Thd *thd = curr_thd;
  char conv[256];
  if (proc_db >= 0 && proc_db != 1 && thd && thd->db_cs) {
    int out = 0;
    const char *c = strconv(thd->db_cs, &zm_charset_utf8_general_ci, text, (int)n, conv,
                            (int)sizeof conv, &out);
    if (c && c != text) {
      n = std::min<uint32_t>((uint32_t)out, sizeof msg - 1);
      memcpy(msg, c, n);
      if (c != conv) mc_free(mc_owner(c), const_cast<char *>(c));  // too long for conv: a block of its own
      text = msg;
    }
  }
  if (text != msg) memcpy(msg, text, n);
  msg[n] = 0;
  int64_t code = var_is_null(a) ? 0 : std::llabs((int64_t)i4(a));
  int no = (int)std::min<int64_t>(code, std::numeric_limits<int32_t>::max());
  zm_raise(USEREX, no, msg);
}

void check_role_member(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_unknown(r);
    return;
  }
  const AuthHooks *h = auth_hooks("IS_ROLE_MEMBER: roles");
  Thd *thd = curr_thd;
  var_set_bool(r, h->is_role_member(thd ? thd->db_id : 0, i4(a), i4(a + 1)) ? 1 : 0);
}

// CHECK_AUTH(object, schema, owner, kind text, privilege text).
void chk_auth(ZMVar *a, ZMVar *r) {
  if (any_null3(a)) {
    var_set_unknown(r);
    return;
  }
  uint32_t kn, pn;
  const char *kt = text_ptr(a + 3, &kn);
  const char *pt = text_ptr(a + 4, &pn);
  auth_result(r, i4(a), i4(a + 1), i4(a + 2), kind_code(kt, kn), action_code(pt, pn));
}

// CHECK_AUTH(object, schema, owner, kind code, action code); action 0
// asks for any privilege.
void chk_auth1(ZMVar *a, ZMVar *r) {
  if (any_null3(a)) {
    var_set_unknown(r);
    return;
  }
  int32_t kind = var_is_null(a + 3) ? 0 : (int8_t)(i4(a + 3) & 0xFF);
  int32_t action = var_is_null(a + 4) ? 0 : i4(a + 4);
  auth_result(r, i4(a), i4(a + 1), i4(a + 2), kind, action);
}
