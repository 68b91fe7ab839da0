// BtIdxScan over a real heap and a real B-tree piece: key ranges (merged
// without duplicates, open sides, nothing matched, a descending column),
// the index filter, visibility of deleted rows, keep-index-order, the
// random start over more than 1024 positions, and cancel.
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "base/mutex.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_uni_scan.h"
#include "exec/scan/parti_keys.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/btlet.h"
#include "storage/sto_thd.h"
#include "storage/txn/glock_if.h"
#include "tests/exec/bt_idx_env.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"
#include "types/registry.h"

using namespace heap_scan_test;
using namespace bt_idx_env;

namespace {

constexpr uint32_t PIECE_GSTO = 720;
constexpr uint32_t DESC_GSTO = 721;

Eval *text_const(LinkMem *plan, const std::string &v) {
  ZMVar c{};
  SetData(&c, v.data(), (uint32_t)v.size());
  Eval *k = make_const_node(plan, &c, TID_CHAR);
  var_release(&c);
  return k;
}

// A bound: "" open (below for a low bound, above for a high one).
IKey *bound(LinkMem *plan, const std::string &v, bool low) {
  Eval *e = v.empty() ? (low ? IKEY_BELOW : IKEY_ABOVE) : text_const(plan, v);
  return make_ikey(plan, 1, &e);
}

struct Range {
  std::string lo, hi;
};

BtIdxScan *make_scan(ScanEnv &env, IdxEnv &ie, const std::vector<Range> &ranges, Eval *ix_flt = nullptr,
                     bool keep_order = false, bool for_upd = false) {
  exec_reset_planning(exec_thd());
  auto n = ranges.size();
  auto **lo = (IKey **)mc_alloc0(env.plan, (uint32_t)(sizeof(IKey *) * (n + 1)));
  auto **hi = (IKey **)mc_alloc0(env.plan, (uint32_t)(sizeof(IKey *) * (n + 1)));
  for (size_t i = 0; i < n; ++i) {
    lo[i] = bound(env.plan, ranges[i].lo, true);
    hi[i] = bound(env.plan, ranges[i].hi, false);
  }
  auto *s = new (env.plan) BtIdxScan(env.plan, &ie.ix, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                     lo, hi, (int32_t)n, ix_flt, nullptr, nullptr, for_upd, false, 1, 1);
  s->keep_order = keep_order ? 1 : 0;
  return s;
}

// The rows in the order the scan returns them.
std::vector<std::string> scan_rows(Scan *s, int32_t *rand_start = nullptr) {
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  std::vector<std::string> out;
  s->init(frame);
  try {
    if (s->begin(frame)) {
      if (rand_start) *rand_start = ((BtIdxScan *)s)->st(frame)->rand_start;
      while (s->next(frame)) out.push_back(bytes_of(scan_cells(s, frame)[0]));
    }
  } catch (...) {
    s->stop(frame);
    s->clean(frame);
    throw;
  }
  s->stop(frame);
  s->clean(frame);
  return out;
}

std::multiset<std::string> keys_of(const std::vector<int> &ids) {
  std::multiset<std::string> out;
  for (int i : ids) out.insert(key_of(i));
  return out;
}

}  // namespace

TEST(BtIdxScanTest, RangesGiveEachMatchingVisibleRowOnce) {
  ScanEnv env;
  IdxEnv asc(env, PIECE_GSTO, false), desc(env, DESC_GSTO, true);
  fill(env, {&asc, &desc}, 40, {6});
  Reader r(1);
  struct Case {
    const char *id;
    std::vector<Range> ranges;
    std::vector<int> want;
  } cases[] = {
      {"point", {{key_of(3), key_of(3)}}, {3}},
      {"closed range, deleted row left out", {{key_of(4), key_of(8)}}, {4, 5, 7, 8}},
      {"overlapping ranges merge", {{key_of(1), key_of(4)}, {key_of(3), key_of(5)}}, {1, 2, 3, 4, 5}},
      {"open low side", {{"", key_of(2)}}, {0, 1, 2}},
      {"open high side", {{key_of(37), ""}}, {37, 38, 39}},
      {"nothing in range", {{"k5", "k6"}}, {}},
      {"high below low", {{key_of(9), key_of(2)}}, {}},
  };
  for (const Case &c : cases) {
    for (IdxEnv *ie : {&asc, &desc}) {
      std::vector<std::string> got = scan_rows(make_scan(env, *ie, c.ranges));
      EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), keys_of(c.want))
          << c.id << (ie == &desc ? " (descending)" : "");
    }
  }
}

TEST(BtIdxScanTest, EmptyResultSetsNoRowsAndBothOpenSidesWaitForProbeKeys) {
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  fill(env, {&ie}, 5);
  Reader r(1);
  exec_reset_planning(exec_thd());
  BtIdxScan *s = make_scan(env, ie, {{"k7", "k8"}});
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  s->init(frame);
  EXPECT_FALSE(s->begin(frame));
  EXPECT_EQ(s->head(frame)->no_rows, 1);
  EXPECT_FALSE(s->next(frame));
  s->stop(frame);
  s->clean(frame);
  // Open on both sides: begin collects nothing and the scan yields no row.
  BtIdxScan *open = make_scan(env, ie, {{"", ""}});
  EXPECT_EQ(open->unbounded, 1);
  EXPECT_TRUE(scan_rows(open).empty());
}

TEST(BtIdxScanTest, IndexFilterTestsIndexRowsBeforeRowsAreRead) {
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  fill(env, {&ie}, 10);
  Reader r(1);
  TType *ct = get_type_by_id(TID_CHAR);
  Operator *op = get_operator("=", ct, ct);
  Eval *flt = make_oper_node(env.plan, op, make_key_col(env.plan, 1, 0, TID_CHAR, -1, 0, 0),
                             text_const(env.plan, key_of(6)), nullptr);
  flt->type = op->result->type_id;
  std::vector<std::string> got = scan_rows(make_scan(env, ie, {{key_of(2), key_of(8)}}, flt));
  EXPECT_EQ(got, std::vector<std::string>{key_of(6)});
}

