// Builders and readers of the row images (layouts in row_image.h): one
// pass sizes the image, one writes it; values are copied once.
#include "storage/heap/row_image.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sga.h"
#include "storage/door_fn.h"
#include "storage/heap/row_compress.h"
#include "types/ttype.h"

namespace {

// Builds row images from arrays of cells and reads fields back out of them. A builder sizes the
// data area, or is told its size, which also fixes the offset width; it then writes head, NULL
// bits, offsets and values into zeroed memory. Sizing and writing must count the same bytes for a
// cell, or later columns land at wrong offsets. Sizing also leaves the packed length in
// user-defined-type cells, so it has to come first. Those types are measured, packed and freed
// through the callbacks that set_row_udt_if installs.
DoorFn<uint32_t (*)(void *)> udt_len_fn;
DoorFn<void (*)(void *, char *, int)> pack_udt_fn;
DoorFn<void (*)(void *)> free_obj_fn;

constexpr int ERR_REC_LEN_NO = 230;
constexpr int ERR_NULL_VAL_NO = 134;
constexpr int ERR_NO_SUPPORT_NO = 245;

// Null: the not-NULL flag is clear, or the value is out of line with no
// data pointer.
bool val_null(const ZMVar *v) {
  return var_is_null(v) || ((v->len & VF_OUT_OF_LINE) && !v->data.ptr);
}

int32_t obj_tag(const ZMVar *v) {
  int32_t t;
  memcpy(&t, v->data.ptr, 4);
  return t;
}
bool is_udt_tag(int32_t t) { return t == UDT_OBJ_TAG || t == UDT_VARRAY_TAG || t == UDT_NTAB_TAG; }

uint32_t udt_len(void *obj) {
  auto fn = udt_len_fn.get();
  if (!fn) zm_raise(3, ERR_NO_SUPPORT_NO);
  return fn(obj);
}

// A large-object value: kind (24 bits, flags byte 0), length, then the
// bytes or their pointer.
uint32_t lob_kind(const void *obj) {
  uint32_t k;
  memcpy(&k, obj, 4);
  return k & 0xFFFFFF;
}
uint32_t lob_len(const void *obj) {
  uint32_t l;
  memcpy(&l, (const char *)obj + 4, 4);
  return l;
}
const char *lob_ptr(const void *obj) {
  const char *p;
  memcpy(&p, (const char *)obj + 8, sizeof p);
  return p;
}

// Bytes a value with the object flag takes in the data area.
uint32_t count_obj_len(ZMVar *v) {
  // A NULL object cell still takes its var_len, and fill_obj_col advances by the same amount.
  if (val_null(v) || !v->data.ptr) return var_len(v);
  int32_t tag = obj_tag(v);
  if (is_udt_tag(tag)) {
    uint32_t l = udt_len(v->data.ptr);
    var_check_len(l);
    // The packed length is kept in the cell because fill_obj_col reads it from there when it packs
    // the object.
    v->len = (v->len & ~VAR_LEN_MASK) | l;
    return l;
  }
  // An object with such a tag takes no bytes, and fill_obj_col writes its column as NULL.
  if ((tag & 0xFFFFFF) > 47) return 0;
  uint32_t k = lob_kind(v->data.ptr);
  // The content is stored inline behind 8 head bytes, so a 100-byte object takes 108.
  if (k == LOB_BY_PTR || k == LOB_BY_PTR_OWNED) return lob_len(v->data.ptr) + 8;
  return var_len(v);
}

// The image being written: its SRow start, data cursor and offsets.
struct SRowOut {
  uint8_t *s;
  int n;
  int w;
  uint8_t *data;
  // Bits are set but not cleared here, so the image must be zeroed beforehand.
  void null_bit(int i) { s[2 + i / 8] |= (uint8_t)(1u << (i % 8)); }
  // Entry 0 holds the length of the data area, entry i from 1 on the start of column i. Two-byte
  // entries are big-endian: 300 is stored as 1, 44.
  void entry(int i, uint32_t v) {
    uint8_t *e = s + 2 + srow_null_len(n) + i * w;
    if (w == 2) {
      e[0] = (uint8_t)(v >> 8);
      e[1] = (uint8_t)v;
    } else {
      e[0] = (uint8_t)v;
    }
  }
};

// Rewrites a user-defined-type cell to hold its packed bytes (already
// written at `packed`).
void take_packed(ZMVar *v, const char *packed, uint32_t l) {
  if (v->cap & CF_OWNS_OBJECT) {
    // The object can be freed at this point because its packed bytes already lie in the image.
    if (auto fn = free_obj_fn.get()) fn(v->data.ptr);
    v->cap &= ~CF_OWNS_OBJECT;
  }
  // With the object flag gone, a second build from the same record copies this cell as plain
  // bytes.
  v->len &= ~(VF_OBJECT | VF_OUT_OF_LINE);
  if (l <= 8) {
    v->data.u64 = 0;
    memcpy(v->data.c, packed, l);
    v->len = (v->len & VF_REF) | VF_NOT_NULL | l;
  } else {
    memcpy(var_reserve(v, l), packed, l);
    var_set_buf_len(v, l);
  }
}

// Writes value i with the object flag at the cursor; returns the bytes it
// advances.
uint32_t fill_obj_col(SRowOut &o, int i, ZMVar *v, uint32_t a) {
  if (i >= 1) o.entry(i, a);
  if (val_null(v) || !v->data.ptr) {
    o.null_bit(i);
    return var_len(v);
  }
  int32_t tag = obj_tag(v);
  if (is_udt_tag(tag)) {
    uint32_t l = var_len(v);  // set by count_obj_len
    auto pack = pack_udt_fn.get();
    if (!pack) zm_raise(3, ERR_NO_SUPPORT_NO);
    pack(v->data.ptr, (char *)o.data + a, (int)l);
    take_packed(v, (const char *)o.data + a, l);
    return l;
  }
  if ((tag & 0xFFFFFF) > 47) {
    o.null_bit(i);
    return 0;
  }
  uint32_t k = lob_kind(v->data.ptr);
  if (k == LOB_BY_PTR || k == LOB_BY_PTR_OWNED) {
    uint32_t l = lob_len(v->data.ptr);
    uint8_t *p = o.data + a;
    // Bytes 1 and 2 of the kind are left zero from the cleared image.
    p[0] = LOB_INLINE;  // 24-bit little-endian kind
    p[3] = ((const uint8_t *)v->data.ptr)[3];  // the CLOB's character set stays
    memcpy(p + 4, &l, 4);
    if (l) memcpy(p + 8, lob_ptr(v->data.ptr), l);
    return l + 8;
  }
  memcpy(o.data + a, v->data.ptr, var_len(v));
  return var_len(v);
}

// Offsets widen to two bytes once the data reaches 256: ten columns need 10 offset bytes at 255
// data bytes and 20 at 256.
int srow_head(int n, int d) { return 2 + srow_null_len(n) + n * (d >= 256 ? 2 : 1); }

void check_cols(int n) {
  if (n < 0 || n > SROW_MAX_COLS) zm_raise(3, ERR_REC_LEN_NO);
}

// Sizing pass of the plain rules: D raised to the builder's minimum, the
// total image length (head bytes `extra` in front), error 230 over the
// limit.
int size_plain(ZMVar *vals, int n, int min_d, int extra, int &d) {
  check_cols(n);
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    ZMVar *v = var_deref(&vals[i]);
    sum += (v->len & VF_OBJECT) ? count_obj_len(v) : var_len(v);
    if (sum > ROW_MAX_LEN) zm_raise(3, ERR_REC_LEN_NO);
  }
  // The minimum is applied before the head is sized, because the final data length decides the
  // offset width.
  if (sum < min_d) sum = min_d;
  int64_t total = extra + srow_head(n, (int)sum) + sum;
  if (total > ROW_MAX_LEN) zm_raise(3, ERR_REC_LEN_NO);
  d = (int)sum;
  return (int)total;
}

