// MIN, MAX and WM_CONCAT over CHAR (str_type.h).
//
// State: one value cell, NULL until a value is taken; its text lives in its
// data word or its own buffer. Image of a state, written by the to-cell
// routine and folded in by merge when a group is aggregated in parts:
//   off 0  i32  text length, native byte order (-1 for a NULL state, so
//               that a state holding '' is not taken for one holding none)
//   off 4  ...  the text
// A NULL value seen by a step records warning 964 and is skipped.
// WM_CONCAT joins in arrival order with ","; a step that would make the
// joined text longer than 60000 bytes raises error 230 (merge has no limit).
#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "types/str_type.h"
#include "types/zm_var.h"

namespace {

constexpr uint32_t kConcatMax = 60000;

ZMVar *state(void *st) { return (ZMVar *)st; }

int cmp_text(const ZMVar *s, const char *p, uint32_t n) {
  return str_cmp(var_ptr(s), (int)var_len(s), p, (int)n);
}

template <bool Max>
void mm_step(void *st, ZMVar *v) {
  v = var_deref(v);
  if (var_is_null(v)) {
    zm_raise(NOTICE, 964);
    return;
  }
  ZMVar *s = state(st);
  if (!var_is_null(s)) {
    int c = cmp_text(s, var_ptr(v), var_len(v));
    if (Max ? c >= 0 : c <= 0) return;
  }
  var_copy(s, v);
}

template <bool Max>
void mm_merge(void *st, void *image) {
  int32_t n;
  memcpy(&n, image, 4);
  if (n < 0) return;
  const char *text = (const char *)image + 4;
  ZMVar *s = state(st);
  if (!var_is_null(s)) {
    int c = cmp_text(s, text, (uint32_t)n);
    if (Max ? c >= 0 : c <= 0) return;
  }
  SetData(s, text, (uint32_t)n);
}

// The state's text, then "," and `len` more bytes, in the state's own
// buffer (at least len + 20 bytes of room, twice that when it must grow).
void join(ZMVar *s, const char *more, uint32_t len) {
  uint32_t cur = var_len(s);
  uint64_t need = (uint64_t)cur + 1 + len;
  var_check_len(need + 20);
  uint32_t req = (uint32_t)need + 20;
  char inl[8];
  const char *old = var_ptr(s);
  bool in_own = (s->len & VF_OUT_OF_LINE) && old == s->buf;
  if (!(s->len & VF_OUT_OF_LINE)) {
    memcpy(inl, s->data.b, 8);
    old = inl;
  }
  char *b;
  if (s->buf && var_cap(s) >= req) {
    b = s->buf;
    if (!in_own) memmove(b, old, cur);
  } else {
    uint32_t want = s->buf ? (uint32_t)std::min<uint64_t>(2ull * req, VAR_CAP_MASK) : req;
    b = (char *)mc_alloc(curr_mem(), want);
    memcpy(b, old, cur);
    if (s->buf) mc_free(mc_owner(s->buf), s->buf);
    s->buf = b;
    s->cap = (s->cap & ~VAR_CAP_MASK) | want;
  }
  b[cur] = ',';
  memcpy(b + cur + 1, more, len);
  s->data.ptr = b;
  s->len = (s->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)need;
}

// A NULL state's first text, out of line in a buffer of at least 32 bytes.
void take_first(ZMVar *s, const char *text, uint32_t len) {
  char *b = var_reserve(s, std::max<uint32_t>(len, 32));
  memmove(b, text, len);
  var_set_buf_len(s, len);
}

void to_image(void *st, ZMVar *v) {
  ZMVar *s = state(st);
  int32_t n = var_is_null(s) ? -1 : (int32_t)var_len(s);
  uint32_t total = (uint32_t)std::max(n, 0) + 4;
  var_check_len(total);
  char *b;
  if (total <= 8) {
    b = v->data.c;
  } else {
    b = var_reserve(v, total);
  }
  memcpy(b, &n, 4);
  if (n > 0) memcpy(b + 4, var_ptr(s), (uint32_t)n);
  if (total <= 8)
    v->len = (v->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | total;
  else
    var_set_buf_len(v, total);
}

void result(void *st, ZMVar *r) {
  ZMVar *s = state(st);
  r->len = s->len;
  r->data = s->data;
}

void ini(void *st) { var_release(state(st)); }

}  // namespace

void str_min_ini(void *st) { ini(st); }
void str_min(void *st, ZMVar *v) { mm_step<false>(st, v); }
void str_min_final(void *) {}
void str_min2var(void *st, ZMVar *v) { to_image(st, v); }
void str_min_merge(void *st, void *image) { mm_merge<false>(st, image); }
void str_min_result(void *st, ZMVar *r) { result(st, r); }

void str_max_ini(void *st) { ini(st); }
void str_max(void *st, ZMVar *v) { mm_step<true>(st, v); }
void str_max_final(void *) {}
void str_max2var(void *st, ZMVar *v) { to_image(st, v); }
void str_max_merge(void *st, void *image) { mm_merge<true>(st, image); }
void str_max_result(void *st, ZMVar *r) { result(st, r); }

void wm_concat_ini(void *st) { ini(st); }

void wm_concat(void *st, ZMVar *v) {
  v = var_deref(v);
  if (var_is_null(v)) {
    zm_raise(NOTICE, 964);
    return;
  }
  ZMVar *s = state(st);
  if (var_is_null(s)) {
    take_first(s, var_ptr(v), var_len(v));
    return;
  }
  if ((uint64_t)var_len(s) + 1 + var_len(v) > kConcatMax) zm_raise(ERROR, ERR_REC_LEN);
  join(s, var_ptr(v), var_len(v));
}

void wm_concat_final(void *) {}
void str_concat2var(void *st, ZMVar *v) { to_image(st, v); }

void wm_concat_merge(void *st, void *image) {
  int32_t n;
  memcpy(&n, image, 4);
  if (n < 0) return;
  const char *text = (const char *)image + 4;
  ZMVar *s = state(st);
  if (var_is_null(s))
    take_first(s, text, (uint32_t)n);
  else
    join(s, text, (uint32_t)n);
}

void wm_concat_result(void *st, ZMVar *r) { result(st, r); }
