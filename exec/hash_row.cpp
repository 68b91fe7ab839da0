// Hash routines, the key-hash and bucket-count rules and the hash-partition
// spill scheme (hash_row.h).
#include "exec/hash_row.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/tag_hash.h"
#include "exec/vfile.h"
#include "storage/heap/row_image.h"
#include "types/decimal.h"
#include "types/ldigit.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

bool is_udt_value(const ZMVar *v) {
  if (!(v->len & VF_OBJECT) || !v->data.ptr) return false;
  int32_t tag;
  memcpy(&tag, v->data.ptr, 4);
  return tag == UDT_OBJ_TAG || tag == UDT_VARRAY_TAG || tag == UDT_NTAB_TAG;
}

// The whole image of a row of cells into `to` (hash_image_len bytes).
void put_image(ZMVar *cells, int n, void *to, int len, int data) {
  build_srow(cells, n, (SRow *)to, len - data, data);
}

// A record is the hash, then the row; hs_read takes them back in this order.
void write_rec(VFile *f, int32_t hash, const SRow *img) {
  vf_write(f, &hash, 4);
  vf_write_srow1(f, img);
}

// The first HASH_MEM_ROWS entries come from a private context without asking the SGA. Past that, a
// null from the SGA is what sends hs_add and hs_insert over to partition files.
HashRow *new_entry(HashSpill *hs, int len) {
  if (hs->num < HASH_MEM_ROWS) {
    if (!hs->small) hs->small = create_link_mem(curr_mem(), false);
    return (HashRow *)mc_alloc(hs->small, (uint32_t)(HASH_ROW_HEAD + len));
  }
  return (HashRow *)alloc_sga_mem(hs->sga, (uint32_t)(HASH_ROW_HEAD + len));
}

void drop_small(HashSpill *hs) {
  if (!hs->small) return;
  hs->small->clear(hs->small);
  mc_free(mc_owner(hs->small), hs->small);
  hs->small = nullptr;
}

// Frees the bucket array alone, not the entries chained in it. It also zeroes bucket_max, which
// turns growth off, so hs_start_table has to set that field after alloc_table.
void free_table(HashSpill *hs) {
  if (hs->buckets) mc_free(mc_owner(hs->buckets), hs->buckets);
  hs->buckets = nullptr;
  hs->bucket_num = 0;
  hs->bucket_max = 0;
  sga_uncharge(hs->sga, hs->bucket_charge);
  hs->bucket_charge = 0;
}

// A growing table past one entry per chain grows when its SGA allows.
void grow_table(HashSpill *hs) {
  if (!hash_should_grow(hs->bucket_num, hs->num, hs->bucket_max)) return;
  hash_grow_buckets(
      &hs->buckets, &hs->bucket_num, &hs->bucket_charge, hs->sga, [](HashRow *e) { return hrow_next(e); },
      [](HashRow *e, HashRow *n) { hrow_set_next(e, n); }, [](HashRow *e) { return hrow_hash(e); });
}

void alloc_table(HashSpill *hs, uint32_t n) {
  free_table(hs);
  hs->buckets = (HashRow **)mc_alloc0(curr_mem(), n * (uint32_t)sizeof(HashRow *));
  hs->bucket_num = n;
}

// Moves every held entry to input 1's partition files.
void start_parti_mode(HashSpill *hs) {
  int p = hash_parti_num;
  if (p < 1) p = 1;
  if (p > 256) p = 256;
  hs->partis = (HashParti *)mc_alloc0(curr_mem(), (uint32_t)(p * sizeof(HashParti)));
  hs->parti_num = p;
  // No unit stays locked between writes: each would pin a temporary-file
  // buffer, and a few spilling operators could pin the whole pool and
  // wait on each other for good.
  for (int i = 0; i < p; ++i) {
    hs->partis[i].f1 = create_vfile(false);
    if (hs->inputs > 1) hs->partis[i].f2 = create_vfile(false);
  }
  // The partition is chosen as in hs_spill, so rows of equal hash meet in one partition, whether
  // written during or after the switch and from either input.
  auto put = [hs, p](HashRow *e) {
    HashParti &pt = hs->partis[hash_parti(hrow_hash(e), (uint32_t)p)];
    write_rec(pt.f1, hrow_hash(e), (const SRow *)hrow_srow(e));
    ++pt.cnt1;
  };
  // Entries are on the collection list, or already in a table's chains.
  for (HashRow *e = hs->list; e; e = hrow_next(e)) put(e);
  for (uint32_t b = 0; b < hs->bucket_num; ++b)
    for (HashRow *e = hs->buckets[b]; e; e = hrow_next(e)) put(e);
  // Memory may go only now that each entry is on file. Entry pointers returned earlier by hs_add
  // or hs_insert dangle from here on.
  free_table(hs);
  hs->list = nullptr;
  hs->num = 0;
  hs->bytes = 0;
  free_sga_mems(hs->sga);
  drop_small(hs);
}