// Writing pass of the plain rules into a zeroed SRow of data length d.
void write_plain(ZMVar *vals, int n, uint8_t *s, int d) {
  SRowOut o{s, n, d >= 256 ? 2 : 1, nullptr};
  // The column count is split: its low two bits go to bits 6 and 7 of the first byte, the rest to
  // the second. A count of 5 gives 0x40 and 1.
  s[0] = (uint8_t)((n << 6) | (o.w == 2 ? SR_WIDE : 0));
  s[1] = (uint8_t)((n >> 2) & 0xFF);
  o.data = s + srow_head(n, d);
  if (n >= 1) o.entry(0, (uint32_t)d);
  // Values of 3, 0 and 4 bytes give d = 7 and the entries 7, 3, 3: column 1 spans 3 to 3, and
  // column 2 runs from 3 to the data end at 7.
  uint32_t a = 0;
  for (int i = 0; i < n; ++i) {
    ZMVar *v = var_deref(&vals[i]);
    if (v->len & VF_OBJECT) {
      a += fill_obj_col(o, i, v, a);
      continue;
    }
    uint32_t l = var_len(v);
    if (val_null(v))
      o.null_bit(i);
    else if (l)
      memcpy(o.data + a, var_ptr(v), l);
    if (i >= 1) o.entry(i, a);
    a += l;
  }
}