TEST(BtIdxScanTest, KeepIndexOrderKeepsKeyOrderAndDuplicates) {
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  fill(env, {&ie}, 8);
  Reader r(1);
  std::vector<Range> two = {{key_of(1), key_of(3)}, {key_of(3), key_of(4)}};
  EXPECT_EQ(scan_rows(make_scan(env, ie, two, nullptr, true)),
            (std::vector<std::string>{key_of(1), key_of(2), key_of(3), key_of(3), key_of(4)}));
  // Sorted by position: the heap holds the keys from the highest down.
  EXPECT_EQ(scan_rows(make_scan(env, ie, two)),
            (std::vector<std::string>{key_of(4), key_of(3), key_of(2), key_of(1)}));
}

// Keep-index-order over entries that name a row under another key (left
// behind by a rolled-back insert or key change) or twice under its own:
// such a row came twice, the first time out of key order.
TEST(BtIdxScanTest, KeepIndexOrderGivesEachRowOnceWhereItsKeyIs) {
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  const IdxKeyCol col{0, nullptr};
  BtIdx bt{};
  bt.def = IdxRowDef{1, &col};
  bt.types = ie.types;
  bt.sto = ie.piece;
  ie.ix.bt_idx = &bt;
  std::map<int, int64_t> pos;
  {
    Writer w;
    for (int i = 4; i >= 0; --i) {
      pos[i] = gpos(GSTO, w.insert(env.store, key_of(i)));
      ie.add(pos[i], key_of(i));
    }
    w.commit();
  }
  ie.add(pos[3], key_of(1));  // row k0003 under a lower key
  ie.add(pos[0], key_of(4));  // row k0000 under a higher one
  ie.add(pos[2], key_of(2));  // row k0002 twice under its own
  Reader r(1);
  const std::vector<std::string> want = {key_of(0), key_of(1), key_of(2), key_of(3), key_of(4)};
  for (bool for_upd : {false, true}) {
    EXPECT_EQ(scan_rows(make_scan(env, ie, {{key_of(0), key_of(4)}}, nullptr, true, for_upd)), want)
        << (for_upd ? "for update" : "plain");
  }
}

TEST(BtIdxScanTest, RandomStartOnlyAbove1024PositionsAndEveryRowOnce) {
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  fill(env, {&ie}, 1025);
  Reader r(1);
  struct Case {
    int hi;
    bool random;
  } cases[] = {{1023, false}, {1024, true}};
  for (const Case &c : cases) {
    int32_t start = -1;
    std::vector<std::string> got = scan_rows(make_scan(env, ie, {{key_of(0), key_of(c.hi)}}), &start);
    std::vector<int> want;
    for (int i = 0; i <= c.hi; ++i) want.push_back(i);
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), keys_of(want)) << c.hi;
    if (c.random) {
      EXPECT_GE(start, 1) << c.hi;
      EXPECT_LE(start, c.hi - 1) << c.hi;
    } else {
      EXPECT_EQ(start, 0) << c.hi;
    }
  }
  for (int64_t n : {3, 4, 1025, 5000})
    for (int i = 0; i < 50; ++i) {
      int32_t s = bt_rand_start(n);
      EXPECT_GE(s, 1);
      EXPECT_LE(s, n - 2);
    }
}

namespace {
BtUniScan *make_uni(ScanEnv &env, const std::vector<std::pair<IdxEnv *, Range>> &lks);
}  // namespace

// Both index scans end with ERR_ABORT once the session is cancelled.
TEST(BtIdxScanTest, CancelStopsTheScan) {
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  fill(env, {&ie}, 4);
  Reader r(1);
  for (bool uni : {false, true}) {
    Scan *s = uni ? (Scan *)make_uni(env, {{&ie, {key_of(0), key_of(3)}}})
                  : (Scan *)make_scan(env, ie, {{key_of(0), key_of(3)}});
    char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
    s->init(frame);
    ASSERT_TRUE(s->begin(frame));
    ASSERT_TRUE(s->next(frame));
    sto_thd(curr_thd)->cancel_code.store(101);
    try {
      s->next(frame);
      ADD_FAILURE() << "no abort, uni " << uni;
    } catch (ZMEx &e) {
      EXPECT_EQ(e.no, ERR_ABORT);
    }
    sto_thd(curr_thd)->cancel_code.store(0);
    clear_error();
    s->clean(frame);
  }
}

namespace {

BtUniScan *make_uni(ScanEnv &env, const std::vector<std::pair<IdxEnv *, Range>> &lks) {
  exec_reset_planning(exec_thd());
  auto *arr = (IdxKeyRange *)mc_alloc0(env.plan, (uint32_t)(sizeof(IdxKeyRange) * (lks.size() + 1)));
  for (size_t i = 0; i < lks.size(); ++i) {
    arr[i].index_id = lks[i].first->ix.index_id;
    arr[i].index = &lks[i].first->ix;
    arr[i].low = bound(env.plan, lks[i].second.lo, true);
    arr[i].high = bound(env.plan, lks[i].second.hi, false);
  }
  return new (env.plan) BtUniScan(env.plan, &env.tab, col0(env.plan), 1, arr, (int32_t)lks.size(), nullptr, nullptr,
                                  false, 1, 1);
}

}  // namespace

