// The routing members (parti_route.h) over the searches of parti_int.h.
#include "catalog/parti/parti_route.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/parti/parti_ext.h"
#include "catalog/parti/parti_int.h"
#include "storage/btree/btlet.h"
#include "storage/heap/row_compress.h"
#include "storage/heap/row_image.h"

namespace parti {

// Routes keys, records and stored rows through one search. A Scheme view picks the table's or
// index's partition or sub-partition fields, a source object yields the value of scheme column i
// from its input format, and `route` combines the two under a compare form. The public members
// mostly choose those three parts; the table's Record and Row forms add the interval step, and
// some sub-partition forms turn -1 into an error. A view borrows the object's arrays, so it must
// not outlive them.
Scheme tab_scheme(const Table *t) {
  return {t, t->parti_type, t->parti_num, t->parti_key_num, t->parti_keys, t->parti_vals};
}
Scheme tab_subscheme(const Table *t) {
  return {t, t->subparti_type, t->subparti_num, t->subparti_key_num, t->subparti_keys, t->subparti_vals};
}
// The view carries the index's table because the partition keys are table column numbers, not
// positions within the index.
Scheme idx_scheme(const Index *x) {
  return {x->table, x->parti_type, x->parti_num, x->parti_key_num, x->parti_keys, x->parti_vals};
}
Scheme idx_subscheme(const Index *x) {
  return {x->table, x->subparti_type, x->subparti_num, x->subparti_key_num, x->subparti_keys, x->subparti_vals};
}

const void *RecSrc::val(int32_t i, int32_t *len) const {
  int32_t c = keys[i];
  *len = 0;
  // A column the record does not have reads as NULL instead of reading past its values.
  if (c < 0 || c >= r->col_num) return nullptr;
  const ZMVar *v = var_deref(&r->vals[c]);
  // A value flagged out of line but without a pointer has no bytes to compare or hash, so it
  // counts as NULL too.
  if (var_is_null(v) || ((v->len & VF_OUT_OF_LINE) && v->data.ptr == nullptr)) return nullptr;
  *len = (int32_t)var_len(v);
  return var_ptr(v);
}

const void *SRowSrc::val(int32_t i, int32_t *len) const {
  int32_t c = keys[i];
  *len = 0;
  const uint8_t *d;
  int l;
  // A stored row may have fewer columns than the scheme refers to; such a column reads as NULL.
  if (c < 0 || c >= srow_col_num(s) || !srow_field(s, c, &d, &l)) return nullptr;
  *len = l;
  return d;
}

// The position of table column `col` among the index's key columns; -1
// when it is none of them.
static int32_t route_key_pos(const Index *idx, int32_t col) {
  for (int32_t j = 0; j < idx->key_num; ++j)
    if (idx->key_cols[j] == col) return j;
  return -1;
}

// A leaf row holds only the index's key columns, so the table column is first mapped to its key
// position; a column that is not in the index key reads as NULL.
const void *LRowSrc::val(int32_t i, int32_t *len) const {
  *len = 0;
  const int32_t k = idx->key_num, pos = route_key_pos(idx, keys[i]);
  if (pos < 0) return nullptr;
  // A negative offset marks a NULL field, but its magnitude is still the field's position. That is
  // why the next offset goes through bt_abs when it serves as this field's end: offsets 20 and -28
  // give the first field 8 bytes and make the second NULL. The last field ends at the row's
  // length.
  int off = bt_rd16(r, BT_LROW_HEAD + 2 * pos);
  if (off < 0) return nullptr;
  int end = pos + 1 < k ? bt_abs(bt_rd16(r, BT_LROW_HEAD + 2 * (pos + 1))) : bt_lrow_len(r);
  *len = end - off;
  return r + off;
}

// Bitmap leaf row: i64 base position, 8 bytes of bits, i16 total length,
// i16 key offsets, key bytes (little-endian).
constexpr int BMP_LROW_LEN_AT = 16, BMP_LROW_HEAD = 18;

const void *BmpRowSrc::val(int32_t i, int32_t *len) const {
  *len = 0;
  const int32_t k = idx->key_num, pos = route_key_pos(idx, keys[i]);
  if (pos < 0) return nullptr;
  int off = bt_rd16(r, BMP_LROW_HEAD + 2 * pos);
  // Zero counts as NULL here as well, unlike in the B-tree form above.
  if (off <= 0) return nullptr;
  int end = pos + 1 < k ? bt_abs(bt_rd16(r, BMP_LROW_HEAD + 2 * (pos + 1))) : bt_abs(bt_rd16(r, BMP_LROW_LEN_AT));
  *len = end - off;
  return r + off;
}

}  // namespace parti

using namespace parti;

