// Full-text indexes: word splitting in MB/s of text, by dictionary (mode
// 4, distinct words; a dictionary of 20,000 generated CJK and Latin words)
// and by length (n = 2), each on generated CJK and generated Latin text of
// 64 KiB in UTF-8; and item inserts per second into one ftlet (words drawn
// from 2,000, positions ascending, a fresh ftlet when one is full; redo
// running, nothing waited for). The data home is made once in a temporary
// directory (removed at exit).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "bench_home.h"
#include "storage/file/space_tab.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/store/store.h"

namespace {

struct Home {
  Tablespace *ts = bench_home_make({.name = "fulltext",
                                    .buff_mb = 512,
                                    .buff_thds = true,
                                    .trans = true,
                                    .redo_mb = 256,
                                    .use_undo_space = false,
                                    .log_only_chkpt = true,
                                    .sys_mb = 16,
                                    .data = {"DATA1", "/DATA/FT.DBF", 512, 256}});
  uint32_t next_gsto = 7000;
  VocableTable *voc = nullptr;
  Home() {
    init_ftlet();
    mkdir("XVOCA", 0770);
    std::mt19937 rng(1);
    std::ofstream out("XVOCA/bench.TXT");
    for (int i = 0; i < 10000; ++i) out << cjk_text(rng, 2 + (int)(rng() % 3)) << "\n";
    for (int i = 0; i < 10000; ++i) out << latin_word(rng) << "\n";
    out.close();
    compile_vocable_table("bench", false);
    voc = load_vocable_table("bench");
    if (!voc) {
      fprintf(stderr, "dictionary not loaded\n");
      exit(1);
    }
  }
  Store *new_store() {
    Store *s = create_store(next_gsto++, 0, STO_MAJOR, 0, 0, 0, ts->number);
    get_ftlet_info(0, s->store_no);
    return s;
  }
  // Ideographs from a band of 600 common ones, so dictionary words recur.
  static std::string cjk_text(std::mt19937 &rng, int chars) {
    std::string s;
    for (int i = 0; i < chars; ++i) {
      uint32_t c = 0x4E00 + rng() % 600;
      s += (char)(0xE0 | c >> 12);
      s += (char)(0x80 | ((c >> 6) & 0x3F));
      s += (char)(0x80 | (c & 0x3F));
    }
    return s;
  }
  static std::string latin_word(std::mt19937 &rng) {
    std::string w;
    int n = 3 + (int)(rng() % 6);
    for (int i = 0; i < n; ++i) w += (char)('a' + rng() % 12);
    return w;
  }
};

Home &home() {
  static Home h;
  return h;
}

std::string text_of(bool cjk) {
  std::mt19937 rng(cjk ? 2 : 3);
  std::string t;
  while (t.size() < 64 * 1024) {
    if (cjk) {
      t += Home::cjk_text(rng, 12);
      t += "\xEF\xBC\x8C";  // full-width comma
    } else {
      t += Home::latin_word(rng);
      t += rng() % 8 ? " " : ". ";
    }
  }
  return t;
}

void split(benchmark::State &st, bool cjk, bool by_voc) {
  Home &h = home();
  std::string t = text_of(cjk);
  for (auto _ : st) {
    MemCtx *mem = curr_mem();
    (void)mem;
    Word *w = by_voc ? split_text_by_voc_tab(t.data(), (int)t.size(), h.voc, VOC_LONGEST, true)
                     : split_text_by_len(t.data(), (int)t.size(), 2);
    benchmark::DoNotOptimize(w);
    st.PauseTiming();
    for (Word *x = w; x;) {
      Word *n = x->next;
      if (x->copied) mc_free(curr_mem(), (void *)x->text);
      mc_free(curr_mem(), x);
      x = n;
    }
    st.ResumeTiming();
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)t.size());
}

void BM_SplitVocCjk(benchmark::State &st) { split(st, true, true); }
void BM_SplitVocLatin(benchmark::State &st) { split(st, false, true); }
void BM_SplitLenCjk(benchmark::State &st) { split(st, true, false); }
void BM_SplitLenLatin(benchmark::State &st) { split(st, false, false); }
BENCHMARK(BM_SplitVocCjk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitVocLatin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitLenCjk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitLenLatin)->Unit(benchmark::kMicrosecond);

void BM_FtletInsert(benchmark::State &st) {
  Home &h = home();
  std::vector<std::string> words;
  std::mt19937 rng(4);
  for (int i = 0; i < 2000; ++i) words.push_back(Home::cjk_text(rng, 2 + (int)(rng() % 3)));
  Store *s = h.new_store();
  int64_t pos = 1;
  for (auto _ : st) {
    const std::string &w = words[rng() % words.size()];
    Word wd{};
    wd.text = (const uint8_t *)w.data();
    wd.len = (uint16_t)w.size();
    wd.count = 1;
    int rc = ftlet_insert_item(s, &wd, pos++);
    if (rc == 47) {
      st.PauseTiming();
      s = h.new_store();
      st.ResumeTiming();
    } else if (rc != 0) {
      st.SkipWithError("insert failed");
      break;
    }
  }
  st.SetItemsProcessed((int64_t)st.iterations());
}
BENCHMARK(BM_FtletInsert)->Unit(benchmark::kMicrosecond);

}  // namespace
