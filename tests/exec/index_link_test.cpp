// IndexLink over a real heap and B-tree piece: direction 1 (outer rows in
// batches, the sub-query's index scan probed with their keys) and
// direction 0 (the sub-query's rows hashed, the outer index scan probed
// with their distinct keys), each kind against the rows it must return,
// a second candidate raising 960, more rows or keys than one batch, a
// constant false residual reading nothing, and 1040 when work memory
// cannot hold a batch.
#include <map>

#include "common/err_of.h"
#include "exec/ops/index_link.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan/parti_keys.h"
#include "op_env.h"
#include "tests/exec/bt_idx_env.h"

using namespace bt_idx_env;

namespace {

constexpr uint32_t LINK_PIECE_GSTO = 730;

// Raw one-column text rows.
RowsScan *text_rows(LinkMem *plan, const std::vector<std::string> &keys, std::vector<RowsScan *> &owned) {
  auto *s = new (plan) RowsScan({}, 1, 1);
  for (const std::string &k : keys) s->raw.push_back({k});
  owned.push_back(s);
  return s;
}

// The index scan with its first range open: it reads nothing until
// probe keys come.
BtIdxScan *probe_scan(ScanEnv &env, IdxEnv &ie) {
  Eval *lo = IKEY_BELOW, *hi = IKEY_ABOVE;
  auto **los = (IKey **)mc_alloc0(env.plan, sizeof(IKey *) * 2);
  auto **his = (IKey **)mc_alloc0(env.plan, sizeof(IKey *) * 2);
  los[0] = make_ikey(env.plan, 1, &lo);
  his[0] = make_ikey(env.plan, 1, &hi);
  return new (env.plan) BtIdxScan(env.plan, &ie.ix, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                  los, his, 1, nullptr, nullptr, nullptr, false, false, 1, 1);
}

Eval **text_col(LinkMem *plan, Scan *s) {
  auto **e = (Eval **)mc_alloc0(plan, sizeof(Eval *) * 2);
  e[0] = make_scan_data(plan, s, 0, TID_CHAR);
  return e;
}

CmpFunc *text_cmp(LinkMem *plan) {
  auto *f = (CmpFunc *)mc_alloc0(plan, sizeof(CmpFunc) * 2);
  f[0] = get_type_by_id(TID_CHAR)->cmp_func;
  return f;
}

int32_t *pos0(LinkMem *plan) { return (int32_t *)mc_alloc0(plan, sizeof(int32_t) * 2); }

struct LinkEnv {
  ScanEnv env;
  IdxEnv ie{env, LINK_PIECE_GSTO, false};
  std::vector<RowsScan *> owned;
  uint8_t saved_share = ena_share_sga;
  int32_t saved_hash = max_hash_mem;

  // Table rows k0000 .. k(n-1), and k0005 a second time.
  explicit LinkEnv(int n) {
    // Work memory for every batch row, whatever an earlier test left.
    ena_share_sga = 1;
    max_hash_mem = 64;
    init_sga_mgr(64);
    fill(env, {&ie}, n);
    Writer w;
    int64_t p = gpos(GSTO, w.insert(env.store, key_of(5)));
    ie.add(p, key_of(5));
    w.commit();
  }
  ~LinkEnv() {
    for (RowsScan *s : owned) s->RowsScan::~RowsScan();
    ena_share_sga = saved_share;
    max_hash_mem = saved_hash;
  }

