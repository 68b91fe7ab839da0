// IndexJoin over a real heap, a real B-tree piece on its CHAR column and
// a list input driving it: inner and right kinds against the pairs the
// keys give (repeated driving keys, a deleted row, keys without a row, a
// residual filter), two colliding join values with no join condition,
// batches of 10,000, constant conditions, and the refused kinds.
#include <set>
#include <unordered_map>

#include "catalog/table/table.h"
#include "exec/hash_row.h"
#include "exec/ops/index_join.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/parti_keys.h"
#include "base/setup.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"
#include "storage/sto_thd.h"
#include "tests/exec/bt_idx_env.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/index_join_env.h"
#include "tests/exec/op_env.h"

using namespace heap_scan_test;
using namespace index_join_env;

namespace {

constexpr uint32_t IJ_PIECE_GSTO = 730;

struct IjRig {
  ScanEnv &env;
  IjIndex &ie;
  RowsScan *drv = nullptr;
  BtIdxScan *bt = nullptr;
  std::vector<RowsScan *> made;

  IjRig(ScanEnv &e, IjIndex &i) : env(e), ie(i) {}
  ~IjRig() {
    for (RowsScan *s : made) s->~RowsScan();
  }
  Eval *text_op(const char *op, Eval *l, Eval *r) { return char_oper(env.plan, op, l, r); }
  Eval *text(const std::string &v) { return char_const(env.plan, v); }
  Eval *dcol(int c) { return make_scan_data(env.plan, drv, c, TID_CHAR); }
  Eval *icol() { return make_scan_data(env.plan, bt, 0, TID_CHAR); }
  Eval **list(const std::vector<Eval *> &v) { return ij_list(env.plan, v); }
  // Driving rows {key, tag}; with_cond: the join condition key = C1;
  // resid_tag: a residual filter tag <> resid_tag.
  IndexJoin *make(const std::vector<IjRow> &rows, int kind, bool with_cond = true, const char *resid_tag = nullptr,
                  Eval *cond_over = nullptr) {
    exec_reset_planning(exec_thd());
    Eval *open_lo = IKEY_BELOW, *open_hi = IKEY_ABOVE;
    IKey *lo = make_ikey(env.plan, 1, &open_lo), *hi = make_ikey(env.plan, 1, &open_hi);
    auto **los = (IKey **)mc_alloc0(env.plan, sizeof(IKey *) * 2), **his = (IKey **)mc_alloc0(env.plan, sizeof(IKey *) * 2);
    los[0] = lo;
    his[0] = hi;
    bt = new (env.plan) BtIdxScan(env.plan, &ie.ix, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0, los,
                                  his, 1, nullptr, nullptr, nullptr, false, false, 1, 1);
    drv = new (env.plan) RowsScan({}, 2, 2);
    made.push_back(drv);
    drv->raw = rows;
    Eval *cond = cond_over ? cond_over : with_cond ? text_op("=", dcol(0), icol()) : nullptr;
    Eval *resid = resid_tag ? text_op("<>", dcol(1), text(resid_tag)) : nullptr;
    return new (env.plan) IndexJoin(env.plan, 3, list({dcol(0), dcol(1), icol()}), bt, drv, 1, list({dcol(0)}), 1,
                                    list({icol()}), list({dcol(0)}), cond, resid, kind, 3, 1);
  }
};

// The join's rows in output order.
std::vector<IjRow> drain_rows(IndexJoin *j) {
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  std::vector<IjRow> out;
  j->init(frame);
  try {
    if (j->begin(frame))
      while (j->next(frame)) {
        ZMVar *c = scan_cells(j, frame);
        out.push_back({bytes_of(c[0]), bytes_of(c[1]), bytes_of(c[2])});
      }
  } catch (...) {
    j->stop(frame);
    j->clean(frame);
    throw;
  }
  j->stop(frame);
  j->clean(frame);
  return out;
}

std::multiset<IjRow> as_set(const std::vector<IjRow> &v) { return {v.begin(), v.end()}; }

TEST(IndexJoinTest, InnerAndRightKindsGiveThePairsOfTheKeys) {
  ScanEnv env;
  WorkMemScope sga;
  IjIndex ie(env, IJ_PIECE_GSTO);
  ie.fill(ij_keys(20), {key_of(4)});
  Reader r(1);
  const std::vector<IjRow> drv = ij_drive_rows();
  for (const IjCase &c : ij_kind_cases()) {
    IjRig rig(env, ie);
    EXPECT_EQ(as_set(drain_rows(rig.make(drv, c.kind, true, c.resid))), as_set(c.want)) << c.id;
    IjRig nocond(env, ie);
    EXPECT_EQ(as_set(drain_rows(nocond.make(drv, c.kind, false, c.resid))), as_set(c.want)) << c.id << ", no condition";
  }
  // Within a batch an index row comes once per driving row, in reading order.
  IjRig rig(env, ie);
  std::vector<IjRow> got = drain_rows(rig.make(drv, JT_INNER));
  auto at = [&](const char *tag) {
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i][1] == tag) return (int)i;
    return -1;
  };
  EXPECT_EQ(at("b"), at("a") + 1);
}