TEST(BtUniScanTest, LookupsThroughTwoIndexesGiveARowOnce) {
  ScanEnv env;
  IdxEnv a(env, PIECE_GSTO, false), b(env, DESC_GSTO, true);
  b.ix.index_id = 10;
  fill(env, {&a, &b}, 12, {5});
  Reader r(1);
  struct Case {
    const char *id;
    std::vector<std::pair<IdxEnv *, Range>> lks;
    std::vector<int> want;
  } cases[] = {
      {"one row through both indexes", {{&a, {key_of(3), key_of(3)}}, {&b, {key_of(3), key_of(3)}}}, {3}},
      {"two keys, a deleted one", {{&a, {key_of(4), key_of(4)}}, {&b, {key_of(5), key_of(5)}}}, {4}},
      {"no key matches", {{&a, {"k9", "k9"}}}, {}},
      {"no lookups", {}, {}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> got = scan_rows(make_uni(env, c.lks));
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), keys_of(c.want)) << c.id;
  }
}

TEST(BtUniScanTest, BatchesOverTwoThousandPositionsMergeSortedAndDistinct) {
  ScanEnv env;
  IdxEnv a(env, PIECE_GSTO, false), b(env, DESC_GSTO, true);
  b.ix.index_id = 10;
  fill(env, {&a, &b}, 2100);
  Reader r(1);
  // 2100 positions through the first index, then 1000 of them again.
  std::vector<std::string> got =
      scan_rows(make_uni(env, {{&a, {"", ""}}, {&b, {key_of(1000), key_of(1999)}}, {&a, {key_of(7), key_of(7)}}}));
  std::vector<int> want;
  for (int i = 0; i < 2100; ++i) want.push_back(i);
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), keys_of(want));
  // Fetched in position order: the heap holds the keys from the highest down.
  ASSERT_EQ(got.size(), 2100u);
  EXPECT_EQ(got.front(), key_of(2099));
  EXPECT_EQ(got.back(), key_of(0));
}

namespace {

// Probe keys of one CHAR value each ("" a NULL value).
struct Probes {
  std::vector<KeyEntry> ents;
  std::vector<Key> keys;
  XVec1K<Key *> vec;
  // "" a NULL value; a non-empty `extra` is a second value of every key.
  explicit Probes(const std::vector<std::string> &vals, const std::string &extra = "")
      : ents(vals.size() * (extra.empty() ? 1 : 2)), keys(vals.size()) {
    size_t w = extra.empty() ? 1 : 2;
    for (size_t i = 0; i < vals.size(); ++i) {
      for (size_t j = 0; j < w; ++j) {
        const std::string &v = j == 0 ? vals[i] : extra;
        ents[i * w + j].type_id = TID_CHAR;
        if (!v.empty()) SetData(&ents[i * w + j].val, v.data(), (uint32_t)v.size());
      }
      keys[i] = Key{(int32_t)w, &ents[i * w]};
      vec.push_back(&keys[i]);
    }
  }
  ~Probes() {
    for (KeyEntry &e : ents) var_release(&e.val);
    vec.release();
  }
};

// The first cells of the rows one probed run of s gives (begin, next,
// stop; the caller cleans).
std::multiset<std::string> probed_rows(BtIdxScan *s, char *frame, Probes &p) {
  std::multiset<std::string> got;
  if (s->begin(frame, p.vec))
    while (s->next(frame)) got.insert(bytes_of(scan_cells(s, frame)[0]));
  s->stop(frame);
  return got;
}

}  // namespace

TEST(BtIdxScanTest, ProbeBatchesLookEachDistinctKeyUpAndRunWithoutInit) {
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  fill(env, {&ie}, 10, {4});
  Reader r(1);
  BtIdxScan *s = make_scan(env, ie, {{"", ""}});
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  s->init(frame);
  EXPECT_TRUE(s->begin(frame));  // open on both sides: waits for probe keys
  EXPECT_FALSE(s->next(frame));
  struct Case {
    const char *id;
    std::vector<std::string> keys;
    std::vector<int> want;
  } cases[] = {
      {"repeated keys once", {key_of(7), key_of(3), key_of(7), key_of(3), key_of(3)}, {3, 7}},
      {"NULL and missing keys", {"", key_of(2), "", "k99"}, {2}},
      {"a deleted row", {key_of(4), key_of(5)}, {5}},
      {"empty batch", {}, {}},
  };
  for (const Case &c : cases) {
    Probes p(c.keys);
    std::multiset<std::string> got = probed_rows(s, frame, p);
    EXPECT_EQ(got, keys_of(c.want)) << c.id;
  }
  s->clean(frame);
}

TEST(BtIdxScanTest, KeyCompareAndRepeatRule) {
  ensure_exec_types();  // the type table's compare functions
  Probes p({"a", "b", "", "a"});
  Key *a = p.vec[0], *b = p.vec[1], *null = p.vec[2], *a2 = p.vec[3];
  EXPECT_LT(key_cmp(a, b), 0);
  EXPECT_GT(key_cmp(b, a), 0);
  EXPECT_EQ(key_cmp(a, a2), 0);
  EXPECT_LT(key_cmp(null, a), 0);
  EXPECT_TRUE(key_repeats(a, a2));
  EXPECT_FALSE(key_repeats(a, b));
  EXPECT_FALSE(key_repeats(null, null));  // a NULL never repeats
  Key none{0, nullptr};
  EXPECT_TRUE(key_repeats(a, &none));
}

// A join begins its inner input again for every outer row, without init:
// each pass gives every row (an ended pass once left the next one empty).
TEST(BtIdxScanTest, EveryPassOfOneRunGivesTheRows) {
  ScanEnv env;
  IdxEnv a(env, PIECE_GSTO, false);
  fill(env, {&a}, 6);
  Reader r(1);
  for (int kind = 0; kind < 2; ++kind) {
    // Each maker starts the frame layout anew: run one before the next.
    Scan *s = kind == 0 ? (Scan *)make_scan(env, a, {{key_of(1), key_of(3)}})
                        : (Scan *)make_uni(env, {{&a, {key_of(1), key_of(3)}}});
    char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
    s->init(frame);
    for (int pass = 0; pass < 3; ++pass) {
      std::multiset<std::string> got;
      if (s->begin(frame))
        while (s->next(frame)) got.insert(bytes_of(scan_cells(s, frame)[0]));
      s->stop(frame);
      EXPECT_EQ(got, keys_of({1, 2, 3})) << s->tag << " pass " << pass;
    }
    s->clean(frame);
  }
}

