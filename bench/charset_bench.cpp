// Throughput of text conversion and collation compares on a 1 MiB text:
// strconv GBK -> UTF-8 and UTF-8 -> GBK (mostly ASCII with one Chinese
// character in about every 20; the target for such text is 500 MB/s and
// more), a text of Chinese only, and strnncollsp over two equal texts
// under utf8_general_ci, gbk_chinese_ci and the binary collations.
// Bytes processed are the source bytes (for compares, one text).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/charset.h"

namespace {

constexpr size_t kSize = 1 << 20;

// UTF-8 text of about kSize bytes: ASCII words with a Chinese character
// every `every` characters (every 0: Chinese only).
std::string make_utf8(int every) {
  static const char *const han[] = {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE6\x95\xB0",
                                    "\xE6\x8D\xAE", "\xE5\xBA\x93"};
  std::string s;
  unsigned seed = 1;
  for (int i = 0; s.size() < kSize; ++i) {
    seed = seed * 1103515245 + 12345;
    if (every == 0 || i % every == every - 1)
      s += han[(seed >> 16) % 5];
    else
      s += (char)((seed >> 16) % 26 + ((i % 7) ? 'a' : ' '));
  }
  return s;
}

std::string convert(const CharSet *from, const CharSet *to, const std::string &text) {
  std::vector<char> buf(text.size() * to->max_bytes_per_char + 4);
  int n = 0;
  strconv(from, to, text.data(), (int)text.size(), buf.data(), (int)buf.size(), &n);
  return std::string(buf.data(), (size_t)n);
}

void run_strconv(benchmark::State &state, const CharSet *from, const CharSet *to,
                 const std::string &src) {
  std::vector<char> buf(src.size() * to->max_bytes_per_char / from->min_bytes_per_char + 4);
  for (auto _ : state) {
    int n = 0;
    char *out = strconv(from, to, src.data(), (int)src.size(), buf.data(), (int)buf.size(), &n);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

void BM_Strconv_GbkToUtf8_Mixed(benchmark::State &state) {
  static const std::string gbk =
      convert(&zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci, make_utf8(20));
  run_strconv(state, &zm_charset_gbk_chinese_ci, &zm_charset_utf8_general_ci, gbk);
}
BENCHMARK(BM_Strconv_GbkToUtf8_Mixed);

void BM_Strconv_Utf8ToGbk_Mixed(benchmark::State &state) {
  static const std::string utf8 = make_utf8(20);
  run_strconv(state, &zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci, utf8);
}
BENCHMARK(BM_Strconv_Utf8ToGbk_Mixed);

void BM_Strconv_GbkToUtf8_Chinese(benchmark::State &state) {
  static const std::string gbk =
      convert(&zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci, make_utf8(0));
  run_strconv(state, &zm_charset_gbk_chinese_ci, &zm_charset_utf8_general_ci, gbk);
}
BENCHMARK(BM_Strconv_GbkToUtf8_Chinese);

void BM_Strconv_Utf8ToGbk_Chinese(benchmark::State &state) {
  static const std::string utf8 = make_utf8(0);
  run_strconv(state, &zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci, utf8);
}
BENCHMARK(BM_Strconv_Utf8ToGbk_Chinese);

void run_compare(benchmark::State &state, const CharSet *cs, const std::string &text) {
  std::string other = text;   // equal contents, different memory
  for (auto _ : state) {
    int r = cs->collation_handler->strnncollsp(cs, text.data(), text.size(), other.data(),
                                               other.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_Compare_Utf8GeneralCi(benchmark::State &state) {
  static const std::string utf8 = make_utf8(20);
  run_compare(state, &zm_charset_utf8_general_ci, utf8);
}
BENCHMARK(BM_Compare_Utf8GeneralCi);

void BM_Compare_Utf8Bin(benchmark::State &state) {
  static const std::string utf8 = make_utf8(20);
  run_compare(state, &zm_charset_utf8_bin, utf8);
}
BENCHMARK(BM_Compare_Utf8Bin);

void BM_Compare_GbkChineseCi(benchmark::State &state) {
  static const std::string gbk =
      convert(&zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci, make_utf8(20));
  run_compare(state, &zm_charset_gbk_chinese_ci, gbk);
}
BENCHMARK(BM_Compare_GbkChineseCi);

void BM_Compare_Latin1SwedishCi(benchmark::State &state) {
  static const std::string text = make_utf8(1 << 30);   // ASCII only
  run_compare(state, &zm_charset_latin1, text);
}
BENCHMARK(BM_Compare_Latin1SwedishCi);

}  // namespace
