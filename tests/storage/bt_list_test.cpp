// Piece lists: which pieces an insert, a delete and a key search choose
// among pieces whose low keys repeat, and the additions after a split or
// an append, each applied once however often it is repeated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/bt_search.h"
#include "tests/storage/bt_env.h"

using namespace bt_test;

namespace {

// A list over raw one-column keys: piece i has gstore 100 + i and low key
// lows[i] (the first piece has none, whatever lows[0] says).
struct List {
  MemCtx *mem = (g_mem->alloc ? 0 : (init_mem_mgr(), 0), g_mem);
  BtParti p{100, 0, nullptr};
  explicit List(const std::vector<std::string> &lows) {
    for (size_t i = 0; i < lows.size(); ++i) append(100 + (uint32_t)i, i == 0 ? nullptr : &lows[i]);
  }
  ~List() { free_btlet_list(&p); }
  static std::vector<uint8_t> row_of(const std::string *low) {
    if (low) return lrow1(1, *low);
    std::vector<uint8_t> r(BT_MIN_LROW_LEN, 0);
    bt_set_lrow_pos(r.data(), -1);
    bt_wr16(r.data(), 8, BT_MIN_LROW_LEN);
    return r;
  }
  void append(uint32_t g, const std::string *low) {
    uint8_t *d = make_btlet(row_of(low).data(), g, 1);
    if (p.let_num == 0) {
      // The head itself: append_new_btlet refuses it by design.
      p.lets = (void **)mc_alloc0(mem, sizeof(void *) * BT_LIST_STEP);
      p.lets[p.let_num++] = mc_strdup_bytes(d);
    } else {
      EXPECT_TRUE(append_new_btlet(&p, mem, d));
    }
    mc_free(curr_mem(), d);
  }
  void *mc_strdup_bytes(const uint8_t *d) {
    void *c = mc_alloc(mem, (uint32_t)bt_desc_len(d));
    memcpy(c, d, (size_t)bt_desc_len(d));
    return c;
  }
  uint32_t gsto(int i) const { return bt_desc_gsto((const uint8_t *)p.lets[i]); }
};

struct Choice {
  const char *what;
  std::vector<std::string> lows;
  std::string key;
  int ins, del_from, del_to;
};

TEST(BtListTest, InsertDeleteAndKeyChoices) {
  const std::vector<std::string> k5 = {"", "b", "k", "k", "k", "t"};  // pieces 3, 4, 5 (1-based) start at "k"
  const Choice cases[] = {
      {"one piece: no compare", {""}, "zzz", 0, 0, 0},
      {"key equal to the low keys of pieces 3-5", k5, "k", 4, 1, 4},
      {"key inside the run of equal low keys", k5, "kk", 4, 4, 4},
      {"key below every low key", k5, "a", 0, 0, 0},
      {"key equal to the second piece's low key", k5, "b", 1, 0, 1},
      {"key above every low key", k5, "z", 5, 5, 5},
  };
  for (const Choice &c : cases) {
    SCOPED_TRACE(c.what);
    List l(c.lows);
    auto row = lrow1(7, c.key);
    EXPECT_EQ(bt_ins_piece(&l.p, row.data(), kRaw, 1), c.ins);
    int a = -1, b = -1;
    bt_del_pieces(&l.p, row.data(), kRaw, 1, &a, &b);
    EXPECT_EQ(a, c.del_from);
    EXPECT_EQ(b, c.del_to);
    // A search key of the same value takes the same pieces as a delete.
    KeyEntry e{};
    SetData(&e.val, c.key.data(), (uint32_t)c.key.size());
    Key key{1, &e};
    bt_key_pieces(&l.p, &key, kRaw, 1, &a, &b);
    EXPECT_EQ(a, c.del_from);
    EXPECT_EQ(b, c.del_to);
    var_release(&e.val);
  }
}

TEST(BtListTest, SplitAndAppendChangeTheListOnce) {
  List l({"", "m"});
  std::string low = "g";
  uint8_t *d = make_btlet(lrow1(3, low).data(), 555, 1);
  EXPECT_TRUE(add_new_split_btlet(&l.p, l.mem, 100, d));
  EXPECT_FALSE(add_new_split_btlet(&l.p, l.mem, 100, d));   // the same notice again
  EXPECT_FALSE(add_new_split_btlet(&l.p, l.mem, 999, d));   // parent not in the list
  ASSERT_EQ(l.p.let_num, 3);
  EXPECT_EQ(l.gsto(0), 100u);
  EXPECT_EQ(l.gsto(1), 555u);
  EXPECT_EQ(l.gsto(2), 101u);
  // Appending the head or the last piece changes nothing.
  uint8_t *h = make_btlet(lrow1(4, std::string("z")).data(), 100, 1);
  uint8_t *t = make_btlet(lrow1(4, std::string("z")).data(), 101, 1);
  EXPECT_FALSE(append_new_btlet(&l.p, l.mem, h));
  EXPECT_FALSE(append_new_btlet(&l.p, l.mem, t));
  EXPECT_EQ(l.p.let_num, 3);
  mc_free(curr_mem(), d);
  mc_free(curr_mem(), h);
  mc_free(curr_mem(), t);
}

TEST(BtListTest, ListsGrowByWholeSteps) {
  List l({""});
  std::vector<std::string> keys;
  for (int i = 1; i <= BT_LIST_STEP + 3; ++i) keys.push_back(be_key((uint64_t)i));
  for (int i = 0; i < (int)keys.size(); ++i) l.append(1000 + (uint32_t)i, &keys[(size_t)i]);
  ASSERT_EQ(l.p.let_num, BT_LIST_STEP + 4);
  for (int i = 1; i < l.p.let_num; ++i) EXPECT_EQ(l.gsto(i), 1000u + (uint32_t)(i - 1));
  // Every key lands on the piece it starts.
  for (int i = 0; i < (int)keys.size(); ++i) {
    auto row = lrow1(1, keys[(size_t)i]);
    EXPECT_EQ(bt_ins_piece(&l.p, row.data(), kRaw, 1), i + 1);
  }
}

}  // namespace
