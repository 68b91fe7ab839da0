// set_parti_key_vals, parti_bound_key (parti_bound.h).
#include "catalog/parti/parti_bound.h"

#include "base/setup.h"
#include "catalog/parti/parti_if.h"
#include "catalog/parti/parti_key.h"
#include "catalog/table/table.h"

namespace {

// A column number outside the table gives type id 0 instead of reading past the fields.
int32_t col_tid(const Table *tab, int32_t c) {
  return (c >= 0 && c < tab->field_num) ? tab->fields[c].type_id : 0;
}

// Turns one bound text into key entries: marker words are handled here, other text goes to
// eval_bound. A marker of 0 can stand for no marker word because the real ones are -1 and +1.
void fill(const Table *tab, MemCtx *mem, const int32_t *cols, int32_t n, Key *key, const char *text,
          bool with_scale) {
  key->count = n;
  int32_t marker = 0;
  if (astricmp(text, "MINVALUES") == 0)
    marker = KEY_BELOW;
  else if (astricmp(text, "MAXVALUES") == 0 || astricmp(text, "OTHERVALUES") == 0)
    marker = KEY_ABOVE;
  if (marker == 0) {
    parti_if().eval_bound(tab, mem, cols, n, key, text, with_scale);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    // With two key columns, MAXVALUES sets both entries to KEY_ABOVE, each with its own column's
    // type.
    KeyEntry &s = key->ent[i];
    var_release(&s.val);
    s.type_id = col_tid(tab, cols[i]);
    s.bound = marker;
  }
}

}  // namespace

void set_parti_key_vals(const Table *tab, MemCtx *mem, const int32_t *cols, int32_t n, Key *key,
                        const char *text) {
  fill(tab, mem, cols, n, key, text, true);
}

void set_parti_key_vals(const Index *idx, const int32_t *cols, int32_t n, Key *key, const char *text) {
  fill(idx->table, idx->mem, cols, n, key, text, false);
}

// The Key is allocated from mem with n slots, the room fill needs.
Key *parti_bound_key(Table *tab, MemCtx *mem, const int32_t *cols, int32_t n, const char *text) {
  Key *k = key_alloc(mem, n);
  fill(tab, mem, cols, n, k, text, true);
  return k;
}
