// TidScan over a real heap: each listed row once, nothing for row ids of
// another table's store, of freed slots, slots past the block's count or
// blocks past the store's end, the visibility of rows another transaction
// deleted, a constant false filter, the local filter, and for update the
// row locked.
#include "exec/scan/tid_scan.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

constexpr uint32_t OTHER_GSTO = 710;

Eval *rowid_const(LinkMem *plan, int64_t pos) {
  ROWID id{pos, 0};
  ZMVar v{};
  SetData(&v, &id, sizeof id);
  Eval *e = make_const_node(plan, &v, TID_ROWID);
  var_release(&v);
  return e;
}

TidScan *make_tid(ScanEnv &env, const std::vector<int64_t> &ids, Eval *flt = nullptr, Eval *local = nullptr,
                  bool for_upd = false) {
  exec_reset_planning(exec_thd());
  Eval **list = (Eval **)mc_alloc0(env.plan, (uint32_t)(sizeof(Eval *) * (ids.size() + 1)));
  for (size_t i = 0; i < ids.size(); ++i) list[i] = rowid_const(env.plan, ids[i]);
  return new (env.plan) TidScan(env.plan, &env.tab, col0(env.plan), 1, list, (int32_t)ids.size(), flt, local,
                                for_upd, 1, 1);
}

int64_t tid_gpos(uint32_t gsto, int64_t local_pos) { return (int64_t)((uint64_t)gsto << 32 | (uint32_t)local_pos); }

}  // namespace

