// The client's half of a "~ssl~" login for tests: the server's 64 bytes
// give e and n (32 bytes each); the session key, then the login text with
// its closing NUL in pieces of 30 bytes, each go as one 32-byte block
// raised to e modulo n. From the login reply on, each direction's bytes are
// XORed with a keystream of its own (SslStream): Turing keyed with the
// session key and an empty IV, each 340-byte block used ten times in a row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/mpi.h"
#include "text/turing.h"

inline std::string ssl_login_msg(const std::string &keys, const uint8_t key[32], std::string text) {
  uint32_t e[8], n[8];
  memcpy(e, keys.data(), 32);
  memcpy(n, keys.data() + 32, 32);
  text.push_back('\0');
  std::string msg;
  auto block = [&](const uint8_t *plain) {
    uint32_t x[8], y[8];
    memcpy(x, plain, 32);
    mpModExp(y, x, e, n, 8);
    msg.append((const char *)y, 32);
  };
  block(key);
  for (size_t off = 0; off < text.size(); off += 30) {
    uint8_t p[32] = {};
    memcpy(p, text.data() + off, std::min<size_t>(30, text.size() - off));
    block(p);
  }
  return msg;
}

// One direction's keystream.
class SslStream {
 public:
  void init(const uint8_t key[32]) {
    memset(&c_, 0, sizeof c_);
    turing_key(&c_, key, 32);
    turing_IV(&c_, nullptr, 0);
    turing_gen(&c_, c_.buffer);
    count_ = 0;
  }
  void apply(char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      p[i] = (char)(p[i] ^ c_.buffer[count_ % TURING_BLOCK]);
      if (++count_ == 10 * TURING_BLOCK) {
        turing_gen(&c_, c_.buffer);
        count_ = 0;
      }
    }
  }

 private:
  TuringCtx c_;
  int count_ = 0;
};
