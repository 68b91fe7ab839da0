// ERROR.LOG, EVENT.LOG and TRACE.LOG in ./ZMLOG: line formats, the error-log
// filter and rolling. See log.h for the line grammar.
//
// Concurrency: `log_mutex` guards the three handles, rolling and the write
// of each whole line. Each line is built in memory and written with one
// write() so a crash never leaves half a line behind another. Whether a
// log is open is also kept in an atomic flag, so that a line for a closed
// log is not even built; the handle itself is read under the mutex.
#include "runtime/log.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/err.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/str_format.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "text/charset.h"
#include "text/pass_mask.h"

namespace {

const char SEP[] = "\x1f\t";
const char END[] = "\x1e\r\n";
const char BOM[] = "\xef\xbb\xbf";

Mutex log_mutex = {PTHREAD_MUTEX_INITIALIZER};

struct LogFile {
  const char *path;
  const char *roll_fmt;   // year - 2000, month, day, hour, minute, second
  bool bom;
  int fd GUARDED_BY(log_mutex);
  // fd >= 0, stored under log_mutex with each change of fd; read without
  // it as a hint (a line racing with the close is dropped under the lock).
  std::atomic<bool> open;
};

LogFile logs[3] = {
    {"./ZMLOG/ERROR.LOG", "./ZMLOG/ERROR_%02d_%02d_%02d_%02d_%02d_%02d.LOG", true, -1, false},
    {"./ZMLOG/EVENT.LOG", "./ZMLOG/EVENT_%02d_%02d_%02d_%02d_%02d_%02d.LOG", false, -1, false},
    {"./ZMLOG/TRACE.LOG", "./ZMLOG/TRACE_%02d_%02d_%02d_%02d_%02d_%02d.LOG", false, -1, false},
};
enum { LOG_ERR, LOG_EVENT, LOG_TRACE };

// Bit per error number; changed by SET while other threads log (relaxed:
// each bit stands alone).
std::atomic<uint8_t> excluded[ERR_EXCLUDE_BITS / 8];
// Set by the session layer at its start (release/acquire).
std::atomic<LogSessionHook> session_hook{nullptr};

int open_log(const char *path, bool create) {
  int flags = O_RDWR | (create ? O_CREAT : 0);
  int fd = open(path, flags | O_NOATIME, 0660);
  if (fd < 0 && errno == EPERM) fd = open(path, flags, 0660);
  return fd;
}

void start_log(LogFile &log) REQUIRES(log_mutex) {
  struct stat st;
  if (log.bom && fstat(log.fd, &st) == 0 && st.st_size == 0)
    (void)!write(log.fd, BOM, 3);
  lseek(log.fd, 0, SEEK_END);
}

// Appends text that may come from a user (a message, a name, a path): the
// bytes that end a column (0x1F) or a line (0x1E, CR, LF) are written as
// \x1F, \x1E, \r and \n, so no text can forge a column or a record.
// Returns the number of bytes appended.
size_t add_text(std::string &line, const char *text) {
  size_t start = line.size();
  for (const char *p = text; *p; ++p) {
    switch (*p) {
      case '\x1f': line += "\\x1F"; break;
      case '\x1e': line += "\\x1E"; break;
      case '\r': line += "\\r"; break;
      case '\n': line += "\\n"; break;
      default: line.push_back(*p);
    }
  }
  return line.size() - start;
}

// Text followed by blanks up to `width`, at least two blanks.
void pad(std::string &line, const char *text, size_t width) {
  size_t len = add_text(line, text);
  line.append(len + 2 > width ? 2 : width - len, ' ');
}

void add_col(std::string &line, const char *text) {
  add_text(line, text);
  line += SEP;
}

void time_stamp(std::string &line, const struct tm &tm) {
  char buf[40];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d  ", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  add_col(line, buf);
}

struct tm now_tm() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  return tm;
}

