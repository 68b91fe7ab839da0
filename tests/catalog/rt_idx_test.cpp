// R-tree piece lists: a split notice puts the new piece right after the
// split one, once however often it comes; a split piece not in the list
// changes nothing; the list grows past its 128 slots.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/table/rt_idx.h"
#include "catalog/table/table.h"
#include "cata_env.h"
#include "storage/rtree/rtree.h"

using namespace cata_test;

namespace {

// Builds a piece descriptor that is all zeros except for the store number in its first four bytes,
// the part rtlet_gsto reads back in rti_list.
std::vector<uint8_t> rti_desc(uint32_t g) {
  std::vector<uint8_t> d(RTLET_DESC_LEN, 0);
  memcpy(d.data(), &g, 4);
  return d;
}

// Walks the slots from 0 to let_num - 1, so comparing the result checks the order of the pieces as
// well as which ones are listed.
std::vector<uint32_t> rti_list(const Index &x) {
  std::vector<uint32_t> out;
  for (int i = 0; i < x.idx_partis[0].let_num; ++i) out.push_back(rtlet_gsto((const uint8_t *)x.idx_partis[0].lets[i]));
  return out;
}

TEST(RtIdxList, SplitNoticeAppliedOnce) {
  CataEnv env;
  Index x{};
  x.mem = (MemCtx *)create_link_mem(cata_mem, true);
  x.index_type = IDX_RTREE;
  x.parti_num = x.subparti_num = 1;
  // One partition times one subpartition needs one IdxParti. It must come zeroed: the loop below
  // takes let_num 0 as the sign that the slot array is not there yet.
  x.idx_partis = (IdxParti *)mc_alloc0(x.mem, sizeof(IdxParti));
  for (uint32_t g : {10u, 20u}) {
    auto d = rti_desc(g);
    if (x.idx_partis[0].let_num == 0) {
      x.idx_partis[0].lets = (void **)mc_alloc0(x.mem, sizeof(void *) * 128);
      x.idx_partis[0].head_gsto_no = g;
    }
    // The list keeps pointers, and d dies with each pass, so the descriptor is copied into the
    // index's own memory.
    void *c = mc_alloc(x.mem, RTLET_DESC_LEN);
    memcpy(c, d.data(), RTLET_DESC_LEN);
    x.idx_partis[0].lets[x.idx_partis[0].let_num++] = c;
  }
  auto n15 = rti_desc(15);
  EXPECT_TRUE(add_new_split_rtlet(&x, 0, 10, n15.data(), nullptr, nullptr));
  // Piece 15 already stands behind 10, so the same notice returns false and must leave the list at
  // three pieces.
  EXPECT_FALSE(add_new_split_rtlet(&x, 0, 10, n15.data(), nullptr, nullptr)) << "the notice again";
  EXPECT_EQ(rti_list(x), (std::vector<uint32_t>{10, 15, 20}));
  auto n99 = rti_desc(99);
  EXPECT_FALSE(add_new_split_rtlet(&x, 0, 77, n99.data(), nullptr, nullptr)) << "a piece not listed";
  // Past 128 pieces the array grows, the order kept.
  for (uint32_t g = 21; g < 221; ++g) {
    auto d = rti_desc(g);
    // Each new piece is split from the one added just before, so it lands at the end. The 129th
    // piece, the first past the 128 slots, is g = 146.
    ASSERT_TRUE(add_new_split_rtlet(&x, 0, g - 1, d.data(), nullptr, nullptr)) << g;
  }
  auto l = rti_list(x);
  // 10, 15 and 20 plus the 200 pieces 21 to 220. The refused 99 would make it 204. From slot 3 on,
  // slot i holds 18 + i, so slot 201 holds 219.
  ASSERT_EQ(l.size(), 203u);
  EXPECT_EQ(l[3], 21u);
  EXPECT_EQ(l.back(), 220u);
  EXPECT_EQ(l[202 - 1], 219u);
  EXPECT_EQ(l[2], 20u);
  // Only the memory context is released, since x itself is on the stack here, unlike the indexes
  // that rti_open makes.
  x.mem->clear(x.mem);
  mc_free(mc_owner(x.mem), x.mem);
}

}  // namespace

