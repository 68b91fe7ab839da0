// Pruning tests, clips, name tests and the clip flag (parti_prune.h).
#include "catalog/parti/parti_prune.h"

#include <cstring>

#include "base/setup.h"
#include "catalog/parti/parti_int.h"
#include "types/ttype.h"

using namespace parti;

namespace {

// The compare of two slot values by the type the slot names (as key_cmp).
int slot_cmp(const Key *a, const Key *b, int32_t j) {
  // The type comes from a's slot alone, so both keys must hold values of that type in slot j.
  int32_t la, lb;
  const void *pa = key_val(a, j, &la);
  const void *pb = key_val(b, j, &lb);
  const TType *t = get_type_by_id(a->ent[j].type_id);
  // A type without a compare function counts as equal here, which leaves the decision to the next
  // slot.
  if (t == nullptr || t->cmp_func == nullptr) return 0;
  return t->cmp_func(pa, la, pb, lb);
}

// Partition p's bound and, for a range, the one below it are loaded; a
// partition whose catalog row was missing is never pruned.
bool bounds_known(const Scheme &s, int32_t p) {
  if (s.vals == nullptr || bound(s, p) == nullptr) return false;
  // Range partition p covers bound p-1 up to, but not including, bound p, so it needs both;
  // partition 0 has no lower neighbour, and a list partition needs just its own tuple.
  return s.type != PARTI_RANGE || p == 0 || bound(s, p - 1) != nullptr;
}

// Looks at the value only. An open end also holds NULL, so the compares below test the slot's
// marker first; with the order swapped, an open end would be taken for a plain NULL.
bool is_null(const Key *k, int32_t j) { return var_is_null(&k->ent[j].val); }

// Range scheme, low side: L lies below B.
bool low_below(const Key *l, const Key *b) {
  for (int32_t j = 0; j < l->count && j < b->count; ++j) {
    // A marker on L settles the compare whatever B holds: an open low end lies below every bound.
    if (l->ent[j].bound != 0) return l->ent[j].bound == KEY_BELOW;
    // L is unmarked from here on, so a bound marked KEY_ABOVE lies above any value L can hold.
    if (b->ent[j].bound != 0) return b->ent[j].bound == KEY_ABOVE;
    if (is_null(l, j)) return true;
    if (is_null(b, j)) return false;
    int r = slot_cmp(l, b, j);
    if (r != 0) return r < 0;
  }
  return false;  // equal on L's last slot
}

// Range scheme, high side: H lies at or above A.
bool high_at_or_above(const Key *h, const Key *a) {
  for (int32_t j = 0; j < h->count && j < a->count; ++j) {
    // An open high end reaches past every bound, so the marker decides before any value is
    // compared.
    if (h->ent[j].bound != 0) return h->ent[j].bound == KEY_ABOVE;
    if (a->ent[j].bound != 0) return a->ent[j].bound == KEY_BELOW;
    if (is_null(h, j)) return false;
    if (is_null(a, j)) return true;
    int r = slot_cmp(h, a, j);
    if (r != 0) return r > 0;
  }
  return true;  // no slots, or equal on H's last slot
}

// List scheme: L lies above V.
bool low_above(const Key *l, const Key *v) {
  for (int32_t j = 0; j < l->count && j < v->count; ++j) {
    // r takes the sign of L against V at the first slot that decides. L's own marker is used as it
    // is and V's is negated, since it stands on the other side: V marked +1 gives r = -1, so L is
    // not above. Only two equal values move on to the next slot.
    int r;
    if (l->ent[j].bound != 0)
      r = l->ent[j].bound;
    else if (v->ent[j].bound != 0)
      r = -v->ent[j].bound;
    else if (is_null(l, j))
      r = 0;
    else if (is_null(v, j))
      r = 1;
    else if ((r = slot_cmp(l, v, j)) == 0)
      continue;
    return r > 0;
  }
  return false;
}

// List scheme: H lies below V.
bool high_below(const Key *h, const Key *v) {
  for (int32_t j = 0; j < h->count && j < v->count; ++j) {
    int r;
    if (h->ent[j].bound != 0)
      r = h->ent[j].bound;
    else if (v->ent[j].bound != 0)
      r = -v->ent[j].bound;
    else if (is_null(h, j))
      r = -1;
    else if (is_null(v, j))
      return false;
    else if ((r = slot_cmp(h, v, j)) == 0)
      continue;
    return r < 0;
  }
  return false;
}

// The hash of a Key's first `n` slots by the routing rule.
uint32_t key_hash(const Key *k, int32_t n) {
  // Each slot's hash is fed into the next, so slot order matters and must be the order of the
  // scheme's key columns. If this differed from routing, a point range would prune the very
  // partition that holds its rows.
  int32_t h = 0;
  for (int32_t j = 0; j < n && j < k->count; ++j) {
    int32_t l;
    const void *p = key_val(k, j, &l);
    h = row_val_hash(h, k->ent[j].type_id, p, l);
  }
  // The cast keeps the callers' modulo from going negative: a hash of -1 becomes 4294967295, which
  // over 4 partitions gives 3, where the signed remainder would be -1 and match no partition.
  return (uint32_t)h;
}

// Every slot of L and H unmarked, not NULL and equal: a single point.
bool is_point(const Key *l, const Key *h) {
  // Keys of different length describe a prefix range, not a point.
  if (l->count != h->count) return false;
  for (int32_t j = 0; j < l->count; ++j) {
    if (l->ent[j].bound != 0 || h->ent[j].bound != 0 || is_null(l, j) || is_null(h, j)) return false;
    if (slot_cmp(l, h, j) != 0) return false;
  }
  return true;
}

// Answers true when in doubt: a wrong true costs a needless visit, a wrong false loses rows.
// Without a scheme everything passes, a number outside the scheme never does, and a partition with
// unknown bounds stays in.
bool idx_range_test(const Scheme &s, const Key *lows, const Key *highs, int32_t n, int32_t p) {
  if (s.type == PARTI_NONE) return true;
  if (p < 0 || p >= s.num) return false;
  if (s.type != PARTI_HASH && !bounds_known(s, p)) return true;
  // The first low key's slot count stands for the whole list, so the keys of one call must all
  // have the same number of slots. With n = 0 the list is not read.
  int32_t c = n > 0 ? lows->count : 0;
  switch (s.type) {
    case PARTI_RANGE:
      if (c < 1) return false;  // an empty low key touches nothing
      for (int32_t i = 0; i < n; ++i) {
        const Key *l = key_at(lows, i), *h = key_at(highs, i);
        // The range overlaps the partition when its low end is below the exclusive upper bound and
        // its high end reaches the bound before. With bounds 10, 20, 30 and p = 1, the range 5..10
        // is in, because 10 belongs to partition 1, while 20..25 is out, because 20 already
        // belongs to partition 2.
        if (!low_below(l, bound(s, p))) continue;
        if (p == 0 || high_at_or_above(h, bound(s, p - 1))) return true;
      }
      return false;
    case PARTI_LIST: {
      const Key *v = bound(s, p);
      // A marked first slot is the OTHERVALUES partition. It may hold any value that no other
      // partition lists, so its bound can't rule it out.
      if (v->ent[0].bound != 0) return true;
      for (int32_t i = 0; i < n; ++i) {
        const Key *l = key_at(lows, i), *h = key_at(highs, i);
        // The partition's tuple lies inside the range when L is not above it and H is not below
        // it.
        if (!low_above(l, v) && !high_below(h, v)) return true;
      }
      return false;
    }
    case PARTI_HASH:
      // The hash needs a value for each key column; with any other slot count the partition can't
      // be worked out and stays in.
      if (s.key_num != c) return true;
      for (int32_t i = 0; i < n; ++i) {
        const Key *l = key_at(lows, i), *h = key_at(highs, i);
        // Neighbouring values hash to unrelated partitions, so one range that is not a point keeps
        // every partition in.
        if (!is_point(l, h)) return true;
        if (key_hash(l, c) % (uint32_t)s.num == (uint32_t)p) return true;
      }
      return false;
    default:
      return true;
  }
}

// Same order of decisions as the index test, but whole keys are compared by parti_key_cmp, and the
// range case has no early exit for an empty low key.
bool tab_range_test(const Scheme &s, const Key *lows, const Key *highs, int32_t n, int32_t p) {
  if (s.type == PARTI_NONE) return true;
  if (p < 0 || p >= s.num) return false;
  if (s.type != PARTI_HASH && !bounds_known(s, p)) return true;
  int32_t c = n > 0 ? lows->count : 0;
  switch (s.type) {
    case PARTI_LIST: {
      const Key *v = bound(s, p);
      if (v->ent[0].bound != 0) return true;
      for (int32_t i = 0; i < n; ++i)
        if (!(parti_key_cmp(key_at(lows, i), v) > 0 || parti_key_cmp(key_at(highs, i), v) < 0)) return true;
      return false;
    }
    case PARTI_RANGE:
      for (int32_t i = 0; i < n; ++i) {
        // The bound is exclusive, so a low end equal to it already belongs to the next partition.
        if (parti_key_cmp(key_at(lows, i), bound(s, p)) >= 0) continue;
        if (p == 0 || parti_key_cmp(key_at(highs, i), bound(s, p - 1)) >= 0) return true;
      }
      return false;
    case PARTI_HASH:
      if (s.key_num != c) return true;
      for (int32_t i = 0; i < n; ++i) {
        const Key *l = key_at(lows, i);
        // Only equal ends make a point that can be hashed; low and high are then interchangeable
        // and the low key is used.
        if (parti_key_cmp(l, key_at(highs, i)) != 0) return true;
        if (key_hash(l, c) % (uint32_t)s.num == (uint32_t)p) return true;
      }
      return false;
    default:
      return true;
  }
}

// Both ends are inclusive and lo above hi sets nothing. Bits are OR-ed in, so earlier ranges keep
// theirs. Partition 10 is bit 2 of byte 1, mask 4. There is no check against the map's size: hi
// must stay below the partition count the map was made for.
void set_bits(uint8_t *map, int32_t lo, int32_t hi) {
  for (int32_t k = lo; k <= hi; ++k) map[k / 8] |= (uint8_t)(1u << (k % 8));
}

// lo..hi rule; `route_end` answers the partition of one end. Open ends
// and ends no partition takes widen to the first / last partition. For a
// list scheme a point is its own partition; otherwise an end that only the
// OTHERVALUES partition takes says nothing about where the listed values
// between the ends lie, so it widens too, and that partition is always in
// (a value between the ends that no partition lists lands there).
template <class RouteFn>
void clip_lo_hi(const Scheme &s, const Key *lows, const Key *highs, int32_t n, uint8_t *map, RouteFn route_end) {
  if (s.num <= 0) return;
  int32_t c = n > 0 ? lows->count : 0;
  // Stays -1 for a scheme that has no OTHERVALUES partition, and then the tests against it below
  // change nothing.
  int32_t other = s.type == PARTI_LIST ? other_no(s) : -1;
  for (int32_t i = 0; i < n; ++i) {
    const Key *l = key_at(lows, i), *h = key_at(highs, i);
    // A key with fewer slots than the scheme has columns is not routed; -1 marks the end as
    // unknown and it is widened below.
    int32_t lo = c < s.key_num ? -1 : route_end(l);
    if (s.type == PARTI_LIST && c >= s.key_num && parti_key_cmp(l, h) == 0) {
      // A listed point that no partition takes sets no bit, since no row with that key can be
      // stored.
      if (lo >= 0) set_bits(map, lo, lo);
      continue;
    }
    int32_t hi = c < s.key_num ? -1 : route_end(h);
    // Take a list scheme of 4 partitions with OTHERVALUES as number 3, a low end that routes to 3
    // and a high end that routes to 1. Unwidened, 3..1 would set nothing; with lo moved to 0, bits
    // 0 and 1 are set, and bit 3 is added last.
    if (lo < 0 || lo == other) lo = 0;
    if (hi < 0 || hi == other) hi = s.num - 1;
    set_bits(map, lo, hi);
    if (other >= 0) set_bits(map, other, other);
  }
}

// Point rule: a point sets the bit of its partition, any other range every bit.
template <class PointFn, class RouteFn>
void clip_points(const Scheme &s, const Key *lows, const Key *highs, int32_t n, uint8_t *map, PointFn point,
                 RouteFn route_end) {
  if (s.num <= 0) return;
  int32_t c = n > 0 ? lows->count : 0;
  for (int32_t i = 0; i < n; ++i) {
    const Key *l = key_at(lows, i), *h = key_at(highs, i);
    // A short key or a true range can't be narrowed to one partition. The slot count is tested
    // first, so `point` sees only keys that cover the scheme.
    if (c < s.key_num || !point(l, h)) {
      if (c == 0) continue;  // an empty low key touches nothing
      set_bits(map, 0, s.num - 1);
      continue;
    }
    int32_t p = route_end(l);
    if (p >= 0) set_bits(map, p, p);
  }
}

void idx_clip(const Scheme &s, bool sub, const Key *lows, const Key *highs, int32_t n,
              uint8_t *map) {
  // Partition keys are routed with markers on the search key honoured, so an open low end finds
  // partition 0 and an open high end gives -1, which clip_lo_hi widens to the last. Sub-partition
  // keys are routed by values alone.
  auto route_end = [&](const Key *k) {
    return sub ? route(s, KeySrc{k, 0}, Cmp::values) : route(s, KeySrc{k, 0}, Cmp::key_markers);
  };
  // Only range schemes get a lo..hi span here. A list scheme follows the point rule, so an index
  // range over several list values sets every bit, where the table's clip can set fewer.
  if (s.type == PARTI_RANGE)
    clip_lo_hi(s, lows, highs, n, map, route_end);
  else if (s.type == PARTI_LIST || s.type == PARTI_HASH)
    clip_points(s, lows, highs, n, map, is_point, route_end);
  else if (s.num > 0)
    set_bits(map, 0, s.num - 1);
}

void tab_clip(const Scheme &s, const Key *lows, const Key *highs, int32_t n, uint8_t *map) {
  auto route_end = [&](const Key *k) { return route(s, KeySrc{k, 0}, Cmp::values); };
  // List schemes share the lo..hi rule with range schemes, which relies on list partitions being
  // kept in the order of their tuples.
  if (s.type == PARTI_RANGE || s.type == PARTI_LIST)
    clip_lo_hi(s, lows, highs, n, map, route_end);
  else if (s.type == PARTI_HASH)
    clip_points(s, lows, highs, n, map, [](const Key *l, const Key *h) { return parti_key_cmp(l, h) == 0; }, route_end);
  else if (s.num > 0)
    set_bits(map, 0, s.num - 1);
}

bool name_in(const char *name, const CataPartiClip *clip) {
  if (name == nullptr) return false;
  for (const ClipCell *c = clip->names; c != nullptr; c = c->next) {
    // A cell without a name matches nothing and is passed over, since the string compares need two
    // real strings.
    if (c->name == nullptr) continue;
    if (g_cata_caps ? astricmp(name, c->name) == 0 : strcmp(name, c->name) == 0) return true;
  }
  return false;
}

}  // namespace

