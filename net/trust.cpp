// Connection trust rules (trust.h).
#include "net/trust.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "net/sess_mgr.h"
#include "runtime/fd_io.h"
#include "storage/file/file_io.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"

namespace {

// Holds the connection trust rules in two in-memory lists that mirror one text file. Start-up
// calls load_trust_info, which fills the lists and records the path in g_trust; it must come
// first, because later saves write to that path. Logins are judged by check_trust against the
// lists alone, without reading the file. alter_conn_policy edits a list and saves through
// save_locked, which renders rules with rule_line and hands the text to replace_trust_file. Lists
// and path share one mutex, held while the file is written, so concurrent changes cannot save out
// of order.
const char TRUST_HEAD[] =
    "#Trusted db user ip setup:\r\n"
    "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n";
// Must stay in step with the rule load_trust_file pushes when it creates the file: this text is
// not parsed until the next start.
const char TRUST_DEFAULT_RULE[] = "  trust everydb everyone from anywhere\r\n";

struct TrustState {
  Mutex mutex;
  std::vector<TrustRule> white GUARDED_BY(mutex);
  std::vector<TrustRule> black GUARDED_BY(mutex);
  std::string path GUARDED_BY(mutex);
  TrustState() { mutex.init(); }
};

TrustState g_trust;

bool matches(const TrustRule &r, const char *db, const char *user, uint32_t ip) {
  if (astricmp(r.database.c_str(), db) != 0 && astricmp(r.database.c_str(), "everydb") != 0) return false;
  if (astricmp(r.user.c_str(), user) != 0 && astricmp(r.user.c_str(), "everyone") != 0) return false;
  return r.low == 0 || (ip >= r.low && ip <= r.high);
}

// Unlike matches(), gives the wildcard words no special meaning: a rule for everydb equals only
// another rule for everydb. Editing needs this, or changing one database's rules would touch the
// general ones.
bool same_names(const TrustRule &r, const char *db, const char *user) {
  return astricmp(r.database.c_str(), db) == 0 && astricmp(r.user.c_str(), user) == 0;
}

// A name the file can hold as one word.
bool writable_name(const char *s) {
  if (!s || !*s) return false;
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and fail
  // the control-character test.
  for (const unsigned char *p = (const unsigned char *)s; *p; ++p)
    if (*p <= ' ' || *p == '\'' || *p == '"' || *p == '#' || *p == 0x7F) return false;
  return true;
}

bool dotted(const char *t, uint32_t *out) {
  int dots = 0;
  unsigned part = 0;
  uint32_t v = 0;
  for (const char *p = t;; ++p) {
    if (*p >= '0' && *p <= '9') {
      part = part * 10 + (unsigned)(*p - '0');
      // Tested after each digit, so a long run of digits stops here before `part` could overflow.
      if (part > 255) return false;
    } else if (*p == '.' || *p == 0) {
      v = v << 8 | part;
      part = 0;
      if (!*p) break;
      if (++dots > 3) return false;
    } else {
      return false;
    }
  }
  if (dots != 3) return false;
  *out = v;
  return true;
}

std::string ip_text(uint32_t ip) {
  char buf[16];
  ip_to_str(ip, buf);
  return buf;
}

std::string rule_line(const TrustRule &r, const char *kind) {
  std::string line = std::string(" ") + kind + " " + r.database + " " + r.user + " from ";
  if (r.low == 0 && r.high == 0) {
    line += "anywhere";
  } else {
    line += ip_text(r.low);
    if (r.high != r.low) line += " to " + ip_text(r.high);
  }
  return line + "\r\n";
}

// The rules file replaced whole: written beside it, synced, renamed over
// it and the directory synced, so that a crash or a failed write leaves
// the old rules, never a cut file the next start would refuse. 0660
// whatever the umask: the server's group administers the rules.
bool replace_trust_file(const std::string &path, const std::string &text) {
  std::string tmp = path + ".TMP";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0660) == 0 && fd_write_all(fd, text) && file_sync(fd) == 0;
  // close() stands first so that the descriptor is closed even when an earlier step failed, and
  // its own failure still counts.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  size_t slash = path.rfind('/');
  // The directory to sync: "." for a bare file name, "/" for a file in the root, otherwise
  // everything before the last slash.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return file_sync_dir(dir.c_str()) == 0;
}