#include "catalog/table/bt_split.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "storage/btree/bt_search.h"
#include "tests/cluster/gchain_env.h"
#include "tests/cluster/one_copy.h"

namespace {

// An R-tree index of one piece on a one-node master, its list opened.
Index *rti_open(uint32_t head) {
  // The Index is allocated inside its own context, so clearing m frees the index too, and a caller
  // must save x->mem first.
  auto *m = (MemCtx *)create_link_mem(cata_mem, true);
  auto *x = (Index *)mc_alloc0(m, sizeof(Index));
  x->mem = m;
  x->db_id = 5;
  x->table_id = 79;
  x->index_id = 6;
  x->index_type = IDX_RTREE;
  x->key_num = 1;
  x->copy_num = 1;
  x->parti_num = x->subparti_num = 1;
  x->idx_partis = (IdxParti *)mc_alloc0(m, sizeof(IdxParti));
  // The head store must be set before open_rtidx_parti, which fills the piece list starting from
  // it.
  x->idx_partis[0].head_gsto_no = head;
  open_rtidx_parti(x, 0);
  return x;
}

// A multiset, so that an entry left in both halves of a split shows up as a duplicate instead of
// being merged away.
std::multiset<int64_t> rti_all(const Index *x) {
  std::multiset<int64_t> out;
  Rect plane{-1e300, -1e300, 1e300, 1e300};
  for (int i = 0; i < x->idx_partis[0].let_num; ++i) {
    XVector1K v;
    rtlet_get_rowposs(major_store_of(rtlet_gsto((const uint8_t *)x->idx_partis[0].lets[i])), 1, &plane, &v);
    for (int64_t k = 0; k < v.size(); ++k) out.insert(v[k]);
  }
  return out;
}

}  // namespace

TEST(RtIdxList, FullPieceSplitOnTheMasterOnce) {
  GcEnv gc;
  // The key holds database 5 in its upper 32 bits and table 79 in its lower, the same ids rti_open
  // gives the index.
  uint32_t head = create_gstore((uint64_t)5 << 32 | 79, 1, 0, 0, 0);
  Index *x = rti_open(head);
  ASSERT_EQ(x->idx_partis[0].let_num, 1);
  EXPECT_EQ(rtlet_gsto((const uint8_t *)x->idx_partis[0].lets[0]), head);
  Store *s = major_store_of(head);
  std::multiset<int64_t> in;
  for (int64_t p = 1;; ++p) {
    // Scatters the rectangles over the plane instead of adding them in rising order: p = 1 gives
    // 7919, p = 13 gives 2947. 7919 and 100000 share no factor, so no corner repeats within 100000
    // entries.
    double c = (double)(p * 7919 % 100000);
    int rc = rtlet_insert(s, {{c, c, c + 1, c + 1}, p});
    // 47 ends the filling. The refused entry is not added to the expected set, which holds
    // accepted rows only.
    if (rc == 47) break;
    ASSERT_EQ(rc, 0);
    in.insert(p);
  }
  uint16_t node = 0;
  uint32_t sto = 0, version = 0;
  get_major_info(head, node, sto, version);
  ZM_OK(sys_split_rtlet(5, 79, 6, 0, head, head, version, 1));
  // Sends the version read before the first split. That split raised it, so this request succeeds
  // without splitting again.
  ZM_OK(sys_split_rtlet(5, 79, 6, 0, head, head, version, 1));
  GStore g{};
  ASSERT_TRUE(get_gstore(head, g));
  ASSERT_NE(g.next_no, 0u) << "the new piece follows the split one";
  GStore n{};
  ASSERT_TRUE(get_gstore(g.next_no, n));
  EXPECT_EQ(n.next_no, 0u) << "split once: the second request saw the raised version";
  // The list loaded anew names both halves, which hold every entry.
  Index *y = rti_open(head);
  ASSERT_EQ(y->idx_partis[0].let_num, 2);
  EXPECT_EQ(rti_all(y), in);
  // Runs after the comparison with the expected set, because it adds a row that set does not have.
  EXPECT_EQ(rtlet_insert(major_store_of(g.next_no), {{-1, -1, 0, 0}, 999999}), 0) << "the halves take entries";
  for (Index *z : {x, y}) {
    MemCtx *m = z->mem;
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
}