// The four range tests differ in the scheme view they build and in the compare rules: tables go
// through tab_range_test, indexes through idx_range_test. The last argument counts within that
// scheme, so a sub-partition number is the position in the sub-scheme.
bool test_parti_cond(const Table *tab, const Key *lows, const Key *highs, int32_t n, int32_t p) {
  return tab_range_test(tab_scheme(tab), lows, highs, n, p);
}
bool test_parti_cond(const Index *idx, const Key *lows, const Key *highs, int32_t n, int32_t p) {
  return idx_range_test(idx_scheme(idx), lows, highs, n, p);
}
bool test_subparti_cond(const Table *tab, const Key *lows, const Key *highs, int32_t n, int32_t s) {
  return tab_range_test(tab_subscheme(tab), lows, highs, n, s);
}
bool test_subparti_cond(const Index *idx, const Key *lows, const Key *highs, int32_t n, int32_t s) {
  return idx_range_test(idx_subscheme(idx), lows, highs, n, s);
}

// Tests one full key rather than ranges, so the key must hold a value for each column of the
// scheme.
bool test_parti_cond(const Index *idx, const Key *key, int32_t p) {
  Scheme s = idx_scheme(idx);
  // An out-of-range number is accepted only where there is no scheme to contradict it.
  if (p < 0 || p >= s.num) return s.type == PARTI_NONE;
  if (s.type != PARTI_HASH && !bounds_known(s, p)) return true;
  switch (s.type) {
    case PARTI_LIST: {
      const Key *v = bound(s, p);
      if (v->ent[0].bound != 0) return true;
      for (int32_t i = 0; i < s.key_num; ++i) {
        int32_t kl = 0, vl = 0;
        const void *kp = KeySrc{key, 0}.val(i, &kl);
        // A tuple shorter than the scheme supplies NULL for its remaining columns.
        const void *vp = i < v->count ? key_val(v, i, &vl) : nullptr;
        if (cmp_vals(col_type(s, i), kp, kl, vp, vl) != 0) return false;
        if (i + 1 < v->count && v->ent[i + 1].bound != 0) return false;
      }
      return true;
    }
    case PARTI_RANGE:
      // The key must lie below the partition's own bound and at or above the one before; a key
      // equal to bound p is refused here and accepted for p + 1.
      if (key_cmp_parti_key(idx, key, bound(s, p)) >= 0) return false;
      return p == 0 || key_cmp_parti_key(idx, key, bound(s, p - 1)) >= 0;
    case PARTI_HASH:
      return key_hash(key, s.key_num) % (uint32_t)s.num == (uint32_t)p;
    default:
      return true;
  }
}

