// The sort engine (sort.h): adding into work memory, spilling runs,
// two-way merge passes, reading back and positioned reads.
#include "exec/sort.h"

#include <cstring>
#include <utility>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/stmt_cancel.h"
#include "exec/vfile.h"
#include "storage/btree/btlet.h"
#include "storage/heap/row_image.h"
#include "text/charset.h"
#include "types/date_type.h"
#include "types/int_type.h"
#include "types/str_type.h"
#include "types/time_type.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_SGA_SHORT = 1040;
constexpr uint32_t MAX_MEM_ITEMS = 1073741823u;  // 2^30 - 1

inline int kind_of(const Sort *s) { return s->flags & SORT_KIND_MASK; }

inline uint8_t *&slot(Sort *s, uint32_t i) {
  return s->items[i / SORT_CHUNK_SLOTS][i % SORT_CHUNK_SLOTS];
}

inline uint16_t rd_u16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Field i of an SRow, as srow_field reads it, inline for the compare loop.
inline bool field_of(const uint8_t *s, int i, const uint8_t **data, int *len) {
  int n = s[1] * 4 + (s[0] >> 6);
  const uint8_t *e = s + 2 + (n + 7) / 8;
  bool wide = s[0] & SR_WIDE;
  auto entry = [e, wide](int k) { return wide ? (e[2 * k] << 8) | e[2 * k + 1] : e[k]; };
  int start = i == 0 ? 0 : entry(i);
  int end = i + 1 < n ? entry(i + 1) : entry(0);
  *data = e + n * (wide ? 2 : 1) + start;
  *len = end - start;
  return !((s[2 + i / 8] >> (i % 8)) & 1);
}

// Bytes a run record carries for an item held in memory.
inline const uint8_t *item_body(int kind, const uint8_t *p, int *len) {
  switch (kind) {
    case SORT_DATA: *len = rd_u16(p); return p + 2;
    case SORT_SROW: *len = srow_len(p); return p;
    default: *len = bt_lrow_len(p); return p;
  }
}

void free_item_table(Sort *s) {
  if (!s->items) return;
  for (uint32_t c = 0; c < s->item_cap / SORT_CHUNK_SLOTS; ++c) mc_free(s->mem, s->items[c]);
  mc_free(s->mem, s->items);
  s->items = nullptr;
  s->item_cap = s->item_num = 0;
}

void release_all(Sort *s) {
  free_item_table(s);
  free_sga_mems(s->work);
  s->work.mem.clear(&s->work.mem);
  if (s->file1) delete_vfile(s->file1);
  if (s->file2) delete_vfile(s->file2);
  s->file1 = s->file2 = nullptr;
  if (s->runs) mc_free(s->mem, s->runs);
  s->runs = nullptr;
  if (s->rd_buf) mc_free(s->mem, s->rd_buf);
  s->rd_buf = nullptr;
}

[[noreturn]] void fail(Sort *s, int level, int no) {
  cleanup_sort(s);
  zm_raise(level, no);
  __builtin_unreachable();
}

// A cancelled statement ends the sort; other cancel codes are dropped.
void check_cancel(Sort *s) {
  if (stmt_cancel_take()) fail(s, ABORT, ERR_ABORT);
}

void push_item(Sort *s, uint8_t *p) {
  if (s->item_num == s->item_cap) {
    uint32_t chunks = s->item_cap / SORT_CHUNK_SLOTS;
    auto **dir = (uint8_t ***)mc_alloc(s->mem, (chunks + 1) * sizeof(uint8_t **));
    if (chunks) memcpy(dir, s->items, chunks * sizeof(uint8_t **));
    dir[chunks] = (uint8_t **)mc_alloc0(s->mem, SORT_CHUNK_SLOTS * sizeof(uint8_t *));
    if (s->items) mc_free(s->mem, s->items);
    s->items = dir;
    s->item_cap += SORT_CHUNK_SLOTS;
  }
  slot(s, s->item_num) = p;
  ++s->item_num;
  ++s->mem_count;
  ++s->total;
}

