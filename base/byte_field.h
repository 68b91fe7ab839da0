// Fixed-width fields at byte offsets of records that are only byte
// aligned (undo items, row images): read and written with memcpy, never
// through a cast pointer.
#pragma once

#include <cstdint>
#include <cstring>

template <typename T>
inline T field_at(const uint8_t *p, int off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}

template <typename T>
inline void set_field_at(uint8_t *p, int off, T v) {
  memcpy(p + off, &v, sizeof v);
}
