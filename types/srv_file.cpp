// The server-file functions (see srv_file.h): path operands, the
// administrator, protected-name and data-home checks, and the file
// operations.
//
// A path operand is the session's text converted to UTF-8 (FILELEN takes
// its bytes as they are), zero-terminated in a block of the current memory
// context; a text holding a zero byte names no file and counts as a path
// that cannot be used. Files opened only to be measured are opened
// read-only and without blocking.
#include "types/srv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/str_func_int.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_SYS_FILE = 996;   // "不允许对系统文件%s进行移动删除等操作"
constexpr int ADMIN_USER_ID = 1;

// A block of the current memory context, freed when the scope ends.
struct CtxStr {
  char *p = nullptr;
  CtxStr() = default;
  CtxStr(const CtxStr &) = delete;
  CtxStr &operator=(const CtxStr &) = delete;
  ~CtxStr() {
    if (p) mc_free(mc_owner(p), p);
  }
};

// The operand as a zero-terminated path, converted to UTF-8 when `convert`;
// null when it holds a zero byte.
const char *path_of(const ZMVar *v, bool convert, CtxStr &hold) {
  uint32_t n = var_len(v);
  int m = (int)n;
  if (convert && n > 0) {
    hold.p = strconv(curr_mem(), sf_cs(), &zm_charset_utf8_general_ci, var_ptr(v), (int)n, &m);
  } else {
    hold.p = (char *)mc_alloc(curr_mem(), n + 1);
    memcpy(hold.p, var_ptr(v), n);
    hold.p[n] = 0;
  }
  return strlen(hold.p) == (size_t)m ? hold.p : nullptr;
}

// The OS path of a database path through the map, or null.
const char *os_of(const char *db_path, CtxStr &hold) {
  if (!db_path) return nullptr;
  hold.p = db_path_to_os_path(db_path);
  return hold.p;
}

void require_admin() {
  Thd *t = curr_thd;
  if (!t || t->user_id != ADMIN_USER_ID) zm_raise(ERROR, ERR_NO_AUTH);
}

void refuse_protected(const char *path) {
  if (srv_file_protected(path)) zm_raise(ERROR, ERR_SYS_FILE, path);
}

bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// True when an OS path lies inside the server's working directory: its
// directory resolved (symbolic links and "..") below it, its last component
// a plain name, and, when it exists, the path itself resolved below it.
bool in_data_home(const char *os) {
  char home[PATH_MAX], dir_real[PATH_MAX], real[PATH_MAX];
  if (!realpath(".", home)) return false;
  std::string h = home;
  if (h != "/") h += '/';
  std::string path = os;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return false;
  if (!realpath(dir.c_str(), dir_real)) return false;
  std::string full = std::string(dir_real) + "/" + base;
  if (!starts_with(full, h)) return false;
  return !realpath(full.c_str(), real) || starts_with(std::string(real) + "/", h);
}

void require_home(const char *os) {
  if (!in_data_home(os)) zm_raise(ERROR, ERR_PATH);
}

bool exists(const char *os) {
  struct stat st;
  return os && stat(os, &st) == 0;
}

}  // namespace

bool srv_file_protected(const char *path) {
  // Archived redo (".ARH") and a new database's creation record are the
  // server's too: losing either loses committed work or the database.
  static const char *const kinds[] = {".SYS", ".DBF", ".CTL", ".LOG", ".INI", ".ENC", ".CLK", ".ARH", "ZAMO.NEW"};
  std::string up;
  for (const char *p = path; *p; ++p) up.push_back((char)sf_ascii_up((uint8_t)*p));
  for (const char *k : kinds)
    if (up.find(k) != std::string::npos) return true;
  return false;
}

void get_os_path(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  CtxStr path, os;
  if (!os_of(path_of(a, true, path), os)) return var_set_null(r);
  size_t n = strlen(os.p);
  var_check_len(n + 2);
  SetStr(r, os.p, (uint32_t)n);
}

void dir_exists(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_bool(r, 0);
  CtxStr path, os;
  var_set_bool(r, os_of(path_of(a, true, path), os) != nullptr);
}

void file_exists(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_bool(r, 0);
  CtxStr path, os;
  var_set_bool(r, exists(os_of(path_of(a, true, path), os)));
}

void os_file_exists(ZMVar *a, ZMVar *r) {
  require_admin();
  if (var_is_null(a)) return var_set_bool(r, 0);
  CtxStr path;
  const char *os = path_of(a, true, path);
  if (!os) return var_set_bool(r, 0);
  require_home(os);
  var_set_bool(r, exists(os));
}

void file_len(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  CtxStr path, os;
  if (!os_of(path_of(a, false, path), os)) return var_set_null(r);
  int fd = open(os.p, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return var_set_null(r);
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  close(fd);
  if (!ok) return var_set_null(r);
  var_set_scalar<int64_t>(r, (int64_t)st.st_size);
}

void drop_file(ZMVar *a, ZMVar *r) {
  require_admin();
  if (var_is_null(a)) return var_set_bool(r, 0);
  CtxStr path, os;
  const char *db = path_of(a, true, path);
  if (!db) return var_set_bool(r, 0);
  refuse_protected(db);
  if (!os_of(db, os)) return var_set_bool(r, 0);
  refuse_protected(os.p);
  var_set_bool(r, remove(os.p) == 0);
}

void drop_os_file(ZMVar *a, ZMVar *r) {
  require_admin();
  if (var_is_null(a)) return var_set_bool(r, 0);
  CtxStr path;
  const char *os = path_of(a, true, path);
  if (!os) return var_set_bool(r, 0);
  refuse_protected(os);
  require_home(os);
  var_set_bool(r, remove(os) == 0);
}

void move_file(ZMVar *a, ZMVar *r) {
  require_admin();
  if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_bool(r, 0);
  CtxStr from, to, os_from, os_to;
  const char *f = path_of(&a[0], true, from), *t = path_of(&a[1], true, to);
  if (!f || !t) return var_set_bool(r, 0);
  refuse_protected(f);
  refuse_protected(t);
  if (!os_of(f, os_from) || !os_of(t, os_to)) return var_set_bool(r, 0);
  refuse_protected(os_from.p);
  refuse_protected(os_to.p);
  var_set_bool(r, rename(os_from.p, os_to.p) == 0);
}

void move_os_file(ZMVar *a, ZMVar *r) {
  require_admin();
  if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_bool(r, 0);
  CtxStr from, to;
  const char *f = path_of(&a[0], true, from), *t = path_of(&a[1], true, to);
  if (!f || !t) return var_set_bool(r, 0);
  refuse_protected(f);
  refuse_protected(t);
  require_home(f);
  require_home(t);
  var_set_bool(r, rename(f, t) == 0);
}
