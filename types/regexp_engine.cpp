// The matching engine behind the REGEXP_ functions: session texts in
// UTF-8, match options, the per-statement cache of compiled patterns and
// the limited search.
//
// A statement that applies a regular expression to many rows compiles each
// pattern once: the thread keeps up to RE_CACHE_SIZE compiled patterns and
// drops them all when it starts another statement (a new task on the
// thread record: its loop count changes) or another thread record. The
// compiled code and the match data are taken from the C heap by PCRE2 and
// owned by the cache, not by a memory context, because the thread's
// context is reset between tasks while the cache may survive until the
// next call notices the new statement. So PCRE2 never calls back into
// code that raises, and nothing is thrown through it.
//
// Every search runs under RE_DEPTH_LIMIT and RE_HEAP_LIMIT_KIB, and one
// function call's searches share RE_CALL_STEPS: a catastrophic pattern, or
// many costly occurrences in one text, end the statement with error 1075
// instead of holding the worker. PCRE2's match limit restarts at every
// start position and reports nothing of what a search used, so the budget
// is kept in two ways. A search first runs with the match limit at
// RE_PROBE_LIMIT and is charged that limit for each start position it may
// have tried (as long as such a charge still fits the budget). A search
// that passes the probe limit, and every later one of the call, runs the
// pattern compiled with automatic callouts, whose callout counts each step
// against the budget and ends the search when it is spent (1.2 to 1.6
// times slower than the first form on ordinary patterns). Ordinary calls
// on texts within the probes' reach never leave the first form. Only the
// call's first search has PCRE2 check the text's UTF-8.
//
// Concurrency: the cache is thread-local; nothing is shared.
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/regexp_int.h"
#include "types/str_func_int.h"
#include "types/zm_var.h"

namespace {

const CharSet *utf8_cs() { return &zm_charset_utf8_general_ci; }

}  // namespace

struct RePattern {
  std::string pat;
  uint32_t opts = 0;
  pcre2_code *code = nullptr;
  pcre2_code *counted = nullptr;   // with automatic callouts, made when needed
};

namespace {

struct ReCache {
  const Thd *thd = nullptr;
  int64_t loops = -1;
  RePattern e[RE_CACHE_SIZE];
  int next = 0;            // slot the next compile replaces
  pcre2_match_data *md = nullptr;
  pcre2_match_context *mctx = nullptr;

  void flush() {
    for (RePattern &x : e) {
      pcre2_code_free(x.code);
      pcre2_code_free(x.counted);
      x.code = x.counted = nullptr;
      std::string().swap(x.pat);
    }
    next = 0;
  }
  ~ReCache() {
    flush();
    pcre2_match_data_free(md);
    pcre2_match_context_free(mctx);
  }
};

thread_local ReCache cache;

[[noreturn]] void raise_pcre(int code_or_offset, int pcre_err) {
  PCRE2_UCHAR msg[160];
  if (pcre2_get_error_message(pcre_err, msg, sizeof msg) < 0) strcpy((char *)msg, "unknown error");
  zm_raise(ERROR, 1075, code_or_offset, (const char *)msg);
  zm_raise0();
}

// The cache of the calling thread, emptied when the statement changed.
ReCache &thread_cache() {
  ReCache &c = cache;
  const Thd *t = curr_thd;
  int64_t loops = t ? t->loops.load(std::memory_order_relaxed) : -1;
  if (c.thd != t || c.loops != loops) {
    c.flush();
    c.thd = t;
    c.loops = loops;
  }
  if (!c.md) {
    c.mctx = pcre2_match_context_create(nullptr);
    c.md = pcre2_match_data_create(RE_OVEC_PAIRS, nullptr);
    if (!c.mctx || !c.md) {
      pcre2_match_context_free(c.mctx);
      pcre2_match_data_free(c.md);
      c.mctx = nullptr;
      c.md = nullptr;
      zm_raise(ERROR, ERR_MEM_ALLOC);
    }
    pcre2_set_depth_limit(c.mctx, RE_DEPTH_LIMIT);
    pcre2_set_heap_limit(c.mctx, RE_HEAP_LIMIT_KIB);
  }
  return c;
}

pcre2_code *compile_or_raise(const char *p, size_t n, uint32_t opts) {
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code *code = pcre2_compile((PCRE2_SPTR)p, n, opts, &err, &off, nullptr);
  if (!code) {
    if (err == PCRE2_ERROR_NOMEMORY) zm_raise(ERROR, ERR_MEM_ALLOC);
    raise_pcre((int)off, err);
  }
  return code;
}

// Automatic callouts come before every item of the pattern: one step each.
int count_step(pcre2_callout_block *, void *data) {
  auto *call = (ReCall *)data;
  return ++call->steps > call->budget ? PCRE2_ERROR_MATCHLIMIT : 0;
}

}  // namespace

ReSession::ReSession() {
  cs = sf_cs();
  utf = cs->max_bytes_per_char > 1;
  convert = utf && cs->charset_handler != utf8_cs()->charset_handler;
}

ReText::ReText(const ReSession &s, const ZMVar *v) {
  p = var_ptr(v);
  n = var_len(v);
  // strconv reads a length of 0 as a zero-terminated text: nothing to do.
  if (!s.convert || n == 0) return;
  int m = 0;
  owned_ = strconv(curr_mem(), s.cs, utf8_cs(), p, (int)n, &m);
  p = owned_;
  n = (size_t)m;
}

ReText::~ReText() {
  if (owned_) mc_free(mc_owner(owned_), owned_);
}