namespace {

// A Key of one CHAR bound value, or MAXVALUE when `v` is empty.
Key *char_bound(const std::string &v) {
  Key *k = key_alloc(curr_mem(), 1);
  k->count = 1;
  k->ent[0].type_id = TID_CHAR;
  k->ent[0].bound = v.empty() ? KEY_ABOVE : 0;
  if (!v.empty()) mcSetData(curr_mem(), &k->ent[0].val, v.data(), (uint32_t)v.size());
  return k;
}

// `base` as a local index in three range partitions of one CHAR key:
// below k0010, below k0020, MAXVALUE; `pkeys` names the partition column.
Index local_three(const Index &base, IdxParti *partis, int32_t *pkeys) {
  static void *bounds[3];
  bounds[0] = char_bound(key_of(10));
  bounds[1] = char_bound(key_of(20));
  bounds[2] = char_bound("");
  Index ix = base;
  ix.idx_partis = partis;
  ix.is_local = 1;
  ix.parti_type = PARTI_RANGE;
  ix.parti_num = 3;
  ix.parti_key_num = 1;
  ix.parti_keys = pkeys;
  ix.parti_vals = bounds;
  return ix;
}

}  // namespace

TEST(BtIdxScanTest, PartitionRestraintsSearchOnlyTheIndexPartitionsTheyTouch) {
  ScanEnv env;
  // A local index in three range partitions: below k0010, below k0020,
  // MAXVALUE; each partition one piece.
  IdxEnv p0(env, 740, false), p1(env, 741, false), p2(env, 742, false);
  IdxEnv *slots[3] = {&p0, &p1, &p2};
  {
    Writer w;
    for (int i = 29; i >= 0; --i) slots[i / 10]->add(gpos(GSTO, w.insert(env.store, key_of(i))), key_of(i));
    w.commit();
  }
  IdxParti partis[3] = {p0.parti, p1.parti, p2.parti};
  int32_t pkeys[1] = {0};
  Index ix = local_three(p0.ix, partis, pkeys);
  Reader r(1);
  struct Case {
    const char *id;
    std::vector<Range> restraints;
    std::vector<int> want;  // the rows of the partitions searched
  } cases[] = {
      {"no restraint: every partition", {}, {}},
      {"inside the second", {{key_of(12), key_of(14)}}, {}},
      {"across the first two", {{key_of(5), key_of(12)}}, {}},
      {"two points, first and last", {{key_of(1), key_of(1)}, {key_of(25), key_of(25)}}, {}},
      {"open high side", {{key_of(25), ""}}, {}},
  };
  const std::vector<std::vector<int>> parts_of = {{0, 1, 2}, {1}, {0, 1}, {0, 2}, {2}};
  for (size_t c = 0; c < std::size(cases); ++c) {
    for (int p : parts_of[c])
      for (int i = 0; i < 10; ++i) cases[c].want.push_back(p * 10 + i);
    exec_reset_planning(exec_thd());
    auto n = cases[c].restraints.size();
    auto **plo = (IKey **)mc_alloc0(env.plan, (uint32_t)(sizeof(IKey *) * (n + 1)));
    auto **phi = (IKey **)mc_alloc0(env.plan, (uint32_t)(sizeof(IKey *) * (n + 1)));
    for (size_t i = 0; i < n; ++i) {
      plo[i] = bound(env.plan, cases[c].restraints[i].lo, true);
      phi[i] = bound(env.plan, cases[c].restraints[i].hi, false);
    }
    // The key range covers every row: only the partitions searched decide.
    IKey *klo = bound(env.plan, key_of(0), true), *khi = bound(env.plan, key_of(29), false);
    auto *s = new (env.plan) BtIdxScan(env.plan, &ix, col0(env.plan), 1, plo, phi, (int32_t)n, nullptr, nullptr, 0,
                                       &klo, &khi, 1, nullptr, nullptr, nullptr, false, false, 1, 1);
    std::vector<std::string> got = scan_rows(s);
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), keys_of(cases[c].want)) << cases[c].id;
  }
}

// For update, a group of positions handed to the fetch unit lies in one
// store; a plain read groups by node only.
TEST(BtIdxScanTest, UpdateGroupsNeverSpanStores) {
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  Store *second = env.heap.new_store(STO_MAJOR, 701);
  put_gstore(GSTO, 701, 701, true, env.store);
  put_gstore(701, GSTO, 0, false, second);
  {
    Writer w;
    for (int i = 0; i < 20; ++i) {
      bool first = i % 2 == 0;  // the two stores alternate in key order
      int64_t p = w.insert(first ? env.store : second, key_of(i));
      ie.add(gpos(first ? GSTO : 701, p), key_of(i));
    }
    w.commit();
  }
  for (bool for_upd : {false, true}) {
    Reader r(1, !for_upd);
    BtIdxScan *s = make_scan(env, ie, {{key_of(0), key_of(19)}}, nullptr, false, for_upd);
    char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
    s->init(frame);
    std::set<std::pair<int32_t, int32_t>> groups;
    int rows = 0;
    if (s->begin(frame)) {
      while (s->next(frame)) {
        ++rows;
        const UIdxScan::State *u = s->unit.st(frame);
        std::set<uint32_t> stores;
        for (int32_t i = u->first; i <= u->last; ++i) stores.insert(s->st(frame)->lpos[i].store_no());
        if (for_upd) {
          EXPECT_EQ(stores.size(), 1u) << "group " << u->first << ".." << u->last;
        }
        groups.insert({u->first, u->last});
      }
    }
    s->stop(frame);
    s->clean(frame);
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(groups.size(), for_upd ? 2u : 1u) << (for_upd ? "for update" : "plain");
  }
}