// Two SRow images of one column count field by field, each column by its
// key kind.
bool images_equal(const uint8_t *a, const uint8_t *b, const uint8_t *num_cols) {
  int n = srow_col_num(a);
  if (srow_col_num(b) != n) return false;
  for (int i = 0; i < n; ++i) {
    const uint8_t *da, *db;
    int la, lb;
    bool na = srow_field(a, i, &da, &la), nb = srow_field(b, i, &db, &lb);
    // Two NULLs count as equal, a NULL and a value do not.
    if (na != nb) return false;
    if (na && !key_equal(da, la, db, lb, num_cols[i])) return false;
  }
  return true;
}

}  // namespace

// Each step is h = h * a + byte, with bytes taken as signed and a wrapping at 32 bits before it is
// sign-extended. For the bytes 1, 2: h is 1, a becomes 63689 * 378551 wrapped, which is
// -1660269137, and h ends as -1660269135. The unsigned casts keep the overflow defined.
int64_t RSHash(const void *bytes, int32_t len) {
  int64_t h = 0;
  int32_t a = 63689;
  const auto *p = (const int8_t *)bytes;
  for (int32_t i = 0; i < len; ++i) {
    h = (int64_t)((uint64_t)h * (uint64_t)(int64_t)a + (uint64_t)(int64_t)p[i]);
    a = (int32_t)((uint32_t)a * 378551u);
  }
  return h;
}

// Folds one cell into the running hash. A NULL leaves h as it was, so (NULL, x) and (x, NULL) hash
// alike and the later comparison has to tell them apart. With pack_objects an object is hashed by
// its packed content instead of the bytes in its cell.
int32_t hash_cell(int32_t h, ZMVar *v, bool pack_objects) {
  v = var_deref(v);
  if (var_is_null(v)) return h;
  if (pack_objects && is_udt_value(v)) {
    // The packed image is the field's bytes in a one-column row.
    int len = 0;
    SRow *img = make_srow(v, 1, len);
    const uint8_t *p;
    int fl;
    srow_field(srow_bytes(img), 0, &p, &fl);
    h = tag_hash(h, p, fl);
    mc_free(mc_owner(img), img);
    return h;
  }
  return tag_hash(h, var_ptr(v), (int32_t)var_len(v));
}

// The kind given here must be the one later given to key_equal, or keys that compare equal could
// land in different chains.
int32_t hash_key_cell(int32_t h, ZMVar *v, uint8_t kind, bool pack_objects) {
  ZMVar *d = var_deref(v);
  if (kind != KEY_BYTES && !var_is_null(d)) return hash_key_bytes(h, var_ptr(d), (int32_t)var_len(d), kind);
  return hash_cell(h, v, pack_objects);
}

// Gives the key kind per column, or null when each column is KEY_BYTES; the hash and find routines
// read null that way. With `other`, a column keeps its kind only if both sides agree on it. The
// array belongs to the caller.
uint8_t *num_key_flags(MemCtx *m, Eval *const *keys, int n, Eval *const *other) {
  auto kind = [&](int i) -> uint8_t {
    if (!keys[i]) return KEY_BYTES;
    uint8_t k = key_kind_of(keys[i]->type);
    if (other && (!other[i] || key_kind_of(other[i]->type) != k)) return KEY_BYTES;
    return k;
  };
  int i = 0;
  while (i < n && kind(i) == KEY_BYTES) ++i;
  if (i == n) return nullptr;
  auto *f = (uint8_t *)mc_alloc0(m ? m : curr_mem(), (uint32_t)n);
  // Entries before i keep the zero from mc_alloc0, so KEY_BYTES has to be 0.
  for (; i < n; ++i) f[i] = kind(i);
  return f;
}

