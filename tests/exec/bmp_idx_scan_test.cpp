// BmpIdxScan over a real heap and a real bitmap piece: leaves, unions,
// intersections, differences and child lists; a pass that finds nothing
// does not hide the next pass's rows; a stale bit (a row no longer
// holding the key) is left to the filter; a dropped index is 1127.
#include <set>
#include <string>
#include <vector>

#include "catalog/table/table.h"
#include "exec/scan/bmp_idx_scan.h"
#include "exec/scan/parti_keys.h"
#include "runtime/sys_state.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "tests/exec/bt_idx_env.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

// The constructor creates the index piece and its cache entry under this one number, so the two
// cannot drift apart.
constexpr uint32_t BMP_GSTO = 730;

// A one-piece bitmap index over column C1 of the environment's table.
struct BmpScanEnv {
  ScanEnv &env;
  Store *piece = nullptr;
  uint8_t types[1] = {(uint8_t)TID_CHAR};
  int32_t key_cols[1] = {0};
  uint8_t key_types[1] = {(uint8_t)TID_CHAR};
  IdxKey keys[1]{};
  IdxKeyCol cols[1]{};
  BmpIdx bmp{};
  Index ix{};

  // Wires the index to arrays inside this object and then hangs it on the table, so the object
  // must stay in place and outlive the scans that use env.tab. idxs is declared further down, but
  // member initializers run before this body, so it already holds &ix here.
  explicit BmpScanEnv(ScanEnv &e) : env(e) {
    piece = env.heap.new_store(STO_MAJOR, BMP_GSTO);
    // The shift binds before the or: 1 goes in the high 32 bits of obj_id and 4243 in the low
    // ones.
    cache_one_copy({.gsto_no = BMP_GSTO, .store_no = piece->store_no, .obj_id = (uint64_t)1 << 32 | 4243});
    (void)get_bmplet_info((uint16_t)my_node_id, piece->store_no, 1);
    bmp.base.def.field_num = 1;
    bmp.base.def.cols = cols;
    bmp.base.types = types;
    bmp.base.sto = piece;
    bmp.base.usable = true;
    bmp.base.ops = &bmp_idx_ops;
    ix.db_id = 1;
    ix.table_id = 4242;
    ix.index_id = 11;
    ix.index_type = IDX_BITMAP;
    ix.index_name = (char *)"B";
    ix.table = &env.tab;
    ix.key_num = 1;
    ix.key_cols = key_cols;
    ix.key_types = key_types;
    keys[0].type_id = TID_CHAR;
    ix.keys = keys;
    ix.usable = 1;
    ix.parti_num = ix.subparti_num = 1;
    ix.bt_idx = &bmp.base;
    env.tab.charset_id = 0;
    env.tab.indexes = idxs;
    env.tab.idx_num = 1;
  }
  Index *idxs[1] = {&ix};

  // Builds a leaf row by hand: the head, a two-byte offset, then the key bytes. For "k2" the
  // length is BMP_LROW_HEAD + 4 and the offset points at BMP_LROW_HEAD + 2. ASSERT_EQ needs a void
  // function, and a failure returns from add alone, so the calling test runs on.
  void add(int64_t gpos, const std::string &key) {
    int len = BMP_LROW_HEAD + 2 + (int)key.size();
    std::vector<uint8_t> r((size_t)len, 0);
    bmp_set_row_pos(r.data(), gpos);
    bmp_wr16(r.data(), 16, len);
    bmp_wr16(r.data(), BMP_LROW_HEAD, BMP_LROW_HEAD + 2);
    memcpy(r.data() + BMP_LROW_HEAD + 2, key.data(), key.size());
    ASSERT_EQ(bmplet_insert(piece, r.data(), types, 1), 0);
  }
};

std::string bmp_key_of(int i) { return "k" + std::to_string(i % 5); }

// Rows 0 .. n-1 holding "k<i mod 5>", each indexed under its key.
std::vector<int64_t> bmp_fill(ScanEnv &env, BmpScanEnv &be, int n) {
  Writer w;
  std::vector<int64_t> pos;
  for (int i = 0; i < n; ++i) {
    // The index stores a global position, with GSTO in the high 32 bits and the heap's local
    // position in the low 32.
    pos.push_back(bt_idx_env::gpos(GSTO, w.insert(env.store, bmp_key_of(i))));
    be.add(pos.back(), bmp_key_of(i));
  }
  w.commit();
  return pos;
}

Eval *bmp_text(LinkMem *plan, const std::string &v) {
  ZMVar c{};
  SetData(&c, v.data(), (uint32_t)v.size());
  Eval *k = make_const_node(plan, &c, TID_CHAR);
  var_release(&c);
  return k;
}

