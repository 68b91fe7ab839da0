// DATE text and casts (date_type.h): TO_CHAR by the session or a given
// format, TO_XDATE, and the casts from CHAR, BINARY and DATETIME to DATE
// and from DATE to CHAR.
//
// Text is read and printed by the session's time format (login
// TIME_FORMAT, else def_timefmt); a format argument is cut to 31 bytes.
// Errors: 607 text too long, 608 text that does not parse, 71 a BINARY
// that is not 4 bytes.
#include "types/date_int.h"
#include "types/date_type.h"

namespace {

tagDateTime broken(const ZMVar *v) {
  tagDateTime tm{};
  date2tm(date_of(v), &tm);
  return tm;
}

}  // namespace

void date2char1(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  dt_print_result(broken(a), sess_time_fmt(), r);
}

void date2char(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  TextArg fmt(a + 1, 31);
  dt_print_result(broken(a), fmt.s, r);
}

void str2xdate(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r) || var_len(a) == 0) {
    var_set_null(r);
    return;
  }
  if (var_len(a) > 32) dt_raise(607);
  TextArg text(a, 31), fmt(a + 1, 31);
  var_set_scalar<int32_t>(r, str2date(text.s, fmt.s, 6));
}

void str_to_date(ZMVar *s, int32_t, ZMVar *r) {
  static const char *const words[] = {"DATE", nullptr};
  char text[40];
  if (var_is_null(s) || !cast_text(s, words, text)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<int32_t>(r, str2date(text, sess_time_fmt(), 6));
}

void bin_to_date(ZMVar *s, int32_t, ZMVar *r) {
  if (dt_any_null(s, 1, r)) return;
  if (var_len(s) != 4) dt_raise(ERR_DATA_FORMAT);
  var_set_scalar<int32_t>(r, var_get<int32_t>(s));
}

void dt_to_date(ZMVar *s, int32_t, ZMVar *r) {
  if (dt_any_null(s, 1, r)) return;
  var_set_scalar<int32_t>(r, dt_date(dt_of(s)));
}

void date_to_str(ZMVar *s, int32_t prec, ZMVar *r) {
  if (dt_any_null(s, 1, r)) return;
  dt_print_cast(broken(s), prec, r);
}
