// REGEXP_LIKE, REGEXP_INSTR, REGEXP_SUBSTR and REGEXP_REPLACE in all their
// forms; the shorter forms fill in the missing operands and call the
// longest one. Matching, positions and the text conversions are in
// regexp_engine.cpp.
#include <string>

#include "base/err.h"
#include "types/late_hooks.h"
#include "types/regexp.h"
#include "types/regexp_int.h"
#include "types/str_func_int.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_REGEXP_ARG = 578;   // "参数错误"
constexpr int ERR_RE_STOPPED = 11;    // the statement was cancelled

// A text with many occurrences is searched once per occurrence (all under
// the call's one step budget); a cancelled statement or a shutdown ends
// the walk between them.
void stop_point() {
  if (stmt_should_stop()) zm_raise(ERROR, ERR_RE_STOPPED);
}

// An INTEGER operand; `dflt` when it is absent or NULL.
int64_t int_or(const ZMVar *v, int64_t dflt) { return !v || var_is_null(v) ? dflt : sf_int(v); }

bool any_null(const ZMVar *a, const ZMVar *b) { return var_is_null(a) || var_is_null(b); }

void re_like(ZMVar *a, const ZMVar *param, bool plain, ZMVar *r) {
  if (any_null(&a[0], &a[1])) return var_set_unknown(r);
  ReSession s;
  ReText src(s, &a[0]), pat(s, &a[1]);
  ReCall call(re_compile(s, pat, plain ? 0 : re_param_opts(param)));
  const size_t *ov;
  var_set_bool(r, re_search(call, src.p, src.n, 0, &ov) > 0);
}

// The match of the given occurrence from the given position: INSTR and
// SUBSTR. Returns false when there is none; with `empty_fails` an empty
// match ends the search unfound (SUBSTR). *b and *e receive the match.
bool find_occurrence(const ReSession &s, const ReText &src, RePattern *pat,
                     int64_t pos, int64_t occ, bool empty_fails, size_t *b, size_t *e) {
  if (pos < 1) pos = 1;
  if (occ < 1) occ = 1;
  size_t start = re_char_off(s, src.p, src.n, (uint64_t)(pos - 1));
  ReCall call(pat);
  for (int64_t k = 1;; ++k) {
    const size_t *ov;
    if (re_search(call, src.p, src.n, start, &ov) <= 0) return false;
    *b = ov[0];
    *e = ov[1];
    if (*b == *e) {
      if (empty_fails) return false;
      // The next search would start here and find this same empty match:
      // every later occurrence is this one.
      return true;
    }
    if (k >= occ) return true;
    stop_point();
    start = *e;
  }
}

void re_instr(ZMVar *a, const ZMVar *pos, const ZMVar *occ, const ZMVar *param, ZMVar *r) {
  if (any_null(&a[0], &a[1])) return var_set_null(r);
  ReSession s;
  ReText src(s, &a[0]), pat(s, &a[1]);
  RePattern *re = re_compile(s, pat, re_param_opts(param));
  size_t b, e;
  if (!find_occurrence(s, src, re, int_or(pos, 1), int_or(occ, 1), false, &b, &e))
    return sf_set_int(r, 0);
  sf_set_int(r, (int64_t)re_chars(s, src.p, b) + 1);
}

void re_substr(ZMVar *a, const ZMVar *pos, const ZMVar *occ, const ZMVar *param, ZMVar *r) {
  if (any_null(&a[0], &a[1])) return var_set_null(r);
  ReSession s;
  ReText src(s, &a[0]), pat(s, &a[1]);
  RePattern *re = re_compile(s, pat, re_param_opts(param));
  size_t b, e;
  if (!find_occurrence(s, src, re, int_or(pos, 1), int_or(occ, 1), true, &b, &e))
    return var_set_null(r);
  re_set_text(s, r, src.p + b, e - b);
}

// The result of REGEXP_REPLACE as it grows, never past a cell's length.
struct Out {
  std::string t;
  void add(const char *p, size_t n) {
    var_check_len((uint64_t)t.size() + n + 2);
    t.append(p, n);
  }
};