namespace {

std::vector<int64_t> pos_list(const XVector1K &v) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
  return out;
}

}  // namespace

// Codes 9 and 12 against this node answer what the local search finds:
// ranges with open sides and with the index filter shipped as a tree
// (comparisons, and a call, an IN list, a cast and a CASE), batches with
// repeated and NULL keys; a store the node does not have comes back as
// 7/847 and a filter that cannot travel as 3/1138; no end is left in the
// pipe table.
TEST(BtIdxScanTest, RemoteRowPositionsAsTheLocalSearch) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  fill(env, {&ie}, 40, {4});
  rpc.start();
  Reader r(1);
  uint16_t me = (uint16_t)my_node_id;
  TType *ct = get_type_by_id(TID_CHAR);
  Operator *gt = get_operator(">", ct, ct);
  Eval *flt = make_oper_node(env.plan, gt, make_key_col(env.plan, 1, 0, TID_CHAR, -1, 0, 0),
                             text_const(env.plan, key_of(20)), nullptr);
  flt->type = gt->result->type_id;
  // UPPER(key) IN ('K0003', 'K0007', 'K0015') OR CASE WHEN
  // CAST(SUBSTR(key, 2) AS INTEGER) > 35 THEN TRUE ELSE FALSE: a call, an
  // IN list, a cast and a CASE travel as trees.
  Eval *key = make_key_col(env.plan, 1, 0, TID_CHAR, -1, 0, 0);
  TType *it = get_type_by_id(TID_I4);
  TType *up_args[1] = {ct}, *sub_args[2] = {ct, it};
  Eval *up = make_funcall_node(env.plan, get_method("UPPER", up_args, 1, true), &key, 1, 0);
  up->type = TID_CHAR;
  ZMVar in_vals[3]{};
  for (int i = 0; i < 3; ++i) SetData(&in_vals[i], key_of(i == 0 ? 3 : i == 1 ? 7 : 15).c_str(), 5);
  for (ZMVar &v : in_vals) v.data.c[0] = 'K';
  Eval *in = make_in(env.plan, up, TID_CHAR, ct->cmp_func, in_vals, 3, false);
  for (ZMVar &v : in_vals) var_release(&v);
  ZMVar two{};
  var_set_scalar<int32_t>(&two, 2);
  Eval *sub_a[2] = {key, make_const_node(env.plan, &two, TID_I4)};
  Eval *sub = make_funcall_node(env.plan, get_method("SUBSTR", sub_args, 2, true), sub_a, 2, 0);
  sub->type = TID_CHAR;
  Eval *num = make_cast_node(env.plan, sub, TID_CHAR, TID_I4, -1);
  num->type = TID_I4;
  ZMVar n35{};
  var_set_scalar<int32_t>(&n35, 35);
  Operator *igt = get_operator(">", it, it);
  Eval *big = make_oper_node(env.plan, igt, num, make_const_node(env.plan, &n35, TID_I4), nullptr);
  big->type = TID_BOOL;
  ZMVar t{}, f{};
  var_set_bool(&t, 1);
  var_set_bool(&f, 0);
  Eval *cs = make_case_node(env.plan, make_when_node(env.plan, nullptr, big, make_const_node(env.plan, &t, TID_BOOL)),
                            make_const_node(env.plan, &f, TID_BOOL));
  cs->type = TID_BOOL;
  Eval *rich = make_bool_or(env.plan, in, cs);
  rich->type = TID_BOOL;
  struct Case {
    const char *what;
    std::string lo, hi;  // "" open
    Eval *flt;
    size_t want;
  } cases[] = {
      {"closed", key_of(3), key_of(30), nullptr, 28},
      {"open both", "", "", nullptr, 40},
      {"open above, filtered", key_of(10), "", flt, 19},
      {"nothing", "k5", "k6", nullptr, 0},
      {"filtered by a call, IN, cast and CASE", key_of(3), "", rich, 7},
  };
  for (const Case &c : cases) {
    Probes lo({c.lo}), hi({c.hi});
    if (c.lo.empty()) lo.ents[0].bound = -1;
    if (c.hi.empty()) hi.ents[0].bound = 1;
    IdxFilterArg arg{c.flt, nullptr};
    BtFilter bf{bt_idx_row_passes, &arg};
    XVector1K local, remote;
    btlet_get_rowposs(ie.piece, &lo.keys[0], &hi.keys[0], 1, c.flt ? &bf : nullptr, local);
    rpc_get_bt_rowposs(me, ie.piece->store_no, &lo.keys[0], &hi.keys[0], 1, c.flt, nullptr, remote);
    EXPECT_EQ(pos_list(remote), pos_list(local)) << c.what;
    EXPECT_EQ(remote.size(), (int64_t)c.want) << c.what;
  }
  // A batch: the run of this node in one call, as the local run.
  Probes p({"", key_of(3), key_of(7), key_of(7), key_of(12), "k99"});
  std::vector<KeyEx> recs;
  for (Key *k : {&p.keys[0], &p.keys[1], &p.keys[2], &p.keys[3], &p.keys[4], &p.keys[5]})
    recs.push_back(KeyEx{(int16_t)me, (int32_t)ie.piece->store_no, k});
  std::vector<KeyEx *> ptrs;
  for (KeyEx &k : recs) ptrs.push_back(&k);
  XVector1K local, remote;
  int at = 0, rat = 0;
  collect_bt_rowposs(ptrs.data(), (int)ptrs.size(), 1, at, local);
  rpc_get_bt_rowposs(ptrs.data(), (int)ptrs.size(), 1, rat, remote);
  EXPECT_EQ(rat, (int)ptrs.size());
  EXPECT_EQ(pos_list(remote), pos_list(local));
  EXPECT_EQ(remote.size(), 4);
  // Errors raised on either end reach the caller.
  Probes lo({key_of(1)}), hi({key_of(2)});
  XVector1K none;
  EXPECT_EQ(CALL_ERR(rpc_get_bt_rowposs(me, 0x7FFFFF, &lo.keys[0], &hi.keys[0], 1, nullptr, nullptr, none)),
            CallErr(7, 847));
  int stored_fn = 0;  // a stored function's call cannot travel
  Eval *unshipped = make_funcall_node(env.plan, &stored_fn, &key, 1, 1);
  EXPECT_EQ(CALL_ERR(rpc_get_bt_rowposs(me, ie.piece->store_no, &lo.keys[0], &hi.keys[0], 1, unshipped, nullptr,
                                        none)),
            CallErr(3, 1138));
  KeyEx bad{(int16_t)me, 0x7FFFFF, &lo.keys[0]};
  KeyEx *bad_p = &bad;
  int bat = 0;
  EXPECT_EQ(CALL_ERR(rpc_get_bt_rowposs(&bad_p, 1, 1, bat, none)), CallErr(7, 847));
  EXPECT_EQ(none.size(), 0);
  EXPECT_EQ(rpc.ends_left(), 0);
}