// A leaf [lo, hi]; "" an open side.
BmpCond *bmp_leaf(LinkMem *plan, Index *ix, const std::string &lo, const std::string &hi) {
  // The memory is zeroed and no constructor runs, so the tag must be set by hand.
  auto *r = (BmpKeyRange *)mc_alloc0(plan, sizeof(BmpKeyRange));
  r->tag = T_BmpKeyRange;
  r->index_id = ix->index_id;
  r->index = ix;
  // An open side takes a marker instead of a constant. Both bounds are inclusive: k1 to k3 yields
  // k1, k2 and k3.
  Eval *l = lo.empty() ? IKEY_BELOW : bmp_text(plan, lo);
  Eval *h = hi.empty() ? IKEY_ABOVE : bmp_text(plan, hi);
  r->low = make_ikey(plan, 1, &l);
  r->high = make_ikey(plan, 1, &h);
  return r;
}
BmpCond *bmp_eq(LinkMem *plan, Index *ix, const std::string &k) { return bmp_leaf(plan, ix, k, k); }

// op is '|', '&' or '-'; for '-' the right side is taken from the left. child_num stays zero,
// which leaves this a two-sided node.
BmpCond *bmp_bin(LinkMem *plan, char op, BmpCond *l, BmpCond *r) {
  auto *s = (BmpKeySet *)mc_alloc0(plan, sizeof(BmpKeySet));
  s->tag = T_BmpKeySet;
  s->op = op;
  s->left = l;
  s->right = r;
  return s;
}

// Leaves op, left and right zero and fills the child array instead. The scan treats the children
// as a union: k1, k3, k1 gives the k1 rows once. The pointer array is plan memory, so the node
// does not depend on the kids vector.
BmpCond *bmp_list(LinkMem *plan, std::vector<BmpCond *> kids) {
  auto *s = (BmpKeySet *)mc_alloc0(plan, sizeof(BmpKeySet));
  s->tag = T_BmpKeySet;
  s->child_num = (int32_t)kids.size();
  s->children = (BmpCond **)mc_alloc0(plan, (uint32_t)(sizeof(BmpCond *) * kids.size()));
  for (size_t i = 0; i < kids.size(); ++i) s->children[i] = kids[i];
  return s;
}

// The scan is placed in plan memory, so callers never delete it. Without flt the result rests on
// the condition tree alone.
BmpIdxScan *make_bmp_scan(ScanEnv &env, BmpCond *tree, Eval *flt = nullptr) {
  exec_reset_planning(exec_thd());
  return new (env.plan) BmpIdxScan(env.plan, &env.tab, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                   tree, flt, nullptr, false, false, 1, 1);
}

// A multiset ignores the order of rows but counts repeats, so a row returned twice fails the
// comparison.
std::multiset<std::string> bmp_keys_n(const std::vector<std::pair<std::string, int>> &want) {
  std::multiset<std::string> out;
  for (auto &[k, n] : want)
    for (int i = 0; i < n; ++i) out.insert(k);
  return out;
}

}  // namespace

TEST(BmpIdxScanTest, ConditionTreesGiveEachMatchingRowOnce) {
  ScanEnv env;
  BmpScanEnv be(env);
  bmp_fill(env, be, 100);  // 20 rows of each key k0 .. k4
  Reader r(1);
  LinkMem *p = env.plan;
  Index *ix = &be.ix;
  struct Case {
    const char *id;
    BmpCond *tree;
    std::vector<std::pair<std::string, int>> want;
  } cases[] = {
      {"equality", bmp_eq(p, ix, "k2"), {{"k2", 20}}},
      {"range", bmp_leaf(p, ix, "k1", "k3"), {{"k1", 20}, {"k2", 20}, {"k3", 20}}},
      {"open below", bmp_leaf(p, ix, "", "k0"), {{"k0", 20}}},
      {"open above", bmp_leaf(p, ix, "k4", ""), {{"k4", 20}}},
      {"no key", bmp_eq(p, ix, "k9"), {}},
      {"union", bmp_bin(p, '|', bmp_eq(p, ix, "k0"), bmp_eq(p, ix, "k4")), {{"k0", 20}, {"k4", 20}}},
      {"union of overlapping ranges once", bmp_bin(p, '|', bmp_leaf(p, ix, "k0", "k2"), bmp_leaf(p, ix, "k1", "k3")),
       {{"k0", 20}, {"k1", 20}, {"k2", 20}, {"k3", 20}}},
      {"intersection", bmp_bin(p, '&', bmp_leaf(p, ix, "k0", "k2"), bmp_leaf(p, ix, "k2", "k4")), {{"k2", 20}}},
      {"disjoint intersection", bmp_bin(p, '&', bmp_eq(p, ix, "k0"), bmp_eq(p, ix, "k1")), {}},
      {"child list", bmp_list(p, {bmp_eq(p, ix, "k1"), bmp_eq(p, ix, "k3"), bmp_eq(p, ix, "k1")}), {{"k1", 20}, {"k3", 20}}},
  };
  // The overlapping union shows why counts matter: k0 to k2 and k1 to k3 cover 60 rows each, 40 of
  // them shared, so 80 rows are due where plain concatenation would give 120.
  for (const Case &c : cases) EXPECT_EQ(run_scan(make_bmp_scan(env, c.tree)), bmp_keys_n(c.want)) << c.id;
}