void push_run(Sort *s, SortRun *&tab, uint32_t &cap, uint32_t &num, const SortRun &r) {
  if (num == cap) {
    cap += SORT_RUN_SLOTS;
    auto *t = (SortRun *)mc_alloc(s->mem, cap * (uint32_t)sizeof(SortRun));
    if (num) memcpy(t, tab, num * sizeof(SortRun));
    if (tab) mc_free(s->mem, tab);
    tab = t;
  }
  tab[num++] = r;
}

// Field `key->col_no` of a B-tree leaf row; null for NULL.
inline const uint8_t *bt_key_field(const uint8_t *row, const CmpItem *key, int *len) {
  int f = key->col_no;
  int off = bt_rd16(row, BT_LROW_HEAD + 2 * f);
  int to = key->next ? bt_abs(bt_rd16(row, BT_LROW_HEAD + 2 * (f + 1))) : bt_lrow_len(row);
  *len = to - bt_abs(off);
  return off > 0 ? row + off : nullptr;
}

// Comparison by the keys from `key` on; items as held in memory.
template <int K>
int cmp_keys(const CmpItem *key, const uint8_t *a, const uint8_t *b) {
  if constexpr (K == SORT_DATA) {
    return key ? key->cmp(a + 2, rd_u16(a), b + 2, rd_u16(b)) : 0;
  } else if constexpr (K == SORT_SROW) {
    for (; key; key = key->next) {
      const uint8_t *fa, *fb;
      int la, lb;
      bool na = !field_of(a, key->col_no, &fa, &la);
      bool nb = !field_of(b, key->col_no, &fb, &lb);
      if (na && nb) continue;
      // NULLs go where the flag says, whatever the direction.
      if (na) return key->nulls_first ? -1 : 1;
      if (nb) return key->nulls_first ? 1 : -1;
      int r = key->cmp(fa, la, fb, lb);
      if (r) return key->dir > 0 ? r : -r;
    }
    return 0;
  } else {
    for (; key; key = key->next) {
      int la, lb;
      const uint8_t *fa = bt_key_field(a, key, &la), *fb = bt_key_field(b, key, &lb);
      // A missing field is NULL, above every value.
      int r = !fa || !fb ? (fa ? -1 : fb ? 1 : 0) : key->cmp(fa, la, fb, lb);
      if (r) return key->dir > 0 ? r : -r;
    }
    return 0;
  }
}

// An item with its first key decoded once, so that the comparisons of the
// sort and of a merge neither walk the item's field table nor, for a key
// of up to 8 bytes, read the item at all: the key's bytes are copied in.
// Where the key allows, `ord` is a word that orders the keys as unsigned
// numbers: a signed integer (the integer, date and time types) with its
// sign bit flipped, which is the whole key; or a text's word under the
// session collation's ASCII weights (str_sort_word), which decides only
// when two words differ.
struct KeyEnt {
  const uint8_t *item;
  union {
    const uint8_t *ptr;
    uint8_t bytes[8];
  } k;
  uint64_t ord;
  int32_t len;  // -1: NULL
  uint8_t inl;
  uint8_t has_ord;  // ORD_NONE, ORD_WHOLE or ORD_PREFIX
  uint8_t rest;     // ORD_PREFIX: bytes the word covers, when it is full

  const uint8_t *data() const { return inl ? k.bytes : k.ptr; }
};

constexpr uint8_t ORD_NONE = 0, ORD_WHOLE = 1, ORD_PREFIX = 2;

// What the sort needs to make the first key's words: the width of an
// integer key, or the weights of a text key's collation.
struct OrdRule {
  int int_width = 0;
  bool text = false;
  AsciiWeights weights;
};

// The width of a key whose compare orders signed integers of that width
// stored in machine order; 0 for any other compare.
int int_key_width(CmpFunc f) {
  if (f == int_cmp || f == date_cmp || f == time_cmp) return 4;
  if (f == long_cmp || f == datetime_cmp) return 8;
  if (f == short_cmp) return 2;
  if (f == tiny_cmp) return 1;
  return 0;
}

void make_ord_rule(const CmpItem *key, OrdRule *r) {
  if (!key) return;
  r->int_width = int_key_width(key->cmp);
  r->text = key->cmp == str_cmp && str_sort_weights(&r->weights);
}

