// Text forms of TIME and TIME WITH TIME ZONE (time_type.h).
//
//   str2time   "[h]h:[m]m[:[s]s[.fraction]]" between blanks
//   str2timez  the same, then an optional zone "+h[h][:[m]m]" or "-..."
//   time2str   "%02d:%02d:%02d", or "%02d:%02d:%.8g" with milliseconds
//   timez2s    local time as time2str, then "+HH:MM" / "-HH:MM"
//
// Fractions are cut to the precision and then to milliseconds, never
// rounded. Every failure is error 608 without arguments. Also called
// directly by the settings (analyze_time), import, export and the SQL
// printer.
#include <cstdio>

#include "base/err.h"
#include "types/dt_zone_text.h"
#include "types/time_type.h"

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void bad_time() {
  zm_raise(ERROR, 608);
  __builtin_unreachable();
}

const char *skip_blanks(const char *p) {
  while (is_blank(*p)) ++p;
  return p;
}

int read_digits(const char *&p, int max) {
  int v = 0;
  for (int i = 0; i < max && is_digit(*p); ++i) v = v * 10 + (*p++ - '0');
  return v;
}

// The time of day at the start of `p` (blanks skipped), range-checked;
// `p` is left after it.
int32_t read_time(const char *&p, int prec) {
  if (prec < 0 || prec > 6) prec = 6;
  p = skip_blanks(p);
  int h = read_digits(p, 2);
  if (*p != ':') bad_time();
  ++p;
  int m = read_digits(p, 2);
  int s = 0, usec = 0;
  if (*p == ':') {
    ++p;
    s = read_digits(p, 2);
    if (*p == '.') {
      ++p;
      int n = 0, f = 0;
      for (; is_digit(*p); ++p)
        if (n < prec) f = f * 10 + (*p - '0'), ++n;
      for (; n < 6 && n > 0; ++n) f *= 10;
      usec = f;
    }
  }
  if (m > 59 || h > 23 || s > 59) bad_time();
  return h * 3600000 + m * 60000 + s * 1000 + usec / 1000;
}

}  // namespace

int32_t str2time(const char *text, int prec) {
  const char *p = text;
  int32_t t = read_time(p, prec);
  if (*skip_blanks(p)) bad_time();
  return t;
}

int64_t str2timez(const char *text, int prec) {
  const char *p = text;
  int32_t t = read_time(p, prec);
  p = skip_blanks(p);
  int64_t word = (uint32_t)t;
  if (*p == '+' || *p == '-') {
    bool neg = *p++ == '-';
    int z = read_digits(p, 2) * 60;
    if (*p == ':') {
      ++p;
      z += read_digits(p, 2);
    }
    if (neg) z = -z;
    p = skip_blanks(p);
    if (*p) bad_time();
    if (z > TZ_MIN_HIGH || z < TZ_MIN_LOW) bad_time();
    word |= (int64_t)(uint16_t)(int16_t)z << 32 | TIMEZ_HAS_ZONE;
  } else if (*p) {
    bad_time();
  }
  return word;
}

void time_print(int32_t count, const char *zone, bool wire, char *buf) {
  int h = count / 3600000, m = count / 60000 - h * 60, s = count / 1000 - (count / 60000) * 60;
  int ms = count % 1000;
  int n;
  if (ms == 0)
    n = snprintf(buf, TIME_TEXT_SIZE, "%02d:%02d:%02d", h, m, s);
  else
    n = snprintf(buf, TIME_TEXT_SIZE, wire ? "%02d:%02d:%f" : "%02d:%02d:%.8g", h, m,
                 s + ms / 1000.0);
  if (zone && n > 0 && n < TIME_TEXT_SIZE) snprintf(buf + n, (size_t)(TIME_TEXT_SIZE - n), "%s", zone);
}

void timez_zone_text(int16_t tz_min, char *out) {
  int h = tz_min / 60, m = tz_min % 60;
  if (tz_min > 0)
    snprintf(out, 16, "+%02d:%02d", h, m);
  else
    snprintf(out, 16, "-%02d:%02d", -h, -m);
}

void time2str(int32_t count, char *buf) { time_print(count, nullptr, false, buf); }

void timez2s(const char *image, char *buf) {
  TimeZ z;
  memcpy(&z.utc_ms, image, 4);
  memcpy(&z.tz_min, image + 4, 2);
  char zone[16];
  timez_zone_text(z.tz_min, zone);
  time_print(tz_local(z), zone, false, buf);
}
