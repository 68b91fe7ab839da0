// The path map: the mount list read from SETUP/mount.ini, database <-> OS
// path translation, the archive file names and database directory listings.
//
// Entry points: load_mount_info, find_path_map, add_mount,
// db_path_to_os_path, os_path_to_db_path, build_arch_path, get_dirs.
//
// Concurrency: the list is guarded by `ctl_op_lock`, which the control-file
// operations share. Entries live in cata_mem and, once the server runs, are
// never freed, so find_path_map hands out the stored string. Internal
// helpers named *_locked expect the caller to hold the lock; the public
// functions never nest it. Allocation under the lock may raise: the lock is
// taken through a scoped guard.
#include "runtime/path_map.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"

Mutex ctl_op_lock = {PTHREAD_MUTEX_INITIALIZER};

static MountEntry *mount_head GUARDED_BY(ctl_op_lock) = nullptr;
static MountEntry *mount_tail GUARDED_BY(ctl_op_lock) = nullptr;
// Set once load_mount_info has run.
static char *mount_file GUARDED_BY(ctl_op_lock) = nullptr;

static constexpr size_t MOUNT_TOKEN_MAX = 270;

static bool ascii_prefix_nocase(const char *prefix, const char *s, size_t n) {
  for (size_t i = 0; i < n; i++) {
    char a = prefix[i], b = s[i];
    if (a >= 'a' && a <= 'z') a = (char)(a - 32);
    if (b >= 'a' && b <= 'z') b = (char)(b - 32);
    if (a != b) return false;
  }
  return true;
}

static char *concat_curr(const char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  char *r = (char *)mc_alloc(curr_mem(), (uint32_t)(la + lb + 1));
  memcpy(r, a, la);
  memcpy(r + la, b, lb + 1);
  return r;
}

static void append_entry_locked(const char *name, const char *os_path, uint8_t flag)
    REQUIRES(ctl_op_lock) {
  MountEntry *e = (MountEntry *)mc_alloc(cata_mem, sizeof(MountEntry));
  e->next = nullptr;
  e->name = mc_strdup(cata_mem, name);
  e->os_path = mc_strdup(cata_mem, os_path);
  e->flag = flag;
  if (mount_tail)
    mount_tail->next = e;
  else
    mount_head = e;
  mount_tail = e;
}

static void free_entries_locked() REQUIRES(ctl_op_lock) {
  for (MountEntry *e = mount_head; e;) {
    MountEntry *next = e->next;
    mc_free(cata_mem, e->name);
    mc_free(cata_mem, e->os_path);
    mc_free(cata_mem, e);
    e = next;
  }
  mount_head = mount_tail = nullptr;
}

// Next blank-separated token of the mount file; tokens longer than the
// limit are cut to it.
static bool next_token(const std::string &text, size_t &pos, std::string &tok) {
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (pos < text.size() && sep(text[pos])) pos++;
  if (pos >= text.size()) return false;
  tok.clear();
  while (pos < text.size() && !sep(text[pos])) {
    if (tok.size() < MOUNT_TOKEN_MAX) tok += text[pos];
    pos++;
  }
  return true;
}

void load_mount_info(const char *dir) {
  std::string path = dir ? std::string(dir) + "/../SETUP/mount.ini" : std::string("../SETUP/mount.ini");
  MutexLock g(ctl_op_lock);
  if (mount_file) mc_free(g_mem, mount_file);
  mount_file = mc_strdup(g_mem, path.c_str());

  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) {
    fd = open(path.c_str(), O_RDWR | O_CREAT, 0660);
    if (fd >= 0) close(fd);
    return;
  }
  free_entries_locked();

  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, (size_t)n);
  }
  close(fd);

  size_t pos = 0;
  std::string name, os_path;
  while (next_token(text, pos, name) && next_token(text, pos, os_path))
    append_entry_locked(name.c_str(), os_path.c_str(), 1);
}

const char *find_path_map(const char *name) {
  MutexLock g(ctl_op_lock);
  for (MountEntry *e = mount_head; e; e = e->next)
    if (strcmp(e->name, name) == 0) return e->os_path;
  return nullptr;
}

// True when the text reads back from the mount file as the same single
// token: the file has no quoting, so a blank would split it and shift every
// later pair, and a longer token would be cut.
static bool mount_token_ok(const char *s) {
  size_t n = strlen(s);
  if (n == 0 || n > MOUNT_TOKEN_MAX) return false;
  return strpbrk(s, " \t\r\n") == nullptr;
}