inline uint64_t int_key_ord(const uint8_t *d, int w) {
  int64_t v;
  switch (w) {
    case 1: v = (int8_t)d[0]; break;
    case 2: { int16_t x; memcpy(&x, d, 2); v = x; break; }
    case 4: { int32_t x; memcpy(&x, d, 4); v = x; break; }
    default: memcpy(&v, d, 8); break;
  }
  return (uint64_t)v ^ (1ull << 63);
}

template <int K>
void fill_ent(const CmpItem *key, const OrdRule &rule, const uint8_t *item, KeyEnt *e) {
  e->item = item;
  e->inl = 0;
  e->has_ord = ORD_NONE;
  e->rest = 0;
  e->k.ptr = nullptr;
  e->len = -1;
  if (!key) return;
  const uint8_t *d;
  int l;
  if constexpr (K == SORT_DATA) {
    d = item + 2;
    l = rd_u16(item);
  } else if constexpr (K == SORT_SROW) {
    if (!field_of(item, key->col_no, &d, &l)) return;
  } else {
    if (!(d = bt_key_field(item, key, &l))) return;
  }
  e->len = l;
  if (l <= 8) {
    memcpy(e->k.bytes, d, (size_t)l);
    e->inl = 1;
  } else {
    e->k.ptr = d;
  }
  if (rule.int_width && l == rule.int_width) {
    e->ord = int_key_ord(d, l);
    e->has_ord = ORD_WHOLE;
  } else if (rule.text) {
    const int w = str_sort_word(rule.weights, d, l, &e->ord);
    e->has_ord = w ? ORD_PREFIX : ORD_NONE;
    e->rest = w == 2 ? (uint8_t)str_word_chars(rule.weights) : 0;
  }
}

// The first key of two entries that are not NULL.
inline int first_key_cmp(const CmpItem *key, const KeyEnt &a, const KeyEnt &b) {
  if (a.has_ord && b.has_ord) {
    if (a.ord != b.ord) return a.ord < b.ord ? -1 : 1;
    if (a.has_ord == ORD_WHOLE) return 0;
    // Equal words over the same leading bytes: the rests decide.
    if (a.rest && b.rest) return key->cmp(a.data() + a.rest, a.len - a.rest, b.data() + b.rest, b.len - b.rest);
  }
  return key->cmp(a.data(), a.len, b.data(), b.len);
}

// The order of sort_cmp: the first key from the entries, the rest (on a
// tie) from the items.
template <int K>
int ent_cmp(const CmpItem *key, const KeyEnt &a, const KeyEnt &b) {
  if (!key) return 0;
  int r;
  if constexpr (K == SORT_DATA) {
    return first_key_cmp(key, a, b);
  } else if constexpr (K == SORT_SROW) {
    bool na = a.len < 0, nb = b.len < 0;
    if (na && nb) return cmp_keys<K>(key->next, a.item, b.item);
    if (na) return key->nulls_first ? -1 : 1;
    if (nb) return key->nulls_first ? 1 : -1;
    r = first_key_cmp(key, a, b);
  } else {
    bool na = a.len < 0, nb = b.len < 0;
    r = na || nb ? (!na ? -1 : !nb ? 1 : 0) : first_key_cmp(key, a, b);
  }
  if (r) return key->dir > 0 ? r : -r;
  return cmp_keys<K>(key->next, a.item, b.item);
}

using EntTab = KeyEnt **;  // chunks of SORT_CHUNK_SLOTS entries

// Partitions around the item at the rotating quarter point; recurses on
// the left part and loops on the right one. A cancelled statement stops
// it at the next partition of some size: false, the table half sorted.
template <int K>
bool quicksort(const CmpItem *keys, EntTab tab, int64_t lo, int64_t hi, int &k) {
  auto at = [tab](int64_t i) -> KeyEnt & { return tab[i / SORT_CHUNK_SLOTS][i % SORT_CHUNK_SLOTS]; };
  while (lo < hi) {
    if (hi - lo >= 4096 && stmt_cancel_pending()) return false;
    const KeyEnt pivot = at(lo + (hi - lo) * k / 4);
    k = k >= 3 ? 1 : k + 1;
    int64_t i = lo, j = hi, right;
    for (;;) {
      while (ent_cmp<K>(keys, at(i), pivot) < 0) ++i;
      while (ent_cmp<K>(keys, at(j), pivot) > 0) --j;
      if (j < i) {
        right = i;
        break;
      }
      std::swap(at(i), at(j));
      --j;
      if (j > i + 1) {
        ++i;
        continue;
      }
      right = i + 1;
      break;
    }
    if (lo < j && !quicksort<K>(keys, tab, lo, j, k)) return false;
    lo = right;
  }
  return true;
}

