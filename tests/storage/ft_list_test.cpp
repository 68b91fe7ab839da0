// Ftlet lists: the pickers' bisections (a word equal to a descriptor's word
// goes to the ftlet before it; a delete and a prefix search visit both;
// a prefix search reaches every ftlet whose first word begins with the
// term), growth past 128 entries, and split additions and appends applied
// once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "bt_env.h"
#include "storage/ftidx/ft_list.h"

namespace {

std::vector<uint8_t> ft_desc(uint32_t g, const std::string &w) {
  std::vector<uint8_t> d(6 + w.size());
  uint16_t l = (uint16_t)w.size();
  memcpy(d.data(), &g, 4);
  memcpy(d.data() + 4, &l, 2);
  memcpy(d.data() + 6, w.data(), w.size());
  return d;
}

// The head (gstore 1, the empty word) and ftlets 2.. with the words given.
struct FtList {
  MemCtx *mem = curr_mem();
  BtParti p{0, 0, nullptr};
  explicit FtList(const std::vector<std::string> &words) {
    auto h = ft_desc(1, "");
    append_new_ftlet(&p, mem, h.data());
    p.head_gsto_no = 1;
    uint32_t g = 2;
    for (const std::string &w : words) {
      auto d = ft_desc(g++, w);
      append_new_ftlet(&p, mem, d.data());
    }
  }
  ~FtList() { free_btlet_list(&p); }
};

const uint8_t *W(const std::string &s) { return (const uint8_t *)s.data(); }

TEST(FtList, Pickers_CaseTable) {
  bt_test::BtEnv env(1);
  FtList l({"DATA", "DATA", "DATABASE", "ENGINE", "FAST"});
  struct Case {
    const char *word;
    int ins, del_start, del_end, pick_end;
  };
  // Entries: 0 "", 1 DATA, 2 DATA, 3 DATABASE, 4 ENGINE, 5 FAST.
  const Case cases[] = {
      {"A", 0, 0, 0, 0},
      {"DATA", 0, 0, 2, 3},      // equal: before; every DATA ftlet; and DATABASE by prefix
      {"DAT", 0, 0, 0, 3},       // a prefix of later first words
      {"DATAB", 2, 2, 2, 3},
      {"DATABASE", 2, 2, 3, 3},
      {"DATAX", 3, 3, 3, 3},
      {"ENGINE", 3, 3, 4, 4},
      {"ZZZ", 5, 5, 5, 5},
  };
  for (const Case &c : cases) {
    std::string w = c.word;
    EXPECT_EQ(ft_ins_piece(&l.p, W(w), (int)w.size()), c.ins) << w;
    int s = -1, e = -1;
    ft_word_pieces(&l.p, W(w), (int)w.size(), false, &s, &e);
    EXPECT_EQ(s, c.del_start) << w;
    EXPECT_EQ(e, c.del_end) << w;
    ft_word_pieces(&l.p, W(w), (int)w.size(), true, &s, &e);
    EXPECT_EQ(s, c.del_start) << w;
    EXPECT_EQ(e, c.pick_end) << w;
  }
  FtList one({});
  std::string w = "X";
  EXPECT_EQ(ft_ins_piece(&one.p, W(w), 1), 0);
}

TEST(FtList, ListChanges_AppliedOnceAndGrownBy128) {
  bt_test::BtEnv env(1);
  std::vector<std::string> words;
  for (int i = 0; i < 127; ++i) words.push_back("W" + std::to_string(1000 + i));
  FtList l(words);
  ASSERT_EQ(l.p.let_num, 128);
  void **before = l.p.lets;
  auto head = ft_desc(1, ""), last = ft_desc(128, words.back());
  EXPECT_FALSE(append_new_ftlet(&l.p, l.mem, head.data()));
  EXPECT_FALSE(append_new_ftlet(&l.p, l.mem, last.data()));
  auto half = ft_desc(900, "W1003X");
  EXPECT_TRUE(add_new_split_ftlet(&l.p, l.mem, 5, half.data()));
  EXPECT_FALSE(add_new_split_ftlet(&l.p, l.mem, 5, half.data())) << "announced twice";
  EXPECT_FALSE(add_new_split_ftlet(&l.p, l.mem, 7777, half.data())) << "an ftlet not listed";
  EXPECT_EQ(l.p.let_num, 129);
  EXPECT_NE(l.p.lets, before) << "grown to 256";
  EXPECT_EQ(ft_desc_gsto((const uint8_t *)l.p.lets[5]), 900u);
  EXPECT_EQ(std::string((const char *)ft_desc_word((const uint8_t *)l.p.lets[5]), 6), "W1003X");
  std::string w = "W1003Y";
  EXPECT_EQ(ft_ins_piece(&l.p, W(w), (int)w.size()), 5);
}

}  // namespace