// False when the file could not be written whole.
bool save_locked() REQUIRES(g_trust.mutex) {
  // Built from the lists alone, so comment lines added to the file by hand are gone after the
  // first save.
  std::string text = TRUST_HEAD;
  for (const TrustRule &r : g_trust.white) text += rule_line(r, "trust");
  for (const TrustRule &r : g_trust.black) text += rule_line(r, "untrust");
  return replace_trust_file(g_trust.path, text);
}

// Splits the text into lines of at most seven words.
std::vector<std::vector<std::string>> trust_lines(const std::string &text) {
  std::vector<std::vector<std::string>> lines;
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t j = i;
    while (j < n && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) ++j;
    if (j < n && text[j] == '#') {
      while (j < n && text[j] != '\n' && text[j] != '\r') ++j;
      i = j;
      continue;
    }
    std::vector<std::string> words;
    // Seven words is the longest full rule: trust, database, user, from, low, to, high.
    while (j < n && text[j] != '\r' && text[j] != '\n' && words.size() < 7) {
      char c = text[j];
      if (c == ' ' || c == '\t' || c == '\'' || c == '"') {
        ++j;
        continue;
      }
      size_t k = j;
      while (k < n && !strchr(" \t'\"\r\n", text[k])) ++k;
      words.push_back(text.substr(j, k - j));
      j = k;
    }
    if (!words.empty()) lines.push_back(words);
    // strchr also finds the terminating zero, so a zero byte in the text yields empty words
    // without moving j. With j still equal to i, the i + 1 steps past that byte; without it the
    // outer loop would never end.
    i = j > i ? j : i + 1;
  }
  return lines;
}

}  // namespace

bool parse_ip_addrs(const char *low_text, const char *high_text, uint32_t *low, uint32_t *high) {
  if (!low_text) return false;
  if (astricmp(low_text, "anywhere") == 0) {
    *low = *high = 0;
    return true;
  }
  uint32_t lo, hi;
  if (!dotted(low_text, &lo)) return false;
  if (!high_text) {
    *low = *high = lo;
    return true;
  }
  if (!*high_text || !dotted(high_text, &hi) || hi < lo) return false;
  *low = lo;
  *high = hi;
  return true;
}

// Replaces whatever the lists held. When it returns false on a bad line, the rules before that
// line are already in the lists, so the caller must not go on with them.
bool load_trust_file(const std::string &path, std::string *why) {
  MutexLock g(g_trust.mutex);
  g_trust.path = path;
  g_trust.white.clear();
  g_trust.black.clear();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) {
      *why = "trust.ini can not be read.";
      return false;
    }
    if (!replace_trust_file(path, std::string(TRUST_HEAD) + TRUST_DEFAULT_RULE)) {
      *why = "trust.ini can not be written.";
      return false;
    }
    g_trust.white.push_back({"everydb", "everyone", 0, 0});
    return true;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(fd);
      *why = "trust.ini can not be read.";
      return false;
    }
    if (r == 0) break;
    text.append(buf, (size_t)r);
  }
  close(fd);
  for (const auto &w : trust_lines(text)) {
    bool is_trust = astricmp(w[0].c_str(), "trust") == 0;
    bool is_untrust = astricmp(w[0].c_str(), "untrust") == 0;
    if (w.size() < 4 || (!is_trust && !is_untrust) ||
        (astricmp(w[3].c_str(), "from") == 0 && w.size() < 5)) {
      *why = "trust.ini format error.";
      return false;
    }
    TrustRule r;
    size_t at;   // index of the low address
    if (astricmp(w[3].c_str(), "from") == 0) {
      r.database = w[1];
      r.user = w[2];
      at = 4;
    } else if (is_trust && astricmp(w[2].c_str(), "from") == 0) {
      r.database = "everydb";
      r.user = w[1];
      at = 3;
    } else {
      continue;
    }
    // The high address sits two words after the low one, past the "to": w[6] in the full form,
    // w[5] in the short one.
    const char *high = w.size() > at + 2 ? w[at + 2].c_str() : nullptr;
    if (!parse_ip_addrs(w[at].c_str(), high, &r.low, &r.high)) {
      *why = "trust.ini ip addr format error.";
      return false;
    }
    (is_trust ? g_trust.white : g_trust.black).push_back(r);
  }
  return true;
}

void load_trust_info(const char *start_dir) {
  std::string dir = start_dir ? start_dir : ".";
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  std::string why;
  if (!load_trust_file(dir + "../SETUP/trust.ini", &why)) {
    reg_sys_trace("TRUST", "%s", why.c_str());
    printf("%s\r\n", why.c_str());
    fflush(stdout);
    reg_err_log(ERROR, 0, 0, why.c_str());
    sys_exit(3);
  }
}