TEST(IndexJoinTest, CollidingValuesWithoutConditionAreToldApart) {
  // Two join values of one hash.
  std::unordered_map<int32_t, std::string> seen;
  std::string a, b;
  for (int i = 0; a.empty(); ++i) {
    char s[16];
    snprintf(s, sizeof s, "c%07d", i);
    ZMVar v{};
    SetData(&v, s, (uint32_t)strlen(s));
    int32_t h = hash_cell(0, &v, true);
    var_release(&v);
    auto [it, fresh] = seen.emplace(h, s);
    if (!fresh) {
      a = it->second;
      b = s;
    }
  }
  ScanEnv env;
  WorkMemScope sga;
  IjIndex ie(env, IJ_PIECE_GSTO);
  ie.fill({a});
  Reader r(1);
  // Both driving rows share a bucket and a hash; only a's key is in the index.
  std::vector<IjRow> drv = {{a, "x"}, {b, "y"}};
  IjRig inner(env, ie);
  EXPECT_EQ(drain_rows(inner.make(drv, JT_INNER, false)), (std::vector<IjRow>{{a, "x", a}}));
  IjRig right(env, ie);
  EXPECT_EQ(as_set(drain_rows(right.make(drv, JT_RIGHT, false))), as_set({{a, "x", a}, {b, "y", "<null>"}}));
}

TEST(IndexJoinTest, BatchesOfTenThousandComeOutInTurn) {
  ScanEnv env;
  WorkMemScope sga;
  IjIndex ie(env, IJ_PIECE_GSTO);
  ie.fill(ij_keys(50));
  Reader r(1);
  std::vector<IjRow> drv;
  for (int i = 0; i <= IJ_BATCH_ROWS; ++i) drv.push_back({key_of(i % 50), std::to_string(i)});
  IjRig rig(env, ie);
  std::vector<IjRow> got = drain_rows(rig.make(drv, JT_INNER));
  ASSERT_EQ(got.size(), drv.size());
  // The 10,001st driving row is the second batch: it comes last.
  EXPECT_EQ(got.back()[1], std::to_string(IJ_BATCH_ROWS));
  EXPECT_EQ(got.back()[2], key_of(IJ_BATCH_ROWS % 50));
  std::set<std::string> tags;
  for (const IjRow &x : got) tags.insert(x[1]);
  EXPECT_EQ(tags.size(), drv.size()) << "each driving row once";
}

TEST(IndexJoinTest, EmptyOrFalseInputsEndAtBegin_OtherKindsRefused) {
  ScanEnv env;
  WorkMemScope sga;
  IjIndex ie(env, IJ_PIECE_GSTO);
  ie.fill({key_of(1)});
  Reader r(1);
  IjRig rig(env, ie);
  EXPECT_TRUE(drain_rows(rig.make({}, JT_RIGHT)).empty());
  // A constant false condition of the inner kind never reads the driving input.
  IjRig f(env, ie);
  ZMVar no{};
  var_set_bool(&no, 0);
  IndexJoin *j = f.make({{key_of(1), "a"}}, JT_INNER, true, nullptr, make_const_node(env.plan, &no, TID_BOOL));
  EXPECT_TRUE(drain_rows(j).empty());
  EXPECT_EQ(f.drv->begins, 0);
  // Left and full kinds are never answered with nothing.
  for (int kind : {JT_LEFT, JT_FULL}) {
    IjRig k(env, ie);
    EXPECT_EQ(raised([&] { drain_rows(k.make({{key_of(1), "a"}}, kind)); }), ERR_NO_SUPPORT) << kind;
  }
}

}  // namespace
