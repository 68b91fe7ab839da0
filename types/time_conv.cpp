// Casts of TIME and TIME WITH TIME ZONE (time_type.h): from CHAR (plain
// text or the literal form TIME '...'), from DATETIME, and to CHAR.
//
// A text may hold 32 bytes (error 607 beyond); all 32 are read. Text
// without a zone takes the server's zone g_sys_timez.
#include "base/err.h"
#include "base/setup.h"
#include "types/time_type.h"

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

constexpr uint32_t MAX_TIME_TEXT = 32;

[[noreturn]] void bad_time() {
  zm_raise(ERROR, 608);
  __builtin_unreachable();
}

// Copies the cast source into `work` (MAX_TIME_TEXT + 1 bytes) and returns
// the time text inside it: the quoted part of TIME '...', else the text
// after its leading blanks. False for NULL or empty text.
bool cast_text(ZMVar *s, char *work, const char **text) {
  if (var_is_null(s) || var_len(s) == 0) return false;
  uint32_t n = var_len(s);
  if (n > MAX_TIME_TEXT) zm_raise(ERROR, 607);
  memcpy(work, var_ptr(s), n);
  work[n] = 0;
  char *p = work;
  while (is_blank(*p)) ++p;
  if (upper(p[0]) == 'T' && upper(p[1]) == 'I' && upper(p[2]) == 'M' && upper(p[3]) == 'E') {
    char *open = strchr(p + 4, '\'');
    if (!open) bad_time();
    char *close = strchr(open + 1, '\'');
    if (!close) bad_time();
    for (const char *q = close + 1; *q; ++q)
      if (!is_blank(*q)) bad_time();
    *close = 0;
    p = open + 1;
  }
  *text = p;
  return true;
}

}  // namespace

void str_to_time(ZMVar *s, int32_t prec, ZMVar *r) {
  char work[MAX_TIME_TEXT + 1];
  const char *text;
  if (!cast_text(s, work, &text)) return var_set_null(r);
  var_set_scalar<int32_t>(r, str2time(text, prec));
}

void str_to_timez(ZMVar *s, int32_t prec, ZMVar *r) {
  char work[MAX_TIME_TEXT + 1];
  const char *text;
  if (!cast_text(s, work, &text)) return var_set_null(r);
  int64_t w = str2timez(text, prec);
  int32_t local = (int32_t)(uint32_t)w;
  if (w & TIMEZ_HAS_ZONE) {
    int16_t zone = (int16_t)(uint16_t)(w >> 32);
    timez_set(r, local - zone * 60000, zone);
  } else {
    int32_t sys = g_sys_timez;
    timez_set(r, local - sys * 1000, (int16_t)(sys / 60));
  }
}

void dt_to_time(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  int64_t us = var_get<int64_t>(s) % 86400000000LL;
  if (us < 0) us += 86400000000LL;
  var_set_scalar<int32_t>(r, (int32_t)(us / 1000));
}

void time_to_str(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  char buf[TIME_TEXT_SIZE];
  time2str(var_get<int32_t>(s), buf);
  time_set_text(r, buf, 32);
}

void timez_to_str(ZMVar *s, int32_t, ZMVar *r) { timez2char1(s, r); }