// The key lookup with a position to look for (code 10), a slice of keys
// (code 11) and piece descriptors (code 13), over pipes to this node, give
// what the local routines give; a key of more values than the key columns
// and a missing store are refused.
TEST(BtIdxScanTest, KeyLookupsSlicesAndDescriptorsOverPipes) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  fill(env, {&ie}, 40, {4});
  rpc.start();
  Reader r(1);
  uint16_t me = (uint16_t)my_node_id;
  Probes p({key_of(7), key_of(12), "k99"});
  // Code 10: every position of the key, or those up to the one looked for.
  XVector1K all_local, all_remote;
  int found_l = btlet_get_rowposs(ie.piece, &p.keys[0], 1, -1, all_local);
  int found_r = rpc_get_bt_rowposs(me, ie.piece->store_no, &p.keys[0], 1, (int64_t)-1, all_remote);
  EXPECT_EQ(found_r, found_l);
  EXPECT_EQ(found_r, 0);
  EXPECT_EQ(pos_list(all_remote), pos_list(all_local));
  ASSERT_GT(all_local.size(), 0);
  XVector1K upto;
  EXPECT_EQ(rpc_get_bt_rowposs(me, ie.piece->store_no, &p.keys[0], 1, all_local[0], upto), 1);
  XVector1K none;
  EXPECT_EQ(rpc_get_bt_rowposs(me, ie.piece->store_no, &p.keys[2], 1, (int64_t)-1, none), 0);
  EXPECT_EQ(none.size(), 0) << "an empty answer";
  // Code 11: a slice, each key once; an empty slice searches nothing.
  const Key *keys[3] = {&p.keys[0], &p.keys[1], &p.keys[2]};
  XVector1K slice, local;
  rpc_get_bt_rowposs(me, ie.piece->store_no, keys, 0, 3, 1, slice);
  for (const Key *k : keys) (void)btlet_get_rowposs(ie.piece, k, 1, -1, local);
  EXPECT_EQ(pos_list(slice), pos_list(local));
  XVector1K empty;
  rpc_get_bt_rowposs(me, 0x7FFFFF, keys, 2, 2, 1, empty);
  EXPECT_EQ(empty.size(), 0);
  // Refusals.
  Probes two({key_of(1), key_of(2)});
  XVector1K junk;
  EXPECT_EQ(CALL_ERR(rpc_get_bt_rowposs(me, ie.piece->store_no, &two.keys[0], 0, (int64_t)-1, junk)),
            CallErr(3, 570))
      << "more key values than key columns";
  EXPECT_EQ(CALL_ERR(rpc_get_bt_rowposs(me, 0x7FFFFF, &p.keys[0], 1, (int64_t)-1, junk)), CallErr(7, 847));
  // Code 13: the descriptor of the piece as get_btlet_info gives it.
  RpcPipe *pipe = rpc_begin(me, RPC_LOAD_BTLETS);
  rpc_send_val<int32_t>(pipe, 0);
  rpc_send_val<int32_t>(pipe, 1);
  rpc_send_val<int32_t>(pipe, 1);
  rpc_send_val<uint32_t>(pipe, ie.piece->store_no);
  rpc_flush(pipe);
  int32_t len = rpc_read_val<int32_t>(pipe);
  std::vector<uint8_t> got((size_t)(len > 0 ? len : 0));
  if (len > 0) rpc_read(pipe, got.data(), (uint32_t)len);
  EXPECT_EQ(rpc_read_val<int32_t>(pipe), 0);
  rpc_stop(pipe);
  uint8_t *want = get_btlet_info(me, ie.piece->store_no, 1);
  EXPECT_EQ(got, std::vector<uint8_t>(want, want + bt_desc_len(want)));
  mc_free(mc_owner(want), want);
  EXPECT_EQ(rpc.ends_left(), 0);
}