bool check_trust(const char *db, const char *user, uint64_t ip64) {
  uint32_t ip = (uint32_t)ip64;
  // Tested before the lists, so no untrust rule can lock the local SYSDBA out of SYSTEM.
  // 0x7F000001 is 127.0.0.1.
  if (astricmp(db, "SYSTEM") == 0 && astricmp(user, "SYSDBA") == 0 && ip == 0x7F000001u) return true;
  MutexLock g(g_trust.mutex);
  for (const TrustRule &r : g_trust.black)
    if (matches(r, db, user, ip)) return false;
  for (const TrustRule &r : g_trust.white)
    if (matches(r, db, user, ip)) return true;
  return false;
}

void alter_conn_policy(uint32_t low, uint32_t high, const char *user, const char *db, int operation,
                       int list, bool ignore_addrs) {
  bool add = operation == 1 && (list == 1 || list == 2);
  // An add needs both names. A drop may leave either null or empty, which widens what it removes
  // when addresses are ignored.
  if (add && (!writable_name(user) || !writable_name(db))) zm_raise(ERROR, 1039);
  if (!add && ((user && *user && !writable_name(user)) || (db && *db && !writable_name(db))))
    zm_raise(ERROR, 1039);
  const char *trace = nullptr;
  bool saved = true;
  {
    MutexLock g(g_trust.mutex);
    std::vector<TrustRule> *lst = list == 1 ? &g_trust.white : list == 2 ? &g_trust.black : nullptr;
    if (add) {
      bool dup = false;
      for (const TrustRule &r : *lst)
        if (same_names(r, db, user) && (r.low == 0 || (r.low <= low && high <= r.high && low != 0)))
          dup = true;
      if (dup) {
        trace = "there is had some same trust policy";
      } else {
        // The reverse case: narrower rules inside the new range are absorbed by it, and a new
        // "anywhere" absorbs all rules with the same names. Ranges that only partly overlap stay
        // side by side.
        std::erase_if(*lst, [&](const TrustRule &r) {
          return same_names(r, db, user) && (low == 0 || (r.low != 0 && low <= r.low && r.high <= high));
        });
        lst->push_back({db, user, low, high});
        saved = save_locked();
      }
    } else if (operation == 2) {
      size_t removed = 0;
      auto drop = [&](std::vector<TrustRule> &v, auto pred) { removed += std::erase_if(v, pred); };
      if (list == 3) {
        removed = g_trust.white.size() + g_trust.black.size();
        g_trust.white.clear();
        g_trust.black.clear();
      } else if (lst && !ignore_addrs) {
        // Removes at most one rule, whose names and both address ends equal the given ones; a rule
        // that merely contains the range stays.
        for (auto it = lst->begin(); it != lst->end(); ++it) {
          if (same_names(*it, db ? db : "", user ? user : "") && it->low == low && it->high == high) {
            lst->erase(it);
            removed = 1;
            break;
          }
        }
      } else if (lst) {
        // Without a database the whole list goes, whatever user was given. With a database but no
        // user, all of that database's rules go.
        drop(*lst, [&](const TrustRule &r) {
          if (!db || !*db) return true;
          if (astricmp(r.database.c_str(), db) != 0) return false;
          return !user || !*user || astricmp(r.user.c_str(), user) == 0;
        });
      }
      if (removed) saved = save_locked();
      else trace = "no trust policy be delete";
    } else {
      // Reached when the call is neither an accepted add nor a drop: no rule changes, the file is
      // just written again.
      saved = save_locked();
    }
  }
  if (trace) reg_sys_trace("TRUST", "%s", trace);
  if (!saved) reg_sys_trace("TRUST", "trust.ini write failed");
}

void save_trust_setups() {
  bool ok;
  {
    MutexLock g(g_trust.mutex);
    ok = save_locked();
  }
  if (!ok) reg_sys_trace("TRUST", "trust.ini write failed");
}

std::vector<TrustRow> trust_rows() {
  std::vector<TrustRow> rows;
  // Rows are copied under the lock, so the caller can use them while other threads change the
  // rules.
  MutexLock g(g_trust.mutex);
  for (const TrustRule &r : g_trust.black) rows.push_back({true, r});
  for (const TrustRule &r : g_trust.white) rows.push_back({false, r});
  return rows;
}

std::string trust_range_text(const TrustRule &r) {
  if (r.low == 0 && r.high == 0) return "anywhere";
  std::string s = ip_text(r.low);
  if (r.high != r.low) s += "-" + ip_text(r.high);
  return s;
}