void put_undo_none(uint8_t *p) {
  int64_t none = -1;
  memcpy(p, &none, 8);
}

// len leaves out the tail padding. row_compress may free r and return another image, so only the
// returned pointer may be used afterwards.
Row *finish_heap_row(MemCtx *ctx, uint8_t *r, int len, bool compress) {
  put_undo_none(r);
  if (compress || (debug_flag.load(std::memory_order_relaxed) & 4))
    return row_compress(ctx, (Row *)r, len);
  return (Row *)r;
}

uint8_t *build_hash_row(void *mem, ZMVar *vals, int n, int d, int total) {
  auto *h = (uint8_t *)mem;
  memset(h, 0, total);
  write_plain(vals, n, h + HROW_HEAD_LEN, d);
  return h;
}

}  // namespace

// Until the length and packing callbacks are set here, a non-NULL user-defined-type cell raises
// error 245.
void set_row_udt_if(const RowUdtIf &udt) {
  udt_len_fn = udt.udt_len;
  pack_udt_fn = udt.pack_udt;
  free_obj_fn = udt.free_obj;
}

int srow_data_len(const uint8_t *s) {
  int n = srow_col_num(s);
  // Without columns there is no offset table, so there is no entry 0 to read.
  if (n == 0) return 0;
  const uint8_t *e = s + 2 + srow_null_len(n);
  return srow_off_width(s) == 2 ? (e[0] << 8) | e[1] : e[0];
}

// The image must be uncompressed and i must lie in 0 to n - 1; neither is checked. A NULL column
// also gets its data and len, and the length can be above 0 where the builder reserved a width.
bool srow_field(const uint8_t *s, int i, const uint8_t **data, int *len) {
  int n = srow_col_num(s), w = srow_off_width(s);
  const uint8_t *e = s + 2 + srow_null_len(n);
  auto entry = [&](int k) { return w == 2 ? (e[2 * k] << 8) | e[2 * k + 1] : e[k]; };
  int start = i == 0 ? 0 : entry(i);
  int end = i + 1 < n ? entry(i + 1) : entry(0);
  *data = s + srow_head_len(s) + start;
  *len = end - start;
  return !srow_is_null(s, i);
}

int row_len(const Row *r) {
  const uint8_t *s = row_srow(r);
  // s starts 18 bytes into the row, so the block length at row offset 20 is found at s[2].
  if (s[0] & SR_COMPRESSED) return 28 + ((s[2] << 8) | s[3]);
  return ROW_HEAD_LEN + srow_len(s);
}

int count_vars_len(ZMVar *vals, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    ZMVar *v = var_deref(&vals[i]);
    sum += (v->len & VF_OBJECT) ? count_obj_len(v) : var_len(v);
  }
  // No row limit is enforced here; a sum too large for an int is reported as INT32_MAX.
  return sum > INT32_MAX ? INT32_MAX : (int)sum;
}

SRow *make_srow(ZMVar *vals, int n, int &len) {
  int d;
  len = size_plain(vals, n, 0, 0, d);
  // len keeps the true image size even when the allocation is raised to 4 bytes.
  auto *s = (uint8_t *)mc_alloc0(curr_mem(), len < 4 ? 4 : len);
  write_plain(vals, n, s, d);
  return (SRow *)s;
}

SRow *make_srow(MemCtx *ctx, Record *rec) {
  int d;
  int len = size_plain(rec->vals, rec->col_num, 2, 0, d);
  auto *s = (uint8_t *)mc_alloc0(ctx, len);
  write_plain(rec->vals, rec->col_num, s, d);
  return (SRow *)s;
}