// A piece whose copy is recorded on node 2, which is this node under a
// second name: the range scan (with its index filter), the probe-key
// batch and the unique-key lookups take their remote branches and give
// the rows they give with the piece on node 1.
TEST(BtIdxScanTest, PiecesOnAnotherNodeReadThroughTheirPipes) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  fill(env, {&ie}, 30, {4});
  rpc.start();
  Reader r(1);
  TType *ct = get_type_by_id(TID_CHAR);
  Operator *ne = get_operator("<>", ct, ct);
  Eval *flt = make_oper_node(env.plan, ne, make_key_col(env.plan, 1, 0, TID_CHAR, -1, 0, 0),
                             text_const(env.plan, key_of(6)), nullptr);
  flt->type = ne->result->type_id;
  auto all_rows = [&] {
    std::vector<std::multiset<std::string>> out;
    std::vector<std::string> got = scan_rows(make_scan(env, ie, {{key_of(2), key_of(20)}, {key_of(25), ""}}, flt));
    out.emplace_back(got.begin(), got.end());
    got = scan_rows(make_uni(env, {{&ie, {key_of(7), key_of(7)}}, {&ie, {key_of(4), key_of(4)}}}));
    out.emplace_back(got.begin(), got.end());
    BtIdxScan *s = make_scan(env, ie, {{"", ""}});
    char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
    s->init(frame);
    Probes p({key_of(9), key_of(3), key_of(9), "k99"});
    std::multiset<std::string> probed = probed_rows(s, frame, p);
    s->clean(frame);
    out.push_back(probed);
    return out;
  };
  auto here = all_rows();
  EXPECT_EQ(here[0].size(), 22u);
  EXPECT_EQ(here[1], keys_of({7}));
  EXPECT_EQ(here[2], keys_of({3, 9}));
  scan_rpc_env::LoopNode node2;
  cache_one_copy({.gsto_no = PIECE_GSTO, .store_no = ie.piece->store_no, .node = 2,
                  .obj_id = (uint64_t)1 << 32 | 4243});
  EXPECT_EQ(all_rows(), here);
  EXPECT_GT(node2.posted(), 0) << "the pieces were read through node 2";
  EXPECT_EQ(rpc.ends_left(), 0);
  cache_one_copy({.gsto_no = PIECE_GSTO, .store_no = ie.piece->store_no, .obj_id = (uint64_t)1 << 32 | 4243});
}

// Probe keys of a partitioned index: a key that is the partition key is
// searched only in its partition (an index row planted in another
// partition's piece is not found), a longer key only in the partitions
// whose condition admits it, unless the index is local, neither unique
// nor led by the partition key, when every partition is searched.
TEST(BtIdxScanTest, ProbeKeysRoutedToTheirPartition) {
  ScanEnv env;
  IdxEnv p0(env, 740, false), p1(env, 741, false), p2(env, 742, false);
  IdxEnv *slots[3] = {&p0, &p1, &p2};
  int64_t pos25 = 0;
  {
    Writer w;
    for (int i = 29; i >= 0; --i) {
      int64_t g = gpos(GSTO, w.insert(env.store, key_of(i)));
      if (i == 25) pos25 = g;
      slots[i / 10]->add(g, key_of(i));
    }
    w.commit();
  }
  p2.add(pos25, key_of(5));  // misplaced: key 5 belongs to partition 0
  IdxParti partis[3] = {p0.parti, p1.parti, p2.parti};
  Reader r(1);
  struct Case {
    const char *id;
    int32_t parti_col;
    std::string extra;  // a second value of every probe key
    std::vector<int> want;
  } cases[] = {
      {"led by the partition key: routed", 0, "", {5, 12}},
      {"local, not led by it: every partition", 1, "", {5, 12, 25}},
      {"keys longer than the partition key: the partitions admitting them", 0, "x", {5, 12}},
      {"longer keys, not led by it: every partition", 1, "x", {5, 12, 25}},
  };
  for (const Case &c : cases) {
    int32_t pkeys[1] = {c.parti_col};
    Index ix = local_three(p0.ix, partis, pkeys);
    exec_reset_planning(exec_thd());
    IKey *klo = bound(env.plan, "", true), *khi = bound(env.plan, "", false);
    auto *s = new (env.plan) BtIdxScan(env.plan, &ix, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                       &klo, &khi, 1, nullptr, nullptr, nullptr, false, false, 1, 1);
    char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
    s->init(frame);
    Probes p({key_of(12), key_of(5), key_of(12)}, c.extra);
    std::multiset<std::string> got = probed_rows(s, frame, p);
    s->clean(frame);
    std::multiset<std::string> want;
    for (int i : c.want) want.insert(key_of(i));
    EXPECT_EQ(got, want) << c.id;
  }
}

namespace {

// Batched key lookups (code 12) served here for node 2.
std::atomic<int> g_key_calls{0};
void counted_key_call(RpcPipe *p) {
  g_key_calls.fetch_add(1, std::memory_order_relaxed);
  scan_rpc_env::on_worker<_rpc_get_bt_rowposs3>(p);
}

}  // namespace