void clip_partitions(const Table *tab, const Key *lows, const Key *highs, int32_t n, uint8_t *map) {
  tab_clip(tab_scheme(tab), lows, highs, n, map);
}
void clip_partitions(const Index *idx, const Key *lows, const Key *highs, int32_t n, uint8_t *map) {
  idx_clip(idx_scheme(idx), false, lows, highs, n, map);
}
void clip_subpartitions(const Table *tab, const Key *lows, const Key *highs, int32_t n, uint8_t *map) {
  tab_clip(tab_subscheme(tab), lows, highs, n, map);
}
// The ranges must hold the sub-partition values from slot 0 on; no partition columns are skipped
// in front of them.
void clip_subpartitions(const Index *idx, const Key *lows, const Key *highs, int32_t n, uint8_t *map) {
  idx_clip(idx_subscheme(idx), true, lows, highs, n, map);
}

// This and test_subparti_name can both be applied to the same clip: is_sub makes one of them
// filter and the other let everything through.
bool test_parti_name(const Table *tab, int32_t p, const CataPartiClip *clip) {
  if (clip == nullptr || clip->is_sub == 1) return true;
  // A clause without names selects no partition, unlike a missing clause, which selects all.
  if (clip->names == nullptr || p < 0 || p >= tab->parti_num || tab->parti_names == nullptr) return false;
  return name_in(tab->parti_names[p], clip);
}

bool test_subparti_name(const Table *tab, int32_t s, const CataPartiClip *clip) {
  if (clip == nullptr || clip->is_sub != 1) return true;
  if (clip->names == nullptr || s < 0 || s >= tab->subparti_num || tab->subparti_names == nullptr) return false;
  return name_in(tab->subparti_names[s], clip);
}

// The flag says that the index key begins with the partition columns followed by the sub-partition
// columns, in scheme order. With partition column 3 and sub-partition column 5, key columns 3, 5,
// 7 set it and 5, 3, 7 clear it. An index with neither kind of column gets 1.
void pre_set_clip_flag(Index *idx) {
  int32_t pk = idx->parti_key_num, sk = idx->subparti_key_num;
  // This count test also keeps both loops inside key_cols, as they run only while ok holds.
  bool ok = idx->key_num >= pk + sk;
  for (int32_t i = 0; ok && i < pk; ++i) ok = idx->key_cols[i] == idx->parti_keys[i];
  for (int32_t j = 0; ok && j < sk; ++j) ok = idx->key_cols[pk + j] == idx->subparti_keys[j];
  idx->parti_clip = ok ? 1 : 0;
}
