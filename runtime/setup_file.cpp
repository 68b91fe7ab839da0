// The settings file SETUP/zamo.ini: loading at start-up (parse, limits and
// derived values, canonical rewrite), the instance lock, saving, and the
// recomputation of the task scheduling groups.
//
// Entry points: load_setups, save_setups, close_setups,
// ajust_task_sched_grp.
//
// A rewrite never changes the file in place, where a power cut could tear
// settings that cannot be made again (keys generated at the first start):
// the text goes to "zamo.ini.new", is synced, and the file is renamed over
// zamo.ini; then the folder is synced.
//
// Concurrency: load_setups runs once on the boot thread before any other
// thread exists. save_setups serialises rewrites with `setup_mutex`. The
// descriptor of the file in place stays open and holds a write lock on
// bytes 10..109 (the instance lock); a rewrite locks the new file before
// it takes the name and drops the old one's lock after. POSIX drops a
// process's record locks on a file when it closes any descriptor of it, so
// nothing else in the process may open zamo.ini.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "runtime/setup_file.h"
#include "runtime/sys_state.h"
#include "base/xmsg.h"
#include "text/charset.h"
#include "text/str_num.h"

static Mutex setup_mutex = {PTHREAD_MUTEX_INITIALIZER};
static int setup_fd GUARDED_BY(setup_mutex) = -1;
static std::string setup_path GUARDED_BY(setup_mutex);

// Bytes that cannot appear in a string value of the file: the quote toggles
// quoting, ";" "#" and CR end a line, "=" restarts the value, and a bare LF
// would run into the next line.
static bool is_unsafe_setup_byte(char c) {
  return c == '"' || c == ';' || c == '#' || c == '\r' || c == '\n' || c == '=';
}

// Start-up only (no other thread yet), so load and store need not be one.
static void clamp_i(std::atomic<int32_t> &v, int32_t lo, int32_t hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
}

static void append_row(std::string &out, const SetupVar &v) {
  if (v.kind == 't') {
    out += "\r\n#";
    out += v.desc;
    out += "\r\n";
    return;
  }
  char num[64];
  out += "    ";
  out += v.name;
  out += " = ";
  switch (v.kind) {
    case 'i':
      snprintf(num, sizeof num, "%d;  ", v.i().load());
      out += num;
      break;
    case 'b':
      out += v.b().load() ? "true;  " : "false;  ";
      break;
    case 'f':
      snprintf(num, sizeof num, "%.16g;  ", v.f().load());
      out += num;
      break;
    case 's': {
      out += '"';
      // modify_setup refuses these bytes; any that still reach here (a bare
      // LF taken from the file) are left out so that the file stays one
      // setting per line.
      for (const char *s = v.s().load(); s && *s; ++s)
        if (!is_unsafe_setup_byte(*s)) out += *s;
      out += "\";  ";
      break;
    }
  }
  out += v.desc;
  out += "\r\n";
}

// Writes `text` as the new settings file (see the head of this file);
// false when anything failed. Until the rename the old file stands whole.
static bool replace_setup_file(const std::string &text) REQUIRES(setup_mutex) {
  const std::string tmp = setup_path + ".new";
  int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(setup_fd, &st) != 0 || fchmod(fd, st.st_mode & 07777) == 0;
  ok = ok && lock_region(fd, F_SETLK, F_WRLCK, 10, SEEK_SET, 100) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      done += (size_t)n;
    }
  }
  ok = ok && fsync(fd) == 0 && rename(tmp.c_str(), setup_path.c_str()) == 0;
  if (!ok) {
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  // The name is the new file's: its descriptor holds the instance lock
  // from now on; closing the old one drops only the old file's.
  close(setup_fd);
  setup_fd = fd;
  size_t slash = setup_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : setup_path.substr(0, slash);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  ok = fsync(dfd) == 0;
  close(dfd);
  return ok;
}

bool save_setups() {
  MutexLock l(setup_mutex);
  bool ok = false;
  if (setup_fd >= 0) {
    std::string out;
    out.reserve(16384);
    const std::string rule = "#" + std::string(52, '-') + "\r\n";
    out += rule;
    out += "#" + std::string(13, ' ') + "ZamoSQL" + " Setup" + "\r\n";
    out += "#" + std::string(13, ' ') + ZAMO_VERSION_TEXT + "\r\n";
    out += rule;
    for (const SetupVar &v : g_var) append_row(out, v);

    // Most callers ignore a failed write (the file is rewritten whole next
    // time); the result is for those whose setting must not be lost, such
    // as keys generated at the first start.
    ok = replace_setup_file(out);
  }
  return ok;
}

