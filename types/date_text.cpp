// Text helpers shared by DATE and DATETIME (date_int.h): the session time
// format, TO_CHAR results and casts to CHAR, the week-day names of
// NEXT_DAY and the quoted literal forms of casts from CHAR.
#include <strings.h>

#include <string>

#include "base/setup.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/date_int.h"
#include "types/str_type.h"

int64_t usecs_of_double(double us) {
  // 2^63 is exact as a double; NaN fails both tests.
  if (!(us > -9223372036854775808.0 && us < 9223372036854775808.0)) dt_raise(ERR_DATA_LEN);
  return (int64_t)us;
}

const char *sess_time_fmt() {
  Thd *t = curr_thd;
  return t && t->dt_fmt[0] ? t->dt_fmt : nullptr;
}

namespace {

// The text of `tm` by `fmt`; `small` holds short texts, longer ones (a user
// format of repeated DAY codes, say) go to `big`.
const char *print_tm(const tagDateTime &tm, const char *fmt, char (&small)[128], std::string &big,
                     int *len) {
  int n = tm2str(tm, small, fmt, (int)sizeof small);
  if (n < (int)sizeof small) {
    *len = n;
    return small;
  }
  big.assign((size_t)n + 1, '\0');
  *len = tm2str(tm, big.data(), fmt, n + 1);
  return big.data();
}

}  // namespace

void dt_print_result(const tagDateTime &tm, const char *fmt, ZMVar *r) {
  char small[128];
  std::string big;
  int n = 0;
  const char *p = print_tm(tm, fmt, small, big, &n);
  SetData(r, p, (uint32_t)n);
}

void dt_print_cast(const tagDateTime &tm, int32_t prec, ZMVar *r) {
  char small[128];
  std::string big;
  int n = 0;
  const char *p = print_tm(tm, sess_time_fmt(), small, big, &n);
  // The precision word of CHAR(n) counts characters; a cut never splits one.
  if (prec > 0 && n > prec) n = strnlen(str_sess_cs(), p, n, prec);
  SetData(r, p, (uint32_t)n);
}

int weekday_of_name(const ZMVar *name) {
  if (var_len(name) > 30) return -1;
  TextArg t(name, 30);
  const char *s = t.s;
  auto is = [s](const char *a, const char *b, const char *c = nullptr) {
    return astricmp(s, a) == 0 || astricmp(s, b) == 0 || (c && astricmp(s, c) == 0);
  };
  switch (s[0]) {
    case 'F': case 'f': return is("Friday", "Fri.") ? 5 : -1;
    case 'M': case 'm': return is("Monday", "Mon.") ? 1 : -1;
    case 'S': case 's':
      if (is("Sunday", "Sun.")) return 0;
      return is("Saturday", "Sat.", "St.") ? 6 : -1;
    case 'T': case 't':
      if (is("Tuesday", "Tues.")) return 2;
      return is("Thursday", "Thurs.") ? 4 : -1;
    case 'W': case 'w': return is("Wednesday", "Wed.") ? 3 : -1;
    default: break;
  }
  const CharSet *cs = str_sess_cs();
  for (int i = 0; i < 7; ++i) {
    char buf[64];
    int n = 0;
    const char *w = strconv(&zm_charset_utf8_general_ci, cs, week_days2[i],
                            (int)strlen(week_days2[i]), buf, (int)sizeof buf, &n);
    if ((uint32_t)n == t.len && memcmp(w, s, t.len) == 0) return i;
  }
  return -1;
}

bool cast_text(const ZMVar *s, const char *const *words, char out[40]) {
  uint32_t n = var_len(s);
  if (n == 0) return false;
  if (n > 40) dt_raise(607);
  TextArg t(s, 39);
  const char *p = t.s;
  while (*p == ' ') ++p;
  for (; *words; ++words) {
    size_t w = strlen(*words);
    if (strncasecmp(p, *words, w) != 0) continue;
    const char *open = strchr(p + w, '\'');
    const char *close = open ? strchr(open + 1, '\'') : nullptr;
    if (!close) dt_raise(608);
    for (const char *q = close + 1; *q; ++q)
      if (*q != ' ') dt_raise(608);
    size_t k = (size_t)(close - open - 1);
    memcpy(out, open + 1, k);
    out[k] = 0;
    return true;
  }
  strcpy(out, p);
  return true;
}
