// HashLink: every kind and comparison against a row-by-row reference with
// SQL's three-valued rules, hashing the inner rows, the outer rows (swap)
// and in hash partitions; the IN / NOT IN form with NULLs on either side;
// the single-row errors in both modes; constant filters and rescans.
#include <algorithm>
#include <string>

#include "common/err_of.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/sub_lk.h"
#include "op_env.h"

namespace {

// Results of cmp3() and cmp_rows(). The expected rows are chosen by HT alone, so HF and HU both
// count as not passing.
constexpr int HT = SLK_TRUE, HF = SLK_FALSE, HU = SLK_UNKNOWN;

// Rows of INTEGER columns followed by one padding column of `pad` bytes,
// so that few rows fill the work memory.
class PadScan final : public Scan {
 public:
  // The read position lives in the frame, while begins is kept in the object and so counts across
  // passes and frames.
  struct State {
    int32_t pos;
  };
  std::vector<IntRow> rows;
  int cols;
  int pad;
  int begins = 0;
  PadScan(std::vector<IntRow> r, int c, int p, uint16_t step) : rows(std::move(r)), cols(c), pad(p) {
    set_common(T_HeapScan, nullptr, c + 1, nullptr, step, 1, sizeof(State));
  }
  void init(char *frame) override { init_state(frame, sizeof(State)); }
  bool begin(char *frame) override {
    ++begins;
    state<State>(frame)->pos = 0;
    // False for an empty input, before any call of next().
    return !rows.empty();
  }
  bool next(char *frame) override {
    State *s = state<State>(frame);
    ZMVar *cells = head(frame)->cells;
    // Releasing every cell first is what makes a NUL column NULL: the loop below skips such
    // columns, and without the release they would keep the value of the previous row. It also runs
    // at the end of the input, before false is returned.
    for (int i = 0; i <= cols; ++i) var_release(&cells[i]);
    if (s->pos >= (int32_t)rows.size()) return false;
    const IntRow &r = rows[(size_t)s->pos++];
    for (int i = 0; i < cols; ++i)
      if (r[(size_t)i] != NUL) var_set_scalar<int32_t>(&cells[i], r[(size_t)i]);
    std::string p((size_t)pad, 'p');
    SetData(&cells[cols], p.data(), (uint32_t)p.size());
    return true;
  }
  void clean(char *frame) override { free_cells(frame); }
};

int cmp3(int32_t rop, int32_t a, int32_t b) {
  if (a == NUL || b == NUL) return HU;
  switch (rop) {
    case ROP_EQ: return a == b ? HT : HF;
    case ROP_GT: return a > b ? HT : HF;
    case ROP_LT: return a < b ? HT : HF;
    case ROP_GE: return a >= b ? HT : HF;
    case ROP_LE: return a <= b ? HT : HF;
    case ROP_NE: return a != b ? HT : HF;
    default: return HF;
  }
}

// Row comparison under SQL's rules (= and <> by pairs; others lexicographic).
int cmp_rows(int32_t rop, const IntRow &a, const IntRow &b) {
  // For = and <> a NULL pair decides nothing by itself, since a later pair still can. (NULL, 2) <>
  // (3, 4) is TRUE because 2 differs from 4, while (NULL, 2) <> (3, 2) is UNKNOWN.
  bool unknown = false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == NUL || b[i] == NUL) {
      if (rop != ROP_EQ && rop != ROP_NE) return HU;
      unknown = true;
      continue;
    }
    if (a[i] == b[i]) continue;
    if (rop == ROP_EQ) return HF;
    if (rop == ROP_NE) return HT;
    // The first differing pair settles an ordering: (1, 9) < (2, 0) is TRUE by 1 < 2, and the
    // second pair is not looked at.
    return cmp3(rop, a[i], b[i]);
  }
  if (unknown) return HU;
  return rop == ROP_EQ || rop == ROP_GE || rop == ROP_LE ? HT : HF;
}

