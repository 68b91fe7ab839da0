/*
 * Moves values between catalog rows and C types, finding the column by name on each access. On the
 * write side a cell is found and cleared, filled either inline or through a block, and then marked
 * as assigned. On the read side the cursor's current cell is taken and its bytes are copied out
 * or, for binary data, pointed at. Large text travels as a small descriptor that the clob setters
 * build and get_field_clob reads back. A change usually starts with init_record, goes on with
 * setters on the copy, and ends in CScan::update.
 */
#include "catalog/cursor/cata_field.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cursor/cscan.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "text/charset.h"

namespace {

// The column is looked up before anything is cleared, so a failed lookup leaves the record as it
// was. The zeroed cell lacks VF_NOT_NULL and therefore reads as NULL until a caller fills it.
ZMVar *set_cell(Record *rec, Table *tab, const char *col) {
  int c = table_col_no(tab, col);
  if (c < 0) zm_raise(SYSEX, SYS_COL_NOFOUND, tab->name, col);
  ZMVar *v = &rec->vals[c];
  memset(v, 0, sizeof *v);
  return v;
}

template <class T>
void set_scalar(Record *rec, Table *tab, const char *col, T x) {
  ZMVar *v = set_cell(rec, tab, col);
  var_set_scalar<T>(v, x);
  v->cap |= CF_CHANGED;
}

// Expects a cleared cell. Eight bytes fit in the cell itself, nine go to a block of their own;
// length 0 still gives a non-NULL value. CF_CHANGED is left to the callers, because init_record
// also copies through here and its cells must stay unmarked.
void set_bytes(ZMVar *v, const void *p, uint32_t len) {
  if (len <= 8) {
    memcpy(v->data.b, p, len);
    v->len = VF_NOT_NULL | len;
  } else {
    void *copy = mc_alloc(curr_mem(), len);
    memcpy(copy, p, len);
    v->data.ptr = copy;
    v->len = VF_NOT_NULL | VF_OUT_OF_LINE | len;
  }
}

ZMVar *get_cell(CScan *cs, const char *col) {
  int c = table_col_no(cs->table(), col);
  if (c < 0) zm_raise(ERROR, 654, cs->table()->name, col);
  return cs->cell(c);
}

template <class T>
T get_scalar(CScan *cs, const char *col) {
  ZMVar *v = get_cell(cs, col);
  if (var_is_null(v)) return T{};
  T x{};
  // The copy is bounded by both sizes, with no sign extension: a two-byte FF FF read as int32_t
  // gives 65535 on a little-endian machine, and an eight-byte value read as int32_t gives its low
  // four bytes.
  memcpy(&x, var_ptr(v), var_len(v) < sizeof x ? var_len(v) : sizeof x);
  return x;
}

// The in-memory large-object descriptor: kind (24 bits) and flags, length,
// pointer to the bytes.
struct MemLob {
  uint32_t kind_flags;
  uint32_t len;
  const char *bytes;
};
static_assert(sizeof(MemLob) == 16);

// A character set other than the UTF-8 general one needs converting.
bool needs_utf8(const CharSet *cs) { return cs != nullptr && cs != &zm_charset_utf8_general_ci; }

// Only the pointer is kept, so the bytes must outlive the descriptor.
MemLob *new_lob(int kind, const char *bytes, uint32_t len) {
  MemLob *b = (MemLob *)mc_alloc(curr_mem(), sizeof(MemLob));
  b->kind_flags = (uint32_t)kind;
  b->len = len;
  b->bytes = bytes;
  return b;
}

void set_lob(ZMVar *v, MemLob *b) {
  v->data.ptr = b;
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | (uint32_t)sizeof(MemLob);
  // This assignment replaces all capability bits, so callers must set CF_CHANGED after set_lob,
  // not before.
  v->cap = CF_OWNS_OBJECT;
}

char *dup_text(const char *p, uint32_t n) {
  char *s = (char *)mc_alloc(curr_mem(), n + 1);
  memcpy(s, p, n);
  s[n] = 0;
  return s;
}

}  // namespace