// Writes one line, rolling the file first when it has reached errlog_size.
void write_line(LogFile &log, const std::string &line, const struct tm &tm) {
  MutexLock l(log_mutex);
  if (log.fd >= 0) {
    struct stat st;
    if (fstat(log.fd, &st) == 0 && st.st_size >= (int64_t)errlog_size * 1048576) {
      close(log.fd);
      char rolled[128];
      snprintf(rolled, sizeof rolled, log.roll_fmt, tm.tm_year + 1900 - 2000, tm.tm_mon + 1,
               tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      rename(log.path, rolled);
      log.fd = open_log(log.path, true);
      log.open = log.fd >= 0;
      if (log.fd >= 0) start_log(log);
    }
    if (log.fd >= 0) (void)!write(log.fd, line.data(), line.size());
  }
}

// The formatted message, cut to size - 1 bytes, and the line end.
void end_line(std::string &line, size_t size, const char *fmt, va_list ap) {
  if (fmt) {
    char buf[256];
    zm_vsnprintf(buf, size, fmt, ap);
    add_text(line, buf);
  }
  line += END;
}

bool err_log_passes(int level, int err_no) {
  if (err_no == 11) return false;
  if (err_no >= 1 && err_no < ERR_EXCLUDE_BITS && err_log_excluded(err_no)) return false;
  if (level == NOTICE) return error_level >= 3;
  if (level == USEREX || level == ERROR) return error_level >= 2;
  return error_level >= 1;
}

// Statement text for the log: tabs and line breaks become blanks, and the
// column and record separators blanks too, cut to 16,384 characters on a
// character boundary.
void append_stmt(std::string &line, const char *stmt) {
  size_t chars = 0;
  for (const unsigned char *p = (const unsigned char *)stmt; *p; ++p) {
    if ((*p & 0xC0) != 0x80 && ++chars > 16384) break;
    bool blank = *p == '\t' || *p == '\r' || *p == '\n' || *p == 0x1e || *p == 0x1f;
    line.push_back(blank ? ' ' : (char)*p);
  }
}

// The statement text in UTF-8: converted from the client character set
// into a buffer of its own (no memory context: this runs while raising).
// Only the bytes that can hold the 16,384 characters logged are converted.
std::string stmt_utf8(const CharSet *cs, const char *stmt) {
  if (!cs || cs->charset_handler == err_cset->charset_handler) return stmt;
  size_t len = strnlen(stmt, (size_t)16384 * cs->max_bytes_per_char);
  std::string out(len * err_cset->max_bytes_per_char / cs->min_bytes_per_char + 4, '\0');
  int n = 0;
  strconv(cs, err_cset, stmt, (int)len, out.data(), (int)out.size(), &n);
  out.resize((size_t)n);
  return out;
}

}  // namespace

void init_err_mgr() {
  // Raising sits below this file; it reaches the error log through the hook.
  set_err_log_hook(reg_err_log);
  MutexLock l(log_mutex);
  for (LogFile &log : logs) {
    if (log.fd >= 0) continue;
    log.fd = open_log(log.path, false);
    if (log.fd < 0) {
      mkdir("./ZMLOG", 0770);
      log.fd = open_log(log.path, true);
    }
    log.open = log.fd >= 0;
    if (log.fd >= 0) start_log(log);
  }
}

void close_err_mgr() {
  MutexLock l(log_mutex);
  for (LogFile &log : logs) {
    if (log.fd >= 0) close(log.fd);
    log.fd = -1;
    log.open = false;
  }
}

void err_log_exclude(int err_no, bool on) {
  if (err_no < 1 || err_no >= ERR_EXCLUDE_BITS) return;
  uint8_t bit = (uint8_t)(1u << (err_no & 7));
  if (on)
    excluded[err_no >> 3].fetch_or(bit, std::memory_order_relaxed);
  else
    excluded[err_no >> 3].fetch_and((uint8_t)~bit, std::memory_order_relaxed);
}

bool err_log_excluded(int err_no) {
  if (err_no < 1 || err_no >= ERR_EXCLUDE_BITS) return false;
  return excluded[err_no >> 3].load(std::memory_order_relaxed) & (1u << (err_no & 7));
}