TEST(TidScanTest, ListedRowsOnceAndForeignOrMissingOnesNot) {
  ScanEnv env;
  Store *other = env.heap.new_store(STO_MAJOR, OTHER_GSTO);
  // Another table's store.
  cache_one_copy({.gsto_no = OTHER_GSTO, .store_no = other->store_no, .obj_id = (uint64_t)1 << 32 | 9999});

  int64_t a = 0, b = 0, c = 0, gone = 0, foreign = 0;
  {
    Writer w;
    a = tid_gpos(GSTO, w.insert(env.store, "a"));
    b = tid_gpos(GSTO, w.insert(env.store, "b"));
    c = tid_gpos(GSTO, w.insert(env.store, "c"));
    gone = tid_gpos(GSTO, w.insert(env.store, "gone"));
    foreign = tid_gpos(OTHER_GSTO, w.insert(other, "foreign"));
    w.commit();
  }
  {
    Writer d;
    d.remove(env.store, gone);
    d.commit();
  }
  Writer open_del;  // deletes c and stays open: c comes back in its before image
  open_del.remove(env.store, c);

  Reader r(1);
  int64_t past_slot = (int64_t)GSTO << 32 | 200;
  int64_t past_blk = (int64_t)GSTO << 32 | 90 << 16;
  EXPECT_EQ(run_scan(make_tid(env, {b, a, b, foreign, gone, past_slot, past_blk, c})),
            (std::multiset<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(run_scan(make_tid(env, {foreign})).empty());

  ZMVar f{};
  var_set_bool(&f, 0);
  EXPECT_TRUE(run_scan(make_tid(env, {a, b}, make_const_node(env.plan, &f, TID_BOOL))).empty());
  // The local filter passes over a row and the group goes on.
  EXPECT_EQ(run_scan(make_tid(env, {a, b}, nullptr, col0_is(env.plan, "b"))), (std::multiset<std::string>{"b"}));
  open_del.commit();
}

TEST(TidScanTest, ForUpdateLocksTheRow) {
  ScanEnv env;
  int64_t a = 0;
  {
    Writer w;
    a = tid_gpos(GSTO, w.insert(env.store, "a"));
    w.commit();
  }
  Reader r(1, false);
  EXPECT_EQ(run_scan(make_tid(env, {a}, nullptr, nullptr, true)), (std::multiset<std::string>{"a"}));
  std::vector<uint8_t> row = slot_bytes(env.store, pos_blk(a), pos_slot(a));
  ASSERT_GE(row.size(), 17u);
  EXPECT_EQ((uint32_t)row[14] << 16 | (uint32_t)row[15] << 8 | row[16], (uint32_t)(r.t->tid & 0xFFFFFF));
}

// A join begins its inner input again for every outer row, without init.
TEST(TidScanTest, EveryPassOfOneRunGivesTheRows) {
  ScanEnv env;
  int64_t a = 0, b = 0;
  {
    Writer w;
    a = tid_gpos(GSTO, w.insert(env.store, "a"));
    b = tid_gpos(GSTO, w.insert(env.store, "b"));
    w.commit();
  }
  Reader r(1);
  TidScan *s = make_tid(env, {a, b});
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  s->init(frame);
  for (int pass = 0; pass < 3; ++pass) {
    std::multiset<std::string> got;
    if (s->begin(frame))
      while (s->next(frame)) got.insert(bytes_of(scan_cells(s, frame)[0]));
    s->stop(frame);
    EXPECT_EQ(got, (std::multiset<std::string>{"a", "b"})) << "pass " << pass;
  }
  s->clean(frame);
}

// Row ids known only as the scan runs (here parameters, read as a
// correlated column is, at each begin) join the constant ones: each pass
// gives the rows its values name, a NULL or a foreign row id naming none.
TEST(TidScanTest, RowIdsOfRunTimeValuesAreReadAtEachBegin) {
  ScanEnv env;
  Store *other = env.heap.new_store(STO_MAJOR, OTHER_GSTO);
  cache_one_copy({.gsto_no = OTHER_GSTO, .store_no = other->store_no, .obj_id = (uint64_t)1 << 32 | 9999});
  int64_t a = 0, b = 0, c = 0, foreign = 0;
  {
    Writer w;
    a = tid_gpos(GSTO, w.insert(env.store, "a"));
    b = tid_gpos(GSTO, w.insert(env.store, "b"));
    c = tid_gpos(GSTO, w.insert(env.store, "c"));
    foreign = tid_gpos(OTHER_GSTO, w.insert(other, "foreign"));
    w.commit();
  }
  Reader r(1);
  ParamEntry ps[2]{};
  for (ParamEntry &p : ps) p.type_id = TID_ROWID;
  Thd *thd = curr_thd;
  thd->params = ps;
  thd->param_num = 2;
  exec_reset_planning(exec_thd());
  Eval *ids[3] = {rowid_const(env.plan, a), make_param_node(env.plan, TID_ROWID, nullptr, 0),
                  make_param_node(env.plan, TID_ROWID, nullptr, 1)};
  auto *s = new (env.plan) TidScan(env.plan, &env.tab, col0(env.plan), 1, ids, 3, nullptr, nullptr, false, 1, 1);
  const int64_t none = -1;
  struct Pass {
    int64_t p0, p1;   // none: NULL
    std::multiset<std::string> want;
  };
  const Pass passes[] = {
      {b, c, {"a", "b", "c"}},
      {a, none, {"a"}},
      {c, c, {"a", "c"}},
      {foreign, b, {"a", "b"}},
      {none, none, {"a"}},
  };
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  s->init(frame);
  int n = 0;
  for (const Pass &p : passes) {
    SCOPED_TRACE(n++);
    int64_t vals[2] = {p.p0, p.p1};
    for (int i = 0; i < 2; ++i) {
      var_release(&ps[i].val);
      ps[i].val = ZMVar{};
      if (vals[i] == none) continue;
      ROWID id{vals[i], 0};
      SetData(&ps[i].val, &id, sizeof id);
    }
    std::multiset<std::string> got;
    if (s->begin(frame))
      while (s->next(frame)) got.insert(bytes_of(scan_cells(s, frame)[0]));
    s->stop(frame);
    EXPECT_EQ(got, p.want);
  }
  s->clean(frame);
  for (ParamEntry &p : ps) var_release(&p.val);
  thd->params = nullptr;
  thd->param_num = 0;
}
