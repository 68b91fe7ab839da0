// String functions over a 1 KB text, mostly Chinese with some ASCII, in a
// UTF-8 and in a GBK database: UPPER, SUBSTR, INSTR and LIKE '%#%', in
// MB/s of text read per call. The sought '#' stands only at the very end,
// so INSTR and LIKE read the whole text.
//
// LIKE runs beside PCRE2 on the same pattern (the regular expression "#")
// over the same bytes, interpreted and JIT-compiled. PCRE2 reads the UTF-8
// text in UTF mode and the GBK text as bytes (it has no GBK mode); '#' is
// below every GBK trail byte, so both find only the last character.
#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "text/charset.h"
#include "types/regexp.h"
#include "types/str_type.h"
#include "types/zm_var.h"

namespace {

Thd *bench_thd() {
  static Thd *thd = [] {
    init_mem_mgr();
    static Thd t;
    memset((void *)&t, 0, sizeof t);
    thd_init(&t, 1, 64 * 1024);
    return &t;
  }();
  return thd;
}

const CharSet *set_of(int gbk) {
  return gbk ? (const CharSet *)&zm_charset_gbk_chinese_ci
             : (const CharSet *)&zm_charset_utf8_general_ci;
}

// About 1 KB in the set: Chinese sentences with ASCII words, '#' at the end.
std::string text_in(const CharSet *cs) {
  const std::string piece = "数据库服务器 SQL 字符串函数测试, Hello 中文 world. ";
  std::string u8;
  while (u8.size() < 1400) u8 += piece;
  int n = 0;
  char *p = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, u8.data(), (int)u8.size(), &n);
  std::string s(p, (size_t)n);
  mc_free(curr_mem(), p);
  s.resize(1023);
  // Cut back to a whole character, then end in the sought letter.
  size_t keep = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t l = cs->charset_handler->ismbchar(cs, s.data() + i, s.data() + s.size());
    i += l ? l : 1;
    if (i <= s.size()) keep = i;
  }
  s.resize(keep);
  return s + "#";
}

// Calls fn(text, ...) with the set as the session set and reports bytes.
template <class F>
void run(benchmark::State &state, F fn) {
  Thd *thd = bench_thd();
  const CharSet *cs = set_of((int)state.range(0));
  thd->db_cs = cs;
  std::string t = text_in(cs);
  ZMVar args[3] = {};
  SetData(&args[0], t.data(), (uint32_t)t.size());
  ZMVar res = {};
  for (auto _ : state) {
    fn(args, &res);
    benchmark::DoNotOptimize(res);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.size());
  state.SetLabel(cs->charset_name);
  for (ZMVar &a : args) var_release(&a);
  var_release(&res);
}

void BM_Upper(benchmark::State &state) { run(state, [](ZMVar *a, ZMVar *r) { str_upper(a, r); }); }

// SUBSTR(text, 20, 250): walks the characters up to the end of the piece.
void BM_Substr(benchmark::State &state) {
  run(state, [](ZMVar *a, ZMVar *r) {
    var_set_scalar<int32_t>(&a[1], 20);
    var_set_scalar<int32_t>(&a[2], 250);
    str_substr3(a, r);
  });
}

void BM_Instr(benchmark::State &state) {
  run(state, [](ZMVar *a, ZMVar *r) {
    SetData(&a[1], "#", 1);
    str_str_p2(a, r);
  });
}

// INSTR of a 30,000-character pattern that never matches in a 60,000-byte
// text of its first letter, forward (start 1, argument 1) and backward
// (start -1, argument -1): both read the text once.
void BM_InstrLongPattern(benchmark::State &state) {
  Thd *thd = bench_thd();
  thd->db_cs = set_of(0);
  std::string t(60000, 'a'), p(30000, 'a');
  p.back() = 'b';
  ZMVar a[4] = {}, r = {};
  SetData(&a[0], t.data(), (uint32_t)t.size());
  SetData(&a[1], p.data(), (uint32_t)p.size());
  var_set_scalar<int32_t>(&a[2], (int32_t)state.range(0));
  var_set_scalar<int32_t>(&a[3], 1);
  for (auto _ : state) {
    str_str_p4(a, &r);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.size());
  for (ZMVar &x : a) var_release(&x);
  var_release(&r);
}

// REGEXP_REPLACE(text, '[a-z]+', '-') over about 1 KB of whole sentences
// (the INSTR text is cut inside a character, which the matcher refuses):
// an ordinary call, which never leaves the uncounted search.
void BM_RegexpReplace(benchmark::State &state) {
  Thd *thd = bench_thd();
  const CharSet *cs = set_of((int)state.range(0));
  thd->db_cs = cs;
  std::string u8;
  while (u8.size() < 1000) u8 += "数据库服务器 SQL 字符串函数测试, Hello 中文 world. ";
  int n = 0;
  char *t = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, u8.data(), (int)u8.size(), &n);
  ZMVar a[3] = {}, r = {};
  SetData(&a[0], t, (uint32_t)n);
  mc_free(curr_mem(), t);
  SetData(&a[1], "[a-z]+", 6);
  SetData(&a[2], "-", 1);
  for (auto _ : state) {
    regexp_replace3(a, &r);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * n);
  state.SetLabel(cs->charset_name);
  for (ZMVar &x : a) var_release(&x);
  var_release(&r);
}

