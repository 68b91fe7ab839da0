// Zone text parser (dt_zone_text.h): check_timez validates, timez2sec
// turns a valid text into seconds east of UTC.
//
// The server zone g_sys_timez comes from timez2sec of def_timezone at
// start-up; login and SET validate a session zone with check_timez.
#include "types/dt_zone_text.h"

#include "base/err.h"

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// Parses the whole text; true with the offset in minutes when it is valid.
bool parse_zone(const char *p, int *minutes) {
  if (!p) return false;
  if (upper(p[0]) != 'G' || upper(p[1]) != 'M' || upper(p[2]) != 'T') return false;
  p += 3;
  while (*p == ' ') ++p;
  if (*p != '+' && *p != '-') return false;
  bool neg = *p++ == '-';
  if (!is_digit(p[0]) || !is_digit(p[1]) || p[2] != ':' || !is_digit(p[3]) || !is_digit(p[4]))
    return false;
  // Minutes above 59 are refused as the zone part of a time value refuses
  // them: 'GMT+13:99' would otherwise be read as 14:39.
  if (p[3] > '5') return false;
  int m = ((p[0] - '0') * 10 + (p[1] - '0')) * 60 + (p[3] - '0') * 10 + (p[4] - '0');
  p += 5;
  while (*p == ' ') ++p;
  if (*p) return false;
  if (neg) m = -m;
  if (m < TZ_MIN_LOW || m > TZ_MIN_HIGH) return false;
  *minutes = m;
  return true;
}

}  // namespace

bool check_timez(const char *text) {
  int m;
  return parse_zone(text, &m);
}

int32_t timez2sec(const char *text) {
  int m;
  if (!parse_zone(text, &m)) zm_raise(ERROR, ERR_TIME_ERR, text ? text : "");
  return m * 60;
}
