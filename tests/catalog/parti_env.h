// A partitioned table and index in memory for the routing and pruning
// tests: columns of chosen types, bound Keys of INTEGER, CHAR or NUMERIC
// values or markers, search Keys and Records, all in the test thread's
// memory context.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "tests/catalog/cata_env.h"
#include "types/ttype.h"

namespace parti_test {

// A slot value: an INTEGER, a text (CHAR) or raw bytes, NULL, or a marker.
struct PVal {
  enum Kind { INT, TEXT, NUL, MIN, MAX } kind = INT;
  int32_t i = 0;
  std::string s;
  PVal(int32_t x) : kind(INT), i(x) {}  // NOLINT: tables of cases read better
  PVal(const char *t) : kind(TEXT), s(t) {}  // NOLINT
  static PVal null() { return mk(NUL); }
  static PVal min() { return mk(MIN); }
  static PVal max() { return mk(MAX); }

 private:
  explicit PVal(Kind k) : kind(k) {}
  static PVal mk(Kind k) { return PVal(k); }
};

inline void put_val(ZMVar *c, const PVal &v) {
  *c = ZMVar{};
  if (v.kind == PVal::INT) var_set_scalar<int32_t>(c, v.i);
  if (v.kind == PVal::TEXT) mcSetData(curr_mem(), c, v.s.data(), (uint32_t)v.s.size());
}

class PartiEnv : public cata_test::CataEnv {
 public:
  // One column per type id (INTEGER unless given). Ids, not descriptors:
  // the type table is filled here, so a test run alone sees it too.
  explicit PartiEnv(std::vector<int32_t> ids = {}) {
    static bool once = [] {
      init_dtype_tab();
      return true;
    }();
    (void)once;
    if (ids.empty()) ids = {TID_I4, TID_I4, TID_I4};
    std::vector<TType *> types;
    for (int32_t id : ids) types.push_back(get_type_by_id(id));
    tab = (Table *)mc_alloc0(curr_mem(), sizeof(Table));
    tab->field_num = (int32_t)types.size();
    tab->fields = (FieldInfo *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(FieldInfo) * types.size()));
    for (size_t c = 0; c < types.size(); ++c) {
      tab->fields[c].type = types[c];
      tab->fields[c].type_id = types[c]->type_id;
    }
    idx = (Index *)mc_alloc0(curr_mem(), sizeof(Index));
    idx->table = tab;
    idx->mem = curr_mem();
  }

  // A Key of the table's column types for columns cols.
  Key *key(const std::vector<PVal> &vals, std::vector<int32_t> cols = {}) {
    Key *k = key_alloc(curr_mem(), (int32_t)vals.size());
    fill(k, vals, cols);
    return k;
  }
  void fill(Key *k, const std::vector<PVal> &vals, std::vector<int32_t> cols = {}) {
    if (cols.empty())
      for (size_t i = 0; i < vals.size(); ++i) cols.push_back((int32_t)i);
    k->count = (int32_t)vals.size();
    for (size_t i = 0; i < vals.size(); ++i) {
      KeyEntry &s = k->ent[i];
      s.type_id = tab->fields[cols[i]].type_id;
      s.bound = vals[i].kind == PVal::MIN ? KEY_BELOW : vals[i].kind == PVal::MAX ? KEY_ABOVE : 0;
      put_val(&s.val, vals[i]);
    }
  }
  // An array of Keys (the range lists of pruning).
  Key *keys(const std::vector<std::vector<PVal>> &list) {
    auto *first = (Key *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) * list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
      first[i].ent = (KeyEntry *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(KeyEntry) * (list[i].size() + 1)));
      fill(&first[i], list[i]);
    }
    return first;
  }

  // The table's scheme (kind, key columns, bounds); the index follows it.
  void scheme(int32_t type, std::vector<int32_t> cols, const std::vector<std::vector<PVal>> &bounds, int32_t hash_num = 0) {
    tab->parti_type = type;
    tab->parti_key_num = (int32_t)cols.size();
    tab->parti_keys = ints(cols);
    tab->parti_num = type == PARTI_HASH ? hash_num : (int32_t)bounds.size();
    tab->parti_vals = type == PARTI_HASH ? nullptr : bound_vals(bounds, cols);
    idx->parti_type = tab->parti_type;
    idx->parti_key_num = tab->parti_key_num;
    idx->parti_keys = tab->parti_keys;
    idx->parti_num = tab->parti_num;
    idx->parti_vals = tab->parti_vals;
  }
  void subscheme(int32_t type, std::vector<int32_t> cols, const std::vector<std::vector<PVal>> &bounds, int32_t hash_num = 0) {
    tab->subparti_type = type;
    tab->subparti_key_num = (int32_t)cols.size();
    tab->subparti_keys = ints(cols);
    tab->subparti_num = type == PARTI_HASH ? hash_num : (int32_t)bounds.size();
    tab->subparti_vals = type == PARTI_HASH ? nullptr : bound_vals(bounds, cols);
    idx->subparti_type = tab->subparti_type;
    idx->subparti_key_num = tab->subparti_key_num;
    idx->subparti_keys = tab->subparti_keys;
    idx->subparti_num = tab->subparti_num;
    idx->subparti_vals = tab->subparti_vals;
  }
  void index_keys(std::vector<int32_t> cols) {
    idx->key_num = (int32_t)cols.size();
    idx->key_cols = ints(cols);
  }

  // A Record of the table's columns; columns beyond `vals` are NULL.
  Record *record(const std::vector<PVal> &vals) {
    auto *r = (Record *)mc_alloc0(curr_mem(), sizeof(Record));
    r->kind = UDT_REC_TAG;
    r->col_num = (uint16_t)tab->field_num;
    r->vals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (size_t)tab->field_num));
    for (size_t i = 0; i < vals.size(); ++i)
      if (vals[i].kind != PVal::NUL) put_val(&r->vals[i], vals[i]);
    return r;
  }

  Table *tab;
  Index *idx;

 private:
  int32_t *ints(const std::vector<int32_t> &v) {
    auto *p = (int32_t *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (v.size() + 1)));
    if (!v.empty()) memcpy(p, v.data(), sizeof(int32_t) * v.size());
    return p;
  }
  void **bound_vals(const std::vector<std::vector<PVal>> &bounds, const std::vector<int32_t> &cols) {
    auto **p = (void **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(void *) * (bounds.size() + 1)));
    for (size_t n = 0; n < bounds.size(); ++n) {
      std::vector<PVal> b = bounds[n];
      // A one-marker bound stands for the marker in every key column.
      if (b.size() == 1 && cols.size() > 1 && (b[0].kind == PVal::MAX || b[0].kind == PVal::MIN))
        b.assign(cols.size(), b[0]);
      p[n] = key(b, cols);
    }
    return p;
  }
};

}  // namespace parti_test