// Appends the replacement for one match: "\1".."\9" the groups (nothing
// for a group that took no part), "\\" one backslash, any other "\x" as
// written.
void add_replacement(Out &out, const ReText &rep, bool groups, const char *subj,
                     const size_t *ov, int pairs) {
  if (!groups) return out.add(rep.p, rep.n);
  for (size_t i = 0; i < rep.n; ++i) {
    char c = rep.p[i];
    if (c != '\\' || i + 1 == rep.n) {
      out.add(&c, 1);
      continue;
    }
    char d = rep.p[i + 1];
    if (d >= '1' && d <= '9') {
      int g = d - '0';
      if (g < pairs && ov[2 * g] != PCRE2_UNSET) out.add(subj + ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
      ++i;
    } else if (d == '\\') {
      out.add("\\", 1);
      ++i;
    } else {
      out.add("\\", 1);
    }
  }
}

// Bytes of the character at offset i of a matched text (1 when not UTF).
size_t char_len(const ReSession &s, const char *p, size_t n, size_t i) {
  size_t j = i + 1;
  if (s.utf)
    while (j < n && ((uint8_t)p[j] & 0xC0) == 0x80) ++j;
  return j - i;
}

void re_replace(ZMVar *a, const ZMVar *rep_cell, const ZMVar *pos_cell, const ZMVar *occ_cell,
                const ZMVar *param, ZMVar *r) {
  if ((pos_cell && var_is_null(pos_cell)) || (occ_cell && var_is_null(occ_cell)))
    zm_raise(ERROR, ERR_REGEXP_ARG);
  int64_t pos = int_or(pos_cell, 1), occ = int_or(occ_cell, 0);
  if (pos < 1 || occ < 0) zm_raise(ERROR, ERR_REGEXP_ARG);
  if (var_is_null(&a[0]) || var_len(&a[0]) == 0 || var_is_null(&a[1]) ||
      (rep_cell && var_is_null(rep_cell)))
    return var_set_null(r);

  ReSession s;
  ReText src(s, &a[0]), pat(s, &a[1]);
  ZMVar empty = {};
  SetStr(&empty, "", 0);
  ReText rep(s, rep_cell ? rep_cell : &empty);
  bool groups = memchr(rep.p, '\\', rep.n) != nullptr;
  ReCall call(re_compile(s, pat, re_param_opts(param)));

  Out out;
  size_t done = 0;         // end of the last replaced match
  size_t start = re_char_off(s, src.p, src.n, (uint64_t)(pos - 1));
  for (int64_t k = 1; start <= src.n; ++k) {
    if (k > 1) stop_point();
    const size_t *ov;
    int pairs = re_search(call, src.p, src.n, start, &ov);
    if (pairs <= 0) break;
    if (occ == 0 || k == occ) {
      out.add(src.p + done, ov[0] - done);
      add_replacement(out, rep, groups, src.p, ov, pairs);
      done = ov[1];
      if (k == occ) break;
    }
    // After an empty match the next search starts one character further
    // (a byte further would land inside a UTF-8 character).
    start = ov[1] > ov[0] ? ov[1] : ov[1] < src.n ? ov[1] + char_len(s, src.p, src.n, ov[1]) : ov[1] + 1;
  }
  out.add(src.p + done, src.n - done);
  re_set_text(s, r, out.t.data(), out.t.size());
}

}  // namespace

void regexp_like2(ZMVar *a, ZMVar *r) { re_like(a, nullptr, true, r); }
void regexp_like3(ZMVar *a, ZMVar *r) { re_like(a, &a[2], false, r); }

void regexp_instr2(ZMVar *a, ZMVar *r) { re_instr(a, nullptr, nullptr, nullptr, r); }
void regexp_instr3(ZMVar *a, ZMVar *r) { re_instr(a, &a[2], nullptr, nullptr, r); }
void regexp_instr4(ZMVar *a, ZMVar *r) { re_instr(a, &a[2], &a[3], nullptr, r); }
void regexp_instr5(ZMVar *a, ZMVar *r) { re_instr(a, &a[2], &a[3], &a[4], r); }

void regexp_substr2(ZMVar *a, ZMVar *r) { re_substr(a, nullptr, nullptr, nullptr, r); }
void regexp_substr3(ZMVar *a, ZMVar *r) { re_substr(a, &a[2], nullptr, nullptr, r); }
void regexp_substr4(ZMVar *a, ZMVar *r) { re_substr(a, &a[2], &a[3], nullptr, r); }
void regexp_substr5(ZMVar *a, ZMVar *r) { re_substr(a, &a[2], &a[3], &a[4], r); }

void regexp_replace2(ZMVar *a, ZMVar *r) { re_replace(a, nullptr, nullptr, nullptr, nullptr, r); }
void regexp_replace3(ZMVar *a, ZMVar *r) { re_replace(a, &a[2], nullptr, nullptr, nullptr, r); }
void regexp_replace4(ZMVar *a, ZMVar *r) { re_replace(a, &a[2], &a[3], nullptr, nullptr, r); }
void regexp_replace5(ZMVar *a, ZMVar *r) { re_replace(a, &a[2], &a[3], &a[4], nullptr, r); }
void regexp_replace6(ZMVar *a, ZMVar *r) { re_replace(a, &a[2], &a[3], &a[4], &a[5], r); }
