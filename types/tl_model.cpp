// The shared interval model (tl_model.h): the type names, error raising,
// text result cells, the decimal text of a count and client output.
#include "types/tl_model.h"

#include <cstring>

#include "base/err.h"
#include "types/sess_io.h"

const char *const interval_names[13] = {
    "INTERVAL YEAR",          "INTERVAL MONTH",         "INTERVAL YEAR TO MONTH",
    "INTERVAL DAY",           "INTERVAL HOUR",          "INTERVAL MINUTE",
    "INTERVAL SECOND",        "INTERVAL DAY TO HOUR",   "INTERVAL DAY TO MINUTE",
    "INTERVAL DAY TO SECOND", "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND",
    "INTERVAL MINUTE TO SECOND",
};

void tl_raise(int no) {
  zm_raise(ERROR, no);
  // Level 3 always throws; this keeps the promise of [[noreturn]].
  zm_raise0();
}

void tl_set_text(ZMVar *r, const char *text, int len) { SetData(r, text, (uint32_t)len); }

int tl_print_count(int64_t n, char *buf) {
  char tmp[24];
  char *p = tmp + sizeof tmp;
  uint64_t m = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
  do {
    *--p = (char)('0' + m % 10);
    m /= 10;
  } while (m);
  if (n < 0) *--p = '-';
  int len = (int)(tmp + sizeof tmp - p);
  memcpy(buf, p, (size_t)len);
  buf[len] = 0;
  return len;
}

namespace {

template <class T>
int output(ZMVar *v, DBC *sess, int (*print)(T, char *)) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  T n = var_get<T>(v);
  if (sess_char_results(sess)) {
    char buf[64];
    int len = print(n, buf);
    return sess_send_value(sess, buf, len);
  }
  unsigned char be[sizeof(T)];
  uint64_t u = (uint64_t)(int64_t)n;
  for (int i = (int)sizeof(T) - 1; i >= 0; --i, u >>= 8) be[i] = (unsigned char)u;
  return sess_send_value(sess, be, (int)sizeof(T));
}

}  // namespace

int tl_output4(ZMVar *v, DBC *sess, int (*print)(int32_t, char *)) { return output(v, sess, print); }
int tl_output8(ZMVar *v, DBC *sess, int (*print)(int64_t, char *)) { return output(v, sess, print); }
