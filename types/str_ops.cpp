// CHAR comparisons, BETWEEN, the catalog name compares, CONTAINS and
// concatenation (str_type.h).
//
// Every compare goes through the session collation's strnncollsp, so
// trailing spaces do not count (except under a binary collation) and the
// _ci collations ignore letter case. A NULL operand gives the truth value
// unknown, never NULL.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/str_type.h"
#include "types/zm_var.h"

namespace {

int coll_cmp(const CharSet *cs, ZMVar *x, ZMVar *y) {
  int c = cs->collation_handler->strnncollsp(cs, var_ptr(x), var_len(x), var_ptr(y), var_len(y));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

enum class Rel { EQ, NE, GT, LT, GE, LE };

template <Rel R>
void compare(ZMVar *a, ZMVar *r) {
  if (var_is_null(&a[0]) || var_is_null(&a[1])) {
    var_set_unknown(r);
    return;
  }
  int c = coll_cmp(str_sess_cs(), &a[0], &a[1]);
  bool t = false;
  switch (R) {
    case Rel::EQ: t = c == 0; break;
    case Rel::NE: t = c != 0; break;
    case Rel::GT: t = c > 0; break;
    case Rel::LT: t = c < 0; break;
    case Rel::GE: t = c >= 0; break;
    case Rel::LE: t = c <= 0; break;
  }
  var_set_bool(r, t);
}

// The high bound is compared only when the low bound holds.
template <bool LowIncl, bool HighIncl>
void between(ZMVar *a, ZMVar *r) {
  if (var_is_null(&a[0]) || var_is_null(&a[1]) || var_is_null(&a[2])) {
    var_set_unknown(r);
    return;
  }
  const CharSet *cs = str_sess_cs();
  int lo = coll_cmp(cs, &a[0], &a[1]);
  if (LowIncl ? lo < 0 : lo <= 0) {
    var_set_bool(r, 0);
    return;
  }
  int hi = coll_cmp(cs, &a[0], &a[2]);
  var_set_bool(r, HighIncl ? hi <= 0 : hi < 0);
}

// A block of the current context, freed when the scope ends (also when an
// error unwinds through it).
struct TmpBlock {
  explicit TmpBlock(uint32_t n) : p((char *)mc_alloc(curr_mem(), n ? n : 1)) {}
  ~TmpBlock() { mc_free(mc_owner(p), p); }
  TmpBlock(const TmpBlock &) = delete;
  TmpBlock &operator=(const TmpBlock &) = delete;
  char *p;
};

// Copies n bytes to dst with a to z turned upper case up to the first zero.
void fold_upper(char *dst, const char *src, uint32_t n) {
  uint32_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = (src[i] >= 'a' && src[i] <= 'z') ? (char)(src[i] - 32) : src[i];
  if (i < n) memcpy(dst + i, src + i, n - i);
}

void cata_cmp(ZMVar *a, ZMVar *r, bool fold) {
  if (var_is_null(&a[0]) || var_is_null(&a[1])) {
    var_set_unknown(r);
    return;
  }
  uint32_t n = var_len(&a[0]);
  if (n != var_len(&a[1])) {
    var_set_bool(r, 0);
    return;
  }
  const char *x = var_ptr(&a[0]), *y = var_ptr(&a[1]);
  if (!fold) {
    // Byte for byte; a zero byte in both at the same place ends the name.
    bool eq = true;
    for (uint32_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) {
        eq = false;
        break;
      }
      if (!x[i]) break;
    }
    var_set_bool(r, eq);
    return;
  }
  TmpBlock fx(n), fy(n);
  fold_upper(fx.p, x, n);
  fold_upper(fy.p, y, n);
  const CharSet *cs = str_sess_cs();
  var_set_bool(r, cs->collation_handler->strnncollsp(cs, fx.p, n, fy.p, n) == 0);
}

}  // namespace

const CharSet *str_sess_cs() {
  Thd *t = curr_thd;
  return t && t->db_cs ? t->db_cs : err_cset;
}

