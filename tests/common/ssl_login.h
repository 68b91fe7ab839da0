// The client's half of a "~ssl~" login for tests: the server's 64 bytes
// give e and n (32 bytes each); the session key, then the login text with
// its closing NUL in pieces of 30 bytes, each go as one 32-byte block
// raised to e modulo n.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/mpi.h"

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