  // Direction 1: outer text rows, the sub-query the table's index scan.
  IndexLink *dir1(int32_t kind, const std::vector<std::string> &outer) {
    exec_reset_planning(exec_thd());
    RowsScan *o = text_rows(env.plan, outer, owned);
    BtIdxScan *ix = probe_scan(env, ie);
    auto *sub = new (env.plan) SubQry(env.plan, ix, 1, text_col(env.plan, ix), nullptr, nullptr, 2, 2);
    Eval **oh = text_col(env.plan, o);
    int32_t cn = kind == SLK_ANY ? 1 : 0;
    return new (env.plan) IndexLink(env.plan, kind, kind == SLK_ANY ? ROP_EQ : ROP_NONE, o, sub, 1, oh, cn, oh,
                                    pos0(env.plan), nullptr, text_cmp(env.plan), 1, oh, nullptr, 0, 7, 1, 3, 1);
  }
  // Direction 0: the outer input the table's index scan, the sub-query
  // text rows.
  IndexLink *dir0(int32_t kind, const std::vector<std::string> &subq) {
    exec_reset_planning(exec_thd());
    BtIdxScan *ix = probe_scan(env, ie);
    RowsScan *sq = text_rows(env.plan, subq, owned);
    Eval **oh = text_col(env.plan, ix);
    int32_t cn = kind == SLK_ANY ? 1 : 0;
    return new (env.plan) IndexLink(env.plan, kind, kind == SLK_ANY ? ROP_EQ : ROP_NONE, ix, sq, 1,
                                    text_col(env.plan, sq), cn, oh, pos0(env.plan), nullptr, text_cmp(env.plan), 1,
                                    oh, nullptr, 0, 7, 0, 3, 1);
  }
};

std::multiset<std::string> keys(std::initializer_list<int> ids) {
  std::multiset<std::string> out;
  for (int i : ids) out.insert(i < 0 ? "k9999" : key_of(i));
  return out;
}

TEST(IndexLinkTest, Direction1_EachKindOverItsCandidates) {
  LinkEnv le(20);
  Reader r(1);
  // Outer rows: k0003 twice, k0005 (two table rows), k0007, k9999 (none).
  std::vector<std::string> outer = {key_of(3), key_of(3), key_of(5), key_of(7), "k9999"};
  struct Case {
    const char *what;
    int32_t kind;
    std::multiset<std::string> want;
  } cases[] = {
      {"EXISTS returns each matched outer row once", SLK_EXISTS, keys({3, 3, 5, 7})},
      {"IN", SLK_ANY, keys({3, 3, 5, 7})},
      {"NOT EXISTS returns the row nothing matched", SLK_NOT_EXISTS, keys({-1})},
      {"UNIQUE drops the row with two candidates", SLK_UNIQUE, keys({3, 3, 7, -1})},
  };
  for (const Case &c : cases) EXPECT_EQ(run_scan(le.dir1(c.kind, outer)), c.want) << c.what;
  EXPECT_EQ(err_of([&] { run_scan(le.dir1(SLK_ONE_EXISTS, outer)); }), 960);
  EXPECT_EQ(run_scan(le.dir1(SLK_ONE_EXISTS, {key_of(3), key_of(7)})), keys({3, 7}));
}

TEST(IndexLinkTest, Direction0_EachOuterRowOnce) {
  LinkEnv le(20);
  Reader r(1);
  // Sub-query rows with a repeated key and a key no table row has.
  std::vector<std::string> subq = {key_of(3), key_of(3), key_of(5), key_of(7), "k9999"};
  EXPECT_EQ(run_scan(le.dir0(SLK_EXISTS, subq)), keys({3, 5, 5, 7}));
  EXPECT_EQ(run_scan(le.dir0(SLK_ANY, subq)), keys({3, 5, 5, 7}));
  // k0003 has two candidates among the sub-query's rows.
  EXPECT_EQ(err_of([&] { run_scan(le.dir0(SLK_ONE_EXISTS, subq)); }), 960);
  EXPECT_EQ(run_scan(le.dir0(SLK_ONE_EXISTS, {key_of(5), key_of(9)})), keys({5, 5, 9}));
  // An empty sub-query: nothing.
  EXPECT_TRUE(run_scan(le.dir0(SLK_EXISTS, {})).empty());
}

TEST(IndexLinkTest, MoreThanOneBatch) {
  constexpr int N = IDX_LINK_BATCH + 300;
  LinkEnv le(N);
  Reader r(1);
  std::vector<std::string> all;
  std::multiset<std::string> want;
  for (int i = 0; i < N; ++i) {
    all.push_back(key_of(i));
    want.insert(key_of(i));
  }
  want.insert(key_of(5));  // its second table row
  // Direction 0: keys of every row, each twice, over several probes.
  std::vector<std::string> twice = all;
  twice.insert(twice.end(), all.begin(), all.end());
  EXPECT_EQ(run_scan(le.dir0(SLK_EXISTS, twice)), want);
  // Direction 1: more outer rows than a batch, all matched.
  std::multiset<std::string> outer_want(all.begin(), all.end());
  EXPECT_EQ(run_scan(le.dir1(SLK_EXISTS, all)), outer_want);
  EXPECT_TRUE(run_scan(le.dir1(SLK_NOT_EXISTS, all)).empty());
}

TEST(IndexLinkTest, FalseResidualReadsNothing_NoWorkMemory1040) {
  LinkEnv le(20);
  Reader r(1);
  std::vector<std::string> rows = {key_of(3), key_of(5)};
  ZMVar no{};
  var_set_scalar<int8_t>(&no, 0);
  for (int32_t dir : {0, 1}) {
    IndexLink *l = dir ? le.dir1(SLK_EXISTS, rows) : le.dir0(SLK_EXISTS, rows);
    l->resid = make_const_node(le.env.plan, &no, TID_BOOL);
    EXPECT_TRUE(run_scan(l).empty()) << dir;
    EXPECT_EQ(le.owned.back()->begins, 0) << "the driving rows are never read, direction " << dir;
  }
  // The rows of a batch are decided together: no partitions, but 1040.
  max_hash_mem = 0;
  init_sga_mgr(64);
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back(key_of(i % 20));
  EXPECT_EQ(err_of([&] { run_scan(le.dir1(SLK_EXISTS, many)); }), 1040);
  EXPECT_EQ(err_of([&] { run_scan(le.dir0(SLK_EXISTS, many)); }), 1040);
}

}  // namespace
