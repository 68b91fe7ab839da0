// The full-text build's ftlet writer over a recording sink: a word's
// positions cut into rows of 24, counts stored at most 127, the empty-word
// row at the head of the first ftlet only, a new ftlet begun at the first
// word after the size was reached, and no ftlet at all from no row (the
// head keeps the empty ftlet it was made with).
#include "stmt/ddl/ft_build.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