// False when the statement was cancelled meanwhile (the items unchanged).
template <int K>
bool sort_ents(Sort *s, EntTab tab, uint32_t n) {
  OrdRule rule;
  make_ord_rule(s->keys, &rule);
  for (uint32_t i = 0; i < n; ++i)
    fill_ent<K>(s->keys, rule, slot(s, i), &tab[i / SORT_CHUNK_SLOTS][i % SORT_CHUNK_SLOTS]);
  int k = 2;
  if (!quicksort<K>(s->keys, tab, 0, n - 1, k)) return false;
  for (uint32_t i = 0; i < n; ++i) slot(s, i) = (uint8_t *)tab[i / SORT_CHUNK_SLOTS][i % SORT_CHUNK_SLOTS].item;
  return true;
}

// Sorts the item table's in-memory run through a table of entries, made
// in the sort's memory for the sort and freed after it.
void sort_in_memory(Sort *s) {
  const uint32_t n = s->mem_count;
  if (n < 2) return;
  const uint32_t chunks = (n + SORT_CHUNK_SLOTS - 1) / SORT_CHUNK_SLOTS;
  auto tab = (EntTab)mc_alloc0(s->mem, chunks * (uint32_t)sizeof(KeyEnt *));
  auto free_tab = [s, tab, chunks] {
    for (uint32_t c = 0; c < chunks && tab[c]; ++c) mc_free(s->mem, tab[c]);
    mc_free(s->mem, tab);
  };
  bool done;
  try {
    for (uint32_t c = 0; c < chunks; ++c)
      tab[c] = (KeyEnt *)mc_alloc(s->mem, SORT_CHUNK_SLOTS * (uint32_t)sizeof(KeyEnt));
    switch (kind_of(s)) {
      case SORT_DATA: done = sort_ents<SORT_DATA>(s, tab, n); break;
      case SORT_SROW: done = sort_ents<SORT_SROW>(s, tab, n); break;
      default: done = sort_ents<SORT_BTROW>(s, tab, n); break;
    }
  } catch (...) {
    free_tab();
    throw;
  }
  free_tab();
  if (!done) {
    // The pending code was seen: it is taken, and the unsorted run goes.
    stmt_cancel_take();
    fail(s, ABORT, ERR_ABORT);
  }
}

// Sorts the in-memory run and appends it to the first run file.
void local_sort(Sort *s) {
  check_cancel(s);
  sort_in_memory(s);
  if (!s->file1) {
    s->file1 = create_vfile(true);
    s->file2 = create_vfile(true);
    if (!s->file1 || !s->file2) fail(s, ERROR, ERR_CRE_SORT_FILE);
    vf_seek(s->file1, 0, 0);
  }
  SortRun r{s->file1->pos, 0, s->mem_count};
  int kind = kind_of(s);
  for (uint32_t i = 0; i < s->mem_count; ++i) {
    int len;
    const uint8_t *b = item_body(kind, slot(s, i), &len);
    uint16_t l = (uint16_t)len;
    vf_write(s->file1, &l, 2);
    vf_write(s->file1, b, len);
  }
  r.end = s->file1->pos;
  push_run(s, s->runs, s->run_cap, s->run_num, r);
  ++s->spill_runs;
  s->flags |= SORT_SPILLED;
  s->mem_count = 0;
  reset_sga_mems(s->work);
  free_item_table(s);
}

// Room for an item of `need` bytes, spilling the current run when the
// work memory is full.
uint8_t *alloc_item(Sort *s, uint32_t need) {
  if (s->mem_count > MAX_MEM_ITEMS) local_sort(s);
  void *p = alloc_sga_mem(s->work, need);
  if (!p) {
    if (s->mem_count == 0) fail(s, ERROR, ERR_SGA_SHORT);
    local_sort(s);
    p = alloc_sga_mem(s->work, need);
    if (!p) fail(s, ERROR, ERR_SGA_SHORT);
  }
  return (uint8_t *)p;
}

