// DATETIME text conversions per value (items = values) under the default
// format "YYYY-MM-DD HH24:MI:SS": text -> value (str2dt) and value -> text
// (dt2tm + tm2str), beside glibc's strptime + timegm and gmtime_r +
// strftime on the same strings in the same run. The column holds varied
// instants between 1900 and 2100 so no branch is always taken the same way.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "types/dt_core.h"

namespace {

constexpr int COLUMN = 4096;
constexpr const char *FMT = "YYYY-MM-DD HH24:MI:SS";
constexpr const char *C_FMT = "%Y-%m-%d %H:%M:%S";

// Whole seconds, so both sides print the same text.
const std::vector<int64_t> &instants() {
  static std::vector<int64_t> v = [] {
    std::mt19937_64 rng(17);
    std::vector<int64_t> out(COLUMN);
    const int64_t lo = -2208988800LL, hi = 4102444800LL;  // 1900 .. 2100
    for (auto &x : out) x = lo + (int64_t)(rng() % (uint64_t)(hi - lo));
    return out;
  }();
  return v;
}

const std::vector<std::string> &texts() {
  static std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (int64_t s : instants()) {
      tagDateTime t{};
      dt2tm(s * 1000000, &t);
      char buf[64];
      tm2str(t, buf, FMT, (int)sizeof buf);
      out.emplace_back(buf);
    }
    return out;
  }();
  return v;
}

void BM_Parse_Zamo(benchmark::State &st) {
  const auto &in = texts();
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(str2dt(in[i].c_str(), FMT, 6));
    i = (i + 1) % COLUMN;
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_Parse_GlibcStrptime(benchmark::State &st) {
  const auto &in = texts();
  size_t i = 0;
  for (auto _ : st) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    strptime(in[i].c_str(), C_FMT, &tm);
    benchmark::DoNotOptimize(timegm(&tm));
    i = (i + 1) % COLUMN;
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_Print_Zamo(benchmark::State &st) {
  const auto &in = instants();
  size_t i = 0;
  char buf[64];
  for (auto _ : st) {
    tagDateTime t{};
    dt2tm(in[i] * 1000000, &t);
    benchmark::DoNotOptimize(tm2str(t, buf, FMT, (int)sizeof buf));
    i = (i + 1) % COLUMN;
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_Print_GlibcStrftime(benchmark::State &st) {
  const auto &in = instants();
  size_t i = 0;
  char buf[64];
  for (auto _ : st) {
    time_t s = (time_t)in[i];
    struct tm tm;
    gmtime_r(&s, &tm);
    benchmark::DoNotOptimize(strftime(buf, sizeof buf, C_FMT, &tm));
    i = (i + 1) % COLUMN;
  }
  st.SetItemsProcessed(st.iterations());
}

// Both sides agree on every string before anything is timed.
void check_same_text() {
  for (int k = 0; k < COLUMN; ++k) {
    time_t s = (time_t)instants()[(size_t)k];
    struct tm tm;
    gmtime_r(&s, &tm);
    char buf[64];
    strftime(buf, sizeof buf, C_FMT, &tm);
    if (texts()[(size_t)k] != buf) abort();
  }
}

void BM_Setup(benchmark::State &st) {
  check_same_text();
  for (auto _ : st) benchmark::DoNotOptimize(texts().size());
}

}  // namespace

BENCHMARK(BM_Setup)->Iterations(1);
BENCHMARK(BM_Parse_Zamo);
BENCHMARK(BM_Parse_GlibcStrptime);
BENCHMARK(BM_Print_Zamo);
BENCHMARK(BM_Print_GlibcStrftime);