void set_field_r8(Record *rec, Table *tab, const char *col, double v) { set_scalar<double>(rec, tab, col, v); }
void set_field_r4(Record *rec, Table *tab, const char *col, float v) { set_scalar<float>(rec, tab, col, v); }
void set_field_i8(Record *rec, Table *tab, const char *col, int64_t v) { set_scalar<int64_t>(rec, tab, col, v); }
void set_field_i4(Record *rec, Table *tab, const char *col, int32_t v) { set_scalar<int32_t>(rec, tab, col, v); }
void set_field_oid(Record *rec, Table *tab, const char *col, uint32_t v) { set_scalar<uint32_t>(rec, tab, col, v); }
void set_field_i2(Record *rec, Table *tab, const char *col, int16_t v) { set_scalar<int16_t>(rec, tab, col, v); }
void set_field_i1(Record *rec, Table *tab, const char *col, int8_t v) { set_scalar<int8_t>(rec, tab, col, v); }
void set_field_bool(Record *rec, Table *tab, const char *col, uint8_t v) { set_scalar<uint8_t>(rec, tab, col, v); }

void set_field_data(Record *rec, Table *tab, const char *col, const void *p, int len) {
  ZMVar *v = set_cell(rec, tab, col);
  if (p != nullptr && len > 0) set_bytes(v, p, (uint32_t)len);
  v->cap |= CF_CHANGED;
}

void set_field_str(Record *rec, Table *tab, const char *col, const char *s) {
  ZMVar *v = set_cell(rec, tab, col);
  if (s != nullptr) set_bytes(v, s, (uint32_t)strlen(s));
  v->cap |= CF_CHANGED;
}

void set_field_dbstr(Record *rec, Table *tab, const char *col, const char *s) {
  // Without a thread, or with no character set on it, the text counts as UTF-8 already and is
  // stored unchanged.
  Thd *t = curr_thd;
  const CharSet *cs = t ? t->db_cs : nullptr;
  if (s == nullptr || !needs_utf8(cs)) {
    set_field_str(rec, tab, col, s);
    return;
  }
  int n = 0;
  char *u = strconv(curr_mem(), cs, &zm_charset_utf8_general_ci, s, (int)strlen(s), &n);
  // Looked up first, so a missing column leaves the converted copy to be
  // freed here as on the normal road.
  struct Free {
    char *p;
    ~Free() { mc_free(mc_owner(p), p); }
  } own{u};
  ZMVar *v = set_cell(rec, tab, col);
  set_bytes(v, u, (uint32_t)n);
  v->cap |= CF_CHANGED;
}

void set_comment_field(Record *rec, Table *tab, const char *comment) {
  if (comment == nullptr) return;
  // Clearing needs a marked NULL: CScan::update takes an unmarked NULL as "keep the stored value".
  if (*comment)
    set_field_dbstr(rec, tab, "COMMENTS", comment);
  else
    set_field_str(rec, tab, "COMMENTS", nullptr);
}

// Converts from the client's character set, where set_field_dbstr uses the database's. Empty text
// gives a non-NULL descriptor of length 0.
void set_field_clob(Record *rec, Table *tab, const char *col, const char *s) {
  ZMVar *v = set_cell(rec, tab, col);
  if (s != nullptr) {
    Thd *t = curr_thd;
    const CharSet *cs = t ? t->client_cs : nullptr;
    uint32_t len = (uint32_t)strlen(s);
    if (!needs_utf8(cs)) {
      set_lob(v, new_lob(LOB_BY_PTR, s, len));
    } else {
      int n = 0;
      char *u = strconv(curr_mem(), cs, &zm_charset_utf8_general_ci, s, (int)len, &n);
      set_lob(v, new_lob(LOB_BY_PTR_OWNED, u, (uint32_t)n));
    }
  }
  v->cap |= CF_CHANGED;
}

void set_field_clob1(Record *rec, Table *tab, const char *col, const char *s) {
  ZMVar *v = set_cell(rec, tab, col);
  if (s != nullptr) set_lob(v, new_lob(LOB_BY_PTR, s, (uint32_t)strlen(s)));
  v->cap |= CF_CHANGED;
}

