// Client output of BINARY (bin_type.h): the 4-byte big-endian length, then
// the bytes. NULL and the empty value both send the length 0 alone, so a
// client cannot tell them apart.
#include "types/bin_type.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

int binary_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  return sess_send_value(sess, var_ptr(v), (int)var_len(v));
}
