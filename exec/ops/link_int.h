// Internal to the link operators (HashLink, IndexLink): the marks of a
// hashed outer row and the small helpers both use.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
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

// The key hash of a row's leading `n` cells; the keys `num` flags (null:
// none) by value (hash_key_cell).
inline int32_t link_lead_hash(ZMVar *c, int n, const uint8_t *num) {
  int32_t h = 0;
  for (int i = 0; i < n; ++i) h = hash_key_cell(h, &c[i], num ? num[i] : KEY_BYTES, true);
  return h;
}

// Whether two key rows of `n` cells hold the same bytes, the keys `num`
// flags the same value (NULL matches nothing).
inline bool link_keys_match(ZMVar *a, ZMVar *b, int32_t n, const uint8_t *num) {
  for (int32_t i = 0; i < n; ++i) {
    ZMVar *x = var_deref(&a[i]), *y = var_deref(&b[i]);
    if (var_is_null(x) || var_is_null(y)) return false;
    if (!key_equal(var_ptr(x), (int)var_len(x), var_ptr(y), (int)var_len(y), num ? num[i] : KEY_BYTES)) return false;
  }
  return true;
}

// Marks the hashed outer row `m` for one sub-query row that matched its
// keys; `test` compares the two rows (SLK_TRUE when the comparison holds).
template <class Test>
void link_mark_row(int32_t kind, uint8_t &m, Test test) {
  switch (kind) {
    case SLK_EXISTS:
    case SLK_NOT_EXISTS: m |= LINK_MARK_DECIDED; break;
    case SLK_ONE_EXISTS:
      if (m & LINK_MARK_DECIDED) link_second_row();
      m |= LINK_MARK_DECIDED;
      break;
    case SLK_ALL:
      if (test() != SLK_TRUE) m |= LINK_MARK_DECIDED;
      break;
    case SLK_ANY:
      if (test() == SLK_TRUE) m |= LINK_MARK_DECIDED;
      break;
    case SLK_ONE_CMP:
      if (test() == SLK_TRUE) {
        if (m & LINK_MARK_DECIDED) link_second_row();
        m |= LINK_MARK_DECIDED;
      }
      break;
    case SLK_ROW:
      if (m & LINK_MARK_SEEN) link_second_row();
      m |= LINK_MARK_SEEN;
      if (test() == SLK_TRUE) m |= LINK_MARK_DECIDED;
      break;
    case SLK_UNIQUE: m |= (m & LINK_MARK_DECIDED) ? LINK_MARK_SEEN : LINK_MARK_DECIDED; break;
    default: break;
  }
}

// Whether a marked outer row is returned once every sub-query row is read.
inline bool link_marked_passes(int32_t kind, uint8_t m) {
  switch (kind) {
    case SLK_NOT_EXISTS:
    case SLK_ALL: return !(m & LINK_MARK_DECIDED);
    case SLK_UNIQUE: return !(m & LINK_MARK_SEEN);
    default: return (m & LINK_MARK_DECIDED) != 0;
  }
}

// Releases and frees a row of `n` owned cells.
inline void link_drop_cells(ZMVar *&cells, int32_t n) {
  if (!cells) return;
  for (int32_t i = 0; i < n; ++i) var_release(&cells[i]);
  mc_free(mc_owner(cells), cells);
  cells = nullptr;
}
