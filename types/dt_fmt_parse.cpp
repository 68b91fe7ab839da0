// Parsing text by a date/time format (str2tm) and its DATE and DATETIME
// wrappers (str2date, str2dt).
//
// One pass walks format and text together; numeric fields accept fewer
// digits than their width. A two-digit year (YY) that leaves text over
// allows one more pass in which YY reads four digits, so "20240102" reads
// under "YYMMDD". The fields are checked only at the end, and the record is
// written only on success.
#include <ctime>

#include "base/err.h"
#include "base/setup.h"
#include "types/dt_core.h"

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char up(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

inline void skip_blanks(const char *&p) {
  while (is_blank(*p)) ++p;
}

// Fields that concatenate (hour, minute, seconds) stop growing here: any
// such value already fails the final checks, and the sum cannot overflow.
constexpr int32_t FIELD_CAP = 1000000;

// Reads up to `width` digits after blanks. Returns false when there is none.
bool read_num(const char *&p, int width, int32_t *v) {
  skip_blanks(p);
  if (!is_digit(*p)) return false;
  int32_t n = 0;
  for (int i = 0; i < width && is_digit(*p); ++i, ++p) n = n * 10 + (*p - '0');
  *v = n;
  return true;
}

// As read_num, but appending the digits to the value already there.
void read_concat(const char *&p, int width, int32_t *v) {
  skip_blanks(p);
  for (int i = 0; i < width && is_digit(*p); ++i, ++p)
    if (*v < FIELD_CAP) *v = *v * 10 + (*p - '0');
}

// The whole rest equals the two-letter word, in any case.
inline bool rest_is(const char *p, const char *word) {
  return up(p[0]) == word[0] && up(p[1]) == word[1] && p[2] == '\0';
}

int32_t current_year() {
  tagDateTime now{};
  int64_t secs = (int64_t)time(nullptr) + g_sys_timez;
  dt2tm(secs * 1000000, &now);
  return now.year;
}

struct Fields {
  int32_t year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, frac = 0;
  int32_t tz = 0;
  bool has_tz = false;
  char ampm = 0;  // 'A' or 'P' when the text carried AM or PM
};

enum class PassEnd { OK, MISMATCH };

// One pass over text and format. `retry` is the two-digit-year mark.
PassEnd run_pass(const char *text, const char *fmt, int prec, bool &retry, Fields &fl) {
  const char *p = text;
  const char *f = fmt;
  char tok[32];
  int32_t cur_year = INT32_MIN;
  auto year_now = [&] {
    if (cur_year == INT32_MIN) cur_year = current_year();
    return cur_year;
  };
  bool jump_to_era = false;
  while (*p != '\0' && !jump_to_era) {
    int code = next_tfmt(f, tok);
    if (code == TF_END) break;
    int32_t v = 0;
    switch (code) {
      case TF_DD:
        fl.day = read_num(p, 2, &v) ? v : 0;
        break;
      case TF_MM:
        fl.month = read_num(p, 2, &v) ? v : 0;
        break;
      case TF_MI: read_concat(p, 2, &fl.minute); break;
      case TF_HH: case TF_HH24: {
        const char *q = p;
        skip_blanks(q);
        if (rest_is(q, "BC") || rest_is(q, "AD")) {
          p = q;
          jump_to_era = true;
          break;
        }
        read_concat(p, 2, &fl.hour);
        break;
      }
      case TF_DDD: {
        int32_t n = read_num(p, 3, &v) ? v : 0;
        const int32_t *cum = mtod + (is_leap_year(fl.year) ? 13 : 0);
        int m = 1;
        while (m <= 12 && cum[m] < n) ++m;
        if (m <= 12) {
          fl.month = m;
          fl.day = n - cum[m - 1];
        } else {
          fl.day = n;
        }
        break;
      }
      case TF_YYYY:
        if (read_num(p, 4, &v)) fl.year = v;
        break;
      case TF_YYY: {
        if (read_num(p, 3, &v)) fl.year = v;
        int32_t y = year_now();
        fl.year += y - y % 1000;
        break;
      }
      case TF_YY:
        if (!retry) {
          if (read_num(p, 2, &v)) fl.year = v;
          int32_t y = year_now();
          fl.year += y - y % 100;
          retry = true;
        } else {
          if (read_num(p, 4, &v)) fl.year = v;
          retry = false;
        }
        break;
      case TF_SS: case TF_SSS: case TF_SSSS: case TF_SSSSS: case TF_SSSSSS:
      case TF_SSSSSSS: case TF_SSSSSSSS:
        read_concat(p, 2, &fl.second);
        if (*p == '.') {
          ++p;
          int32_t fr = 0;
          int d = 0;
          for (; d < prec && is_digit(*p); ++d, ++p) fr = fr * 10 + (*p - '0');
          for (int k = d; k < 6; ++k) fr *= 10;
          fl.frac = fr;
          while (is_digit(*p)) ++p;  // cut, never rounded
        }
        break;
      case TF_AM: case TF_PM:
        // Either word answers either code: the text says which half it is.
        {
          const char *q = p;
          skip_blanks(q);
          char c0 = up(q[0]);
          if ((c0 == 'A' || c0 == 'P') && up(q[1]) == 'M') {
            fl.ampm = c0;
            p = q + 2;
          }
        }
        break;
      case TF_LITERAL:
        for (const char *t = tok; *t != '\0' && *p != '\0'; ++t, ++p)
          if (*t != *p) return PassEnd::MISMATCH;
        break;
      default:  // AD, BC, DAY, D, DY, J, MON, MONTH consume nothing
        break;
    }
  }
  if (!jump_to_era) {
    skip_blanks(p);
    if (*p == '+' || *p == '-') {
      bool neg = *p == '-';
      ++p;
      int32_t h = 0, m = 0;
      for (int i = 0; i < 2 && is_digit(*p); ++i, ++p) h = h * 10 + (*p - '0');
      while (*p == ' ') ++p;
      if (*p == ':') {
        ++p;
        for (int i = 0; i < 2 && is_digit(*p); ++i, ++p) m = m * 10 + (*p - '0');
        if (m > 59) return PassEnd::MISMATCH;  // not a minute of an offset
      }
      fl.tz = neg ? -(h * 60 + m) : h * 60 + m;
      fl.has_tz = true;
      skip_blanks(p);
    }
  }
  if (*p == '\0') return PassEnd::OK;
  if (rest_is(p, "BC")) {
    fl.year = 1 - fl.year;
    return PassEnd::OK;
  }
  if (rest_is(p, "AD")) return PassEnd::OK;
  return PassEnd::MISMATCH;
}

bool fields_valid(Fields &fl) {
  if (fl.tz < -779 || fl.tz > 899) return false;
  // 12-hour text: 12 AM is midnight, 1..11 PM are 13..23; an hour above 12
  // next to AM contradicts itself.
  if (fl.ampm == 'P' && fl.hour < 12) fl.hour += 12;
  if (fl.ampm == 'A') {
    if (fl.hour > 12) return false;
    if (fl.hour == 12) fl.hour = 0;
  }
  if (fl.day < 1 || fl.year == 0 || fl.month < 1 || fl.month > 12) return false;
  if (fl.minute > 59 || fl.hour > 23 || fl.second > 59) return false;
  return fl.day <= days_in_month(fl.year, fl.month);
}

}  // namespace