double get_field_r8(CScan *cs, const char *col) { return get_scalar<double>(cs, col); }
float get_field_r4(CScan *cs, const char *col) { return get_scalar<float>(cs, col); }
int64_t get_field_i8(CScan *cs, const char *col) { return get_scalar<int64_t>(cs, col); }
int32_t get_field_i4(CScan *cs, const char *col) { return get_scalar<int32_t>(cs, col); }
uint32_t get_field_oid(CScan *cs, const char *col) { return get_scalar<uint32_t>(cs, col); }
int16_t get_field_i2(CScan *cs, const char *col) { return get_scalar<int16_t>(cs, col); }
int8_t get_field_i1(CScan *cs, const char *col) { return get_scalar<int8_t>(cs, col); }
uint8_t get_field_bool(CScan *cs, const char *col) { return get_scalar<uint8_t>(cs, col); }
char get_field_char(CScan *cs, const char *col) {
  ZMVar *v = get_cell(cs, col);
  // NULL and an empty value both give 0; cata_test_null tells them apart.
  return var_is_null(v) || var_len(v) == 0 ? 0 : var_ptr(v)[0];
}

int get_field_len(CScan *cs, const char *col) {
  ZMVar *v = get_cell(cs, col);
  return var_is_null(v) ? 0 : (int)var_len(v);
}

const void *get_field_bin(CScan *cs, const char *col) {
  ZMVar *v = get_cell(cs, col);
  return var_is_null(v) ? nullptr : var_ptr(v);
}

char *get_field_str(CScan *cs, const char *col) {
  ZMVar *v = get_cell(cs, col);
  return var_is_null(v) ? nullptr : dup_text(var_ptr(v), var_len(v));
}

char *get_field_clob(CScan *cs, const char *col) {
  ZMVar *v = get_cell(cs, col);
  if (var_is_null(v)) return nullptr;
  if (!(v->len & VF_OBJECT)) {
    // Kept in the row itself: the 24-bit kind 40 and flags, the length
    // (little-endian), then the bytes.
    const auto *p = (const uint8_t *)var_ptr(v);
    uint32_t n = var_len(v), len = 0;
    // The size test comes first so that the header bytes exist before they are read. The kind is
    // the low three bytes, little-endian, so 28 00 00 is 40; the fourth byte, the flags, is
    // ignored.
    if (n < 8 || (p[0] | p[1] << 8 | p[2] << 16) != LOB_INLINE) zm_raise(ERROR, ERR_NO_SUPPORT);
    memcpy(&len, p + 4, 4);
    // n is at least 8 here, so the subtraction cannot wrap: a 20-byte value may claim at most 12
    // bytes of text.
    if (len > n - 8) zm_raise(ERROR, ERR_NO_SUPPORT);
    return dup_text((const char *)p + 8, len);
  }
  // set_lob records the descriptor's size as the cell's length, so any other length is not a
  // descriptor this code can read.
  if (var_len(v) != sizeof(MemLob)) zm_raise(ERROR, ERR_NO_SUPPORT);
  const MemLob *b = (const MemLob *)v->data.ptr;
  int kind = (int)(b->kind_flags & 0xFFFFFF);
  if (kind != LOB_BY_PTR && kind != LOB_BY_PTR_OWNED) zm_raise(ERROR, ERR_NO_SUPPORT);
  return dup_text(b->bytes, b->len);
}

bool cata_test_null(CScan *cs, const char *col) { return var_is_null(get_cell(cs, col)); }

// The caller provides rec->vals with room for one cell per table column. Copying is needed because
// the cursor's longer cells point into its buffered rows, which the next begin frees.
void init_record(Record *rec, CScan *cs) {
  int n = cs->table()->field_num;
  rec->col_num = (uint16_t)n;
  memset(rec->vals, 0, sizeof(ZMVar) * (size_t)n);
  for (int i = 0; i < n; ++i) {
    ZMVar *src = cs->cell(i);
    if (var_is_null(src)) continue;
    // Object values (large objects read from storage) are cloned by the
    // procedural runtime, which is not here yet.
    if (src->len & VF_OBJECT) zm_raise(ERROR, ERR_NO_SUPPORT);
    set_bytes(&rec->vals[i], var_ptr(src), var_len(src));
  }
}
