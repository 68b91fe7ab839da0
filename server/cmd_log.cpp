// The command log (cmd_log.h).
#include "server/cmd_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "net/sess_mgr.h"
#include "runtime/fd_io.h"
#include "runtime/sys_state.h"
#include "stmt/ddl/ddl_doors.h"
#include "text/charset.h"
#include "text/pass_mask.h"
#include "types/ttype.h"

namespace {

// The limit counts characters, not bytes: cmd_log_text applies it after the conversion to UTF-8,
// so a text of three-byte characters can still take 49,152 bytes in the log.
constexpr int CMD_TEXT_CHARS = 16384;
const char SEP[] = "\x1f\t";
const char END[] = "\x1e\r\n";
const char *const MASK = PASS_MASK;

Mutex cmd_log_mutex;
int h_cmdlog GUARDED_BY(cmd_log_mutex) = -1;
// Whether h_cmdlog is open, for the request path's check without the
// mutex while logging is off; written under the mutex (release), read
// with acquire.
std::atomic<bool> cmd_log_open{false};

// Logged user text: separators dropped, line breaks as blanks.
std::string clean(const char *p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    // Only the first byte of each separator has to go: "a", 0x1F, tab, "b" becomes "a", tab, "b",
    // which no longer holds the field mark. Working byte by byte is enough, since UTF-8 never uses
    // values below 0x80 inside a longer character.
    if (c == '\x1e' || c == '\x1f') continue;
    out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  return out;
}

std::string param_item(int no, const ZMParam *p, bool mask) {
  char buf[96];
  const ZMVar *v = &p->value;
  bool null = var_is_null(v);
  // A masked statement still shows which parameters are null; the others return here before their
  // type or value is looked at, so not even the type reaches the log.
  if (mask && !null) {
    snprintf(buf, sizeof buf, "<%d,%s>", no, MASK);
    return buf;
  }
  const char *nul = "NULL";
  switch (p->type_id) {
    case TID_BOOL:
      snprintf(buf, sizeof buf, "<%d,B,%s>", no, null ? nul : var_get<int8_t>(v) >= 1 ? "T" : "F");
      return buf;
    case TID_I1: case TID_I2: case TID_I4: case TID_I8: {
      static const char *const names[] = {"I1", "I2", "I4", "I8"};
      // Indexing the names this way relies on the four integer type ids being consecutive and in
      // order of width. Parameter 2, an I4 holding 7, gives "<2,I4,7>".
      int k = p->type_id - TID_I1;
      if (null) {
        snprintf(buf, sizeof buf, "<%d,%s,NULL>", no, names[k]);
      } else {
        long long x = k == 0 ? var_get<int8_t>(v) : k == 1 ? var_get<int16_t>(v)
                      : k == 2 ? var_get<int32_t>(v) : var_get<int64_t>(v);
        snprintf(buf, sizeof buf, "<%d,%s,%lld>", no, names[k], x);
      }
      return buf;
    }
    case TID_R4:
      if (null) snprintf(buf, sizeof buf, "<%d,R4,NULL>", no);
      else snprintf(buf, sizeof buf, "<%d,R4,%f>", no, (double)var_get<float>(v));
      return buf;
    case TID_R8:
      if (null) snprintf(buf, sizeof buf, "<%d,R8,NULL>", no);
      else snprintf(buf, sizeof buf, "<%d,R8,%g>", no, var_get<double>(v));
      return buf;
    case TID_CHAR: {
      if (null) {
        snprintf(buf, sizeof buf, "<%d,S,NULL>", no);
        return buf;
      }
      // Parameter strings are read in the database's character set, unlike the statement text,
      // which cmd_log_text reads in the client's.
      Thd *thd = curr_thd;
      const CharSet *cs = thd && thd->db_cs ? thd->db_cs : &zm_charset_utf8_general_ci;
      int n = 0;
      char *u = strconv(curr_mem(), cs, &zm_charset_utf8_general_ci, var_ptr(v), (int)var_len(v), &n);
      snprintf(buf, sizeof buf, "<%d,S,", no);
      // The value is joined as a string and never goes through buf, so its length is not bound by
      // the 96 bytes.
      return buf + ("'" + clean(u, (size_t)n) + "'>");
    }
    default:
      if (null) snprintf(buf, sizeof buf, "<%d,TID:NULL>", no);
      else snprintf(buf, sizeof buf, "<%d,TID:%d>", no, p->type_id);
      return buf;
  }
}

bool open_log_locked() REQUIRES(cmd_log_mutex) {
  if (h_cmdlog > 0) return true;
  int fd = open("./ZMLOG/COMMAND.LOG", O_RDWR | O_NOATIME);
  if (fd >= 0) {
    // The file is opened without O_APPEND, so this seek is what keeps records of an earlier run
    // from being overwritten.
    lseek(fd, 0, SEEK_END);
  } else {
    fd = open("./ZMLOG/COMMAND.LOG", O_RDWR | O_CREAT | O_TRUNC, 0660);
    if (fd < 0) return false;
    if (!fd_write_all(fd, "\xEF\xBB\xBF")) {
      close(fd);
      return false;
    }
  }
  // The descriptor is published only once the byte order mark is written; after a failure the log
  // stays closed and the next record tries again.
  h_cmdlog = fd;
  cmd_log_open.store(true, std::memory_order_release);
  return true;
}

void roll_locked(const struct tm &tm) REQUIRES(cmd_log_mutex) {
  struct stat st;
  if (h_cmdlog <= 0 || fstat(h_cmdlog, &st) != 0) return;
  // The product is taken in 64 bits, as 4096 MiB would overflow an int. The test comes before the
  // write, so a file can pass the limit by its last record.
  if (st.st_size < (int64_t)errlog_size * 1024 * 1024) return;
  close(h_cmdlog);
  h_cmdlog = -1;
  cmd_log_open.store(false, std::memory_order_release);
  char name[96];
  snprintf(name, sizeof name, "./ZMLOG/COMMAND_%02d_%02d_%02d_%02d_%02d_%02d.LOG", tm.tm_year + 1900 - 2000,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  rename("./ZMLOG/COMMAND.LOG", name);
  // With the old file renamed away, this creates a new one with its mark. If the rename failed, it
  // reopens the full file and appends to it, and the next record tries to roll again.
  open_log_locked();
}

}  // namespace

void open_command_log() {
  cmd_log_mutex.init();
  {
    MutexLock g(cmd_log_mutex);
    h_cmdlog = -1;
  }
  // DDL that took effect is logged too while reg_ddl is on.
  DdlDoors d{};
  d.log_ddl = [](const char *text) { reg_command_log(curr_thd ? curr_thd->dbc : nullptr, text, (int)strlen(text)); };
  set_ddl_doors(d);
}

void close_command_log() {
  MutexLock g(cmd_log_mutex);
  if (h_cmdlog > 0) close(h_cmdlog);
  h_cmdlog = -1;
  cmd_log_open.store(false, std::memory_order_release);
}

void close_command_log_if_open() {
  // The flag may change right after this read; close_command_log looks at the descriptor again
  // under the mutex, so a second close does nothing.
  if (cmd_log_open.load(std::memory_order_acquire)) close_command_log();
}

std::string cmd_log_text(DBC *s, const char *text, int len, const ZMParam *params, int count, int rows) {
  const CharSet *cs = s && s->client_charset ? s->client_charset : &zm_charset_utf8_general_ci;
  int n = 0;
  char *u = strconv(curr_mem(), cs, &zm_charset_utf8_general_ci, text, len, &n);
  n = strnlen(&zm_charset_utf8_general_ci, u, n, CMD_TEXT_CHARS);
  std::string out = clean(u, (size_t)n);
  // Masking runs on the cleaned text, before the separator is added, and its result also decides
  // whether param_item hides the parameter values.
  bool mask = mask_passwords(out);
  out += SEP;
  if (params && count && rows) {
    char head[48];
    snprintf(head, sizeof head, " {PN=%d,GN=%d ", count, rows);
    out += head;
    for (int i = 0; i < count; ++i) out += param_item(i + 1, &params[i], mask);
    out += "}";
    out += SEP;
  }
  return out;
}

void reg_command_log(DBC *s, const char *text, int len) {
  if (len == 2 || !text) return;
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  Thd *thd = curr_thd;
  char addr[16] = "127.0.0.1";
  if (s && s->has_ip == HAS_IP_TCP) ip_to_str(s->ip, addr);
  char head[512];
  snprintf(head, sizeof head, "%d%s%d%s%s%s%u%s%s%s%04d-%02d-%02d %02d:%02d:%02d%s", (int)my_node_id, SEP,
           thd ? thd->db_id : 0, SEP, s && s->user_name[0] ? clean(s->user_name, strlen(s->user_name)).c_str() : "NULL",
           SEP, s ? s->session_id : 0, SEP, addr, SEP, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec, SEP);
  std::string rec = head;
  rec += cmd_log_text(s, text, len, thd ? (const ZMParam *)thd->params : nullptr, thd ? thd->param_num : 0,
                      thd ? thd->param_rows : 0);
  rec += END;
  // The record is complete before the mutex is taken, so character set conversion does not hold up
  // other sessions; the lock covers opening, rolling and the single write.
  MutexLock g(cmd_log_mutex);
  if (!open_log_locked()) return;
  roll_locked(tm);
  // Rolling may have closed the old file and failed to open a new one, so the descriptor is tested
  // again.
  if (h_cmdlog > 0) fd_write_all(h_cmdlog, rec);
}