void str_e_cmp(ZMVar *a, ZMVar *r) { compare<Rel::EQ>(a, r); }
void str_ne_cmp(ZMVar *a, ZMVar *r) { compare<Rel::NE>(a, r); }
void str_g_cmp(ZMVar *a, ZMVar *r) { compare<Rel::GT>(a, r); }
void str_l_cmp(ZMVar *a, ZMVar *r) { compare<Rel::LT>(a, r); }
void str_ge_cmp(ZMVar *a, ZMVar *r) { compare<Rel::GE>(a, r); }
void str_le_cmp(ZMVar *a, ZMVar *r) { compare<Rel::LE>(a, r); }

void str_between00(ZMVar *a, ZMVar *r) { between<false, false>(a, r); }
void str_between01(ZMVar *a, ZMVar *r) { between<false, true>(a, r); }
void str_between10(ZMVar *a, ZMVar *r) { between<true, false>(a, r); }
void str_between11(ZMVar *a, ZMVar *r) { between<true, true>(a, r); }

void cata_istr_e_cmp(ZMVar *a, ZMVar *r) { cata_cmp(a, r, true); }
void cata_str_e_cmp(ZMVar *a, ZMVar *r) { cata_cmp(a, r, g_cata_caps != 0); }

void str_contains(ZMVar *a, ZMVar *r) {
  if (var_is_null(&a[0]) || var_is_null(&a[1])) {
    var_set_unknown(r);
    return;
  }
  uint32_t n = var_len(&a[1]);
  var_check_len((uint64_t)n + 2);
  TmpBlock pat(n + 2);
  pat.p[0] = '%';
  memcpy(pat.p + 1, var_ptr(&a[1]), n);
  pat.p[n + 1] = '%';
  const CharSet *cs = str_sess_cs();
  const char *s = var_ptr(&a[0]);
  int m = cs->collation_handler->wildcmp(cs, s, s + var_len(&a[0]), pat.p, pat.p + n + 2, 0, '_',
                                         '%');
  var_set_bool(r, m == 0);
}

// The first operand's trailing zero bytes are dropped; the result is
// followed by two zero bytes outside its length. A source lying in the
// result's own buffer is read before that buffer can move.
void str_link(ZMVar *a, ZMVar *r) {
  ZMVar *x = &a[0], *y = &a[1];
  if (var_is_null(x) || var_is_null(y)) {
    ZMVar *src = var_is_null(x) ? y : x;
    if (src == r) return;
    if (r->buf && r->buf != src->buf) mc_free(mc_owner(r->buf), r->buf);
    var_move(r, src);
    return;
  }
  const char *px = var_ptr(x), *py = var_ptr(y);
  uint32_t lx = var_len(x), ly = var_len(y);
  while (lx && px[lx - 1] == 0) --lx;
  uint64_t total = (uint64_t)lx + ly;
  var_check_len(total + 2);
  uint32_t keep = r->len & (VF_REF | VF_OBJECT);
  if (total + 2 <= 8) {
    char tmp[8] = {};
    memcpy(tmp, px, lx);
    memcpy(tmp + lx, py, ly);
    memcpy(r->data.b, tmp, 8);
    r->len = keep | VF_NOT_NULL | (uint32_t)total;
    return;
  }
  uint32_t need = (uint32_t)total + 2;
  char *old = r->buf;
  uint32_t cap = var_cap(r);
  auto inside = [&](const char *p, uint32_t n) { return old && n && p >= old && p < old + cap; };
  char *b;
  if (inside(px, lx) || inside(py, ly)) {
    // Build in a fresh block; the old one goes after the copy.
    b = (char *)mc_alloc(curr_mem(), need);
    memcpy(b, px, lx);
    memcpy(b + lx, py, ly);
    mc_free(mc_owner(old), old);
    r->buf = b;
    r->cap = (r->cap & ~VAR_CAP_MASK) | need;
  } else {
    b = var_reserve(r, need);
    memcpy(b, px, lx);
    memcpy(b + lx, py, ly);
  }
  b[total] = 0;
  b[total + 1] = 0;
  r->data.ptr = b;
  r->len = keep | VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)total;
}
