// Cursor keys from plain values, and an open system table by position:
// what every catalog-row reader and writer builds its cursors from.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/err.h"
#include "catalog/systab/sys_open.h"
#include "types/zm_var.h"

inline ZMVar int_key(int32_t x) {
  ZMVar v{};
  var_set_scalar<int32_t>(&v, x);
  return v;
}

inline ZMVar bool_key(bool b) {
  ZMVar v{};
  var_set_scalar<uint8_t>(&v, b ? 1 : 0);
  return v;
}

// The text must outlive the cursor.
inline ZMVar text_key(const char *s) {
  ZMVar v{};
  v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(s);
  v.data.ptr = (void *)s;
  return v;
}

// The system table at `pos`; 245 while the system tables are not open.
inline Table *open_sys_table(int pos) {
  Table *t = sys_tables[pos];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  return t;
}
