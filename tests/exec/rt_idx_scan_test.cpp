// RtIdxScan and its key algebra: leaf rectangles by type, NULL leaves,
// unions and intersections of rectangle lists; the scan over a real heap
// and a real rtlet filled through rtlet_insert (returning the rows whose
// rectangles meet the key, once each), and with no piece picked (the
// product's picker), nothing: begin sets the done flag.
#include <set>

#include "catalog/table/rt_idx.h"
#include "catalog/table/table.h"
#include "exec/scan/rt_idx_scan.h"
#include "exec/scan/rt_key.h"
#include "runtime/sys_state.h"
#include "storage/rtree/rtree.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

// Builds small key trees by hand and checks them at two depths. The first test turns each tree
// straight into rectangles through compute_scan_key, with no table or store. The second hands the
// same kind of tree to a scan, which learns which piece to read from an installed pick function.
// That function returns a static descriptor, so the piece must be created and its node and store
// number copied in before a scan runs. The pick function is process-wide state and is set back to
// null before the last scan.
constexpr uint32_t RT_PIECE_GSTO = 730;

// A constant leaf of `type` over a box (4 doubles) or a point (2), or NULL.
RKey *rk_leaf(LinkMem *plan, int type, std::vector<double> v) {
  // An empty vector leaves this value unset, which is what makes a NULL leaf; its type id is then
  // the box one, since only a size of 2 selects the point.
  ZMVar c{};
  int tid = v.size() == 2 ? TID_POINT : TID_BOX;
  if (!v.empty()) SetData(&c, v.data(), (uint32_t)(v.size() * sizeof(double)));
  auto *k = (RKey *)mc_alloc0(plan, sizeof(RKey));
  k->type = type;
  k->expr = make_const_node(plan, &c, tid);
  var_release(&c);
  return k;
}

// In these tests type 0 joins the two sides as a union and type 5 intersects them, while 5 on a
// leaf means the value's own rectangle. The zeroed allocation leaves expr null on an inner node.
RKey *rk_node(LinkMem *plan, int type, RKey *l, RKey *r) {
  auto *k = (RKey *)mc_alloc0(plan, sizeof(RKey));
  k->type = type;
  k->left = l;
  k->right = r;
  return k;
}

// Copies the rectangles out before freeing the array through its owning context. Their order is
// kept, so the comparisons check order as well as content; a count of 0 gives an empty list.
std::vector<std::vector<double>> rk_eval(RKey *k) {
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  Rect *r = nullptr;
  int n = compute_scan_key(k, &r, frame);
  std::vector<std::vector<double>> out;
  for (int i = 0; i < n; ++i) out.push_back({r[i].x1, r[i].y1, r[i].x2, r[i].y2});
  if (r) mc_free(mc_owner(r), r);
  return out;
}

using Rects = std::vector<std::vector<double>>;
// These mark the sides a leaf type leaves open: type 1 on (1, 2, 5, 6) keeps only the upper x
// bound, 5.
const double L = RKEY_LOW, H = RKEY_HIGH;

uint8_t rt_picked[8];
// Offers one piece in slot 0 and adds to the caller's count; other slots return null and leave the
// count alone.
const uint8_t *rt_pick_one(Index *, int slot, int, const void *, int *count) {
  if (slot != 0) return nullptr;
  *count += 1;
  return rt_picked;
}

}  // namespace

TEST(RtKey, LeavesUnionsAndIntersections) {
  ScanEnv env;
  LinkMem *p = env.plan;
  struct Case {
    const char *what;
    RKey *k;
    Rects want;
  } cases[] = {
      {"type 5 on the point (3, 4)", rk_leaf(p, 5, {3, 4}), {{3, 4, 3, 4}}},
      {"type 1 on the box (1, 2, 5, 6)", rk_leaf(p, 1, {1, 2, 5, 6}), {{L, L, 5, H}}},
      {"type 2", rk_leaf(p, 2, {1, 2, 5, 6}), {{1, L, H, H}}},
      {"type 3", rk_leaf(p, 3, {1, 2, 5, 6}), {{L, L, H, 6}}},
      {"type 4", rk_leaf(p, 4, {1, 2, 5, 6}), {{L, 2, H, H}}},
      {"another type", rk_leaf(p, 9, {1, 2, 5, 6}), {{0, 0, 0, 0}}},
      {"NULL: no rectangle", rk_leaf(p, 5, {}), {}},
      {"union with an empty side", rk_node(p, 0, rk_leaf(p, 5, {}), rk_leaf(p, 5, {1, 1, 2, 2})), {{1, 1, 2, 2}}},
      {"union: the right inside the left is dropped",
       rk_node(p, 0, rk_leaf(p, 5, {0, 0, 10, 10}), rk_leaf(p, 5, {2, 2, 3, 3})), {{0, 0, 10, 10}}},
      {"union swapped: both kept", rk_node(p, 0, rk_leaf(p, 5, {2, 2, 3, 3}), rk_leaf(p, 5, {0, 0, 10, 10})),
       {{2, 2, 3, 3}, {0, 0, 10, 10}}},
      {"union of disjoint boxes", rk_node(p, 0, rk_leaf(p, 5, {0, 0, 1, 1}), rk_leaf(p, 5, {2, 2, 3, 3})),
       {{0, 0, 1, 1}, {2, 2, 3, 3}}},
      {"intersection at a corner: the point", rk_node(p, 5, rk_leaf(p, 5, {0, 0, 2, 2}), rk_leaf(p, 5, {2, 2, 4, 4})),
       {{2, 2, 2, 2}}},
      {"intersection of disjoint boxes: empty",
       rk_node(p, 5, rk_leaf(p, 5, {0, 0, 1, 1}), rk_leaf(p, 5, {2, 2, 3, 3})), {}},
      {"intersection with NULL: empty", rk_node(p, 5, rk_leaf(p, 5, {0, 0, 1, 1}), rk_leaf(p, 5, {})), {}},
      {"intersection of lists: every non-empty pair",
       rk_node(p, 5,
               rk_node(p, 0, rk_leaf(p, 5, {0, 0, 4, 4}), rk_leaf(p, 5, {10, 10, 14, 14})),
               rk_node(p, 0, rk_leaf(p, 5, {2, 2, 12, 12}), rk_leaf(p, 5, {20, 20, 21, 21}))),
       {{2, 2, 4, 4}, {10, 10, 12, 12}}},
  };
  // In the last case four pairs are tried: 0..4 with 2..12 gives 2..4, 10..14 with 2..12 gives
  // 10..12, and both pairs with 20..21 are empty.
  for (const Case &c : cases) EXPECT_EQ(rk_eval(c.k), c.want) << c.what;
}