// One run of a merge, read through its own buffer. A record is taken only
// when its length word and all its bytes are in the buffer; else the
// buffer is refilled from the record's offset.
struct RunReader {
  VFile *f;
  uint8_t *buf;
  int64_t buf_off;  // file offset of buf[0]
  int64_t buf_len;
  int64_t at;       // offset in buf of the current record
  int64_t end;

  bool done() const { return buf_off + at >= end; }
  // The current record: its u16 length word, then the bytes.
  const uint8_t *rec() {
    if (at + 2 > buf_len || at + 2 + rd_u16(buf + at) > buf_len) fill(buf_off + at);
    return buf + at;
  }
  void fill(int64_t off) {
    int64_t n = end - off;
    if (n > SORT_MERGE_BUF) n = SORT_MERGE_BUF;
    vf_seek(f, off, 0);
    int64_t got = vf_read(f, buf, n);
    if (got != n) zm_raise(ERROR, ERR_TUP_DATA);
    buf_off = off;
    buf_len = n;
    at = 0;
  }
  void skip() { at += 2 + rd_u16(buf + at); }
};

void copy_vfile_seg(VFile *dst, VFile *src, int64_t len, uint8_t *buf) {
  while (len > 0) {
    int64_t n = len > SORT_MERGE_BUF ? SORT_MERGE_BUF : len;
    if (vf_read(src, buf, n) != n) zm_raise(ERROR, ERR_TUP_DATA);
    vf_write(dst, buf, n);
    len -= n;
  }
}

// A reader's current record with its first key decoded, decoded again
// only for another record (by its file offset) or when a refill moved it.
struct RecEnt {
  KeyEnt e{};
  int64_t off = -1;
};

template <int K>
const KeyEnt &rec_ent(const CmpItem *keys, const OrdRule &rule, RunReader &r, RecEnt &c) {
  constexpr int body = K == SORT_DATA ? 0 : 2;  // raw data is held with its length word
  const uint8_t *rec = r.rec();
  const int64_t off = r.buf_off + r.at;
  if (c.off != off || c.e.item != rec + body) {
    fill_ent<K>(keys, rule, rec + body, &c.e);
    c.off = off;
  }
  return c.e;
}

template <int K>
void merge_pair(Sort *s, VFile *src, VFile *dst, const SortRun &a, const SortRun &b,
                uint8_t *buf_a, uint8_t *buf_b, SortRun *out) {
  constexpr int body = K == SORT_DATA ? 0 : 2;
  RunReader ra{src, buf_a, a.start, 0, 0, a.end};
  RunReader rb{src, buf_b, b.start, 0, 0, b.end};
  RecEnt ea, eb;
  OrdRule rule;
  make_ord_rule(s->keys, &rule);
  out->start = dst->pos;
  auto put = [dst](const uint8_t *rec) { vf_write(dst, rec, 2 + rd_u16(rec)); };
  while (!ra.done() && !rb.done()) {
    const KeyEnt &x = rec_ent<K>(s->keys, rule, ra, ea);
    const KeyEnt &y = rec_ent<K>(s->keys, rule, rb, eb);
    if (ent_cmp<K>(s->keys, x, y) < 0) {
      put(x.item - body);
      ra.skip();
    } else {  // equal keys: the later run first
      put(y.item - body);
      rb.skip();
    }
  }
  for (RunReader *r : {&ra, &rb})
    while (!r->done()) {
      put(r->rec());
      r->skip();
    }
  out->end = dst->pos;
  out->count = a.count + b.count;
  vf_release_buff(src);
  vf_release_buff(dst);
}

void merge_pair(Sort *s, VFile *src, VFile *dst, const SortRun &a, const SortRun &b,
                uint8_t *buf_a, uint8_t *buf_b, SortRun *out) {
  switch (kind_of(s)) {
    case SORT_DATA: merge_pair<SORT_DATA>(s, src, dst, a, b, buf_a, buf_b, out); break;
    case SORT_SROW: merge_pair<SORT_SROW>(s, src, dst, a, b, buf_a, buf_b, out); break;
    default: merge_pair<SORT_BTROW>(s, src, dst, a, b, buf_a, buf_b, out); break;
  }
}

