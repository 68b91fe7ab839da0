// Internal to the regular-expression functions (regexp_engine.cpp,
// regexp_funcs.cpp): texts prepared for matching, match options, compiled
// patterns and the limited search.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>

struct ZMVar;
struct CharSet;

// Limits of one search at one start position: the number of internal
// match steps, the backtracking depth and the heap the search may take
// (KiB). A pattern that backtracks without end stops at these with error
// 1075.
inline constexpr uint32_t RE_MATCH_LIMIT = 10000000;
inline constexpr uint32_t RE_DEPTH_LIMIT = 1000000;
inline constexpr uint32_t RE_HEAP_LIMIT_KIB = 65536;
// The steps one function call may take over all its searches, however many
// occurrences it walks (error 1075 past it): as many as one search may take
// at one start position. A search first runs uncounted under
// RE_PROBE_LIMIT steps per start position and is charged that much for
// every position it may have tried; one that passes the limit, or whose
// charge could pass the budget, runs with every step counted. Ordinary
// patterns take 2 to 7 steps a position (a lazy or greedy .* one step per
// character it passes), so probes leave them alone and texts of up to
// RE_CALL_STEPS / RE_PROBE_LIMIT bytes are never counted.
inline constexpr uint64_t RE_CALL_STEPS = RE_MATCH_LIMIT;
inline constexpr uint32_t RE_PROBE_LIMIT = 64;
// Compiled patterns one thread keeps for its statement.
inline constexpr int RE_CACHE_SIZE = 16;
// Capture pairs of one search (the whole match and 29 groups).
inline constexpr int RE_OVEC_PAIRS = 30;

// The session's set and whether its text is matched as UTF-8 (every set
// with characters of more than one byte).
struct ReSession {
  const CharSet *cs;
  bool utf;
  bool convert;            // utf and the set is not UTF-8 itself
  ReSession();
};

// A text operand as the matcher sees it: the cell's bytes, or a UTF-8
// copy in the current memory context, freed with this object.
class ReText {
 public:
  ReText(const ReSession &s, const ZMVar *v);
  ~ReText();
  ReText(const ReText &) = delete;
  ReText &operator=(const ReText &) = delete;
  const char *p;
  size_t n;

 private:
  char *owned_ = nullptr;
};

// Options from a match parameter: dot-matches-newline to start with, then
// c/i (case), m (multi-line), n (no dot-all, extended), x (extended); other
// bytes ignored. A null pointer, NULL or empty text: dot-all alone.
uint32_t re_param_opts(const ZMVar *param);

// A compiled pattern of the thread's cache (regexp_engine.cpp).
struct RePattern;

// The compiled pattern of (pattern bytes, options), from the thread's
// cache or compiled now; PCRE2_UTF is added for a UTF session. Raises 1075
// with the error offset and PCRE2's message when it does not compile. The
// pattern stays valid until the thread's next compile or its next
// statement.
RePattern *re_compile(const ReSession &s, const ReText &pat, uint32_t opts);

// The searches of one function call and the steps they took.
struct ReCall {
  explicit ReCall(RePattern *p) : pat(p) {}
  RePattern *pat;
  uint64_t budget = RE_CALL_STEPS;
  uint64_t steps = 0;      // counted and charged so far
  bool counted = false;    // every later search counts its steps
  const char *checked = nullptr;   // the subject whose UTF-8 PCRE2 checked
};

// One search of subject [s, s + n) from byte `start`. Returns the number of
// valid pairs of *ov (the whole match first), 0 for no match (also when
// start is past the end). A search stopped by a limit or by the call's
// budget, or failing otherwise, raises 1075 with PCRE2's code and message.
// *ov stays valid until the thread's next search. The searches of one call
// walk one subject at growing starts: only the first checks its UTF-8.
int re_search(ReCall &call, const char *s, size_t n, size_t start, const size_t **ov);

// Byte offset of character k (from 0) of a matched text; SIZE_MAX when the
// text has fewer than k characters. Bytes when the session is not UTF.
size_t re_char_off(const ReSession &s, const char *p, size_t n, uint64_t k);
// Characters in the first `off` bytes (bytes when not UTF).
uint64_t re_chars(const ReSession &s, const char *p, size_t off);
// Sets r to text matched or built in UTF-8 (or in the session set when not
// converting), converted back to the session set.
void re_set_text(const ReSession &s, ZMVar *r, const char *p, size_t n);
