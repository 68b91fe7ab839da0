// Internal to catalog/parti/: one view of a partition scheme (table or
// index, partitions or sub-partitions), the value sources the routing
// forms read keys from, and the searches they share.
#pragma once

#include <cstdint>

#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/table.h"
#include "storage/heap/row_hash.h"
#include "types/ttype.h"

namespace parti {

struct Scheme {
  const Table *tab;  // the columns' types
  int32_t type;
  int32_t num;
  int32_t key_num;
  const int32_t *keys;  // table column numbers
  void *const *vals;    // Keys, null for hash
};

Scheme tab_scheme(const Table *t);
Scheme tab_subscheme(const Table *t);
Scheme idx_scheme(const Index *x);
Scheme idx_subscheme(const Index *x);

inline const Key *bound(const Scheme &s, int32_t n) { return (const Key *)s.vals[n]; }

inline const TType *col_type(const Scheme &s, int32_t i) {
  int32_t c = s.keys[i];
  return (c >= 0 && c < s.tab->field_num) ? s.tab->fields[c].type : nullptr;
}
inline int32_t col_type_id(const Scheme &s, int32_t i) {
  int32_t c = s.keys[i];
  return (c >= 0 && c < s.tab->field_num) ? s.tab->fields[c].type_id : 0;
}

// The type's compare with the NULL rule (null pointer above every value,
// two NULLs equal); a type without a compare function compares equal.
inline int cmp_vals(const TType *t, const void *a, int32_t la, const void *b, int32_t lb) {
  if (a == nullptr || b == nullptr) return (a == nullptr) - (b == nullptr);
  if (t == nullptr || t->cmp_func == nullptr) return 0;
  return t->cmp_func(a, la, b, lb);
}

enum class Cmp { markers, values, key_markers };

// Sources: val(i, &len) gives key column i's bytes or null for NULL;
// marker(i) the search key's marker.
struct KeySrc {
  const Key *k;
  int32_t off;
  // Entries the Key does not have read as NULL without a marker.
  const void *val(int32_t i, int32_t *len) const {
    if (off + i >= k->count) {
      *len = 0;
      return nullptr;
    }
    return key_val(k, off + i, len);
  }
  int32_t marker(int32_t i) const { return off + i < k->count ? k->ent[off + i].bound : 0; }
};

struct RecSrc {
  const Record *r;
  const int32_t *keys;
  const void *val(int32_t i, int32_t *len) const;
  int32_t marker(int32_t) const { return 0; }
};

// An uncompressed SRow image.
struct SRowSrc {
  const uint8_t *s;
  const int32_t *keys;
  const void *val(int32_t i, int32_t *len) const;
  int32_t marker(int32_t) const { return 0; }
};

// A B-tree leaf row: key column i is at the position its table column
// has among the index's key columns.
struct LRowSrc {
  const uint8_t *r;
  const Index *idx;
  const int32_t *keys;
  const void *val(int32_t i, int32_t *len) const;
  int32_t marker(int32_t) const { return 0; }
};

// A bitmap leaf row: the same with the bitmap row's layout (key offsets
// from byte 18, total length at byte 16, an offset of 0 or less NULL).
struct BmpRowSrc {
  const uint8_t *r;
  const Index *idx;
  const int32_t *keys;
  const void *val(int32_t i, int32_t *len) const;
  int32_t marker(int32_t) const { return 0; }
};

// The key's values read once, with the key columns' types, for the
// comparisons of one search (no allocation: at most PARTI_KEY_MAX columns).
struct KeyView {
  int32_t n;
  const void *p[PARTI_KEY_MAX];
  int32_t len[PARTI_KEY_MAX];
  int32_t mark[PARTI_KEY_MAX];
  const TType *type[PARTI_KEY_MAX];
  template <class Src>
  KeyView(const Scheme &s, const Src &src) : n(s.key_num < PARTI_KEY_MAX ? s.key_num : PARTI_KEY_MAX) {
    for (int32_t i = 0; i < n; ++i) {
      p[i] = src.val(i, &len[i]);
      mark[i] = src.marker(i);
      type[i] = col_type(s, i);
    }
  }
};

inline int cmp_key(const KeyView &k, const Key *b, Cmp form) {
  if (b == nullptr) return -1;  // a partition number no catalog row supplied
  for (int32_t i = 0; i < k.n; ++i) {
    const KeyEntry &bs = b->ent[i];
    int r;
    if (form == Cmp::key_markers && k.mark[i] != 0) {
      r = k.mark[i] == bs.bound ? 0 : k.mark[i];
    } else if (form != Cmp::values && bs.bound != 0) {
      r = -bs.bound;
    } else {
      int32_t bl;
      const void *bp = key_val(b, i, &bl);
      r = cmp_vals(k.type[i], k.p[i], k.len[i], bp, bl);
    }
    if (r != 0) return r;
  }
  return 0;
}

template <class Src>
int cmp_key(const Scheme &s, const Src &src, const Key *b, Cmp form) {
  return cmp_key(KeyView(s, src), b, form);
}

template <class Src>
int32_t range_no(const Scheme &s, const Src &src, Cmp form) {
  if (s.key_num < 1 || s.num <= 0 || s.vals == nullptr) return -1;
  KeyView k(s, src);
  int32_t lo = 0, hi = s.num - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    if (cmp_key(k, bound(s, mid), form) < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return lo < s.num ? lo : -1;
}

// The OTHERVALUES partition (a marker on the last bound's first slot), or -1.
inline int32_t other_no(const Scheme &s) {
  if (s.num <= 0 || s.vals == nullptr) return -1;
  const Key *last = bound(s, s.num - 1);
  return (last != nullptr && last->ent[0].bound != 0) ? s.num - 1 : -1;
}

template <class Src>
int32_t list_no(const Scheme &s, const Src &src, Cmp form) {
  if (s.key_num < 1 || s.num <= 0 || s.vals == nullptr) return -1;
  int32_t other = other_no(s);
  if (other == 0) return 0;
  KeyView k(s, src);
  int32_t lo = 0, hi = (other >= 0 ? s.num - 1 : s.num) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int r = cmp_key(k, bound(s, mid), form);
    if (r == 0) return mid;
    if (r < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return other;
}

template <class Src>
uint32_t hash_of(const Scheme &s, const Src &src) {
  int32_t h = 0;
  for (int32_t i = 0; i < s.key_num; ++i) {
    int32_t l;
    const void *p = src.val(i, &l);
    h = row_val_hash(h, col_type_id(s, i), p, l);
  }
  return (uint32_t)h;
}

template <class Src>
int32_t hash_no(const Scheme &s, const Src &src) {
  if (s.key_num < 1) return 0;
  if (s.num <= 0) return -1;
  return (int32_t)(hash_of(s, src) % (uint32_t)s.num);
}

template <class Src>
int32_t route(const Scheme &s, const Src &src, Cmp form) {
  switch (s.type) {
    case PARTI_RANGE: return range_no(s, src, form);
    case PARTI_LIST: return list_no(s, src, form);
    case PARTI_HASH: return hash_no(s, src);
    default: return 0;  // not partitioned: its one partition
  }
}

}  // namespace parti
