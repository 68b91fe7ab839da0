// Raw reads and writes of the client data stream on a session: exact
// reads (a broken connection raises at its own level, above 3) and
// big-endian integers.
#pragma once

#include <cstdint>
#include <string>

#include "types/sess_io.h"

inline void stream_read(DBC *s, void *buf, int n) {
  if (n > 0) sess_read(s, buf, n);
}

inline uint64_t stream_read_be(DBC *s, int width) {
  uint8_t b[8];
  stream_read(s, b, width);
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | b[i];
  return v;
}

inline void stream_put_be(std::string &out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back((char)(v >> (8 * i)));
}

// Sends and flushes.
inline void stream_send(DBC *s, const std::string &b) {
  sess_send(s, b.data(), (int)b.size());
  sess_flush(s);
}