void merge_runs(Sort *s) {
  auto *buf_a = (uint8_t *)mc_alloc(s->mem, SORT_MERGE_BUF);
  auto *buf_b = (uint8_t *)mc_alloc(s->mem, SORT_MERGE_BUF);
  VFile *last = s->file1;
  for (int pass = 0; s->run_num > 1; ++pass) {
    VFile *src = pass % 2 == 0 ? s->file1 : s->file2;
    VFile *dst = pass % 2 == 0 ? s->file2 : s->file1;
    SortRun *old = s->runs;
    uint32_t old_num = s->run_num;
    s->runs = nullptr;
    s->run_cap = s->run_num = 0;
    vf_seek(src, 0, 0);
    vf_seek(dst, 0, 0);
    for (uint32_t i = 0; i + 1 < old_num; i += 2) {
      check_cancel(s);
      SortRun r;
      merge_pair(s, src, dst, old[i], old[i + 1], buf_a, buf_b, &r);
      push_run(s, s->runs, s->run_cap, s->run_num, r);
    }
    if (old_num % 2) {
      const SortRun &o = old[old_num - 1];
      SortRun r{dst->pos, 0, o.count};
      vf_seek(src, o.start, 0);
      copy_vfile_seg(dst, src, o.end - o.start, buf_a);
      r.end = dst->pos;
      push_run(s, s->runs, s->run_cap, s->run_num, r);
      vf_release_buff(src);
      vf_release_buff(dst);
    }
    mc_free(s->mem, old);
    vf_seek(s->file1, 0, 0);
    vf_seek(s->file2, 0, 0);
    last = dst;
    ++s->passes;
  }
  mc_free(s->mem, buf_a);
  mc_free(s->mem, buf_b);
  if (last == s->file2) {
    delete_vfile(s->file1);
    s->file1 = s->file2;
  } else {
    delete_vfile(s->file2);
  }
  s->file2 = nullptr;
}

// Reads the record at `off` of the result file into the read buffer.
const uint8_t *read_at(Sort *s, int64_t off) {
  VFile *f = s->file1;
  if (f->pos != off) vf_seek(f, off, 0);
  uint8_t lw[2];
  if (vf_read(f, lw, 2) != 2) zm_raise(ERROR, ERR_TUP_DATA);
  uint32_t len = rd_u16(lw);
  if (len + 1 > s->rd_cap) {
    if (s->rd_buf) mc_free(s->mem, s->rd_buf);
    s->rd_cap = 2 * len + 2;
    s->rd_buf = (uint8_t *)mc_alloc(s->mem, s->rd_cap);
  }
  if (vf_read(f, s->rd_buf, len) != (int64_t)len) zm_raise(ERROR, ERR_TUP_DATA);
  s->file_pos = off;
  s->rd_len = (int32_t)len;
  return s->rd_buf;
}

// The current item (the read cursor), in the form readers get it.
const uint8_t *current(Sort *s, int *len) {
  if (!sort_spilled(s)) {
    const uint8_t *p = slot(s, (uint32_t)s->cursor);
    if (kind_of(s) != SORT_DATA) return p;
    *len = rd_u16(p);
    return p + 2;
  }
  *len = s->rd_len;
  return s->rd_buf;
}

const uint8_t *advance(Sort *s, int *len) {
  if (s->cursor < -1) s->cursor = -1;
  if (++s->cursor >= s->total) {
    s->cursor = s->total;
    s->rd_len = -1;
    return nullptr;
  }
  if (sort_spilled(s))
    read_at(s, s->cursor == 0 ? 0 : s->file_pos + s->rd_len + 2);
  return current(s, len);
}

}  // namespace

Sort *create_sort(MemCtx *mem, int kind, uint8_t cre_flag) {
  auto *s = (Sort *)mc_alloc0(mem, sizeof(Sort));
  s->mem = mem;
  s->flags = kind & SORT_KIND_MASK;
  s->cre_flag = cre_flag;
  s->cursor = -1;
  s->rd_len = -1;
  init_sga_ctl(s->work, mem);
  return s;
}