void add_mount(const char *name, const char *os_path) {
  MutexLock g(ctl_op_lock);
  if (!mount_file) return;
  append_entry_locked(name, os_path, 0);
  // A pair the file cannot hold stays in memory only, like a failed open.
  if (!mount_token_ok(name) || !mount_token_ok(os_path)) return;
  int fd = open(mount_file, O_WRONLY | O_APPEND);
  if (fd < 0) return;
  std::string line = std::string("\r\n") + name + "      " + os_path;
  // Write errors leave the mapping in memory only.
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

bool has_dotdot(const char *s) {
  while (*s) {
    while (*s == '/') s++;
    const char *c = s;
    while (*s && *s != '/') s++;
    if (s - c == 2 && c[0] == '.' && c[1] == '.') return true;
  }
  return false;
}

static char *db_to_os_locked(const char *db_path) REQUIRES(ctl_op_lock) {
  for (MountEntry *e = mount_head; e; e = e->next) {
    size_t n = strlen(e->name);
    if (!ascii_prefix_nocase(e->name, db_path, n)) continue;
    if (db_path[n] != '\0' && db_path[n] != '/') continue;
    // A database path must not climb out of its mount.
    if (has_dotdot(db_path + n)) return nullptr;
    return concat_curr(e->os_path, db_path + n);
  }
  return nullptr;
}

static char *os_to_db_locked(const char *os_path) REQUIRES(ctl_op_lock) {
  for (MountEntry *e = mount_head; e; e = e->next) {
    size_t n = strlen(e->os_path);
    if (!ascii_prefix_nocase(e->os_path, os_path, n)) continue;
    char c = os_path[n];
    if (c != '\0' && c != '/' && c != '\\') continue;
    return concat_curr(e->name, os_path + n);
  }
  return nullptr;
}

char *db_path_to_os_path(const char *db_path) {
  MutexLock g(ctl_op_lock);
  return db_to_os_locked(db_path);
}

char *os_path_to_db_path(const char *os_path) {
  MutexLock g(ctl_op_lock);
  return os_to_db_locked(os_path);
}

char *build_arch_path(int log_no, int seq) {
  char *dir = db_path_to_os_path("/ARCH");
  if (!dir) zm_raise(ERROR, ERR_PATH, "/ARCH");
  char name[96];
  snprintf(name, sizeof name, "/REDO_M%d_N%03d_%05d.ARH", log_no, my_node_id, seq);
  char *r = concat_curr(dir, name);
  mc_free(mc_owner(dir), dir);
  return r;
}

// Normalises a listing path in place; false when it names nothing.
static bool normalise_dir_path(char *p) {
  size_t n = strlen(p);
  if (n > 1 && p[n - 1] == '/') p[--n] = '\0';
  if (n >= 3 && strcmp(p + n - 3, "/..") == 0) {
    n -= 3;
    p[n] = '\0';
    if (n == 0) return false;
    char *slash = strrchr(p, '/');
    if (slash == p)
      p[1] = '\0';
    else
      *slash = '\0';
    n = strlen(p);
  } else if (n >= 2 && strcmp(p + n - 2, "/.") == 0) {
    p[--n] = '\0';
  }
  if (n > 1 && p[n - 1] == '/') p[--n] = '\0';
  return true;
}

static void dir_list_append(DirList *list, DirItem *item, DirItem **tail) {
  item->next = nullptr;
  if (*tail)
    (*tail)->next = item;
  else
    list->first = item;
  *tail = item;
  list->count++;
}

DirList *get_dirs(const char *db_path) {
  MemCtx *mc = curr_mem();
  char *path = mc_strdup(mc, db_path);
  if (path[0] != '/' || !normalise_dir_path(path)) return nullptr;

  DirList *list = (DirList *)mc_alloc0(mc, sizeof(DirList));
  if (strcmp(path, "/") == 0) {
    // A copy: the live list grows under the lock (add_mount) and a reload
    // frees it.
    MutexLock g(ctl_op_lock);
    DirItem *tail = nullptr;
    for (MountEntry *e = mount_head; e; e = e->next) {
      DirItem *item = (DirItem *)mc_alloc0(mc, sizeof(DirItem));
      item->name = mc_strdup(mc, e->name);
      item->os_path = mc_strdup(mc, e->os_path);
      item->flag = e->flag;
      dir_list_append(list, item, &tail);
    }
    return list;
  }

  char *os_dir = db_path_to_os_path(path);
  if (!os_dir) return nullptr;
  DIR *d = opendir(os_dir);
  if (!d) return nullptr;
  bool has_slash = os_dir[0] && os_dir[strlen(os_dir) - 1] == '/';
  DirItem *tail = nullptr;
  while (struct dirent *de = readdir(d)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    std::string full = std::string(os_dir) + (has_slash ? "" : "/") + de->d_name;
    DirItem *item = (DirItem *)mc_alloc0(mc, sizeof(DirItem));
    item->os_path = mc_strdup(mc, full.c_str());
    DIR *sub = opendir(full.c_str());
    item->flag = sub != nullptr;
    if (sub) closedir(sub);
    item->name = os_path_to_db_path(full.c_str());
    dir_list_append(list, item, &tail);
  }
  closedir(d);
  return list;
}
