/*
 * Picks the columns that identify a row in the modify log and stores them on the table. Candidate
 * indexes are compared in one pass, the plain column list is only a fallback, and set_key
 * publishes the result. Indexes and fields must already be loaded, because both are read here.
 */
#include "catalog/table/tab_modify_key.h"

#include <vector>

#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "types/ttype.h"

namespace {

bool floating(int32_t type_id) { return type_id == TID_R4 || type_id == TID_R8; }

// The estimated length of one key column.
int64_t key_col_len(const FieldInfo &f) {
  if (f.type_id == TID_CHAR) return f.scale;
  // The upper 16 bits of scale hold the precision, so 0x000A0002 counts as 10.
  if (f.type_id == TID_NUM) return (uint32_t)f.scale >> 16;
  int32_t fixed = f.type != nullptr ? f.type->fixed_len : -1;
  return fixed > 0 ? fixed : 32;
}

// An empty list leaves a null array and a count of 0, which build_modify_key reads as not chosen
// yet.
void set_key(Table *tab, const std::vector<int32_t> &cols) {
  int32_t *keys = nullptr;
  if (!cols.empty()) {
    keys = (int32_t *)mc_alloc0(tab->mem, (uint32_t)(sizeof(int32_t) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      keys[i] = cols[i];
      tab->fields[cols[i]].indexed = 1;
    }
  }
  tab->modify_keys = keys;
  tab->modify_key_num = (int32_t)cols.size();
}

}  // namespace

void build_modify_key(Table *tab, bool force) {
  MutexLock g(build_modify_lock);
  if (!force && tab->modify_key_num != 0) return;
  const Index *best = nullptr;
  int64_t best_len = 0;
  for (int32_t i = 0; i < tab->idx_num; ++i) {
    const Index *x = tab->indexes[i];
    if (x == nullptr || (!x->is_primary && !x->is_unique) || x->key_num < 1 || x->keys == nullptr) continue;
    bool ok = true;
    int64_t len = 0;
    for (int32_t k = 0; k < x->key_num && ok; ++k) {
      int32_t no = x->keys[k].field_no;
      // One unusable entry rules out the whole index; the range test also guards the fields lookup
      // below.
      if (floating(x->keys[k].type_id) || no < 0 || no >= tab->field_num) {
        ok = false;
        continue;
      }
      len += key_col_len(tab->fields[no]);
    }
    if (!ok) continue;
    // Entry count comes first: one CHAR(200) column beats two 4-byte columns.
    if (best == nullptr || x->key_num < best->key_num || (x->key_num == best->key_num && len < best_len)) {
      best = x;
      best_len = len;
    }
  }
  std::vector<int32_t> cols;
  if (best != nullptr) {
    for (int32_t k = 0; k < best->key_num; ++k) cols.push_back(best->keys[k].field_no);
  } else {
    for (int32_t c = 0; c < tab->field_num; ++c) {
      const FieldInfo &f = tab->fields[c];
      if (f.type != nullptr && f.type->cmp_func != nullptr && !floating(f.type_id)) cols.push_back(c);
    }
  }
  set_key(tab, cols);
}