namespace {

// The uncompressed SRow of a stored heap row; a compressed one is expanded
// into `tmp` (current memory context), which the caller releases.
const uint8_t *heap_srow(const Row *row, ZMVar *tmp) {
  const uint8_t *s = row_srow(row);
  // An uncompressed row is returned in place and leaves `tmp` empty.
  if (!(s[0] & SR_COMPRESSED)) return s;
  if (row_decompress(const_cast<Row *>(row), tmp) < 0) zm_raise(ERROR, ERR_TUP_DATA);
  // The expanded image starts with a row header again, which is skipped. The result points into
  // `tmp`, so `tmp` must live until routing is done.
  return (const uint8_t *)var_ptr(tmp) + ROW_HEAD_LEN;
}

// Releases the expanded row on every way out, including a raise. The callers declare it before the
// routing expression, so the bytes stay valid until the partition number has been worked out.
struct TmpVar {
  ZMVar v{};
  ~TmpVar() { var_release(&v); }
};

const uint8_t *brow_srow(const BRow *row) { return (const uint8_t *)row + BROW_HEAD_LEN; }

// Turns the search's "no partition" answer into an error for callers that need a partition; valid
// numbers pass through.
int32_t or_raise(int32_t n, int err) {
  if (n < 0) zm_raise(ERROR, err);
  return n;
}

// Step 6 of the table's Record and Row forms: interval partitions.
template <class Src>
int32_t tab_route_ext(Table *tab, const Src &src) {
  Scheme s = tab_scheme(tab);
  int32_t n = route(s, src, Cmp::markers);
  // Tables without interval partitioning get the plain answer, which may be -1.
  if (s.type != PARTI_RANGE || tab->auto_parti_type == 0) return n;
  StackKey sk;
  Key &key = sk.key;
  // Capped at the slots a StackKey has, so the loop can't write past them.
  key.count = s.key_num < PARTI_KEY_MAX ? s.key_num : PARTI_KEY_MAX;
  for (int32_t i = 0; i < key.count; ++i) {
    KeyEntry &k = key.ent[i];
    k.type_id = col_type_id(s, i);
    int32_t l;
    const void *p = src.val(i, &l);
    // A NULL value leaves the slot's value as it was built.
    if (p != nullptr) var_point_bytes(&k.val, p, (uint32_t)l);
  }
  // Called even when a partition was found: n and the key go in together, and its answer replaces
  // the search's.
  return chk_ext_part(tab, n, &key);
}

}  // namespace

int32_t get_parti_no(const Index *idx, const Key *key) {
  return route(idx_scheme(idx), KeySrc{key, 0}, Cmp::key_markers);
}
// Rows and records carry no markers of their own, so only those on the bounds take part in the
// compare.
int32_t get_parti_no(const Index *idx, const Record *rec) {
  return route(idx_scheme(idx), RecSrc{rec, idx->parti_keys}, Cmp::markers);
}
int32_t get_parti_no(const Index *idx, const Row *row) {
  TmpVar t;
  return route(idx_scheme(idx), SRowSrc{heap_srow(row, &t.v), idx->parti_keys}, Cmp::markers);
}
int32_t get_parti_no(const Index *idx, const BRow *row) {
  return route(idx_scheme(idx), SRowSrc{brow_srow(row), idx->parti_keys}, Cmp::markers);
}
int32_t get_parti_no(const Index *idx, const BtLRow *row) {
  return route(idx_scheme(idx), LRowSrc{(const uint8_t *)row, idx, idx->parti_keys}, Cmp::markers);
}
int32_t get_parti_no(const Index *idx, const BmpLRow *row) {
  return route(idx_scheme(idx), BmpRowSrc{(const uint8_t *)row, idx, idx->parti_keys}, Cmp::markers);
}
int32_t get_parti_no(const Table *tab, const Key *key) {
  return route(tab_scheme(tab), KeySrc{key, 0}, Cmp::values);
}
// The table is not const because the interval step may add a partition to it.
int32_t get_parti_no(Table *tab, const Record *rec) {
  return tab_route_ext(tab, RecSrc{rec, tab->parti_keys});
}
int32_t get_parti_no(Table *tab, const Row *row) {
  TmpVar t;
  return tab_route_ext(tab, SRowSrc{heap_srow(row, &t.v), tab->parti_keys});
}
// Skips the interval step, so a row beyond the declared partitions gives -1 and adds nothing.
int32_t get_parti_no(const Table *tab, const SRow *row) {
  return route(tab_scheme(tab), SRowSrc{(const uint8_t *)row, tab->parti_keys}, Cmp::markers);
}