int32_t hash_row_cells(ZMVar *cells, int n, const uint8_t *num_cols) {
  int32_t h = 0;
  for (int i = 0; i < n; ++i) h = hash_key_cell(h, &cells[i], num_cols ? num_cols[i] : KEY_BYTES, false);
  return h;
}

// `scratch` needs n cells and receives the key values. For a given row the result equals that of
// hash_row_cells over the same values if kinds match and no object is packed.
int32_t hash_keys(Eval **keys, int n, ZMVar *scratch, char *frame, bool pack_objects, const uint8_t *num_keys) {
  compute_targets(keys, n, scratch, frame);
  int32_t h = 0;
  for (int i = 0; i < n; ++i) h = hash_key_cell(h, &scratch[i], num_keys ? num_keys[i] : KEY_BYTES, pack_objects);
  return h;
}

// Up to 9999 rows get about one bucket each; beyond that it is one per two rows, capped by
// max_hash_size. So 10000 rows ask for 5000 plus the minimum, fewer than 9999 rows do.
uint32_t hash_bucket_num(int64_t rows) {
  if (rows <= 9999) return (uint32_t)rows + HASH_MIN_BUCKETS;
  int64_t b = rows / 2 + HASH_MIN_BUCKETS;
  int64_t cap = max_hash_size;
  if (b > cap) b = cap;
  return (uint32_t)(b < 1 ? 1 : b);
}

// Adds two head bytes, the null bits, the offset table and the data. Offsets take two bytes from
// 256 data bytes on: three cells with 10 bytes need 2 + 1 + 3 + 10 = 16, with 300 bytes 2 + 1 + 6
// + 300 = 309.
int hash_image_len(ZMVar *cells, int n, int *data_len) {
  int d = count_vars_len(cells, n);
  *data_len = d;
  return 2 + (n + 7) / 8 + (d >= 256 ? 2 : 1) * n + d;
}

// Wipes the struct without freeing anything, so a spill in use must go through hs_release first.
void hs_init(HashSpill *hs, int inputs) {
  memset((void *)hs, 0, sizeof *hs);
  init_sga_ctl(hs->sga, curr_mem());
  hs->inputs = inputs;
  hs->cur_parti = -1;
}

// Null means that no memory was granted and the row is neither held nor spilled; the caller still
// has to place it.
HashRow *hs_add_held(HashSpill *hs, int32_t hash, ZMVar *cells, int n) {
  int data;
  int len = hash_image_len(cells, n, &data);
  if (len > ROW_MAX_LEN) zm_raise(ERROR, ERR_REC_LEN);
  HashRow *e = new_entry(hs, len);
  if (!e) return nullptr;
  put_image(cells, n, hrow_srow(e), len, data);
  hrow_set_hash(e, hash);
  hrow_set_next(e, hs->list);
  hs->list = e;
  ++hs->num;
  hs->bytes += len;
  return e;
}

// Null is no failure: the row went to input 1's partition file.
HashRow *hs_add(HashSpill *hs, int32_t hash, ZMVar *cells, int n) {
  if (!hs_parti_mode(hs)) {
    if (HashRow *e = hs_add_held(hs, hash, cells, n)) return e;
    start_parti_mode(hs);
  }
  hs_spill(hs, 1, hash, cells, n);
  return nullptr;
}

void hs_spill(HashSpill *hs, int input, int32_t hash, ZMVar *cells, int n) {
  int data;
  int len = hash_image_len(cells, n, &data);
  if (len > ROW_MAX_LEN) zm_raise(ERROR, ERR_REC_LEN);
  MemCtx *m = curr_mem();
  void *img = mc_alloc(m, (uint32_t)len + 16);
  put_image(cells, n, img, len, data);
  HashParti &pt = hs->partis[hash_parti(hash, (uint32_t)hs->parti_num)];
  try {
    write_rec(input == 1 ? pt.f1 : pt.f2, hash, (const SRow *)img);
  } catch (...) {
    mc_free(m, img);
    throw;
  }
  mc_free(m, img);
  // Counted only after the write succeeded, so the counts match the complete records.
  ++(input == 1 ? pt.cnt1 : pt.cnt2);
}