void sort_add_srow(Sort *s, const SRow *row) {
  int len = srow_len(srow_bytes(row));
  if (len > SORT_MAX_ITEM) fail(s, ERROR, SORT_OBJ_OVERSIZE);
  uint8_t *p = alloc_item(s, (uint32_t)len);
  memcpy(p, row, (size_t)len);
  push_item(s, p);
}

void sort_add_srow(Sort *s, ZMVar *vals, int count) {
  int data = count_vars_len(vals, count);
  int head = srow_null_len(count) + (data <= 255 ? 1 : 2) * count + 2;
  if (head + data > SORT_MAX_ITEM) fail(s, ERROR, SORT_OBJ_OVERSIZE);
  uint8_t *p = alloc_item(s, (uint32_t)(head + data));
  build_srow(vals, count, (SRow *)p, head, data);
  push_item(s, p);
}

int64_t sort_add_data(Sort *s, int len, const void *bytes) {
  if (len > SORT_MAX_ITEM) fail(s, ERROR, SORT_OBJ_OVERSIZE);
  uint8_t *p = alloc_item(s, (uint32_t)len + 2);
  uint16_t l = (uint16_t)len;
  memcpy(p, &l, 2);
  if (len) memcpy(p + 2, bytes, (size_t)len);
  push_item(s, p);
  return s->item_num;
}

void sort_add_btrow(Sort *s, const uint8_t *lrow) {
  int len = bt_lrow_len(lrow);
  uint8_t *p = alloc_item(s, (uint32_t)len);
  memcpy(p, lrow, (size_t)len);
  push_item(s, p);
}

void do_sort(Sort *s) {
  check_cancel(s);
  s->passes = 0;
  if (!sort_spilled(s)) {
    sort_in_memory(s);
    return;
  }
  if (s->mem_count) local_sort(s);
  free_item_table(s);
  free_sga_mems(s->work);
  if (s->run_num == 1) {
    delete_vfile(s->file2);
    s->file2 = nullptr;
  } else {
    merge_runs(s);
  }
  vf_seek(s->file1, 0, 0);
  vf_release_buff(s->file1);
}

void sort_begin(Sort *s) {
  s->cursor = -1;
  s->file_pos = 0;
  s->rd_len = -1;
  if (sort_spilled(s) && s->file1) vf_seek(s->file1, 0, 0);
}

const uint8_t *sort_next_row(Sort *s) {
  int len;
  return advance(s, &len);
}

const uint8_t *sort_next_data(Sort *s, int *len) { return advance(s, len); }

SortPos sort_get_scan_pos(const Sort *s) { return SortPos{s->cursor, s->file_pos}; }

const uint8_t *sort_set_scan_pos(Sort *s, SortPos pos, int *len) {
  s->cursor = pos.idx;
  if (pos.idx < 0 || pos.idx >= s->total) {
    s->rd_len = -1;
    return nullptr;
  }
  if (sort_spilled(s)) read_at(s, pos.file_pos);
  int l = 0;
  const uint8_t *p = current(s, &l);
  if (len) *len = l;
  return p;
}

void sort_release_buffs(Sort *s) {
  vf_release_buff(s->file1);
  vf_release_buff(s->file2);
}

void cleanup_sort(Sort *s) {
  release_all(s);
  MemCtx *mem = s->mem;
  CmpItem *keys = s->keys;
  int kind = kind_of(s);
  memset((void *)s, 0, sizeof *s);
  s->mem = mem;
  s->keys = keys;
  s->flags = kind;
  s->cursor = -1;
  s->rd_len = -1;
  init_sga_ctl(s->work, mem);
}

void delete_sort(Sort *s) {
  release_all(s);
  mc_free(s->mem, s);
}

int sort_cmp(const Sort *s, const uint8_t *a, const uint8_t *b) {
  switch (kind_of(s)) {
    case SORT_DATA: return cmp_keys<SORT_DATA>(s->keys, a, b);
    case SORT_SROW: return cmp_keys<SORT_SROW>(s->keys, a, b);
    case SORT_BTROW: return cmp_keys<SORT_BTROW>(s->keys, a, b);
    default: return 0;
  }
}
