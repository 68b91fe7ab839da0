// Reading foreign-key and key column texts (cons_load.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/cons/cons_load.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"

const char *next_token(const char *text, int *pos, std::string &buf) {
  buf.clear();
  int p = *pos;
  char c = text[p];
  if (c == '(' || c == ')') {
    buf = c;
    *pos = p + 1;
    return buf.c_str();
  }
  // Only one separating comma is skipped; a second one straight after it gives an empty token,
  // which ends the list for the callers.
  if (c == ',') c = text[++p];
  if (c == '"') {
    // A quote followed by another quote is data, and one of the pair is kept; a single quote
    // closes the name. So "a""b" reads as a"b, and commas or parentheses inside quotes belong to
    // the name.
    for (++p; text[p] != 0; ++p) {
      if (text[p] == '"') {
        if (text[p + 1] != '"') {
          ++p;
          break;
        }
        ++p;
      }
      buf += text[p];
    }
  } else if (c != ',' && c != 0) {
    while (text[p] != 0 && text[p] != ',') buf += text[p++];
  }
  *pos = p;
  // The result points into `buf` and holds only until the next call with the same buffer.
  return buf.empty() ? nullptr : buf.c_str();
}

namespace {

// Names from `*pos` up to ")" or an empty token into `out` (when given),
// looked up in `tab`; the count.
int32_t read_list(const char *text, int *pos, Table *tab, int32_t *out) {
  // Opening parentheses are skipped, so a list reads the same with or without them. With `out`
  // null the names are only counted.
  std::string buf;
  int32_t n = 0;
  for (;;) {
    const char *t = next_token(text, pos, buf);
    if (t == nullptr || strcmp(t, ")") == 0) break;
    if (strcmp(t, "(") == 0) continue;
    if (out != nullptr) out[n] = tab != nullptr ? get_field_no(tab, t) : 0;
    ++n;
  }
  return n;
}

}  // namespace

int32_t parse_fk_fields(MemCtx *mem, Table *child, Table *parent, const char *text, int32_t **child_cols,
                        int32_t **parent_cols) {
  *child_cols = *parent_cols = nullptr;
  if (text == nullptr) return 0;
  int pos = 0;
  // A first pass counts the child columns to size both arrays. The second pass starts again at 0
  // and leaves `pos` behind the child list's ")", where reading of the parent list begins.
  int32_t n = read_list(text, &pos, nullptr, nullptr);
  if (n <= 0) return 0;
  auto *cc = (int32_t *)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
  auto *pc = (int32_t *)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
  pos = 0;
  bool ok = read_list(text, &pos, child, cc) == n;
  // The parent list must name as many columns as the child list.
  if (ok && parent != nullptr) ok = read_list(text, &pos, parent, pc) == n;
  // An unknown name shows as a negative column number. Without a parent its array is still all
  // zero from mc_alloc0 and passes.
  for (int32_t i = 0; ok && i < n; ++i) ok = cc[i] >= 0 && pc[i] >= 0;
  if (!ok) {
    mc_free(mem, cc);
    mc_free(mem, pc);
    return 0;
  }
  *child_cols = cc;
  *parent_cols = pc;
  return n;
}

Index *pick_fk_index(Table *parent, int32_t *child_cols, int32_t *parent_cols, int32_t n) {
  if (n <= 0) return nullptr;
  Index *only = nullptr;
  int32_t cand_num = 0;
  Index **cands = nullptr;
  // A heap table offers its index array, an index-organized one its single index. Any other table
  // type has no candidates and ends with null.
  if (parent->table_type == TAB_HEAP) {
    cands = parent->indexes;
    cand_num = parent->idx_num;
  } else if (parent->table_type == TAB_IOT) {
    only = parent->iot_index;
    cands = &only;
    cand_num = only != nullptr ? 1 : 0;
  }
  // Matches are gathered in scratch arrays, so a rejected index leaves the caller's arrays as they
  // were.
  std::vector<int32_t> sc((size_t)n), sp((size_t)n);
  std::vector<char> mark((size_t)n);
  for (int32_t k = 0; k < cand_num; ++k) {
    Index *x = cands[k];
    // The index may have more key columns than the foreign key, but not fewer.
    if (x == nullptr || x->key_num < n) continue;
    std::fill(mark.begin(), mark.end(), 0);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) {
        int32_t f = x->keys ? x->keys[j].field_no : x->key_cols[j];
        bool plain = x->keys == nullptr || x->keys[j].expr == nullptr;
        // Each key position is used once and an expression key never matches. With parent columns
        // {3,1}, child columns {7,8} and index keys (1,3), the arrays become {1,3} and {8,7}:
        // pairs stay together, in key order.
        if (!mark[j] && plain && f == parent_cols[i]) {
          mark[j] = 1;
          sc[j] = child_cols[i];
          sp[j] = parent_cols[i];
          break;
        }
      }
    bool all = true;
    for (int32_t j = 0; j < n && all; ++j) all = mark[j];
    // A gap among the first n key columns disqualifies the index; otherwise the first fitting
    // candidate wins.
    if (!all) continue;
    memcpy(child_cols, sc.data(), sizeof(int32_t) * (size_t)n);
    memcpy(parent_cols, sp.data(), sizeof(int32_t) * (size_t)n);
    return x;
  }
  return nullptr;
}