bool str2tm(const char *text, const char *fmt, int prec, tagDateTime &tm) {
  if (!text) return false;
  if (!fmt || !*fmt) fmt = def_time_format();
  if (prec < 0 || prec > 6) prec = 6;
  while (*text == ' ') ++text;
  bool retry = false;
  Fields fl;
  for (int pass = 0;; ++pass) {
    fl = Fields{};
    if (run_pass(text, fmt, prec, retry, fl) == PassEnd::OK) break;
    // One retry pass at most, and only when a two-digit year asked for it.
    if (!retry || pass > 0) return false;
  }
  if (!fields_valid(fl)) return false;
  tm.year = fl.year;
  tm.month = fl.month;
  tm.day = fl.day;
  tm.secs = fl.hour * 3600 + fl.minute * 60 + fl.second;
  tm.usecs = fl.frac;
  tm.has_tz = fl.has_tz ? 1 : 0;
  tm.tz_min = (int16_t)(fl.has_tz ? fl.tz : 0);
  return true;
}

int32_t str2date(const char *text, const char *fmt, int prec) {
  tagDateTime tm{};
  if (!str2tm(text, fmt, prec, tm)) zm_raise(ERROR, 608);
  return tm2date(&tm);
}

int64_t str2dt(const char *text, const char *fmt, int prec) {
  tagDateTime tm{};
  if (!str2tm(text, fmt, prec, tm)) zm_raise(ERROR, 608);
  return tm2dt(&tm);
}