// A probe batch into a hash-partitioned local index whose pieces lie on
// two nodes: neighbouring keys fall in different partitions, yet the
// pieces on node 2 get one call for the whole batch (not one per run of
// keys of one partition), and every key's row comes back once.
TEST(BtIdxScanTest, ProbeBatchAsksEachOtherNodeOnce) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  const uint32_t gstos[3] = {740, 741, 742};
  IdxEnv p0(env, gstos[0], false), p1(env, gstos[1], false), p2(env, gstos[2], false);
  IdxEnv *slots[3] = {&p0, &p1, &p2};
  IdxParti partis[3] = {p0.parti, p1.parti, p2.parti};
  int32_t pkeys[1] = {0};
  Index ix = local_three(p0.ix, partis, pkeys);
  ix.parti_type = PARTI_HASH;
  ix.parti_vals = nullptr;
  constexpr int N = 60;
  std::vector<std::string> vals;
  for (int i = 0; i < N; ++i) vals.push_back(key_of(i));
  Probes probes(vals);
  std::vector<int32_t> parti_of;
  {
    Writer w;
    for (int i = N - 1; i >= 0; --i) {
      int32_t pn = get_parti_no(&ix, &probes.keys[(size_t)i]);
      ASSERT_GE(pn, 0);
      ASSERT_LT(pn, 3);
      slots[pn]->add(gpos(GSTO, w.insert(env.store, key_of(i))), key_of(i));
    }
    w.commit();
    for (int i = 0; i < N; ++i) parti_of.push_back(get_parti_no(&ix, &probes.keys[(size_t)i]));
  }
  // The fixture only shows the fault if key order visits the partitions
  // in many runs.
  int runs = 1;
  for (int i = 1; i < N; ++i) runs += parti_of[(size_t)i] != parti_of[(size_t)i - 1];
  ASSERT_GT(runs, 10);
  rpc.start();
  set_rpc_code_fn(RPC_GET_BT_ROWPOSS3, counted_key_call);
  Reader r(1);
  auto probe = [&] {
    exec_reset_planning(exec_thd());
    IKey *klo = bound(env.plan, "", true), *khi = bound(env.plan, "", false);
    auto *s = new (env.plan) BtIdxScan(env.plan, &ix, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                       &klo, &khi, 1, nullptr, nullptr, nullptr, false, false, 1, 1);
    char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
    s->init(frame);
    std::multiset<std::string> got = probed_rows(s, frame, probes);
    s->clean(frame);
    return got;
  };
  const std::multiset<std::string> want(vals.begin(), vals.end());
  ASSERT_EQ(probe(), want);
  struct Case {
    const char *id;
    std::vector<int> remote;  // the partitions whose piece is on node 2
  } cases[] = {
      {"one partition on node 2", {1}},
      {"two partitions on node 2", {0, 2}},
      {"every partition on node 2", {0, 1, 2}},
  };
  scan_rpc_env::LoopNode node2;
  for (const Case &c : cases) {
    for (int pn : c.remote)
      cache_one_copy({.gsto_no = gstos[pn], .store_no = slots[pn]->piece->store_no, .node = 2,
                      .obj_id = (uint64_t)1 << 32 | 4243});
    g_key_calls.store(0);
    EXPECT_EQ(probe(), want) << c.id;
    EXPECT_EQ(g_key_calls.load(), 1) << c.id;
    for (int pn : c.remote)
      cache_one_copy({.gsto_no = gstos[pn], .store_no = slots[pn]->piece->store_no, .obj_id = (uint64_t)1 << 32 | 4243});
  }
  EXPECT_EQ(rpc.ends_left(), 0);
}

// A long batch keeps the piece list's lock across 64 picks at a time and
// gives it back between them: a writer flipping the list between its piece
// and no piece lands only between groups of 64 keys, and does land during
// the batch. A pick that raises leaves that lock and the table's global
// partition lock free.
TEST(BtIdxScanTest, ProbeBatchHoldsTheListLockForGroupsOf64Picks_ErrorsReleaseTheLocks) {
  ScanEnv env;
  IdxEnv ie(env, PIECE_GSTO, false);
  constexpr int N = 64 * 40;
  fill(env, {&ie}, N);
  Reader r(1);
  BtIdxScan *s = make_scan(env, ie, {{"", ""}});
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  s->init(frame);
  std::vector<std::string> vals;
  for (int i = 0; i < N; ++i) vals.push_back(key_of(i));
  Probes p(vals);
  RwLock &lk = bt_list_lock(&ie.parti);
  int between = 0;  // rounds where the writer landed inside the batch
  // On a loaded machine the writer may get no processor during a batch:
  // rounds go on (up to 30 s) until it has landed inside a few.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; between < 3 && (round < 10 || std::chrono::steady_clock::now() < until); ++round) {
    std::atomic<bool> done{false};
    std::thread w([&] {
      bool empty = false;
      while (!done.load(std::memory_order_acquire)) {
        {
          WriteLock g(lk);
          empty = !empty;
          ie.parti.let_num = empty ? 0 : 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(10));
      }
      WriteLock g(lk);
      ie.parti.let_num = 1;
    });
    int64_t n = 0;
    if (s->begin(frame, p.vec))
      while (s->next(frame)) ++n;
    s->stop(frame);
    done.store(true, std::memory_order_release);
    w.join();
    EXPECT_EQ(n % 64, 0) << "rows found " << n;
    if (n > 0 && n < N) ++between;
  }
  EXPECT_GT(between, 0);

  // A piece whose store has no copy: 847 under the lock.
  int retries = major_retry_num.load(std::memory_order_relaxed);
  major_retry_num.store(0, std::memory_order_relaxed);
  uint8_t lost[8] = {0};
  uint32_t lost_gsto = 9999;
  memcpy(lost, &lost_gsto, 4);
  bt_wr16(lost, 4, 8);
  void *keep = ie.parti.lets[0];
  ie.parti.lets[0] = lost;
  // The global lock of an automatically partitioned table goes too, after
  // a range scan, a probe batch and a unique-key lookup alike.
  env.tab.auto_parti_type = 2;
  BtIdxScan *rs = make_scan(env, ie, {{key_of(0), key_of(9)}});
  char *rframe = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  rs->init(rframe);
  EXPECT_EQ(raised([&] { rs->begin(rframe); }), 847);
  clear_error();
  EXPECT_EQ(raised([&] { s->begin(frame, p.vec); }), 847);
  clear_error();
  BtUniScan *us = make_uni(env, {{&ie, {key_of(0), key_of(9)}}});
  char *uframe = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  us->init(uframe);
  EXPECT_EQ(raised([&] { us->begin(uframe); }), 847);
  clear_error();
  ie.parti.lets[0] = keep;
  major_retry_num.store(retries, std::memory_order_relaxed);
  ASSERT_EQ(pthread_rwlock_trywrlock(lk.native()), 0);
  pthread_rwlock_unlock(lk.native());
  EXPECT_TRUE(parti_lock_free(env.tab));
  env.tab.auto_parti_type = 0;
  us->stop(uframe);
  us->clean(uframe);
  rs->stop(rframe);
  rs->clean(rframe);
  s->stop(frame);
  s->clean(frame);
}
