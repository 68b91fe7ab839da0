// Row makers' output as text for comparisons: each field's bytes, or
// "<null>", and a value's raw bytes.
#pragma once

#include <string>
#include <vector>

#include "storage/heap/row_image.h"

inline std::vector<std::string> fields(const SRow *row) {
  const uint8_t *s = srow_bytes(row);
  std::vector<std::string> out;
  for (int i = 0; i < srow_col_num(s); ++i) {
    const uint8_t *p;
    int len;
    out.push_back(srow_field(s, i, &p, &len) ? std::string((const char *)p, (size_t)len) : "<null>");
  }
  return out;
}

template <class T>
std::string bin(T v) {
  return std::string((const char *)&v, sizeof v);
}
