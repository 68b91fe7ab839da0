// DATETIME text and casts (date_type.h): TO_CHAR, TO_DATE and
// TO_TIMESTAMP, and the casts from CHAR, BINARY and DATE to DATETIME and
// from DATETIME to CHAR.
//
// Text is read and printed by the session's time format unless a format
// is given (cut to 31 bytes; empty means def_timefmt). A zone offset in
// the text is ignored. Errors: 607 text too long, 608 text that does not
// parse, 71 a BINARY that is not 8 bytes.
#include "types/date_int.h"
#include "types/date_type.h"

namespace {

tagDateTime broken(const ZMVar *v) {
  tagDateTime tm{};
  dt2tm(dt_of(v), &tm);
  return tm;
}

// TO_DATE text: empty gives NULL (false), over 32 bytes error 607.
bool to_date_text(ZMVar *a, ZMVar *r) {
  if (var_len(a) == 0) {
    var_set_null(r);
    return false;
  }
  if (var_len(a) > 32) dt_raise(607);
  return true;
}

}  // namespace

void dt2char1(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  dt_print_result(broken(a), sess_time_fmt(), r);
}

void dt2char(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  TextArg fmt(a + 1, 31);
  dt_print_result(broken(a), fmt.s, r);
}

void str2dt_p1(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r) || !to_date_text(a, r)) return;
  TextArg text(a, 31);
  var_set_scalar<int64_t>(r, str2dt(text.s, sess_time_fmt(), 6));
}

void str2dt_p2(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r) || !to_date_text(a, r)) return;
  TextArg text(a, 31), fmt(a + 1, 31);
  var_set_scalar<int64_t>(r, str2dt(text.s, fmt.s, 6));
}

void str_to_dt(ZMVar *s, int32_t prec, ZMVar *r) {
  static const char *const words[] = {"DATETIME", "TIMESTAMP", nullptr};
  char text[40];
  if (var_is_null(s) || !cast_text(s, words, text)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<int64_t>(r, str2dt(text, sess_time_fmt(), prec));
}

void bin_to_dt(ZMVar *s, int32_t, ZMVar *r) {
  if (dt_any_null(s, 1, r)) return;
  if (var_len(s) != 8) dt_raise(ERR_DATA_FORMAT);
  var_set_scalar<int64_t>(r, var_get<int64_t>(s));
}

void date_to_dt(ZMVar *s, int32_t, ZMVar *r) {
  if (dt_any_null(s, 1, r)) return;
  var_set_scalar<int64_t>(r, mul_add_checked(date_of(s), USECS_PER_DAY, 0));
}

void dt_to_str(ZMVar *s, int32_t prec, ZMVar *r) {
  if (dt_any_null(s, 1, r)) return;
  dt_print_cast(broken(s), prec, r);
}
