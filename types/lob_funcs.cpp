// BLOB and CLOB values (lob_type.h): records, lengths, comparisons, the
// empty value, the casts with BINARY and CHAR, CONTAINS and the client
// output, as contents or as descriptors.
#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/lob_descri.h"
#include "types/lob_type.h"
#include "types/not_impl.h"
#include "types/sess_io.h"
#include "types/sess_lob_if.h"
#include "types/str_type.h"
#include "types/zm_var.h"

namespace {

LobValIf lob_vif{};

uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// 44: a value still on the client (a request's stream token), which the
// row layer streams in.
bool known_kind(uint32_t k) {
  return k == BLOB_STORED || k == BLOB_INLINE || k == BLOB_BY_PTR || k == BLOB_BY_PTR_OWNED || k == 44;
}

// A cell holding the content bytes (released by the holder).
struct Content {
  ZMVar v{};
  explicit Content(const uint8_t *rec) {
    std::string s = lob_rec_bytes(rec);
    SetData(&v, s.data(), (uint32_t)s.size());
  }
  ~Content() { var_release(&v); }
  Content(const Content &) = delete;
  Content &operator=(const Content &) = delete;
};

// Bytes [off, off + n) of a record: in place for the in-memory kinds,
// read into buf for a stored object.
const char *lob_piece(const uint8_t *rec, uint32_t off, int n, std::string &buf) {
  uint32_t k = lob_rec_kind(rec);
  if (k == BLOB_INLINE) return (const char *)rec + 8 + off;
  if (k == BLOB_BY_PTR || k == BLOB_BY_PTR_OWNED) {
    const char *p;
    memcpy(&p, rec + 8, sizeof p);
    return p ? p + off : nullptr;
  }
  buf.resize((size_t)n);
  int got = lob_vif.read(lob_rec_id(rec), off, buf.data(), n);
  return got == n ? buf.data() : nullptr;
}

// -1, 0, 1 by content: different lengths give 1. Compared in pieces of
// at most 65,536 bytes, so stored objects are never held whole.
int lob_cmp(const uint8_t *a, const uint8_t *b) {
  uint32_t n = lob_rec_len(a);
  if (n != lob_rec_len(b)) return 1;
  if ((lob_rec_kind(a) == BLOB_STORED || lob_rec_kind(b) == BLOB_STORED) && !lob_vif.read)
    type_not_impl("read_lob");
  std::string bx, by;
  for (uint32_t off = 0; off < n;) {
    int k = (int)std::min<uint32_t>(n - off, 65536);
    const char *x = lob_piece(a, off, k, bx), *y = lob_piece(b, off, k, by);
    // A value shorter than its length field (changed while read) differs.
    if (!x || !y) return x == y ? 0 : 1;
    int c = memcmp(x, y, (size_t)k);
    if (c) return c < 0 ? -1 : 1;
    off += (uint32_t)k;
  }
  return 0;
}

const char *mem_ptr(const uint8_t *rec) {
  const char *p;
  memcpy(&p, rec + 8, sizeof p);
  return p;
}

}  // namespace

void set_lob_val_if(const LobValIf &vif) { lob_vif = vif; }

const uint8_t *lob_record(const ZMVar *v) {
  v = var_deref(const_cast<ZMVar *>(v));
  if (var_is_null(v)) return nullptr;
  if (v->len & VF_OBJECT) return (const uint8_t *)v->data.ptr;
  // A value read from a row: the record's bytes.
  if (var_len(v) < 8) return nullptr;
  const uint8_t *p = (const uint8_t *)var_ptr(v);
  return known_kind(lob_rec_kind(p)) ? p : nullptr;
}

uint32_t lob_rec_kind(const uint8_t *rec) { return rec[0] | rec[1] << 8 | (uint32_t)rec[2] << 16; }

uint32_t lob_rec_len(const uint8_t *rec) {
  if (lob_rec_kind(rec) == BLOB_STORED) {
    if (!lob_vif.length) type_not_impl("open_lob");
    return lob_vif.length(lob_rec_id(rec));
  }
  return rd32(rec + 4);
}

int64_t lob_rec_id(const uint8_t *rec) {
  int64_t id;
  memcpy(&id, rec + 8, 8);
  return id;
}

