// What the value writers need of a client session: its send, flush,
// test-input and read operations and the character-results flag (login key
// RESULT=CHAR). The session record belongs to the client-connection layer,
// which installs these operations at start-up (set_sess_io); until then a
// write raises error 245 naming the missing operation.
//
// Wire form of one value (sess_send_value): a 4-byte big-endian length and
// then the bytes, each in its own send call; NULL is the length 0 alone.
//
// The operations are installed once before sessions exist and read without
// locks afterwards.
#pragma once

#include <cstdint>

struct DBC;

// Filled by: net/net_init.cpp `install_sess_io` (every slot).
struct SessIO {
  int (*send)(DBC *sess, const void *bytes, int n);
  int (*flush)(DBC *sess);
  int (*test_input)(DBC *sess);           // > 0 when input is waiting
  int (*read)(DBC *sess, void *buf, int n);
  bool (*char_results)(DBC *sess);        // results as decimal text
  // A long result's stop: true when the client's next byte is ".", which
  // is taken; any other byte stays for its next request.
  bool (*take_stop)(DBC *sess);
};

void set_sess_io(const SessIO *io);
// The installed table (the start-up check of the doors).
SessIO sess_io_now();

int sess_send(DBC *sess, const void *bytes, int n);
int sess_flush(DBC *sess);
int sess_test_input(DBC *sess);
int sess_read(DBC *sess, void *buf, int n);
bool sess_char_results(DBC *sess);
bool sess_take_stop(DBC *sess);
// A 32-bit integer as 4 bytes, most significant first (NetSendI4).
int NetSendI4(DBC *sess, int32_t value);
// The length, then the bytes when there are any.
int sess_send_value(DBC *sess, const void *bytes, int n);