void set_log_session_hook(LogSessionHook hook) { session_hook.store(hook, std::memory_order_release); }

void reg_err_log(int level, int err_no, int err_code, const char *text) {
  if (!logs[LOG_ERR].open || !err_log_passes(level, err_no)) return;
  struct tm tm = now_tm();
  std::string line;
  char buf[32];
  snprintf(buf, sizeof buf, "%d", my_node_id);
  add_col(line, buf);
  const char *name = err_level_name(level);
  if (!name) {
    snprintf(buf, sizeof buf, "L%02d", level);
    std::string lv;
    pad(lv, buf, 8);
    line += lv;
    line += SEP;
  } else {
    add_col(line, name);
  }
  snprintf(buf, sizeof buf, "%d", err_no);
  add_col(line, buf);
  snprintf(buf, sizeof buf, "%d", err_code);
  add_col(line, buf);
  time_stamp(line, tm);
  Thd *thd = curr_thd;
  LogSessionCols cols{};
  LogSessionHook hook = session_hook.load(std::memory_order_acquire);
  if (thd && hook && hook(thd, &cols)) {
    pad(line, cols.addr ? cols.addr : "127.0.0.1", 18);
    line += SEP;
    pad(line, cols.user ? cols.user : "", 12);
    line += SEP;
    if (thd->db_id) {
      snprintf(buf, sizeof buf, "%d", thd->db_id);
      pad(line, buf, 18);
    } else {
      line.append(18, ' ');
    }
    line += SEP;
    add_col(line, text);
    if (cols.stmt) {
      // A failed CREATE or ALTER USER carries its password.
      std::string stmt = stmt_utf8(thd->client_cs, cols.stmt);
      mask_passwords(stmt);
      append_stmt(line, stmt.c_str());
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      line.append(19, ' ');
      line += SEP;
    }
    add_col(line, text);
  }
  line += END;
  write_line(logs[LOG_ERR], line, tm);
}

void reg_sys_event(const char *kind, const char *actor, const char *object, const char *fmt, ...) {
  if (!logs[LOG_EVENT].open) return;
  struct tm tm = now_tm();
  std::string line;
  char buf[160];
  snprintf(buf, sizeof buf, "%d ", my_node_id);
  add_col(line, buf);
  pad(line, kind ? kind : "", 12);
  line += SEP;
  time_stamp(line, tm);
  if (actor) pad(line, actor, 10); else line.append(10, ' ');
  line += SEP;
  if (object) pad(line, object, 10); else line.append(10, ' ');
  line += SEP;
  va_list ap;
  va_start(ap, fmt);
  end_line(line, 128, fmt, ap);
  va_end(ap);
  write_line(logs[LOG_EVENT], line, tm);
}

void reg_sys_trace(const char *tag, const char *fmt, ...) {
  if (!logs[LOG_TRACE].open) return;
  struct tm tm = now_tm();
  std::string line;
  char buf[256];
  snprintf(buf, sizeof buf, "%d ", my_node_id);
  add_col(line, buf);
  Thd *thd = curr_thd;
  if (thd && thd->db_id) {
    snprintf(buf, sizeof buf, "%d", thd->db_id);
    pad(line, buf, 10);
  } else {
    line.append(10, ' ');
  }
  line += SEP;
  pad(line, tag ? tag : "", 12);
  line += SEP;
  time_stamp(line, tm);
  va_list ap;
  va_start(ap, fmt);
  end_line(line, 256, fmt, ap);
  va_end(ap);
  write_line(logs[LOG_TRACE], line, tm);
}

void debug_printf(const char *tag, const char *fmt, ...) {
  char msg[160];
  va_list ap;
  va_start(ap, fmt);
  zm_vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  printf("%.47s %s\r\n", tag ? tag : "", msg);
  fflush(stdout);
}

LogSessionHook log_session_hook_now() { return session_hook.load(std::memory_order_acquire); }