std::string lob_rec_bytes(const uint8_t *rec) {
  uint32_t k = lob_rec_kind(rec);
  if (k == BLOB_INLINE) return std::string((const char *)rec + 8, rd32(rec + 4));
  if (k == BLOB_BY_PTR || k == BLOB_BY_PTR_OWNED) {
    const char *p;
    memcpy(&p, rec + 8, sizeof p);
    return p ? std::string(p, rd32(rec + 4)) : std::string();
  }
  if (k != BLOB_STORED) return std::string();
  if (!lob_vif.read) type_not_impl("read_lob");
  int64_t id = lob_rec_id(rec);
  uint32_t n = lob_vif.length(id);
  var_check_len(n);
  std::string s(n, '\0');
  uint32_t done = 0;
  while (done < n) {
    int piece = (int)std::min<uint32_t>(n - done, 65536);
    int got = lob_vif.read(id, done, s.data() + done, piece);
    if (got <= 0) break;
    done += (uint32_t)got;
  }
  s.resize(done);
  return s;
}

void set_mem_lob(ZMVar *v, const void *bytes, uint32_t len, uint8_t cs) {
  MemCtx *m = curr_mem();
  auto *rec = (uint8_t *)mc_alloc0(m, BLOB_REC_LEN);
  char *copy = (char *)mc_alloc(m, len ? len : 4);
  if (len) memcpy(copy, bytes, len);
  rec[0] = (uint8_t)BLOB_BY_PTR_OWNED;
  rec[3] = cs;
  memcpy(rec + 4, &len, 4);
  memcpy(rec + 8, &copy, sizeof copy);
  var_release(v);
  // The record and bytes live in the memory context: the cell does not
  // own an object that the object hooks would free.
  v->data.ptr = rec;
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | BLOB_REC_LEN;
}

const char *LobDPtr(ZMVar *v) {
  v = var_deref(v);
  const uint8_t *rec = lob_record(v);
  if (!rec) return nullptr;
  uint32_t k = lob_rec_kind(rec);
  if (k == BLOB_INLINE) return (const char *)rec + 8;
  if (k == BLOB_BY_PTR || k == BLOB_BY_PTR_OWNED) return mem_ptr(rec);
  if (k != BLOB_STORED) return nullptr;
  if (lob_rec_len(rec) == 0) return nullptr;
  std::string s = lob_rec_bytes(rec);
  uint8_t cs = rec[3];
  // The new record carries the content's length: a length of 0 would
  // store the value as empty.
  set_mem_lob(v, s.data(), (uint32_t)s.size(), cs);
  return mem_ptr((const uint8_t *)v->data.ptr);
}

void lob_length(ZMVar *a, ZMVar *r) {
  const uint8_t *rec = lob_record(&a[0]);
  if (!rec) return var_set_null(r);
  var_set_scalar<int32_t>(r, (int32_t)lob_rec_len(rec));
}

void lob_compare(ZMVar *a, ZMVar *r) {
  const uint8_t *x = lob_record(&a[0]), *y = lob_record(&a[1]);
  if (!x || !y) return var_set_null(r);
  var_set_scalar<int32_t>(r, lob_rec_len(x) != lob_rec_len(y) ? 1 : lob_cmp(x, y));
}

void lob_equ(ZMVar *a, ZMVar *r) {
  const uint8_t *x = lob_record(&a[0]), *y = lob_record(&a[1]);
  if (!x || !y) return var_set_unknown(r);
  var_set_bool(r, lob_cmp(x, y) == 0);
}

void lob_ne(ZMVar *a, ZMVar *r) {
  const uint8_t *x = lob_record(&a[0]), *y = lob_record(&a[1]);
  if (!x || !y) return var_set_unknown(r);
  var_set_bool(r, lob_cmp(x, y) != 0);
}

void create_empty_lob(ZMVar *, ZMVar *r) { set_mem_lob(r, "", 0, 0); }

void bin2lob(ZMVar *v, int32_t, ZMVar *r) {
  if (var_is_null(v)) {
    var_release(r);
    return;
  }
  set_mem_lob(r, var_ptr(v), var_len(v), 0);
}

void str2clob(ZMVar *v, int32_t ps, ZMVar *r) { bin2lob(v, ps, r); }

void lob2bin(ZMVar *v, int32_t, ZMVar *r) {
  const uint8_t *rec = lob_record(v);
  if (!rec) {
    var_release(r);
    return;
  }
  std::string s = lob_rec_bytes(rec);
  if (r == v) {
    ZMVar t{};
    SetData(&t, s.data(), (uint32_t)s.size());
    var_release(r);
    var_move(r, &t);
    return;
  }
  var_release(r);
  SetData(r, s.data(), (uint32_t)s.size());
}

