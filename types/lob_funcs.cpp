// BLOB and CLOB values (lob_type.h): records, lengths, comparisons, the
// empty value, the casts with BINARY and CHAR, CONTAINS and the client
// output of contents.
#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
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

// -1, 0, 1 by content: different lengths give 1.
int lob_cmp(const uint8_t *a, const uint8_t *b) {
  std::string x = lob_rec_bytes(a), y = lob_rec_bytes(b);
  if (x.size() != y.size()) return 1;
  int c = memcmp(x.data(), y.data(), x.size());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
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

// The text is kept in the database character set (character-set byte 0),
// so no conversion is needed on the way back.
void clob2str(ZMVar *v, int32_t ps, ZMVar *r) { lob2bin(v, ps, r); }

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

// Contents mode of the client output: the length, then the bytes in
// pieces of at most 65,536.
int send_content(const uint8_t *rec, DBC *sess) {
  std::string s = lob_rec_bytes(rec);
  if (NetSendI4(sess, (int32_t)s.size()) < 0) return -1;
  for (size_t at = 0; at < s.size(); at += 65536) {
    int n = (int)std::min<size_t>(65536, s.size() - at);
    if (sess_send(sess, s.data() + at, n) < 0) return -1;
  }
  return 0;
}

// A value without a record (and, for a CLOB, an empty one) is the length
// 1 and one zero byte.
int lob_output(ZMVar *v, DBC *sess, bool clob) {
  if (sess_lob_descri(sess)) return lob_descri_output(v, sess, clob);
  if (var_is_null(v)) return NetSendI4(sess, 0);
  const uint8_t *rec = lob_record(v);
  if (!rec || (clob && lob_rec_len(rec) == 0)) {
    if (NetSendI4(sess, 1) < 0) return -1;
    return sess_send(sess, "", 1);
  }
  uint32_t k = lob_rec_kind(rec);
  if ((k == BLOB_BY_PTR || k == BLOB_BY_PTR_OWNED) && clob) {
    const char *p;
    memcpy(&p, rec + 8, sizeof p);
    if (!p) return NetSendI4(sess, 0);
  }
  return send_content(rec, sess);
}

}  // namespace

int blob_output(ZMVar *v, DBC *sess) { return lob_output(v, sess, false); }
int clob_output(ZMVar *v, DBC *sess) { return lob_output(v, sess, true); }