uint32_t re_param_opts(const ZMVar *param) {
  uint32_t o = PCRE2_DOTALL;
  if (!param || var_is_null(param)) return o;
  const char *p = var_ptr(param);
  for (uint32_t i = 0, n = var_len(param); i < n; ++i) {
    switch (p[i]) {
      case 'c': case 'C': o &= ~PCRE2_CASELESS; break;
      case 'i': case 'I': o |= PCRE2_CASELESS; break;
      case 'm': case 'M': o |= PCRE2_MULTILINE; break;
      case 'n': case 'N': o = (o & ~PCRE2_DOTALL) | PCRE2_EXTENDED; break;
      case 'x': case 'X': o |= PCRE2_EXTENDED; break;
      default: break;
    }
  }
  return o;
}

RePattern *re_compile(const ReSession &s, const ReText &pat, uint32_t opts) {
  if (s.utf) opts |= PCRE2_UTF;
  ReCache &c = thread_cache();
  for (RePattern &x : c.e)
    if (x.code && x.opts == opts && x.pat.size() == pat.n && memcmp(x.pat.data(), pat.p, pat.n) == 0)
      return &x;
  pcre2_code *code = compile_or_raise(pat.p, pat.n, opts);
  RePattern &x = c.e[c.next];
  c.next = (c.next + 1) % RE_CACHE_SIZE;
  pcre2_code_free(x.code);
  pcre2_code_free(x.counted);
  x.code = x.counted = nullptr;
  try {
    x.pat.assign(pat.p, pat.n);
  } catch (...) {
    pcre2_code_free(code);
    zm_raise(ERROR, ERR_MEM_ALLOC);
  }
  x.opts = opts;
  x.code = code;
  return &x;
}

int re_search(ReCall &call, const char *s, size_t n, size_t start, const size_t **ov) {
  if (start > n) return 0;
  ReCache &c = thread_cache();
  // PCRE2 checks the UTF-8 of the subject from the start offset to the end
  // at every search unless told not to: over a walk of many occurrences
  // that is quadratic. The call's first search checks the text; later
  // ones start further on and skip it, unless their offset lies inside a
  // character (\C can end a match there), which PCRE2 must refuse.
  uint32_t mopts = 0;
  if (call.checked == s && (start == n || ((uint8_t)s[start] & 0xC0) != 0x80)) mopts = PCRE2_NO_UTF_CHECK;
  int rc = PCRE2_ERROR_MATCHLIMIT;
  // Start positions this search may try: every one up to the end.
  uint64_t charge = ((uint64_t)(n - start) + 1) * RE_PROBE_LIMIT;
  if (!call.counted && call.steps <= call.budget && charge <= call.budget - call.steps) {
    pcre2_set_match_limit(c.mctx, RE_PROBE_LIMIT);
    pcre2_set_callout(c.mctx, nullptr, nullptr);
    rc = pcre2_match(call.pat->code, (PCRE2_SPTR)s, n, start, mopts, c.md, c.mctx);
    if (rc >= 0) {
      size_t b = pcre2_get_ovector_pointer(c.md)[0];
      call.steps += ((uint64_t)(b > start ? b - start : 0) + 1) * RE_PROBE_LIMIT;
    } else if (rc != PCRE2_ERROR_MATCHLIMIT) {
      call.steps += charge;
    }
    // A probe stopped by its limit is not charged: the search is counted
    // again from its start, and this happens once a call, within what the
    // budget had left.
  }
  if (rc == PCRE2_ERROR_MATCHLIMIT) {
    call.counted = true;
    RePattern *pat = call.pat;
    if (!pat->counted)
      pat->counted = compile_or_raise(pat->pat.data(), pat->pat.size(), pat->opts | PCRE2_AUTO_CALLOUT);
    pcre2_set_match_limit(c.mctx, RE_MATCH_LIMIT);
    pcre2_set_callout(c.mctx, count_step, &call);
    rc = pcre2_match(pat->counted, (PCRE2_SPTR)s, n, start, mopts, c.md, c.mctx);
  }
  if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH) call.checked = s;
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  if (rc < 0) raise_pcre(rc, rc);
  *ov = pcre2_get_ovector_pointer(c.md);
  // 0: more groups than the vector holds; the whole match is still there.
  return rc == 0 ? RE_OVEC_PAIRS : rc;
}

size_t re_char_off(const ReSession &s, const char *p, size_t n, uint64_t k) {
  if (!s.utf) return k <= n ? (size_t)k : SIZE_MAX;
  size_t i = 0;
  for (; k && i < n; --k) {
    ++i;
    while (i < n && ((uint8_t)p[i] & 0xC0) == 0x80) ++i;
  }
  return k ? SIZE_MAX : i;
}

uint64_t re_chars(const ReSession &s, const char *p, size_t off) {
  if (!s.utf) return off;
  uint64_t k = 0;
  for (size_t i = 0; i < off; ++i) k += ((uint8_t)p[i] & 0xC0) != 0x80;
  return k;
}

void re_set_text(const ReSession &s, ZMVar *r, const char *p, size_t n) {
  if (!s.convert || n == 0) {
    var_check_len((uint64_t)n + 2);
    return SetStr(r, p, (uint32_t)n);
  }
  int m = 0;
  char *b = strconv(curr_mem(), utf8_cs(), s.cs, p, (int)n, &m);
  SetStr(r, b, (uint32_t)m);
  mc_free(mc_owner(b), b);
}