void close_setups() {
  MutexLock l(setup_mutex);
  if (setup_fd >= 0) close(setup_fd);
  setup_fd = -1;
  setup_path.clear();
}

// Hands the open, locked settings file to save_setups.
static void set_setup_fd(int fd, const std::string &path) {
  MutexLock l(setup_mutex);
  setup_fd = fd;
  // A link's target is what is rewritten, as a rewrite in place did.
  char *real = realpath(path.c_str(), nullptr);
  setup_path = real ? real : path;
  free(real);
}

static void apply_setup(const std::string &name, const std::string &value) {
  for (SetupVar &v : g_var) {
    if (v.kind == 't' || astricmp(v.name, name.c_str()) != 0) continue;
    const char *s = value.c_str();
    switch (v.kind) {
      case 'i':
        v.i() = (int32_t)zm_strtol(s, nullptr, 10);
        break;
      case 'b':
        v.b() = astricmp(s, "TRUE") == 0;
        break;
      case 's':
        v.s() = mc_strdup(g_mem, s);
        break;
      case 'f':
        v.f() = strtod(s, nullptr);
        break;
    }
  }
}

// Byte-by-byte reading of the file text. A line ends at CR, "#" or ";"
// (the rest of the physical line up to LF is skipped); a bare LF is an
// ordinary byte. Text without a final line end is not applied.
// The line of the file each setting was last read from (boot thread), so
// that a refused value can be shown where it stands.
static std::vector<std::pair<std::string, int>> setup_lines;
static const char *refused_setup;   // the setting load_setups refused, or null

static void parse_setups(const char *p, size_t len) {
  const char *end = p + len;
  std::string name, value;
  bool in_value = false, quoted = false;
  int line = 1;
  setup_lines.clear();
  while (p < end) {
    char c = *p++;
    if (c == '\n') ++line;
    if (c == '\r' || c == '#' || c == ';') {
      if (!name.empty() && !value.empty()) {
        apply_setup(name, value);
        setup_lines.emplace_back(name, line);
      }
      name.clear();
      value.clear();
      in_value = quoted = false;
      while (p < end && *p++ != '\n') {
      }
      if (p[-1] == '\n') ++line;
      continue;
    }
    if (c == '=') {
      in_value = true;
      value.clear();
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == ' ' && !quoted) continue;
    (in_value ? value : name) += c;
  }
}

static bool read_whole(int fd, std::string &text) {
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buf, (size_t)n);
  }
}

// Limits and derived values, in the order start-up applies them.
static void apply_load_limits() {
  g_cata_caps = !cata_case_sensitive;
  if (dlock_check_delay < 1) dlock_check_delay = 3000;
  clamp_i(max_malloc_once, 64, 1024);

  ability_test();

  if (datafile_use_aio) write_back_thd_num = 1;
  g_datafile_flag = (datafile_write_through ? 0x1000 : 0) | (datafile_use_aio ? 0x2000 : 0);
  // Direct (write-through) data files are not opened with the
  // random-access hint.
  if (datafile_write_through) datafile_random_access = 0;
  if (!use_undo_space) redo_write_through = 0;
  g_redo_file_flag = redo_write_through ? 0x1000 : 0;

  if (max_hash_mem > system_sga_mem) max_hash_mem = system_sga_mem.load();
  clamp_i(max_parallel, 1, 1024);

  if (task_thd_num < 16) task_thd_num = 16;
  if (rsync_thd_num < 4) rsync_thd_num = 4;
  if (rtran_thd_num < 4) rtran_thd_num = 4;
  if (g_task_fiber_num < 4 * task_thd_num) g_task_fiber_num = 4 * task_thd_num;

  clamp_i(cata_parti_num, 4, 256);
  clamp_i(init_data_space_num, 1, 32);
  clamp_i(init_temp_space_num, 1, 32);
  clamp_i(init_undo_space_num, 1, 32);
  clamp_i(store_drop_delay, 2, 118);
  if (undo_delay_free > 60000) undo_delay_free = 60000;
  clamp_i(node_dead_delay, 5, 600);
  if (restore_thd_num > 8) restore_thd_num = 8;

  int32_t conn_cap = use_std_nio ? 1024 : 10000;
  if (g_max_user_conn > conn_cap) g_max_user_conn = conn_cap;

  clamp_i(def_txlog_file_size, 32, 2048);
  clamp_i(def_txlog_buff_size, 8, 512);
  clamp_i(def_txlog_buff_gnum, 8, 128);
  clamp_i(ddl_timeout, 100, 60000);
  clamp_i(tcp_thd_num, 1, 64);
  clamp_i(max_act_conn_num, 0, 1024);
  clamp_i(max_conn_num, 1, 1000);
  clamp_i(conn_fail_cnt, 2, 100);
  clamp_i(size_per_chunk, 1, 64);
  g_chunk_size = (int64_t)size_per_chunk * 1048576;
  clamp_i(login_timeout, 10, 600);
  if (max_cursor_num > 10000) max_cursor_num = 10000;
  clamp_i(hash_parti_num, 1, 256);
}

