// Printing a tagDateTime by a date/time format (tm2str).
//
// The output goes through a bounded writer: a user-supplied format can
// expand far beyond its own length (a 31-byte format of repeated DAY codes
// prints about ten week-day names), so the text is cut at the caller's
// area and the full length is returned for the caller to size a buffer.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "text/charset.h"
#include "types/dt_core.h"
#include "types/str_type.h"

const char *const week_days2[7] = {"星期日", "星期一", "星期二", "星期三",
                                   "星期四", "星期五", "星期六"};

namespace {

struct Out {
  char *buf;
  int cap;   // bytes of buf
  int len;   // length of the whole text so far, also past the cap

  void put(const char *s, int n) {
    if (len < cap - 1) {
      int room = cap - 1 - len;
      memcpy(buf + len, s, (size_t)(n < room ? n : room));
    }
    len += n;
  }
  // A NUL-terminated token, mostly one or two bytes: counted inline.
  void put(const char *s) {
    int n = 0;
    while (s[n] != '\0') ++n;
    put(s, n);
  }
  // Decimal of v with zeros in front up to `width` characters, sign
  // included, as printf's "%0*lld" (hand-rolled: this runs per field of
  // every value printed).
  void num(int width, int64_t v) {
    char t[24];
    char *e = t + sizeof t, *p = e;
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    do {
      *--p = (char)('0' + u % 10);
      u /= 10;
    } while (u != 0);
    int digits_min = width - (v < 0 ? 1 : 0);
    while (e - p < digits_min) *--p = '0';
    if (v < 0) *--p = '-';
    put(p, (int)(e - p));
  }
  void finish() {
    if (cap > 0) buf[len < cap ? len : cap - 1] = '\0';
  }
};

// The six fraction digits of usecs with leading zeros, the first n of them.
void put_fraction(Out &o, int32_t usecs, int n) {
  char t[6];
  int32_t u = usecs < 0 || usecs > 999999 ? 0 : usecs;
  for (int i = 5; i >= 0; --i, u /= 10) t[i] = (char)('0' + u % 10);
  o.put(t, n);
}

// Week-day name in the session's character set.
void put_day_name(Out &o, int32_t wday) {
  const char *name = week_days2[(unsigned)wday % 7];
  char area[32] = {};
  int n = 0;
  char *conv = strconv(&zm_charset_utf8_general_ci, str_sess_cs(), name, -1, area,
                       (int)sizeof area, &n);
  o.put(conv, n);
  // A block the conversion took itself when the area was too small.
  if (conv != area && conv != name) mc_free(mc_owner(conv), conv);
}

enum class SecState { EMPTY, SECS, COMPLETE };

}  // namespace

int tm2str(const tagDateTime &tm, char *out, const char *fmt, int out_size) {
  if (!fmt || !*fmt) fmt = def_time_format();
  Out o{out, out_size < 0 ? 0 : out_size, 0};
  const int32_t hour = tm.secs / 3600, minute = (tm.secs / 60) % 60, second = tm.secs % 60;
  const int64_t year = tm.year;
  const int64_t bc_year = year > 0 ? year : 1 - year;
  bool bc = false;
  SecState ss = SecState::EMPTY;
  char tok[32];
  const char *f = fmt;
  for (;;) {
    int code = next_tfmt(f, tok);
    if (code == TF_END) break;
    switch (code) {
      case TF_AD: case TF_BC: case TF_DY: case TF_MON: case TF_MONTH:
        o.finish();
        zm_raise(ERROR, 387, f);
        break;
      case TF_AM: case TF_PM:
        // Noon and every later hour are PM: 12:30 is 12:30 PM.
        o.put(hour < 12 ? "AM" : "PM", 2);
        break;
      case TF_DAY: put_day_name(o, tm.wday); break;
      case TF_D: o.num(1, tm.wday + 1); break;
      case TF_DD: o.num(2, tm.day); break;
      case TF_DDD: {
        int m = tm.month >= 1 && tm.month <= 12 ? tm.month : 1;
        o.num(3, mtod[m - 1 + (is_leap_year(year) ? 13 : 0)] + (int64_t)tm.day);
        break;
      }
      case TF_HH: {
        // 12-hour clock: midnight is 12 AM, noon 12 PM.
        int h = hour % 12;
        o.num(2, h == 0 ? 12 : h);
        break;
      }
      case TF_HH24: o.num(2, hour); break;
      case TF_J: {
        int m = tm.month >= 1 && tm.month <= 12 ? tm.month : 1;
        int64_t y1 = year - 1;
        int64_t doy = mtod[m - 1 + (is_leap_year(year) ? 13 : 0)] + tm.day - 1;
        o.num(1, 365 * y1 + y1 / 4 - y1 / 100 + y1 / 400 + doy + 1721426);
        break;
      }
      case TF_MI: o.num(2, minute); break;
      case TF_MM: o.num(2, tm.month); break;
      case TF_SS: case TF_SSS: case TF_SSSS: case TF_SSSSS: case TF_SSSSSS:
      case TF_SSSSSSS: case TF_SSSSSSSS: {
        int s_count = code - TF_SS + 2;  // letters S in the code
        if (ss == SecState::EMPTY) {
          o.num(2, second);
          if (s_count == 2) {
            ss = SecState::SECS;
          } else {
            o.put(".", 1);
            put_fraction(o, tm.usecs, s_count - 2);
            ss = SecState::COMPLETE;
          }
        } else if (ss == SecState::SECS) {
          put_fraction(o, tm.usecs, s_count > 6 ? 6 : s_count);
        }
        break;
      }
      case TF_YY:
        o.num(2, bc_year % 100);
        bc |= year <= 0;
        break;
      case TF_YYY:
        o.num(3, bc_year % 1000);
        bc |= year <= 0;
        break;
      case TF_YYYY:
        o.num(4, bc_year);
        bc |= year <= 0;
        break;
      case TF_LITERAL: o.put(tok); break;
    }
  }
  if (bc) o.put(" BC", 3);
  o.finish();
  return o.len;
}
