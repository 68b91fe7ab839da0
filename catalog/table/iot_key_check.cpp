// Key checks of an index-organised table by record or serialised row
// (iot_key_check.h).
#include "catalog/table/iot_key_check.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "types/zm_var.h"

namespace {

// The key's slots: type ids of the index's key columns, values referred
// to where they lie (nothing is owned).
struct IotKeyOf {
  std::vector<KeyEntry> ents;
  std::vector<uint8_t> types;
  Key key{};

  IotKeyOf(const Index *x, int n) {
    if (x == nullptr || x->idx_partis == nullptr || x->key_num <= 0) zm_raise(ERROR, 847);
    if (n < 0 || n > x->key_num) zm_raise(ERROR, ERR_NO_SUPPORT);
    types.resize((size_t)x->key_num);
    for (int i = 0; i < x->key_num; ++i)
      types[(size_t)i] = (uint8_t)((x->keys ? x->keys[i].type_id : x->key_types[i]) & 0x7F);
    ents.resize((size_t)n);
    for (int i = 0; i < n; ++i) {
      memset((void *)&ents[(size_t)i], 0, sizeof(KeyEntry));
      ents[(size_t)i].type_id = types[(size_t)i];
    }
    key.count = n;
    key.ent = ents.data();
  }
};

// The key's values of the (sub-)partition columns `cols`, in their order,
// as the Key forms of routing read them; 245 for a column the key lacks.
struct PartiKeyOf {
  std::vector<KeyEntry> ents;
  Key key{};
  PartiKeyOf(const Index *x, const Key *k, const int32_t *cols, int32_t n) : ents((size_t)(n > 0 ? n : 0)) {
    for (int32_t i = 0; i < n; ++i) {
      int j = 0;
      while (j < k->count && (x->keys ? x->keys[j].field_no : x->key_cols[j]) != cols[i]) ++j;
      if (j == k->count) zm_raise(ERROR, ERR_NO_SUPPORT);
      ents[(size_t)i] = k->ent[j];
    }
    key.count = n;
    key.ent = ents.data();
  }
};

// The piece list of the key: its partition's (and sub-partition's), else 0.
int list_of_key(const Index *x, const Key *key) {
  int subs = x->subparti_num > 1 ? x->subparti_num : 1;
  if (x->parti_num <= 1 && subs == 1) return 0;
  int p = 0, s = 0;
  if (x->parti_num > 1) {
    PartiKeyOf pk(x, key, x->parti_keys, x->parti_key_num);
    if ((p = get_parti_no(x, &pk.key)) < 0) zm_raise(ERROR, ERR_PARTI_NOT_FOUND);
  }
  if (subs > 1) {
    PartiKeyOf sk(x, key, x->subparti_keys, x->subparti_key_num);
    if ((s = get_subparti_no(x, &sk.key)) < 0) zm_raise(ERROR, ERR_SUBPARTI_NOT_FOUND);
  }
  return p * subs + s;
}

int check(Index *x, IotKeyOf &k, bool fkey) {
  int slots = (x->parti_num > 1 ? x->parti_num : 1) * (x->subparti_num > 1 ? x->subparti_num : 1);
  int list = list_of_key(x, &k.key);
  IotTab tab{x->index_name, x->key_num, k.types.data(), x->idx_partis, slots,
             x->db_id,      x->table_id, x->index_id,   x->copy_num,   x->mem,       nullptr,     nullptr};
  return fkey ? iot_check_fkey(&tab, list, &k.key) : iot_check_unique(&tab, list, &k.key);
}

int check_record(Index *x, Record *rec, const int32_t *cols, int n, bool fkey) {
  IotKeyOf k(x, n);
  for (int i = 0; i < n; ++i) {
    if (cols[i] < 0 || cols[i] >= rec->col_num) zm_raise(ERROR, ERR_NO_SUPPORT);
    // The cell's length word, data word and buffer, shared; an executor's
    // row may hold a reference to the value.
    ZMVar &v = k.ents[(size_t)i].val;
    v = *var_deref(&rec->vals[cols[i]]);
    v.cap = 0;
    v.buf = nullptr;
  }
  return check(x, k, fkey);
}

int check_srow(Index *x, const SRow *row, const int32_t *cols, int n, bool fkey) {
  IotKeyOf k(x, n);
  const uint8_t *s = srow_bytes(row);
  for (int i = 0; i < n; ++i) {
    if (cols[i] < 0 || cols[i] >= srow_col_num(s)) zm_raise(ERROR, ERR_NO_SUPPORT);
    const uint8_t *data = nullptr;
    int len = 0;
    if (!srow_field(s, cols[i], &data, &len)) continue;  // NULL: a zero length word
    ZMVar &v = k.ents[(size_t)i].val;
    v.data.ptr = (void *)data;
    v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
  }
  return check(x, k, fkey);
}

}  // namespace

int iot_check_unique(Index *idx, Record *rec, const int32_t *cols, int n, uint8_t) {
  return check_record(idx, rec, cols, n, false);
}

int iot_check_unique(Index *idx, const SRow *row, const int32_t *cols, int n, uint8_t) {
  return check_srow(idx, row, cols, n, false);
}

int iot_check_fkey(Index *idx, Record *rec, const int32_t *cols, int n, uint8_t) {
  return check_record(idx, rec, cols, n, true);
}

int iot_check_fkey(Index *idx, const SRow *row, const int32_t *cols, int n, uint8_t) {
  return check_srow(idx, row, cols, n, true);
}