SRow *make_srow(ZMVar *vals, int n, ZMVar *out) {
  int d;
  int len = size_plain(vals, n, 1, 0, d);
  if (len <= 8) {
    // The image is built aside, so the cell's inline bytes are replaced only once it is complete.
    uint8_t tmp[8] = {};
    write_plain(vals, n, tmp, d);
    out->data.u64 = 0;
    memcpy(out->data.c, tmp, len);
    out->len = (out->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | (uint32_t)len;
    // The result points into the cell itself and is good only while the cell keeps this value.
    return (SRow *)out->data.c;
  }
  auto *s = (uint8_t *)var_reserve(out, (uint32_t)len);
  memset(s, 0, len);
  write_plain(vals, n, s, d);
  var_set_buf_len(out, (uint32_t)len);
  return (SRow *)s;
}

// On entry len is the room in buf, on return the size of the image. When buf is null or too small
// the image goes to the current memory context, so the caller must use the returned pointer.
SRow *make_srow(ZMVar *vals, int n, char *buf, int &len) {
  // No minimum data area: the last column ends at the data length, so
  // padding one would lengthen a short last value (a one-byte 'z' behind
  // a NULL read back as 'z' and a zero byte on the node receiving it).
  int d;
  int need = size_plain(vals, n, 0, 0, d);
  uint8_t *s;
  if (buf && len >= need) {
    s = (uint8_t *)buf;
    memset(s, 0, need);
  } else {
    s = (uint8_t *)mc_alloc0(curr_mem(), need);
  }
  write_plain(vals, n, s, d);
  len = need;
  return (SRow *)s;
}

// out must have room for the whole image, as no capacity is passed in or checked.
void build_srow(ZMVar *vals, int n, SRow *out) {
  int d;
  int len = size_plain(vals, n, 0, 0, d);
  memset(out, 0, len);
  write_plain(vals, n, (uint8_t *)out, d);
}

// Does no sizing of its own: data_len must equal what count_vars_len gives for the same cells, and
// head_len must follow from it. That call must also come first when there are user-defined-type
// cells, because it sets their packed length.
void build_srow(ZMVar *vals, int n, SRow *out, int head_len, int data_len) {
  memset(out, 0, head_len + data_len);
  write_plain(vals, n, (uint8_t *)out, data_len);
}

Row *make_heap_row(MemCtx *ctx, Record *rec, bool compress) {
  int d;
  int len = size_plain(rec->vals, rec->col_num, 0, ROW_HEAD_LEN, d);
  auto *r = (uint8_t *)mc_alloc0(ctx, len + ROW_TAIL_PAD);
  write_plain(rec->vals, rec->col_num, r + ROW_HEAD_LEN, d);
  return finish_heap_row(ctx, r, len, compress);
}

// The two loops pick a column's width by the same tests in the same order, so a change to one
// needs the same change in the other. A deleted column, a NUMERIC with preset 6 and a 4-byte fixed
// CHAR with preset 10 give d = 0 + 6 + 10 = 16 and the entries 16, 0, 6.
Row *make_heap_row(MemCtx *ctx, const RowTabDef *tab, Record *rec, bool compress) {
  int n = rec->col_num;
  check_cols(n);
  // Sizing: per-column room, with the NOT NULL check before allocating.
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    const RowColDef *c = i < tab->col_num ? &tab->cols[i] : nullptr;
    ZMVar *v = var_deref(&rec->vals[i]);
    uint32_t l = var_len(v);
    if (c && c->deleted) continue;
    if (v->len & VF_OBJECT) {
      sum += count_obj_len(v);
    } else if (val_null(v)) {
      if (c && (c->not_null || c->is_serial) && !tab->row_transfer)
        zm_raise(3, ERR_NULL_VAL_NO, c->name ? c->name : "");
      // A NULL keeps its preset width reserved, which gives restore_part_bi a slot to put an older
      // value back into.
      sum += c ? c->preset_len : l;
    } else if (c && c->type_id == TID_CHAR && !c->varying && c->scale > 0) {
      sum += l > (uint32_t)c->preset_len ? l : (uint32_t)c->preset_len;
    } else if (c && c->type_id == TID_NUM && c->preset_len > 0) {
      sum += c->preset_len;
    } else {
      sum += l;
    }
    if (sum > ROW_MAX_LEN) zm_raise(3, ERR_REC_LEN_NO);
  }
  int d = (int)sum;
  int len = ROW_HEAD_LEN + srow_head(n, d) + d;
  if (len > ROW_MAX_LEN) zm_raise(3, ERR_REC_LEN_NO);

  auto *r = (uint8_t *)mc_alloc0(ctx, len + ROW_TAIL_PAD);
  uint8_t *s = r + ROW_HEAD_LEN;
  SRowOut o{s, n, d >= 256 ? 2 : 1, nullptr};
  s[0] = (uint8_t)((n << 6) | (o.w == 2 ? SR_WIDE : 0));
  s[1] = (uint8_t)((n >> 2) & 0xFF);
  o.data = s + srow_head(n, d);
  if (n >= 1) o.entry(0, (uint32_t)d);
  uint32_t a = 0;
  for (int i = 0; i < n; ++i) {
    const RowColDef *c = i < tab->col_num ? &tab->cols[i] : nullptr;
    ZMVar *v = var_deref(&rec->vals[i]);
    uint32_t l = var_len(v);
    if (c && c->deleted) {
      o.null_bit(i);
      if (i >= 1) o.entry(i, a);
      continue;
    }
    if (v->len & VF_OBJECT) {
      a += fill_obj_col(o, i, v, a);
      continue;
    }
    if (i >= 1) o.entry(i, a);
    if (val_null(v)) {
      o.null_bit(i);
      a += c ? c->preset_len : l;
    } else if (c && c->type_id == TID_CHAR && !c->varying && c->scale > 0) {
      memcpy(o.data + a, var_ptr(v), l);
      a += l > (uint32_t)c->preset_len ? l : (uint32_t)c->preset_len;
    } else if (c && c->type_id == TID_NUM && c->preset_len > 0) {
      uint32_t p = (uint32_t)c->preset_len;
      // The slot is exactly p bytes: a shorter value is followed by zeros from the cleared image,
      // a longer one is cut.
      memcpy(o.data + a, var_ptr(v), l < p ? l : p);
      a += p;
    } else {
      if (l) memcpy(o.data + a, var_ptr(v), l);
      a += l;
    }
  }
  return finish_heap_row(ctx, r, len, compress);
}