int32_t get_subparti_no(const Index *idx, const Key *key) {
  return route(idx_subscheme(idx), KeySrc{key, 0}, Cmp::values);
}
// For a key that holds the partition values first: with parti_key_num 2, the first sub-partition
// value is read from slot 2. get_subparti_no reads from slot 0.
int32_t get_subparti_no1(const Index *idx, const Key *key) {
  return route(idx_subscheme(idx), KeySrc{key, idx->parti_key_num}, Cmp::values);
}
int32_t get_subparti_no(const Index *idx, const Record *rec) {
  Scheme s = idx_subscheme(idx);
  int32_t n = route(s, RecSrc{rec, idx->subparti_keys}, Cmp::markers);
  // Only a list scheme raises here; other schemes hand -1 back, so the caller has to expect it.
  return s.type == PARTI_LIST ? or_raise(n, ERR_SUBPARTI_NOT_FOUND) : n;
}
int32_t get_subparti_no(const Index *idx, const Row *row) {
  TmpVar t;
  return or_raise(route(idx_subscheme(idx), SRowSrc{heap_srow(row, &t.v), idx->subparti_keys}, Cmp::markers),
                  ERR_SUBPARTI_NOT_FOUND);
}
int32_t get_subparti_no(const Index *idx, const BRow *row) {
  return or_raise(route(idx_subscheme(idx), SRowSrc{brow_srow(row), idx->subparti_keys}, Cmp::markers),
                  ERR_SUBPARTI_NOT_FOUND);
}
int32_t get_subparti_no(const Index *idx, const BtLRow *row) {
  return or_raise(
      route(idx_subscheme(idx), LRowSrc{(const uint8_t *)row, idx, idx->subparti_keys}, Cmp::markers),
      ERR_SUBPARTI_NOT_FOUND);
}
int32_t get_subparti_no(const Index *idx, const BmpLRow *row) {
  return or_raise(
      route(idx_subscheme(idx), BmpRowSrc{(const uint8_t *)row, idx, idx->subparti_keys}, Cmp::markers),
      ERR_SUBPARTI_NOT_FOUND);
}
int32_t get_subparti_no(const Table *tab, const Key *key) {
  return route(tab_subscheme(tab), KeySrc{key, 0}, Cmp::values);
}
int32_t get_subparti_no(const Table *tab, const Record *rec) {
  return route(tab_subscheme(tab), RecSrc{rec, tab->subparti_keys}, Cmp::markers);
}
int32_t get_subparti_no(const Table *tab, const Row *row) {
  TmpVar t;
  return route(tab_subscheme(tab), SRowSrc{heap_srow(row, &t.v), tab->subparti_keys}, Cmp::markers);
}
int32_t get_subparti_no(const Table *tab, const SRow *row) {
  return route(tab_subscheme(tab), SRowSrc{(const uint8_t *)row, tab->subparti_keys}, Cmp::markers);
}

int key_cmp_parti_key(const Index *idx, const Key *key, const Key *bound) {
  Scheme s = idx_scheme(idx);
  // With no partition columns there is nothing to compare, and the key counts as equal to any
  // bound.
  if (s.key_num < 1) return 0;
  return cmp_key(s, KeySrc{key, 0}, bound, Cmp::markers);
}

namespace {

bool exist_in(const Scheme &s, const Key *nb, Cmp form) {
  // Hash schemes, unpartitioned objects and schemes without loaded bounds have nothing to search
  // and report the bound as covered.
  if (s.num < 1 || (s.type != PARTI_RANGE && s.type != PARTI_LIST) || s.vals == nullptr) return true;
  KeyView k(s, KeySrc{nb, 0});
  int32_t other = s.type == PARTI_LIST ? other_no(s) : -1;
  // The OTHERVALUES partition is last and has no tuple to compare, so the search leaves it out:
  // with 4 partitions including it, hi starts at 2.
  int32_t lo = 0, hi = (other >= 0 ? s.num - 1 : s.num) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int r = cmp_key(k, bound(s, mid), form);
    if (r == 0) return true;
    if (r < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // lo is now the first bound above the new one. With bounds 10, 20, 30, a new bound 25 ends at lo
  // = 2 and falls inside an existing partition, while 40 ends at 3, past them all.
  if (s.type == PARTI_RANGE && lo < s.num) return true;
  const Key *last = bound(s, s.num - 1);
  // A marked last bound already takes whatever the others leave, so nothing can be added beside
  // it.
  return last != nullptr && last->ent[0].bound != 0;
}

}  // namespace

bool exist_parti(const Table *tab, const Key *bound) { return exist_in(tab_scheme(tab), bound, Cmp::values); }
bool exist_parti(const Index *idx, const Key *bound) { return exist_in(idx_scheme(idx), bound, Cmp::markers); }
