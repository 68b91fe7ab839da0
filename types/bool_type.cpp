// The BOOLEAN family (bool_type.h): descriptor, "=" and "<>", IS_TRUE,
// IS_FALSE, TO_CHAR, the casts into BOOLEAN, the sort compare and the
// client writer.
//
// Casts: a NULL source, or an empty CHAR text, gives NULL. Integers -1, 0
// and 1 become their low byte (-1 is unknown); CHAR reads only its first
// byte ("T"/"t" true, "F"/"f" false); BINARY must be exactly one byte,
// which becomes the BOOLEAN byte whatever it holds. Anything else leaves
// the result NULL and raises error 71 at level 3. The cast from NUMERIC
// belongs to the decimal family.
#include "types/bool_type.h"

#include <cstring>

#include "base/err.h"
#include "types/sess_io.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

template <class T>
void from_int(ZMVar *s, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  T x = var_get<T>(s);
  if (x < -1 || x > 1) {
    var_set_null(r);
    zm_raise(ERROR, ERR_DATA_FORMAT);
  }
  var_set_bool(r, (uint8_t)x);
}

}  // namespace

TType *make_type_bool() {
  return make_type_sys("BOOLEAN", TID_BOOL, 1, 0, 0, bool_cmp, bool_output);
}

int bool_cmp(const void *a, int, const void *b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  int8_t x = *(const int8_t *)a, y = *(const int8_t *)b;
  return x > y ? 1 : (x < y ? -1 : 0);
}

int bool_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  uint8_t b = (uint8_t)var_ptr(v)[0];
  char c = b == 1 ? 'T' : (b == 0 ? 'F' : 'U');
  return sess_send_value(sess, &c, 1);
}

void bool_equ_bool(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_unknown(r);
    return;
  }
  var_set_bool(r, var_ptr(a)[0] == var_ptr(a + 1)[0] ? 1 : 0);
}

void bool_ne_bool(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_unknown(r);
    return;
  }
  var_set_bool(r, var_ptr(a)[0] != var_ptr(a + 1)[0] ? 1 : 0);
}

void bool_is_true(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_unknown(r);
    return;
  }
  var_set_bool(r, var_ptr(a)[0] != 0 ? 1 : 0);
}

void bool_is_false(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_unknown(r);
    return;
  }
  var_set_bool(r, var_ptr(a)[0] == 0 ? 1 : 0);
}

// The text lies in the result's data word (at most 6 bytes).
void bool2str(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  uint8_t b = (uint8_t)var_ptr(a)[0];
  const char *t = b == 1 ? "TRUE" : (b == 0 ? "FALSE" : "UNKNOW");
  SetData(r, t, (uint32_t)strlen(t));
}

void i1_to_bool(ZMVar *s, int32_t, ZMVar *r) { from_int<int8_t>(s, r); }
void i2_to_bool(ZMVar *s, int32_t, ZMVar *r) { from_int<int16_t>(s, r); }
void i4_to_bool(ZMVar *s, int32_t, ZMVar *r) { from_int<int32_t>(s, r); }
void i8_to_bool(ZMVar *s, int32_t, ZMVar *r) { from_int<int64_t>(s, r); }

void str_to_bool(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s) || var_len(s) == 0) {
    var_set_null(r);
    return;
  }
  char c = var_ptr(s)[0];
  if (c == 'T' || c == 't') {
    var_set_bool(r, 1);
  } else if (c == 'F' || c == 'f') {
    var_set_bool(r, 0);
  } else {
    var_set_null(r);
    zm_raise(ERROR, ERR_DATA_FORMAT);
  }
}

void bin_to_bool(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  if (var_len(s) != 1) {
    var_set_null(r);
    zm_raise(ERROR, ERR_DATA_FORMAT);
  }
  var_set_bool(r, (uint8_t)var_ptr(s)[0]);
}