void hs_make_table(HashSpill *hs, uint32_t buckets) {
  alloc_table(hs, buckets ? buckets : hash_bucket_num(hs->num));
  // The list holds the newest first: pushing each at its chain's head
  // leaves every chain in arrival order.
  for (HashRow *e = hs->list, *nx; e; e = nx) {
    // The link is read first because hrow_set_next overwrites it.
    nx = hrow_next(e);
    HashRow *&head = hs->buckets[hash_bucket(hrow_hash(e), hs->bucket_num)];
    hrow_set_next(e, head);
    head = e;
  }
  // The entries now belong to the chains; a list left set would make start_parti_mode write
  // entries twice.
  hs->list = nullptr;
}

// Without `over` a refused entry raises 64.
int64_t hs_load_parti_over(HashSpill *hs, int k, uint32_t buckets, bool unique, HsOverflow over,
                           void *ctx) {
  free_table(hs);
  free_sga_mems(hs->sga);
  hs->num = 0;
  hs->bytes = 0;
  hs->cur_parti = k;
  alloc_table(hs, buckets);
  VFile *f = hs->partis[k].f1;
  vf_seek(f, 0, 0);
  ZMVar cell{};
  int32_t hash;
  int64_t sent = 0;
  try {
    while (hs_read(f, &hash, &cell)) {
      uint32_t len = var_len(&cell);
      const auto *img = (const uint8_t *)var_ptr(&cell);
      // Looks only at rows already in the table, so rows handed to `over` may repeat one another.
      if (unique && hs_find_image(hs, hash, img, (int)len, false)) continue;
      // Once one row went over, every later one does: the table is full.
      auto *e = sent ? nullptr : (HashRow *)alloc_sga_mem(hs->sga, HASH_ROW_HEAD + len);
      if (!e) {
        if (!over) {
          free_sga_mems(hs->sga);
          free_table(hs);
          zm_raise(ERROR, ERR_MEM_ALLOC);
        }
        // `img` lies in the cell that the next read refills, so the callback must finish with it
        // or copy it before returning.
        over(ctx, hash, img, (int)len);
        ++sent;
        continue;
      }
      memcpy(hrow_srow(e), img, len);
      hrow_set_hash(e, hash);
      HashRow *&head = hs->buckets[hash_bucket(hash, hs->bucket_num)];
      hrow_set_next(e, head);
      // Pushing in file order leaves each chain newest first, the reverse of hs_make_table.
      head = e;
      ++hs->num;
      hs->bytes += len;
    }
  } catch (...) {
    var_release(&cell);
    vf_release_buff(f);
    throw;
  }
  var_release(&cell);
  vf_release_buff(f);
  return sent;
}

void hs_load_parti(HashSpill *hs, int k, uint32_t buckets, bool unique) {
  hs_load_parti_over(hs, k, buckets, unique, nullptr, nullptr);
}

int hs_read(VFile *f, int32_t *hash, ZMVar *cell) {
  *hash = 0;
  if (vf_read(f, hash, 4) != 4) return 0;
  return vf_read_row1(f, cell);
}

void hs_release_buffs(HashSpill *hs) {
  for (int i = 0; i < hs->parti_num; ++i) {
    vf_release_buff(hs->partis[i].f1);
    vf_release_buff(hs->partis[i].f2);
  }
}

// Drops the table, the entries and both inputs' files. num_cols is not freed here; it stays with
// whoever set it.
void hs_release(HashSpill *hs) {
  free_table(hs);
  free_sga_mems(hs->sga);
  hs->sga.mem.clear(&hs->sga.mem);
  drop_small(hs);
  for (int i = 0; i < hs->parti_num; ++i) {
    if (hs->partis[i].f1) delete_vfile(hs->partis[i].f1);
    if (hs->partis[i].f2) delete_vfile(hs->partis[i].f2);
  }
  if (hs->partis) mc_free(mc_owner(hs->partis), hs->partis);
  hs->partis = nullptr;
  hs->parti_num = 0;
  hs->cur_parti = -1;
  hs->list = nullptr;
  hs->num = 0;
  hs->bytes = 0;
}

