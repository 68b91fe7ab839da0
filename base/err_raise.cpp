// Raising numbered errors: format the table message, record it on the
// current thread, write the error log (through the hook init_err_mgr
// registers) and throw by level. Also the per-thread parse-error list that
// is sent with the main error.
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/str_format.h"
#include "base/thd.h"

namespace {

const ErrInfo kNoRow = {0, "", 0, ""};

// Set at start-up, read by every raise; release/acquire pairs the two.
std::atomic<ErrLogHook> err_log_hook{nullptr};

// A number outside the table is a caller's error; it reads as an empty row
// with the number as its code rather than reading past the table.
const ErrInfo &err_row(int no) {
  if (no < 0 || no >= ERR_INFO_NUM) return kNoRow;
  return err_info_tab[no];
}

// Drops a UTF-8 sequence cut by a length limit, so that logs and client
// conversion never see half a character.
void trim_partial_utf8(char *text) {
  size_t len = strlen(text);
  size_t i = len;
  while (i > 0 && ((unsigned char)text[i - 1] & 0xC0) == 0x80) --i;
  if (i == 0) return;
  unsigned char lead = (unsigned char)text[i - 1];
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead >= 0xC0 && len - (i - 1) < need) text[i - 1] = 0;
}

// Formats the message of a raise into buf (256 bytes) and returns the code.
int format_message(char *buf, int level, int no, va_list ap) {
  buf[0] = 0;
  if (level == USEREX) {
    const char *user_text = va_arg(ap, const char *);
    zm_snprintf(buf, 254, "%s", user_text);
    trim_partial_utf8(buf);
    return no;
  }
  const ErrInfo &row = err_row(no);
  if (row.msg[0]) {
    zm_vsnprintf(buf, 255, row.msg, ap);
    trim_partial_utf8(buf);
  }
  return &row == &kNoRow ? no : row.code;
}

void record(int level, int no, int code, const char *text) {
  Thd *thd = curr_thd;
  if (!thd) return;
  thd->err_level = level;
  thd->err_no = no;
  thd->err_code = code;
  size_t len = strnlen(text, ERR_MSG_LEN);
  memcpy(thd->err_msg, text, len);
  thd->err_msg[len] = 0;
}

[[noreturn]] void throw_level(int level, int no) {
  if (level > ERROR) {
    ZMEx2 ex;
    ex.level = level;
    ex.no = no;
    throw ex;
  }
  ZMEx1 ex;
  ex.level = level;
  ex.no = no;
  throw ex;
}

void log_record_throw(int level, int no, int code, const char *text) {
  if (text[0]) {
    if (ErrLogHook log = err_log_hook.load(std::memory_order_acquire)) log(level, no, code, text);
  }
  record(level, no, code, text);
  if (level >= USEREX) throw_level(level, no);
}

}  // namespace

void set_err_log_hook(ErrLogHook hook) { err_log_hook.store(hook, std::memory_order_release); }

void zm_raise(int level, int no, ...) {
  if (level == LVL_RERAISE) {
    Thd *thd = curr_thd;
    throw_level(thd ? thd->err_level : ERROR, thd ? thd->err_no : no);
  }
  char buf[256];
  va_list ap;
  va_start(ap, no);
  int code = format_message(buf, level, no, ap);
  va_end(ap);
  log_record_throw(level, no, code, buf);
}

void zm_raise2(int level, int no) {
  Thd *thd = curr_thd;
  if (thd) thd->planning_stmt = nullptr;
  // The table message with every conversion removed ("%d" and "%ld" vanish).
  const ErrInfo &row = err_row(no);
  const char *src = row.msg;
  char buf[256];
  size_t n = 0;
  for (const char *p = src; *p && n < 254;) {
    if (*p == '%') {
      ++p;
      if (*p == 'l') {
        ++p;
        if (*p) ++p;
      } else if (*p) {
        ++p;
      }
      continue;
    }
    buf[n++] = *p++;
  }
  buf[n] = 0;
  trim_partial_utf8(buf);
  log_record_throw(level, no, &row == &kNoRow ? no : row.code, buf);
}

void zm_raise0() {
  Thd *thd = curr_thd;
  if (thd) {
    thd->planning_stmt = nullptr;
    thd->compiling_objs = nullptr;
  }
  throw_level(thd ? thd->err_level : ERROR, thd ? thd->err_no : 0);
}

void set_error(int level, int no, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, no);
  int code = format_message(buf, level, no, ap);
  va_end(ap);
  record(level, no, code, buf);
}

void add_parse_error(int no, ...) {
  Thd *thd = curr_thd;
  if (!thd) return;
  char buf[256];
  va_list ap;
  va_start(ap, no);
  int code = format_message(buf, ERROR, no, ap);
  va_end(ap);
  ParseErr **tail = &thd->parse_errors;
  // Texts are compared within the current statement: after the mark, or
  // over the whole list when there is none.
  bool this_stmt = thd->parse_err_mark == nullptr;
  for (ParseErr *e = thd->parse_errors; e; e = e->next) {
    if (e->pos == thd->err_start_loc || (this_stmt && strcmp(e->text, buf) == 0)) return;
    if (e == thd->parse_err_mark) this_stmt = true;
    tail = &e->next;
  }
  MemCtx *mem = &thd->own_mem;
  auto *e = (ParseErr *)mc_alloc0(mem, sizeof(ParseErr));
  e->code = code;
  e->pos = thd->err_start_loc;
  e->text = mc_strdup(mem, buf);
  *tail = e;
}

void clear_raised_error() {
  Thd *thd = curr_thd;
  if (!thd) return;
  thd->err_level = 0;
  thd->err_no = 0;
  thd->err_code = 0;
  thd->err_msg[0] = 0;
  thd->err_start_loc = 0;
  thd->err_end_loc = 0;
  thd->err_start_pos = 0;
  thd->err_end_pos = 0;
}

void clear_error() {
  Thd *thd = curr_thd;
  if (!thd) return;
  clear_raised_error();
  for (ParseErr *e = thd->parse_errors; e;) {
    ParseErr *next = e->next;
    mc_free(mc_owner(e->text), e->text);
    mc_free(mc_owner(e), e);
    e = next;
  }
  thd->parse_errors = nullptr;
  thd->parse_err_mark = nullptr;
}

void parse_errors_next_stmt() {
  Thd *thd = curr_thd;
  if (!thd) return;
  ParseErr *last = thd->parse_errors;
  while (last && last->next) last = last->next;
  thd->parse_err_mark = last;
}

ErrLogHook err_log_hook_now() { return err_log_hook.load(std::memory_order_acquire); }