// Takes the instance lock on bytes 10..109 without waiting; a holder means
// another server runs on this directory. The refusal ends with status 3:
// under a watchdog any other status starts a new child at once, which
// would meet the same lock again, endlessly.
static void lock_or_exit(int fd) {
  if (lock_region(fd, F_SETLK, F_WRLCK, 10, SEEK_SET, 100) == -1) {
    close(fd);
    xmsg_printf("Another instance is running.");
    fflush(stdout);
    reg_err_log(ERROR, 0, 0, "Another instance is running.");
    sys_exit(3);
  }
}

// True when `path` still names the file open on `fd`: another instance's
// rewrite may have renamed a new file over it between the open and the
// lock, and the old file's lock then guards nothing.
static bool still_named(int fd, const std::string &path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void load_setups(const char *dir) {
  std::string path = dir ? std::string(dir) + "/../SETUP/zamo.ini" : std::string("../SETUP/zamo.ini");

  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    int fd;
    for (;;) {
      fd = open(path.c_str(), O_RDWR | O_NOATIME);
      if (fd < 0) fd = open(path.c_str(), O_RDWR | O_CREAT, 0660);
      if (fd < 0) break;
      // A new file is locked too: otherwise the first server on a fresh
      // directory would run unprotected against a second one.
      lock_or_exit(fd);
      if (still_named(fd, path)) break;
      close(fd);
    }
    if (fd < 0) {
      xmsg_printf("Can not open or create file:%s.\r\n", "zamo.ini");
    } else {
      set_setup_fd(fd, path);
      save_setups();
    }
  } else {
    int fd;
    for (;;) {
      fd = open(path.c_str(), O_RDWR);
      if (fd < 0) {
        xmsg_printf("Cann't open file:'%s'.", path.c_str());
        fflush(stdout);
        reg_sys_event("SYS_START", "SYSTEM", "", "Cann't open file:'%s'.", path.c_str());
        reg_err_log(ERROR, 0, 0, ("Cann't open file:'" + path + "'.").c_str());
        sys_exit(3);
      }
      lock_or_exit(fd);
      if (still_named(fd, path)) break;
      close(fd);
    }
    std::string text;
    read_whole(fd, text);
    set_setup_fd(fd, path);
    parse_setups(text.data(), text.size());
  }

  get_sys_info(&g_sys_info);
  apply_load_limits();
  refused_setup = nullptr;
  // The default client character set must be known.
  const char *charset = def_charset;
  if (!load_charset(charset)) {
    refused_setup = "def_charset";
    zm_raise(ERROR, ERR_NO_CHAR_SET, charset ? charset : "");
  }
  // The server's zone and the analysis time of day.
  try {
    apply_time_setups();
  } catch (ZMEx &e) {
    refused_setup = e.no == ERR_TIME_ERR ? "def_timezone" : "analyze_time";
    throw;
  }
  save_setups();
}

std::string setup_refused_where() {
  if (!refused_setup) return "";
  for (auto it = setup_lines.rbegin(); it != setup_lines.rend(); ++it)
    if (astricmp(it->first.c_str(), refused_setup) == 0)
      return " (SETUP/zamo.ini line " + std::to_string(it->second) + ")";
  return "";
}

void ajust_task_sched_grp(int gates) {
  int32_t groups = max_node_num < 2 ? tcp_thd_num + 1 : tcp_thd_num + gates;
  task_sched_grp = groups;
  if (task_thd_num < 4 * groups) task_thd_num = 4 * groups;
  if (task_thd_num > 256 * groups) task_thd_num = 256 * groups;
  save_setups();
}
