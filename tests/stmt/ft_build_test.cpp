// The full-text build's ftlet writer over a recording sink: a word's
// positions cut into rows of 24, counts stored at most 127, the empty-word
// row at the head of the first ftlet only, a new ftlet begun at the first
// word after the size was reached, and no ftlet at all from no row (the
// head keeps the empty ftlet it was made with).
#include "stmt/ddl/ft_build.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"

#include "storage/ftidx/ftlet.h"

namespace {

struct FtRow {
  std::string word;
  std::vector<std::pair<int64_t, uint16_t>> items;
  bool operator==(const FtRow &o) const { return word == o.word && items == o.items; }
};

struct Ftlet {
  bool first;
  std::string opened_at;
  std::vector<FtRow> rows;
  bool closed = false;
};

struct RecordSink : FtBuildSink {
  std::vector<Ftlet> ftlets;
  void open(bool first, const uint8_t *word, int wlen) override {
    EXPECT_TRUE(ftlets.empty() || ftlets.back().closed) << "an ftlet opened before the last was closed";
    ftlets.push_back({first, first ? "" : std::string((const char *)word, (size_t)wlen), {}});
  }
  void put(const uint8_t *r, int len) override {
    ASSERT_FALSE(ftlets.empty());
    ASSERT_FALSE(ftlets.back().closed);
    if (len == 4) {  // the empty word's row
      EXPECT_EQ(std::string((const char *)r, 4), std::string(4, '\0'));
      ftlets.back().rows.push_back({"", {}});
      return;
    }
    ASSERT_EQ(len, ft_lrow_len(r));
    FtRow row{std::string((const char *)ft_lrow_word(r), (size_t)ft_lrow_wlen(r)), {}};
    for (int i = 0; i < ft_lrow_items(r); ++i) row.items.emplace_back(ft_item_pos(r, i), ft_item_cnt(r, i));
    ftlets.back().rows.push_back(row);
  }
  void close() override {
    ASSERT_FALSE(ftlets.empty());
    ftlets.back().closed = true;
  }
};

struct In {
  std::string word;
  int64_t pos;
  uint16_t cnt;
};

std::vector<In> positions(const std::string &w, int n, uint16_t cnt = 1) {
  std::vector<In> v;
  for (int i = 1; i <= n; ++i) v.push_back({w, i * 10, cnt});
  return v;
}

FtRow row(const std::string &w, int from, int to, uint16_t cnt = 1) {
  FtRow r{w, {}};
  for (int i = from; i <= to; ++i) r.items.emplace_back(i * 10, cnt);
  return r;
}
const FtRow kEmpty{"", {}};

TEST(BldFtCtl, RowsCountsAndFtlets) {
  std::vector<In> two_words = positions("ab", 3);
  for (const In &i : positions("cd", 2)) two_words.push_back(i);
  struct Case {
    const char *name;
    std::vector<In> in;
    int64_t ftlet_bytes;
    std::vector<Ftlet> want;
  } cases[] = {
      {"30 positions: rows of 24 and 6", positions("data", 30), 1 << 20,
       {{true, "", {kEmpty, row("data", 1, 24), row("data", 25, 30)}, true}}},
      {"24 positions: one row", positions("data", 24), 1 << 20, {{true, "", {kEmpty, row("data", 1, 24)}, true}}},
      {"200 occurrences stored as 127", {{"w", 5, 200}, {"w", 6, 127}, {"w", 7, 126}}, 1 << 20,
       {{true, "", {kEmpty, {"w", {{5, 127}, {6, 127}, {7, 126}}}}, true}}},
      // The size is reached once the row of "ab" is written: the next word
      // opens a new ftlet named by it.
      {"cut at the next word", two_words, 30,
       {{true, "", {kEmpty, row("ab", 1, 3)}, true}, {false, "cd", {row("cd", 1, 2)}, true}}},
      {"cut inside a word's rows", positions("data", 50), 1,
       {{true, "", {kEmpty, row("data", 1, 24)}, true},
        {false, "data", {row("data", 25, 48)}, true},
        {false, "data", {row("data", 49, 50)}, true}}},
      {"no row, no ftlet", {}, 1 << 20, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordSink sink;
    BldFtCtl ctl(&sink, c.ftlet_bytes);
    for (const In &i : c.in) ctl.insert_irow((const uint8_t *)i.word.data(), (int)i.word.size(), i.pos, i.cnt);
    ctl.flush();
    ctl.flush();  // a second flush adds nothing
    ASSERT_EQ(sink.ftlets.size(), c.want.size());
    for (size_t f = 0; f < c.want.size(); ++f) {
      SCOPED_TRACE("ftlet " + std::to_string(f));
      EXPECT_EQ(sink.ftlets[f].first, c.want[f].first);
      EXPECT_EQ(sink.ftlets[f].opened_at, c.want[f].opened_at);
      EXPECT_TRUE(sink.ftlets[f].closed);
      EXPECT_EQ(sink.ftlets[f].rows, c.want[f].rows);
    }
  }
}

// Build rows (u16 count, u16 word length, the word, i64 position) handed
// out in the order given.
std::vector<uint8_t> brow(const In &i) {
  std::vector<uint8_t> r(12 + i.word.size());
  uint16_t wl = (uint16_t)i.word.size();
  memcpy(r.data(), &i.cnt, 2);
  memcpy(r.data() + 2, &wl, 2);
  memcpy(r.data() + 4, i.word.data(), wl);
  memcpy(r.data() + 4 + wl, &i.pos, 8);
  return r;
}
struct VecSource : FtRowSource {
  std::vector<std::vector<uint8_t>> rows;
  size_t at = 0;
  explicit VecSource(const std::vector<In> &in) {
    for (const In &i : in) rows.push_back(brow(i));
  }
  bool next(std::vector<uint8_t> &row) override {
    if (at >= rows.size()) return false;
    row = rows[at++];
    return true;
  }
};

std::vector<FtRow> merged_rows(std::vector<std::vector<In>> streams, int64_t *fed = nullptr) {
  std::vector<VecSource> v;
  for (auto &s : streams) v.emplace_back(s);
  std::vector<FtRowSource *> src;
  for (auto &s : v) src.push_back(&s);
  RecordSink sink;
  BldFtCtl ctl(&sink, 1 << 20);
  int64_t n = merge_ft_sources(src, ctl);
  if (fed) *fed = n;
  std::vector<FtRow> out;
  for (const Ftlet &f : sink.ftlets) out.insert(out.end(), f.rows.begin(), f.rows.end());
  return out;
}

// Each node's sorted stream merged into build order: words by unsigned
// bytes with a prefix first (so 0x81 after 'z'), a word's positions from
// every stream ascending as signed numbers, one row per word.
TEST(MergeFtSources, NodeStreamsMergeIntoBuildOrder) {
  const std::string hi = "\x81";
  std::vector<std::vector<In>> streams = {
      {{"ab", -5, 1}, {"ab", 30, 2}, {"abc", 10, 1}, {hi, 40, 1}},
      {{"ab", 20, 1}, {"z", 10, 3}},
      {},
      {{"a", 70, 1}, {"ab", 10, 1}, {"abc", 5, 1}, {"z", 5, 1}, {hi, 1, 1}},
  };
  int64_t fed = 0;
  std::vector<FtRow> got = merged_rows(streams, &fed);
  EXPECT_EQ(fed, 11);
  std::vector<FtRow> want = {kEmpty,
                             {"a", {{70, 1}}},
                             {"ab", {{-5, 1}, {10, 1}, {20, 1}, {30, 2}}},
                             {"abc", {{5, 1}, {10, 1}}},
                             {"z", {{5, 1}, {10, 3}}},
                             {hi, {{1, 1}, {40, 1}}}};
  EXPECT_EQ(got, want);

  // Every stream empty, or none: no ftlet.
  EXPECT_TRUE(merged_rows({{}, {}, {}}).empty());
  EXPECT_TRUE(merged_rows({}).empty());

  // Many streams of interleaved positions: the same rows as the one
  // sorted stream of them all.
  std::mt19937 rng(7);
  std::vector<In> all;
  for (int i = 0; i < 3000; ++i) {
    std::string w(1 + rng() % 3, 'a');
    for (char &c : w) c = (char)("ab\xc3z"[rng() % 4]);
    all.push_back({w, (int64_t)i * 7 - 10000, (uint16_t)(1 + rng() % 3)});  // positions unique
  }
  auto less = [](const In &x, const In &y) {
    std::vector<uint8_t> a = brow(x), b = brow(y);
    return ft_build_cmp(a.data(), (int)a.size(), b.data(), (int)b.size()) < 0;
  };
  std::vector<std::vector<In>> many(6);
  for (size_t i = 0; i < all.size(); ++i) many[rng() % many.size()].push_back(all[i]);
  for (auto &s : many) std::stable_sort(s.begin(), s.end(), less);
  std::stable_sort(all.begin(), all.end(), less);
  EXPECT_EQ(merged_rows(many), merged_rows({all}));
}

TEST(MergeFtSources, MalformedRowIsRefused) {
  VecSource bad({{"word", 1, 1}});
  bad.rows[0].pop_back();  // the position cut short
  VecSource good({{"a", 1, 1}});
  std::vector<FtRowSource *> src = {&good, &bad};
  RecordSink sink;
  BldFtCtl ctl(&sink, 1 << 20);
  try {
    merge_ft_sources(src, ctl);
    FAIL() << "no error";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 570);
  }
}

}  // namespace
