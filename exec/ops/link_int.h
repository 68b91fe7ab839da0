// Internal to the link operators (HashLink, IndexLink): the marks of a
// hashed outer row and the small helpers both use.
#pragma once

#include <cstdint>

#include "base/err.h"
#include "exec/hash_row.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_lk_int.h"
#include "types/zm_var.h"

// Marks in the first byte of a hashed outer row's image (bits SRow leaves
// free): decided, and seen once (single-row kinds, UNIQUE).
inline constexpr uint8_t LINK_MARK_DECIDED = 1;
inline constexpr uint8_t LINK_MARK_SEEN = 4;

[[noreturn]] inline void link_second_row() {
  zm_raise(ERROR, E_SECOND_ROW);
  __builtin_unreachable();
}

// The answer of a kind over no candidate is TRUE.
inline bool link_empty_true(int32_t kind) {
  return kind == SLK_NOT_EXISTS || kind == SLK_ALL || kind == SLK_UNIQUE;
}

inline bool link_cells_null(ZMVar *c, int n) {
  for (int i = 0; i < n; ++i)
    if (var_is_null(var_deref(&c[i]))) return true;
  return false;
}

// The key hash of a row's leading `n` cells.
inline int32_t link_lead_hash(ZMVar *c, int n) {
  int32_t h = 0;
  for (int i = 0; i < n; ++i) h = hash_cell(h, &c[i], true);
  return h;
}
