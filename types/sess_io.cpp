// Session operations used by the value writers (sess_io.h).
#include "types/sess_io.h"

#include "types/not_impl.h"

namespace {

// The table is held by value: set_sess_io copies all six slots, so the caller's struct need not
// outlive the call, and a later install replaces every slot, null ones included.
SessIO io = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void set_sess_io(const SessIO *ops) { io = *ops; }
int sess_send(DBC *sess, const void *bytes, int n) {
  if (!io.send) type_not_impl("session send");
  return io.send(sess, bytes, n);
}

int sess_flush(DBC *sess) {
  if (!io.flush) type_not_impl("session flush");
  return io.flush(sess);
}

int sess_test_input(DBC *sess) {
  if (!io.test_input) type_not_impl("session test-input");
  return io.test_input(sess);
}

int sess_read(DBC *sess, void *buf, int n) {
  if (!io.read) type_not_impl("session read");
  return io.read(sess, buf, n);
}

bool sess_char_results(DBC *sess) {
  if (!io.char_results) type_not_impl("session result mode");
  return io.char_results(sess);
}

bool sess_take_stop(DBC *sess) {
  if (!io.take_stop) type_not_impl("session stop test");
  return io.take_stop(sess);
}

// Shifting the unsigned copy keeps negative values well defined and the byte order independent of
// the host: 24 goes out as 00 00 00 18, -1 as FF FF FF FF.
int NetSendI4(DBC *sess, int32_t value) {
  uint32_t u = (uint32_t)value;
  unsigned char b[4] = {(unsigned char)(u >> 24), (unsigned char)(u >> 16),
                        (unsigned char)(u >> 8), (unsigned char)u};
  return sess_send(sess, b, 4);
}

// With n = 0 the bytes pointer is never used, so it may be null.
int sess_send_value(DBC *sess, const void *bytes, int n) {
  int rc = NetSendI4(sess, n);
  if (n > 0) rc = sess_send(sess, bytes, n);
  return rc;
}

SessIO sess_io_now() {
  return io;
}
