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

// --- dump files: table entries and their row records ---

// A value of a row record: null, or its bytes.
struct Val {
  bool null;
  std::string bytes;
};

// The parsed data part of a table entry.
struct TabEntry {
  std::string charset, ddl, index_text;
  std::vector<std::vector<Val>> rows;
  int32_t index_count = 0;
};

inline std::string str_at(const std::string &d, size_t &at) {
  if (d.at(at) != 'S') throw std::runtime_error("not a string record");
  size_t n = (size_t)le(d, at + 1, 4);
  std::string s = d.substr(at + 5, n);
  at += 5 + n;
  return s;
}

inline std::vector<Val> row_at(const std::string &d, size_t &at, int cols) {
  int64_t len = (int64_t)le(d, at, 8);
  size_t start = at + 8, p = start + (size_t)(cols + 3) / 4;
  std::vector<Val> out;
  for (int i = 0; i < cols; ++i) {
    uint8_t bits = (uint8_t)d.at(start + (size_t)i / 4) >> ((i % 4) * 2);
    if (bits & 1) {
      out.push_back({true, ""});
      continue;
    }
    int w = (bits & 2) ? 4 : 2;
    size_t n = (size_t)le(d, p, w);
    out.push_back({false, d.substr(p + (size_t)w, n)});
    p += (size_t)w + n;
  }
  if ((int64_t)(p - start) != len) throw std::runtime_error("row length");
  at = p;
  return out;
}

inline TabEntry table_entry(const std::string &d, int cols) {
  TabEntry e;
  size_t at = 0;
  e.charset = str_at(d, at);
  e.ddl = str_at(d, at);
  while (le(d, at, 8) != 0) e.rows.push_back(row_at(d, at, cols));
  at += 8;
  e.index_count = (int32_t)le(d, at, 4);
  at += 4;
  if (at < d.size()) e.index_text = str_at(d, at);
  return e;
}

// The data part as written: deciphered, then the frames joined.
inline std::string plain_data(const std::string &stored, const std::string &pw, bool compressed) {
  std::string d = pw.empty() ? stored : decipher(stored, pw);
  if (!compressed) return d;
  std::string out;
  for (const std::string &f : frames(d)) out += f;
  return out;
}

}  // namespace rawdump