namespace {

const CharSet *lob_db_cs() {
  Thd *t = curr_thd;
  return t && t->db_cs ? t->db_cs : &zm_charset_utf8_general_ci;
}

// The character set of a CLOB's text: the record's, else the database's.
const CharSet *clob_cs(const uint8_t *rec) {
  if (rec[3] > 0)
    if (const CharSet *cs = charset_by_index(rec[3])) return cs;
  return lob_db_cs();
}

// Text converted between two sets (none when their numbers are equal).
std::string clob_conv(std::string s, const CharSet *from, const CharSet *to) {
  if (from->registry_index == to->registry_index || s.empty()) return s;
  int n = 0;
  char *c = strconv(curr_mem(), from, to, s.data(), (int)s.size(), &n);
  std::string out(c, (size_t)n);
  mc_free(curr_mem(), c);
  return out;
}

}  // namespace

// A text held in another character set than the database's comes back in
// the database's.
void clob2str(ZMVar *v, int32_t, ZMVar *r) {
  const uint8_t *rec = lob_record(v);
  if (!rec) {
    var_release(r);
    return;
  }
  std::string s = lob_rec_bytes(rec);
  if (rec[3] > 0) s = clob_conv(std::move(s), clob_cs(rec), lob_db_cs());
  ZMVar t{};
  SetData(&t, s.data(), (uint32_t)s.size());
  var_release(r);
  var_move(r, &t);
}

void clob_to_nstr(ZMVar *a, ZMVar *r) { clob2str(&a[0], 0, r); }

void clob_blen(ZMVar *a, ZMVar *r) {
  const uint8_t *rec = lob_record(&a[0]);
  if (!rec) return var_set_null(r);
  // The record's length field; a stored record's field is its length
  // when stored.
  var_set_scalar<int32_t>(r, (int32_t)lob_rec_len(rec));
}

void clob_len(ZMVar *a, ZMVar *r) {
  const uint8_t *rec = lob_record(&a[0]);
  if (!rec) return var_set_null(r);
  Content c(rec);
  str_len(&c.v, r);
}

void clob_contain_str(ZMVar *a, ZMVar *r) {
  if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_unknown(r);
  const uint8_t *rec = lob_record(&a[0]);
  if (!rec) return var_set_bool(r, 0);
  ZMVar ops[2]{};
  Content c(rec);
  ops[0] = c.v;
  ops[1] = a[1];
  str_contains(ops, r);
}

namespace {

// The length, then the bytes in pieces of at most 64 KiB.
int send_bytes(DBC *sess, const std::string &s) {
  if (NetSendI4(sess, (int32_t)s.size()) < 0) return -1;
  for (size_t at = 0; at < s.size(); at += 65536) {
    int k = (int)std::min<size_t>(65536, s.size() - at);
    if (sess_send(sess, s.data() + at, k) < 0) return -1;
  }
  return 0;
}

// A session that asked for descriptors gets them (lob_descri.h); else the
// contents, a CLOB's text in the client's character set.
int lob_output(ZMVar *v, DBC *sess, bool clob) {
  if (sess_lob_descri(sess)) return lob_descri_output(v, sess, clob);
  if (var_is_null(v)) return NetSendI4(sess, 0);
  const uint8_t *rec = lob_record(v);
  // A value without a record (and, for a CLOB, an empty one): one zero byte.
  if (!rec || (clob && lob_rec_len(rec) == 0)) return send_bytes(sess, std::string(1, '\0'));
  uint32_t k = lob_rec_kind(rec);
  if (k == BLOB_BY_PTR || k == BLOB_BY_PTR_OWNED) {
    const char *p;
    memcpy(&p, rec + 8, sizeof p);
    if (!p && clob) return NetSendI4(sess, 0);
  } else if (k != BLOB_STORED && k != BLOB_INLINE) {
    return NetSendI4(sess, 0);
  }
  std::string s = lob_rec_bytes(rec);
  if (clob) {
    Thd *t = curr_thd;
    const CharSet *client = t && t->client_cs ? t->client_cs : lob_db_cs();
    s = clob_conv(std::move(s), clob_cs(rec), client);
  }
  return send_bytes(sess, s);
}

}  // namespace

int blob_output(ZMVar *v, DBC *sess) { return lob_output(v, sess, false); }
int clob_output(ZMVar *v, DBC *sess) { return lob_output(v, sess, true); }

LobValIf lob_val_if_now() {
  return lob_vif;
}