TEST(RtIdxScanTest, RowsOfThePositionsFound) {
  ScanEnv env;
  // Rows r0 .. r29; row i's rectangle is (i, i, i + 1, i + 1).
  Writer w;
  std::vector<int64_t> pos;
  // A position carries the store's GSTO in the high 32 bits and the insert's result, cut to 32
  // bits, in the low ones.
  for (int i = 0; i < 30; ++i) pos.push_back((int64_t)((uint64_t)GSTO << 32 | (uint32_t)w.insert(env.store, "r" + std::to_string(i))));
  w.commit();
  Store *piece = env.heap.new_store(STO_MAJOR, RT_PIECE_GSTO);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(rtlet_insert(piece, {{(double)i, (double)i, i + 1.0, i + 1.0}, pos[(size_t)i]}), 0);
  // The same rectangle twice under another position of one row: one row.
  ASSERT_EQ(rtlet_insert(piece, {{100, 100, 101, 101}, pos[3]}), 0);
  uint16_t node = (uint16_t)my_node_id;
  uint32_t sn = piece->store_no;
  // The node id fills bytes 0 and 1 and the store number bytes 4 to 7; clearing first keeps bytes
  // 2 and 3 zero.
  memset(rt_picked, 0, sizeof rt_picked);
  memcpy(rt_picked, &node, 2);
  memcpy(rt_picked + 4, &sn, 4);

  IdxParti parti{};
  IdxKey keys[1]{};
  Index ix{};
  ix.db_id = 1;
  ix.table_id = 4242;
  ix.index_id = 11;
  ix.index_name = (char *)"RX";
  ix.index_type = IDX_RTREE;
  ix.table = &env.tab;
  ix.key_num = 1;
  ix.keys = keys;
  ix.usable = 1;
  ix.parti_num = ix.subparti_num = 1;
  ix.idx_partis = &parti;

  // Touching edges count as meeting: the point (10, 10) is the upper corner of row 9 and the lower
  // corner of row 10. In the union, one side finds row 3 by its own rectangle and the other by the
  // one at 100, yet the multiset expects r3 once.
  struct Case {
    const char *what;
    RKey *k;
    std::multiset<std::string> want;
  } cases[] = {
      {"a box over rows 2 to 4 (edges touching 1 and 5)", rk_leaf(env.plan, 5, {2.5, 2.5, 4.5, 4.5}),
       {"r2", "r3", "r4"}},
      {"the point (10, 10): rows 9 and 10", rk_leaf(env.plan, 5, {10, 10}), {"r9", "r10"}},
      {"a union naming row 3 twice", rk_node(env.plan, 0, rk_leaf(env.plan, 5, {3.5, 3.5, 3.6, 3.6}),
                                             rk_leaf(env.plan, 5, {100, 100, 100, 100})),
       {"r3"}},
      {"nothing there", rk_leaf(env.plan, 5, {50, 50, 60, 60}), {}},
      {"NULL key", rk_leaf(env.plan, 5, {}), {}},
  };
  set_rtlet_pick_fn(rt_pick_one);
  for (const Case &c : cases) {
    exec_reset_planning(exec_thd());
    auto *s = new (env.plan) RtIdxScan(env.plan, &ix, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                       c.k, nullptr, nullptr, false, 1, 1);
    Reader r(1);
    EXPECT_EQ(run_scan(s), c.want) << c.what;
  }
  // No picker (the product's): nothing, and begin says so.
  set_rtlet_pick_fn(nullptr);
  exec_reset_planning(exec_thd());
  // The key spans every rectangle inserted above, so an empty result comes from the absent picker
  // and not from the key.
  auto *s = new (env.plan) RtIdxScan(env.plan, &ix, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                     rk_leaf(env.plan, 5, {0, 0, 1e9, 1e9}), nullptr, nullptr, false, 1, 1);
  Reader r(1);
  // Starts as true so that the check below passes only if drive_scan itself returned false.
  bool begun = true;
  int rows = 0;
  begun = drive_scan(s, [&](char *) { ++rows; });
  EXPECT_FALSE(begun);
  EXPECT_EQ(rows, 0);
}