// The correlated form: outer {k, x}, inner {k, y}; candidates share k.
// -1 stands for error 960.
int reference(int32_t kind, int32_t rop, const IntRow &o, const std::vector<IntRow> &inner) {
  // One three-valued result per candidate, so c.size() serves the kinds that count rows and trues
  // those that count passing comparisons.
  std::vector<int> c;
  for (const IntRow &r : inner)
    if (o[0] != NUL && r[0] == o[0]) c.push_back(cmp3(rop, o[1], r[1]));
  int trues = (int)std::count(c.begin(), c.end(), HT);
  switch (kind) {
    case SLK_EXISTS: return !c.empty();
    case SLK_ONE_EXISTS: return c.size() > 1 ? -1 : c.size() == 1;
    case SLK_NOT_EXISTS: return c.empty();
    case SLK_ALL: return trues == (int)c.size();
    case SLK_ANY: return trues > 0;
    case SLK_ONE_CMP: return trues > 1 ? -1 : trues == 1;
    case SLK_ROW: return c.size() > 1 ? -1 : (c.size() == 1 && c[0] == HT);
    case SLK_UNIQUE: return c.size() <= 1;
    default: return 0;
  }
}

// Work memory is set to 64 for each test, and tests that want partitions lower it themselves. The
// helpers take a fresh number from steps_ for each operator they make.
class HashLinkTest : public OpTest {
 protected:
  void SetUp() override {
    OpTest::SetUp();
    set_work_mem(64);
  }
  void TearDown() override {
    // The scans are constructed inside mem_, so no delete runs their destructors and the vectors
    // they own would leak. This goes before the base TearDown, while the objects still exist.
    for (PadScan *s : pads_) s->~PadScan();
    OpTest::TearDown();
  }
  PadScan *pad_scan(std::vector<IntRow> rows, int cols, int pad) {
    pads_.push_back(new (mem_) PadScan(std::move(rows), cols, pad, (uint16_t)++steps_));
    return pads_.back();
  }
  CmpFunc *funcs(int n) {
    // One element more than asked for, so n = 0 still allocates and the entry after the last is
    // zero.
    auto *f = (CmpFunc *)mc_alloc0(mem_, sizeof(CmpFunc) * (size_t)(n + 1));
    for (int i = 0; i < n; ++i) f[i] = get_type_by_id(TID_I4)->cmp_func;
    return f;
  }
  int32_t *identity(int n, int first = 0) {
    auto *p = (int32_t *)mc_alloc0(mem_, sizeof(int32_t) * (size_t)(n + 1));
    // Numbers inner columns from first on: identity(1, 1) is {1}, the y of an inner row {k, y};
    // identity(2) is {0, 1}.
    for (int i = 0; i < n; ++i) p[i] = first + i;
    return p;
  }
  // Correlated: key outer.k = inner.k, comparison outer.x ROP inner.y.
  HashLink *corr(int32_t kind, int32_t rop, Scan *o, Scan *i, bool swap) {
    // The row estimates steer which side is hashed: an outer estimate of 1 against 100 makes the
    // link hash the outer rows. They need not agree with the real row counts, but must be set
    // before the link is constructed.
    o->est_rows = swap ? 1 : 100;
    i->est_rows = swap ? 100 : 1;
    auto *l = new (mem_) HashLink(mem_, kind, rop, o, i, 1, cols_of({{o, 1}}), identity(1, 1), nullptr, funcs(1), 1,
                                  cols_of({{o, 0}}), nullptr, nullptr, 0, 7, (uint16_t)++steps_, 1);
    // Without this check a change in how the side is chosen could leave both values of swap
    // testing the same mode.
    EXPECT_EQ(l->swap != 0, swap);
    return l;
  }
  // IN (kind 4, =) or NOT IN (kind 3, <>) of `n` outer columns.
  HashLink *in_form(int32_t kind, int n, Scan *o, Scan *i, bool swap) {
    o->est_rows = swap ? 1 : 100;
    i->est_rows = swap ? 100 : 1;
    std::vector<std::pair<Scan *, int>> refs;
    for (int c = 0; c < n; ++c) refs.push_back({o, c});
    // The same expressions serve as the left side of the comparison and as the hash keys. The swap
    // value is not checked here, because the two-column NOT IN keeps swap at 0 whatever the
    // estimates.
    Eval **lefts = cols_of(refs);
    return new (mem_) HashLink(mem_, kind, kind == SLK_ANY ? ROP_EQ : ROP_NE, o, i, n, lefts, identity(n), nullptr,
                               funcs(n), n, lefts, nullptr, nullptr, 0, 7, (uint16_t)++steps_, 1);
  }
  // The order of the output depends on hashing and on the mode, so both sides are sorted before
  // they are compared.
  static std::vector<IntRow> sorted(std::vector<IntRow> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // The first `n` columns of each row.
  static std::vector<IntRow> lead(std::vector<IntRow> v, size_t n) {
    for (IntRow &r : v) r.resize(n);
    return sorted(v);
  }
  std::vector<PadScan *> pads_;

  // Keys with NULLs, duplicates on both sides, keys without partner.
  std::vector<IntRow> O_ = {{1, 5}, {1, NUL}, {2, 5}, {3, 1}, {NUL, 4}, {4, 9}, {5, 3}, {6, 2}};
  // For outer {1, 5} under ">", y = 3 is TRUE and y = 7 FALSE, so SLK_ANY takes the row and
  // SLK_ALL does not. Key 6 holds the same row twice, and both count as candidates.
  std::vector<IntRow> I_ = {{1, 3}, {1, 7}, {2, 5}, {3, NUL}, {NUL, 2}, {4, 1}, {6, 2}, {6, 2}};
  // No key twice: the single-row kinds answer without error.
  std::vector<IntRow> I1_ = {{1, 3}, {2, 5}, {3, NUL}, {NUL, 2}, {4, 10}, {6, 2}};
};

TEST_F(HashLinkTest, CorrelatedKinds_AgainstReference_InBothModes) {
  for (int32_t kind = SLK_EXISTS; kind <= SLK_UNIQUE; ++kind)
    for (int32_t rop : {ROP_EQ, ROP_GT, ROP_LE, ROP_NE})
      for (bool swap : {false, true}) {
        // Duplicate keys in I_ would end these kinds with error 960 instead of rows, so they run
        // over I1_.
        bool single = kind == SLK_ONE_EXISTS || kind == SLK_ONE_CMP || kind == SLK_ROW;
        const std::vector<IntRow> &inner = single ? I1_ : I_;
        std::vector<IntRow> want;
        for (const IntRow &o : O_)
          if (reference(kind, rop, o, inner) == 1) want.push_back(o);
        HashLink *l = corr(kind, rop, rows_scan(O_, 2), rows_scan(inner, 2), swap);
        EXPECT_EQ(sorted(drain(l)), sorted(want)) << "kind " << kind << " rop " << rop << " swap " << swap;
      }
}

TEST_F(HashLinkTest, SecondCandidate_Gives960_WhicheverSideIsHashed) {
  // Outer {1, 5}: two inner rows of key 1, the first of them not TRUE.
  std::vector<IntRow> O = {{1, 5}}, I = {{1, 9}, {1, 3}};
  for (bool swap : {false, true}) {
    for (int32_t kind : {SLK_ONE_EXISTS, SLK_ROW}) {
      HashLink *l = corr(kind, ROP_GT, rows_scan(O, 2), rows_scan(I, 2), swap);
      EXPECT_EQ(err_of([&] { drain(l); }), 960) << kind << " swap " << swap;
    }
    // Kind 5 only when two candidates compare TRUE.
    HashLink *one = corr(SLK_ONE_CMP, ROP_GT, rows_scan(O, 2), rows_scan(I, 2), swap);
    // 5 > 9 is FALSE and 5 > 3 TRUE: one passing candidate, so the row comes out although the key
    // has two.
    EXPECT_EQ(drain(one), O) << swap;
    HashLink *two = corr(SLK_ONE_CMP, ROP_GT, rows_scan(O, 2), rows_scan({{1, 1}, {1, 3}}, 2), swap);
    EXPECT_EQ(err_of([&] { drain(two); }), 960) << swap;
  }
}

// A grouped comparison with a value for keys without a group (COUNT's 0):
// keys with no partner and NULL keys compare with it, in both modes.
TEST_F(HashLinkTest, ComparisonWithGroups_KeyWithoutGroupTakesTheEmptyValue) {
  ZMVar zero{};
  var_set_scalar<int32_t>(&zero, 0);
  std::vector<IntRow> O = O_;
  // Both added rows lack a group and hold x = 0, so "=" selects them only if the empty value is
  // really compared.
  O.push_back({7, 0});
  O.push_back({NUL, 0});
  for (int32_t rop : {ROP_EQ, ROP_LT, ROP_GE})
    for (bool swap : {false, true}) {
      std::vector<IntRow> want;
      for (const IntRow &o : O) {
        // v keeps 0 only if no inner row has the key. Key 3 has a group whose value is NULL, so v
        // becomes NUL and {3, 1} is dropped as UNKNOWN, while {5, 3} has no group and passes ">="
        // by 3 >= 0.
        int32_t v = 0;
        for (const IntRow &i : I1_)
          if (o[0] != NUL && i[0] == o[0]) v = i[1];
        if (cmp3(rop, o[1], v) == HT) want.push_back(o);
      }
      HashLink *l = corr(SLK_ONE_CMP, rop, rows_scan(O, 2), rows_scan(I1_, 2), swap);
      // Set after construction but before drain() runs the operator.
      l->empty_val = make_const_node(mem_, &zero, TID_I4);
      EXPECT_EQ(sorted(drain(l)), sorted(want)) << "rop " << rop << " swap " << swap;
    }
}

TEST_F(HashLinkTest, InAndNotIn_NullRules) {
  struct Case {
    const char *what;
    int32_t kind;
    std::vector<IntRow> inner;
    std::vector<IntRow> want;  // of outer rows {1}, {2}, {NULL}
  };
  std::vector<IntRow> O = {{1}, {2}, {NUL}};
  std::vector<Case> cases = {
      {"IN", SLK_ANY, {{1}, {3}}, {{1}}},
      {"IN with a NULL", SLK_ANY, {{1}, {NUL}}, {{1}}},
      {"IN empty", SLK_ANY, {}, {}},
      {"NOT IN", SLK_ALL, {{1}, {3}}, {{2}}},
      {"NOT IN empty keeps NULL", SLK_ALL, {}, {{1}, {2}, {NUL}}},
      {"NOT IN with a NULL", SLK_ALL, {{3}, {NUL}}, {}},
  };
  for (const Case &c : cases)
    for (bool swap : {false, true}) {
      HashLink *l = in_form(c.kind, 1, rows_scan(O, 1), rows_scan(c.inner, 1), swap);
      EXPECT_EQ(sorted(drain(l)), sorted(c.want)) << c.what << " swap " << swap;
    }
}

TEST_F(HashLinkTest, RowNotIn_PartialNulls) {
  std::vector<IntRow> O = {{1, 2}, {1, 3}, {NUL, 2}, {NUL, 9}, {5, 5}, {2, NUL}};
  std::vector<IntRow> I = {{1, NUL}, {3, 2}, {4, 4}};
  std::vector<IntRow> want;
  for (const IntRow &o : O) {
    bool all = true;
    for (const IntRow &i : I) all = all && cmp_rows(ROP_NE, o, i) == HT;
    if (all) want.push_back(o);
  }
  // Keeps the comparison below from passing on two empty results.
  ASSERT_FALSE(want.empty());
  for (bool swap : {false, true}) {
    HashLink *l = in_form(SLK_ALL, 2, rows_scan(O, 2), rows_scan(I, 2), swap);
    EXPECT_EQ(l->swap, 0);  // never swaps
    EXPECT_EQ(sorted(drain(l)), sorted(want));
  }
  // A sub-query row of NULLs only: nothing, and the outer input unread.
  RowsScan *o = rows_scan(O, 2);
  // No outer row can be "<>" TRUE against an inner row of NULLs only, so the answer is settled by
  // the inner input and the outer scan is not begun.
  HashLink *l = in_form(SLK_ALL, 2, o, rows_scan({{3, 3}, {NUL, NUL}}, 2), false);
  EXPECT_TRUE(drain(l).empty());
  EXPECT_EQ(o->begins, 0);
}

TEST_F(HashLinkTest, PartitionMode_GivesMemoryModesRows) {
  std::vector<IntRow> O, I;
  // Keys 0 to 1999 occur three times each, and x is NULL in every seventh row.
  for (int i = 0; i < 6000; ++i) O.push_back({i % 2000, i % 7 == 0 ? NUL : i % 13});
  // 7 and 2600 share no factor, so the 6000 rows give each key from 0 to 2599 two or three times.
  // Each non-NULL outer key thus has at least two partners, and SLK_NOT_EXISTS and SLK_UNIQUE keep
  // only the outer row with the NULL key, added next.
  for (int i = 0; i < 6000; ++i) I.push_back({(i * 7) % 2600, i % 11});
  O.push_back({NUL, 1});
  auto run = [&](int32_t kind, int32_t rop, bool swap, int mb) {
    set_work_mem(mb);
    HashLink *l = corr(kind, rop, pad_scan(O, 2, 300), pad_scan(I, 2, 300), swap);
    char *f = frame();
    l->init(f);
    std::vector<IntRow> out = pass(l, f);
    // Read between the pass and stop(), while the state of the hash collection still shows how the
    // pass ran.
    bool parti = hs_parti_mode(&l->st(f)->hs);
    l->stop(f);
    l->clean(f);
    return std::make_pair(lead(out, 2), parti);
  };
  for (int32_t kind : {SLK_EXISTS, SLK_NOT_EXISTS, SLK_ALL, SLK_ANY, SLK_UNIQUE})
    for (bool swap : {false, true}) {
      std::vector<IntRow> want;
      for (const IntRow &o : O)
        if (reference(kind, ROP_GT, o, I) == 1) want.push_back(o);
      auto mem = run(kind, ROP_GT, swap, 64);
      EXPECT_FALSE(mem.second);
      EXPECT_EQ(mem.first, sorted(want)) << kind << " swap " << swap;
      // About 6000 rows of 300 padding bytes make some 1.8 MB on either side, more than the work
      // memory of 1, so partitions are expected whichever side is hashed.
      auto parti = run(kind, ROP_GT, swap, 1);
      EXPECT_TRUE(parti.second) << kind;
      EXPECT_TRUE(parti.first == mem.first) << kind << " swap " << swap;
    }
  // The row NOT IN form spilled: outer rows with a NULL read every
  // partition's rows.
  std::vector<IntRow> O2 = {{1, NUL}, {NUL, 5000}, {7, 7}, {NUL, NUL}}, I2;
  // Each outer row meets an inner row that rules it out: {7, 7} its equal, {1, NULL} the row {1,
  // 1}, which leaves UNKNOWN, {NULL, 5000} the row {5000, NULL}, also UNKNOWN, and {NULL, NULL}
  // any row at all.
  for (int i = 0; i < 8000; ++i) I2.push_back({i, i % 10 ? i : NUL});
  std::vector<IntRow> want;
  for (const IntRow &o : O2) {
    bool all = true;
    for (const IntRow &i : I2) all = all && cmp_rows(ROP_NE, o, i) == HT;
    if (all) want.push_back(o);
  }
  for (int mb : {64, 1}) {
    set_work_mem(mb);
    PadScan *o = pad_scan(O2, 2, 8), *i = pad_scan(I2, 2, 300);
    auto **lefts = cols_of({{o, 0}, {o, 1}});
    auto *l = new (mem_) HashLink(mem_, SLK_ALL, ROP_NE, o, i, 2, lefts, identity(2), nullptr, funcs(2), 2, lefts,
                                  nullptr, nullptr, 0, 7, (uint16_t)++steps_, 1);
    char *f = frame();
    l->init(f);
    std::vector<IntRow> out = pass(l, f);
    // Ties the two runs to their modes, so that the row check below covers both memory and
    // partitions.
    EXPECT_EQ(hs_parti_mode(&l->st(f)->hs), mb == 1);
    l->stop(f);
    l->clean(f);
    EXPECT_EQ(lead(out, 2), sorted(want)) << mb;
  }
}

TEST_F(HashLinkTest, ConstantFalseFilter_ReadsNothing_AndRescanReusesTable) {
  ZMVar f0{};
  var_set_bool(&f0, 0);
  Eval *no = make_const_node(mem_, &f0, TID_BOOL);
  for (bool swap : {false, true}) {
    RowsScan *o = rows_scan(O_, 2), *i = rows_scan(I_, 2);
    o->est_rows = swap ? 1 : 100;
    i->est_rows = swap ? 100 : 1;
    // No comparison at all, only the key: zero link columns with ROP_NONE. The constant filter is
    // the argument after the keys.
    auto *l = new (mem_) HashLink(mem_, SLK_EXISTS, ROP_NONE, o, i, 0, nullptr, nullptr, nullptr, nullptr, 1,
                                  cols_of({{o, 0}}), no, nullptr, 0, 7, (uint16_t)++steps_, 1);
    EXPECT_TRUE(drain(l).empty());
    // The FALSE filter ends the link before either input is begun, whichever side would be hashed.
    EXPECT_EQ(o->begins + i->begins, 0);

    HashLink *r = corr(SLK_EXISTS, ROP_NONE, rows_scan(O_, 2), rows_scan(I_, 2), swap);
    auto *in = (RowsScan *)r->inner;
    char *f = frame();
    r->init(f);
    std::vector<IntRow> first = sorted(pass(r, f));
    // A second pass without stop() gives the same rows and, as the count below shows, does not
    // begin the inner input again in either mode.
    EXPECT_EQ(sorted(pass(r, f)), first);
    EXPECT_EQ(in->begins, 1);
    r->stop(f);
    // stop() gives up what was kept between passes, so this pass begins the inner input a second
    // time. No new init() is needed before it; clean() comes only at the very end.
    EXPECT_EQ(sorted(pass(r, f)), first);
    EXPECT_EQ(in->begins, 2);
    r->stop(f);
    r->clean(f);
  }
}

}  // namespace
