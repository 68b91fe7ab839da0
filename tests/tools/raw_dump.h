// A reader of container files over their raw bytes, written apart from the
// container's own code so that tests check the bytes, not a round trip.
#pragma once

#include <lz4.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/turing.h"

namespace rawdump {

inline uint64_t le(const std::string &s, size_t at, int width) {
  if (at + (size_t)width > s.size()) throw std::runtime_error("short");
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | (uint8_t)s[at + (size_t)i];
  return v;
}

struct Entry {
  uint64_t len;
  bool named;
  std::string name;
  std::string data;  // the data part as stored
};

inline std::vector<Entry> entries(const std::string &file) {
  std::vector<Entry> out;
  size_t at = 0;
  while (at + 8 <= file.size()) {
    Entry e;
    e.len = le(file, at, 8);
    if (e.len == 0) break;
    size_t data = at + 8;
    e.named = file[at + 8] == 'S';
    if (e.named) {
      uint32_t n = (uint32_t)le(file, at + 9, 4);
      e.name = file.substr(at + 13, n);
      data = at + 13 + n;
    }
    e.data = file.substr(data, at + e.len - data);
    out.push_back(e);
    at += e.len;
  }
  return out;
}

// XORs with the keystream: a block of 340 bytes serves 3,400 bytes.
inline std::string decipher(std::string s, const std::string &key) {
  TuringCtx c;
  memset(&c, 0, sizeof c);
  turing_key(&c, (const uint8_t *)key.data(), (int)key.size());
  turing_IV(&c, nullptr, 0);
  uint8_t blk[TURING_BLOCK];
  turing_gen(&c, blk);
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && i % 3400 == 0) turing_gen(&c, blk);
    s[i] = (char)(s[i] ^ blk[i % 3400 % TURING_BLOCK]);
  }
  return s;
}

// Splits a (deciphered) compressed data part into its frames' raw bytes.
inline std::vector<std::string> frames(const std::string &d) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < d.size()) {
    int32_t c = (int32_t)le(d, at, 4), r = (int32_t)le(d, at + 4, 4);
    std::string raw((size_t)r, '\0');
    if (LZ4_decompress_safe(d.data() + at + 8, raw.data(), c, r) != r)
      throw std::runtime_error("bad frame");
    out.push_back(raw);
    at += 8 + (size_t)c;
  }
  return out;
}

}  // namespace rawdump
