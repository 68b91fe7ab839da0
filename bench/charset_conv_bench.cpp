// Throughput of strconv GBK and GB18030 <-> UTF-8 over about 50 MB of
// mostly Chinese text (Han characters with short ASCII runs between them),
// each beside iconv(3) on the very same source buffer in the same run.
// Bytes processed are the source bytes; the target is at least iconv's
// rate. Set-up checks that both converters give the same bytes.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/charset.h"

namespace {

// strconv takes its lengths as int, so this size, and the output buffers scaled up from it, must
// stay below 2 GiB.
constexpr size_t kSize = 50u << 20;

const CharSet *const kGbk = &zm_charset_gbk_chinese_ci;
const CharSet *const kUtf8 = &zm_charset_utf8_general_ci;
const CharSet *const kGb18030 = &zm_charset_gb18030_chinese_ci;

// Writes the three-byte form only, so wc must lie in U+0800-U+FFFF: 0x4E2D gives E4 B8 AD. A
// smaller or larger code point would come out as malformed UTF-8.
void put_utf8(std::string &s, uint32_t wc) {
  s += (char)(0xE0 | wc >> 12);
  s += (char)(0x80 | (wc >> 6 & 0x3F));
  s += (char)(0x80 | (wc & 0x3F));
}

// About kSize bytes of UTF-8: runs of 4..19 Han characters (U+4E00-U+9FA5,
// all in GBK) and Chinese punctuation, then 1..4 ASCII bytes.
const std::string &utf8_text() {
  static const std::string s = [] {
    std::string t;
    // The size is tested only between rounds, and a round adds at most 19 * 3 + 4 = 61 bytes, so
    // the 64 spare bytes keep the string from reallocating.
    t.reserve(kSize + 64);
    // A fixed seed gives the same text on every run, which keeps figures comparable. The low bits
    // of this generator repeat quickly, hence the shift by 8.
    unsigned seed = 7;
    auto rnd = [&seed] {
      seed = seed * 1103515245 + 12345;
      return seed >> 8;
    };
    while (t.size() < kSize) {
      for (unsigned n = 4 + rnd() % 16; n; --n)
        put_utf8(t, rnd() % 13 == 0 ? 0x3001 + rnd() % 2 : 0x4E00 + rnd() % (0x9FA6 - 0x4E00));
      for (unsigned n = 1 + rnd() % 4; n; --n) t += " 0123456789abcxyz,."[rnd() % 19];
    }
    return t;
  }();
  return s;
}

// Converts with iconv(3); exits on a failure (a set-up fault).
std::string iconv_all(const char *to, const char *from, const std::string &src) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) {
    perror("iconv_open");
    exit(1);
  }
  // Twice the source is ample here: Han characters shrink from three bytes to two and ASCII stays
  // at one.
  std::string out(src.size() * 2 + 16, '\0');
  char *in = const_cast<char *>(src.data()), *o = out.data();
  size_t il = src.size(), ol = out.size();
  if (iconv(cd, &in, &il, &o, &ol) == (size_t)-1) {
    perror("iconv");
    exit(1);
  }
  iconv_close(cd);
  // iconv counts ol down by the bytes it wrote, so what is left of it is the unused tail.
  out.resize(out.size() - ol);
  return out;
}

const std::string &gbk_text() {
  static const std::string s = iconv_all("GBK", "UTF-8", utf8_text());
  return s;
}

const std::string &gb18030_text() {
  static const std::string s = iconv_all("GB18030", "UTF-8", utf8_text());
  return s;
}

void run_strconv(benchmark::State &state, const CharSet *from, const CharSet *to,
                 const std::string &src, const std::string &expect) {
  // Sized for the worst case, a source made only of its shortest characters, each growing to the
  // longest of the target.
  std::vector<char> buf(src.size() * to->max_bytes_per_char / from->min_bytes_per_char + 4);
  int n = 0;
  for (auto _ : state) {
    char *out = strconv(from, to, src.data(), (int)src.size(), buf.data(), (int)buf.size(), &n);
    benchmark::DoNotOptimize(out);
  }
  // Checked after the loop so that the compare is not timed; n and buf hold the last pass. Towards
  // UTF-8 the expected text is the original, which makes this a round-trip check.
  if (std::string(buf.data(), (size_t)n) != expect) state.SkipWithError("differs from iconv");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

void run_iconv(benchmark::State &state, const char *to, const char *from,
               const std::string &src) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> buf(src.size() * 2 + 16);
  for (auto _ : state) {
    // iconv moves these pointers and counts, so each pass must set them afresh or it would find no
    // input left.
    char *in = const_cast<char *>(src.data()), *o = buf.data();
    size_t il = src.size(), ol = buf.size();
    size_t r = iconv(cd, &in, &il, &o, &ol);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(o);
  }
  iconv_close(cd);
  // The same text is shorter in GBK than in UTF-8, so compare byte rates only within one
  // direction.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

void BM_GbkToUtf8_Strconv(benchmark::State &state) {
  run_strconv(state, kGbk, kUtf8, gbk_text(), utf8_text());
}
void BM_GbkToUtf8_Iconv(benchmark::State &state) {
  run_iconv(state, "UTF-8", "GBK", gbk_text());
}
void BM_Utf8ToGbk_Strconv(benchmark::State &state) {
  run_strconv(state, kUtf8, kGbk, utf8_text(), gbk_text());
}
void BM_Utf8ToGbk_Iconv(benchmark::State &state) {
  run_iconv(state, "GBK", "UTF-8", utf8_text());
}

void BM_Gb18030ToUtf8_Strconv(benchmark::State &state) {
  run_strconv(state, kGb18030, kUtf8, gb18030_text(), utf8_text());
}
void BM_Gb18030ToUtf8_Iconv(benchmark::State &state) {
  run_iconv(state, "UTF-8", "GB18030", gb18030_text());
}
void BM_Utf8ToGb18030_Strconv(benchmark::State &state) {
  run_strconv(state, kUtf8, kGb18030, utf8_text(), gb18030_text());
}
void BM_Utf8ToGb18030_Iconv(benchmark::State &state) {
  run_iconv(state, "GB18030", "UTF-8", utf8_text());
}

BENCHMARK(BM_GbkToUtf8_Strconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbkToUtf8_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_Strconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030ToUtf8_Strconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030ToUtf8_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGb18030_Strconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGb18030_Iconv)->Unit(benchmark::kMillisecond);

}  // namespace