TEST(BmpIdxScanTest, DifferenceKeepsRowsAStaleBitNames) {
  ScanEnv env;
  BmpScanEnv be(env);
  std::vector<int64_t> pos = bmp_fill(env, be, 10);
  // Row 2 ("k2") also carries a stale "k3" bit, as a rolled-back key
  // change leaves it: subtracting k3 must not lose it. The filter (here
  // C1 <> 'k3' stands for the planner's) drops the true k3 rows.
  be.add(pos[2], "k3");
  Reader r(1);
  LinkMem *p = env.plan;
  Index *ix = &be.ix;
  // Keys k2 and k3 sit in rows 2, 7 and 3, 8. The left range covers rows 2, 3, 7 and 8, and the k3
  // leaf names 2, 3 and 8. An exact subtraction would leave row 7 alone, yet two k2 rows are
  // expected, so row 2 has to reach the filter.
  BmpCond *tree = bmp_bin(p, '-', bmp_leaf(p, ix, "k2", "k3"), bmp_eq(p, ix, "k3"));
  EXPECT_EQ(run_scan(make_bmp_scan(env, tree, col0_is(p, "k2"))), bmp_keys_n({{"k2", 2}}));
}

TEST(BmpIdxScanTest, ABeginAfterAnEmptyPassFindsNewRows) {
  ScanEnv env;
  BmpScanEnv be(env);
  bmp_fill(env, be, 3);  // k0 k1 k2
  BmpIdxScan *s = make_bmp_scan(env, bmp_eq(env.plan, &be.ix, "k4"));
  // The frame is sized after the scan is built, since make_bmp_scan resets the planning state
  // first. Both passes share this frame: init and clean run once, begin and stop once per pass.
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  {
    Reader r(1);
    s->init(frame);
    EXPECT_FALSE(s->begin(frame));
    // Calling next after begin returned false is allowed and must go on reporting no row.
    EXPECT_FALSE(s->next(frame));
    s->stop(frame);
  }
  // The fill starts again at row 0, so k0 to k2 now have two rows each while k4 has one. The
  // second pass runs under a Reader made after this commit.
  bmp_fill(env, be, 5);  // adds k3 and k4
  Reader r2(1);
  ASSERT_TRUE(s->begin(frame));
  std::vector<std::string> got;
  while (s->next(frame)) got.push_back(bytes_of(scan_cells(s, frame)[0]));
  s->stop(frame);
  s->clean(frame);
  EXPECT_EQ(got, std::vector<std::string>{"k4"});
}

TEST(BmpIdxScanTest, AConstantFalseFilterReadsNoIndex) {
  ScanEnv env;
  BmpScanEnv be(env);
  bmp_fill(env, be, 3);
  Reader r(1);
  // A leaf naming no index would raise 1127 if it were read.
  auto *gone = (BmpKeyRange *)bmp_eq(env.plan, &be.ix, "k1");
  gone->index = nullptr;
  gone->index_id = 99;
  ZMVar f{};
  var_set_bool(&f, 0);
  // The false constant alone must end the pass in begin. Had the leaf been looked up, the uncaught
  // exception would fail the test.
  BmpIdxScan *s = make_bmp_scan(env, gone, make_const_node(env.plan, &f, TID_BOOL));
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  s->init(frame);
  EXPECT_FALSE(s->begin(frame));
  EXPECT_FALSE(s->next(frame));
  s->stop(frame);
  s->clean(frame);
}

TEST(BmpIdxScanTest, ADroppedIndexIs1127) {
  ScanEnv env;
  BmpScanEnv be(env);
  bmp_fill(env, be, 3);
  Reader r(1);
  auto *leaf_node = (BmpKeyRange *)bmp_eq(env.plan, &be.ix, "k1");
  leaf_node->index = nullptr;
  // The table lists a single index, with id 11, so 99 matches none, and the null pointer leaves
  // the leaf no index to use directly.
  leaf_node->index_id = 99;
  try {
    run_scan(make_bmp_scan(env, leaf_node));
    ADD_FAILURE() << "no error";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 1127);
  }
  // The error was caught here on purpose, so it is cleared before other tests run.
  clear_error();
}