// Must run before hs_insert, which indexes the buckets unchecked. A max of 0 keeps the table at
// its first size.
void hs_start_table(HashSpill *hs, uint32_t buckets, uint32_t max) {
  alloc_table(hs, buckets ? buckets : HASH_MIN_BUCKETS);
  hs->bucket_max = max;
}

// With `unique` an equal held entry is returned and nothing is added. Once spilling, null is
// returned and duplicates are not looked for; they go to file, and loading the partition with
// `unique` drops them.
HashRow *hs_insert(HashSpill *hs, int32_t hash, ZMVar *cells, int n, bool unique) {
  int data;
  int len = hash_image_len(cells, n, &data);
  if (len > ROW_MAX_LEN) zm_raise(ERROR, ERR_REC_LEN);
  if (!hs_parti_mode(hs)) {
    if (unique)
      if (HashRow *d = hs_find(hs, hash, cells, n, false)) return d;
    if (HashRow *e = new_entry(hs, len)) {
      put_image(cells, n, hrow_srow(e), len, data);
      hrow_set_hash(e, hash);
      HashRow *&head = hs->buckets[hash_bucket(hash, hs->bucket_num)];
      hrow_set_next(e, head);
      head = e;
      ++hs->num;
      hs->bytes += len;
      // Growth may replace the bucket array, so `head` must not be used after this.
      if (hs->bucket_max) grow_table(hs);
      return e;
    }
    start_parti_mode(hs);
  }
  hs_spill(hs, 1, hash, cells, n);
  return nullptr;
}

// Compares only the first n fields, so entries may carry further columns behind their key.
HashRow *hs_find(HashSpill *hs, int32_t hash, ZMVar *cells, int n, bool unmarked) {
  if (!hs->bucket_num) return nullptr;
  for (HashRow *e = hs->buckets[hash_bucket(hash, hs->bucket_num)]; e; e = hrow_next(e)) {
    if (hrow_hash(e) != hash || (unmarked && hrow_matched(e))) continue;
    const uint8_t *img = hrow_srow(e);
    bool same = true;
    for (int i = 0; i < n && same; ++i) {
      const uint8_t *d;
      int l;
      bool nn = srow_field(img, i, &d, &l);
      ZMVar *v = var_deref(&cells[i]);
      // True when exactly one side is NULL. Two NULLs pass both tests and match, so a caller for
      // whom NULL keys never match must leave them out beforehand.
      if (nn == var_is_null(v))
        same = false;
      else if (nn)
        same = key_equal(d, l, var_ptr(v), (int)var_len(v), hs->num_cols ? hs->num_cols[i] : KEY_BYTES);
    }
    if (same) return e;
  }
  return nullptr;
}

// Unlike hs_find it compares whole rows. The byte comparison ignores the lowest bit of the first
// byte, and the len check keeps len - 1 from turning into a huge size.
HashRow *hs_find_image(HashSpill *hs, int32_t hash, const uint8_t *img, int len, bool unmarked) {
  if (!hs->bucket_num || len < 1) return nullptr;
  for (HashRow *e = hs->buckets[hash_bucket(hash, hs->bucket_num)]; e; e = hrow_next(e)) {
    if (hrow_hash(e) != hash || (unmarked && hrow_matched(e))) continue;
    const uint8_t *x = hrow_srow(e);
    if (hs->num_cols ? images_equal(x, img, hs->num_cols)
                     : srow_len(x) == len && (x[0] | 1) == (img[0] | 1) &&
                           memcmp(x + 1, img + 1, (size_t)len - 1) == 0)
      return e;
  }
  return nullptr;
}

// The walk starts with `started` at 0. The next step reads the link of the entry returned last, so
// that entry must still exist and the table must not grow in between. After the end it keeps
// returning null.
HashRow *hs_walk_next(const HashSpill *hs, HsWalk *w) {
  HashRow *e;
  if (!w->started) {
    w->started = 1;
    w->bucket = 0;
    e = hs->bucket_num ? hs->buckets[0] : nullptr;
  } else {
    e = w->cur ? hrow_next(w->cur) : nullptr;
  }
  while (!e && w->bucket + 1 < hs->bucket_num) e = hs->buckets[++w->bucket];
  w->cur = e;
  return e;
}