// Regular-expression calls over long texts and over the costly text of
// many costly occurrences, in a UTF-8 session, one call per iteration:
//   0 REGEXP_REPLACE(100,000 × 'a', 'a', 'b'): 100,000 occurrences
//   1 REGEXP_INSTR(100,000 × 'a', 'a', 1, 100000): the last of them
//   2 REGEXP_REPLACE(200 KB of words, '[a-z]+', '-'): about 35,000 occurrences
//   3 REGEXP_LIKE(200 KB of words, '[0-9]{3}-[0-9]{4}'): none, digits seen
//   4 REGEXP_REPLACE(1.4 KB, '(a+)+b|c', '-'): 64 runs of 21 a's and a c,
//     each run costly to pass; ends with 1075 (the label says "1075")
//   5 REGEXP_SUBSTR(the same, '(a+)+b|c', 1, 64)
// Figures on the shared machine, ms per call: with each search limited
// alone / with one budget per call but PCRE2 checking the UTF-8 again at
// every search / now: 0: 3,886 / 4,140 / 7.1; 1: 3,553 / 3,328 / 7.4;
// 2: 3,037 / 2,367 / 4.1; 3: 0.19 / 0.19 / 0.18; 4: 9,299 (it answered) /
// 324 / 184; 5: 9,273 / 318 / 187. BM_RegexpReplace: 46 / 58 / 206 MB/s
// in UTF-8, 32 / 34 / 108 MB/s in GBK.
void BM_RegexpCalls(benchmark::State &state) {
  Thd *thd = bench_thd();
  thd->db_cs = set_of(0);
  int k = (int)state.range(0);
  std::string text, words, costly;
  while (words.size() < 200000) words += "hello world 12 foo bar ";
  for (int i = 0; i < 64; ++i) costly.append(21, 'a').push_back('c');
  const char *pat = "a", *rep = "b";
  int occ = 0;
  void (*fn)(ZMVar *, ZMVar *) = regexp_replace3;
  switch (k) {
    case 0: text.assign(100000, 'a'); break;
    case 1: text.assign(100000, 'a'); fn = regexp_instr4; occ = 100000; break;
    case 2: text = words; pat = "[a-z]+"; rep = "-"; break;
    case 3: text = words; pat = "[0-9]{3}-[0-9]{4}"; fn = regexp_like2; break;
    case 4: text = costly; pat = "(a+)+b|c"; rep = "-"; break;
    default: text = costly; pat = "(a+)+b|c"; fn = regexp_substr4; occ = 64; break;
  }
  ZMVar a[4] = {}, r = {};
  SetData(&a[0], text.data(), (uint32_t)text.size());
  SetData(&a[1], pat, (uint32_t)strlen(pat));
  if (occ) {
    var_set_scalar<int32_t>(&a[2], 1);
    var_set_scalar<int32_t>(&a[3], occ);
  } else {
    SetData(&a[2], rep, (uint32_t)strlen(rep));
  }
  int err = 0;
  for (auto _ : state) {
    try {
      fn(a, &r);
    } catch (ZMEx &e) {
      err = e.no;
      clear_error();
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  if (err) state.SetLabel(std::to_string(err));
  for (ZMVar &x : a) var_release(&x);
  var_release(&r);
}

// LIKE '%#%' through the session collation's wildcard match.
void BM_Like(benchmark::State &state) {
  run(state, [](ZMVar *a, ZMVar *r) {
    static const char pat[] = "%#%";
    const CharSet *cs = curr_thd->db_cs;
    const char *s = var_ptr(a);
    int m = cs->collation_handler->wildcmp(cs, s, s + var_len(a), pat, pat + 3, '\\', '_', '%');
    var_set_bool(r, m == 0);
  });
}

void pcre2_run(benchmark::State &state, bool jit) {
  bench_thd()->db_cs = set_of((int)state.range(0));
  const CharSet *cs = set_of((int)state.range(0));
  std::string t = text_in(cs);
  int err;
  PCRE2_SIZE erroff;
  uint32_t opts = state.range(0) ? 0 : PCRE2_UTF;
  pcre2_code *re = pcre2_compile((PCRE2_SPTR) "#", PCRE2_ZERO_TERMINATED, opts, &err, &erroff,
                                 nullptr);
  if (jit) pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
  for (auto _ : state) {
    int rc = pcre2_match(re, (PCRE2_SPTR)t.data(), t.size(), 0, 0, md, nullptr);
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.size());
  state.SetLabel(cs->charset_name);
  pcre2_match_data_free(md);
  pcre2_code_free(re);
}

void BM_Pcre2(benchmark::State &state) { pcre2_run(state, false); }
void BM_Pcre2Jit(benchmark::State &state) { pcre2_run(state, true); }

// Argument: 0 UTF-8, 1 GBK.
BENCHMARK(BM_Upper)->Arg(0)->Arg(1);
BENCHMARK(BM_Substr)->Arg(0)->Arg(1);
BENCHMARK(BM_Instr)->Arg(0)->Arg(1);
BENCHMARK(BM_Like)->Arg(0)->Arg(1);
BENCHMARK(BM_InstrLongPattern)->Arg(1)->Arg(-1);
BENCHMARK(BM_RegexpReplace)->Arg(0)->Arg(1);
BENCHMARK(BM_RegexpCalls)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2)->Arg(0)->Arg(1);
BENCHMARK(BM_Pcre2Jit)->Arg(0)->Arg(1);

}  // namespace