BRow *make_iot_row(MemCtx *ctx, Record *rec) {
  int d;
  int len = size_plain(rec->vals, rec->col_num, 0, BROW_HEAD_LEN, d);
  auto *r = (uint8_t *)mc_alloc0(ctx, len + ROW_TAIL_PAD);
  write_plain(rec->vals, rec->col_num, r + BROW_HEAD_LEN, d);
  // In this row form the undo position sits at offset 6 rather than 0.
  put_undo_none(r + 6);
  return (BRow *)r;
}

// Completes a partial record from the old image: a NULL cell not marked changed takes the old
// column, one marked changed stays NULL. Fields over 8 bytes are not copied into the cell but
// pointed to, so old must outlive the call and later reads of those cells.
BRow *make_iot_row(MemCtx *ctx, BRow *old, Record *rec) {
  const uint8_t *os = (const uint8_t *)old + BROW_HEAD_LEN;
  int on = srow_col_num(os);
  for (int i = 0; i < rec->col_num; ++i) {
    ZMVar *v = &rec->vals[i];
    if (!val_null(v) || (v->cap & CF_CHANGED)) continue;
    const uint8_t *p;
    int f;
    if (i >= on || !srow_field(os, i, &p, &f)) continue;  // stays null
    if (f > 8) {
      v->data.ptr = (void *)p;
      v->len = (v->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)f;
    } else if (v->len & VF_OUT_OF_LINE) {
      // At least one byte is reserved because val_null counts an out-of-line cell without a data
      // pointer as NULL.
      char *b = var_reserve(v, (uint32_t)f < 1 ? 1 : (uint32_t)f);
      memcpy(b, p, f);
      var_set_buf_len(v, (uint32_t)f);
    } else {
      v->data.u64 = 0;
      memcpy(v->data.c, p, f);
      v->len = (v->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | (uint32_t)f;
    }
  }
  return make_iot_row(ctx, rec);
}

uint8_t *make_hash_row(SGACtl &sga, Record *rec) {
  int d;
  int len = size_plain(rec->vals, rec->col_num, 0, 0, d);
  void *mem = alloc_sga_mem(sga, (uint32_t)(HROW_HEAD_LEN + len));
  // The caller has to handle null here, whereas an oversized record raises error 230 before shared
  // memory is requested.
  if (!mem) return nullptr;
  return build_hash_row(mem, rec->vals, rec->col_num, d, HROW_HEAD_LEN + len);
}

uint8_t *make_hash_row(MemCtx *ctx, Record *rec) {
  int d;
  int len = size_plain(rec->vals, rec->col_num, 0, 0, d);
  // Plain mc_alloc is enough, since build_hash_row clears the whole block, head included.
  void *mem = mc_alloc(ctx, (uint32_t)(HROW_HEAD_LEN + len));
  return build_hash_row(mem, rec->vals, rec->col_num, d, HROW_HEAD_LEN + len);
}
