// The index link stage over a real heap and B-tree piece of this node:
// streamed main rows marked by the sub rows their keys fetch (every kind,
// a second candidate raising 960), streamed sub rows probing the main
// table once per distinct key however many batches repeat it, and the
// directions and forms the stage refuses.
#include "exec/stages/idx_link_ej.h"

#include <atomic>
#include <set>

#include "cluster/msg/msg_dispatch.h"
#include "common/wait_for.h"
#include "exec/exec_thd.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_lk_int.h"
#include "exec/scan/parti_keys.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/link_calls.h"
#include "runtime/task_pool.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/bt_idx_env.h"
#include "tests/exec/stage_make.h"

namespace idx_link_ej_test {
namespace {

using namespace bt_idx_env;

constexpr uint32_t IDX_LINK_EJ_GSTO = 731;
const std::string kNull = "\x01NULL";

int loop_post(uint16_t, MsgBuff *b) {
  b->head.seq = 0;
  msg_number_frags(b);
  return msg_handler1(b);
}

std::atomic<uint32_t> tid_seq{0};

// Sends its rows (both input slots at the row) and ends.
struct Feeder : DataEj {
  using DataEj::DataEj;
  std::vector<std::vector<uint8_t>> rows;
  void execute(char *frame) override {
    ExecThd *ex = exec_thd();
    for (auto &r : rows) {
      ex->in_row1 = ex->in_row2 = r.data();
      eject_srow(frame, r.data(), (int)r.size());
    }
    end_eject();
  }
};

std::vector<uint8_t> image(const std::vector<std::string> &cols) {
  std::vector<ZMVar> v(cols.size());
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i] != kNull) SetData(&v[i], cols[i].data(), (uint32_t)cols[i].size());
  int len = 0;
  SRow *s = make_srow(v.data(), (int)v.size(), len);
  std::vector<uint8_t> out((const uint8_t *)s, (const uint8_t *)s + len);
  mc_free(mc_owner(s), s);
  for (auto &c : v) var_release(&c);
  return out;
}

class IdxLinkEjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    init_eject_system();
    set_udp_net_if({nullptr, &loop_post, nullptr});
    env_ = std::make_unique<ScanEnv>();
    ie_ = std::make_unique<IdxEnv>(*env_, IDX_LINK_EJ_GSTO, false);
    saved_share_ = ena_share_sga;
    ena_share_sga = 1;
    max_hash_mem = 64;
    init_sga_mgr(64);
    // Keys k0000 .. k0019, k0005 twice.
    fill(*env_, {ie_.get()}, 20);
    Writer w;
    ie_->add(gpos(GSTO, w.insert(env_->store, key_of(5))), key_of(5));
    w.commit();
    me_ = PE{(uint16_t)my_node_id, 0, 0};
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    ena_share_sga = saved_share_;
    max_hash_mem = 32;
    ie_.reset();
    env_.reset();
  }
  LinkMem *plan() { return env_->plan; }
  Eval **img_cols(int src, int c) {
    auto **e = (Eval **)mc_alloc0(plan(), 2 * sizeof(Eval *));
    e[0] = make_row_img_col(plan(), (int16_t)src, c, TID_CHAR);
    return e;
  }
  // The index scan with its first range open: it reads nothing until
  // probe keys come.
  BtIdxScan *probe_scan() {
    Eval *lo = IKEY_BELOW, *hi = IKEY_ABOVE;
    auto **los = (IKey **)mc_alloc0(plan(), sizeof(IKey *) * 2);
    auto **his = (IKey **)mc_alloc0(plan(), sizeof(IKey *) * 2);
    los[0] = make_ikey(plan(), 1, &lo);
    his[0] = make_ikey(plan(), 1, &hi);
    return new (plan()) BtIdxScan(plan(), &ie_->ix, col0(plan()), 1, nullptr, nullptr, 0, nullptr, nullptr, 0, los,
                                  his, 1, nullptr, nullptr, nullptr, false, false, 1, 1);
  }
  // A stage of step 2 fed by one producer (step 1) of `rows`, sending to
  // a sink (step 3); the rows' first column as text, and the error.
  std::pair<std::multiset<std::string>, int> go(int kind, int rop, int dir,
                                                const std::vector<std::vector<std::string>> &rows) {
    tid_ = (uint64_t)my_node_id << 24 | (0xB00000 + tid_seq.fetch_add(1));
    auto *sink = new EjResult(tid_, 3, 0, 1, &list_, 0, nullptr);
    reg_ejector(sink);
    sinks_.push_back(sink);
    exec_reset_planning(exec_thd());
    BtIdxScan *ix = probe_scan();
    // dir 1: the streamed main rows in slot 1; dir 0: the streamed sub rows
    // in slot 2. The local plan's rows carry the key in column 0.
    const int stream_slot = dir ? 1 : 2;
    int32_t n_link = kind == SLK_ANY ? 1 : 0;
    auto *pos = (int32_t *)mc_alloc0(plan(), 4);
    MemCtx *saved = curr_thd->curr_mem;
    auto *st = make_test_stage<IdxLinkEj>(
        (uint16_t)my_node_id, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
        (const PE *)nullptr, me_, 0, (Eval **)nullptr, 0, (Eval **)nullptr, (Eval *)nullptr, kind, rop, n_link,
        n_link ? img_cols(1, 0) : (Eval **)nullptr, n_link ? pos : nullptr, (CmpFunc *)nullptr, 1, img_cols(1, 0),
        (Eval *)nullptr, 0, 1, dir, (Scan *)ix, 1, img_cols(stream_slot, 0));
    curr_thd->curr_mem = saved;
    st->frame_len = exec_thd()->frame_len;
    auto *d = (PE *)mc_alloc0(plan(), sizeof(PE));
    d[0] = me_;
    auto *p = make_test_stage<Feeder>(0, tid_, (uint16_t)1, (uint16_t)2, (uint8_t)0, (uint16_t)stream_slot,
                                      (uint8_t)1, (int16_t)0, 1, d, PE{}, 1, img_cols(1, 0), 0, (Eval **)nullptr,
                                      (Eval *)nullptr, 0u);
    for (auto &r : rows) p->rows.push_back(image(r));
    EjeList l;
    l.add(EjeNode{me_.node, 1, 0});
    l.add(EjeNode{me_.node, 2, 0});
    fire_ejectors(l, tid_);
    std::multiset<std::string> got;
    int err = 0;
    try {
      while (const uint8_t *r = sink->get_srow(1)) {
        const uint8_t *f;
        int n;
        got.insert(srow_field(r, 0, &f, &n) ? std::string((const char *)f, (size_t)n) : "-");
        EXPECT_EQ(r[0] & 5, 0);
      }
    } catch (ZMEx &e) {
      err = e.no;
    }
    return {got, err};
  }

  std::unique_ptr<ScanEnv> env_;
  std::unique_ptr<IdxEnv> ie_;
  uint8_t saved_share_ = 0;
  PE me_{};
  uint64_t tid_ = 0;
  EjeList list_;
  std::vector<EjResult *> sinks_;
};

TEST_F(IdxLinkEjTest, StreamedMainRowsAreMarkedByTheSubRowsTheirKeysFetch) {
  const std::vector<std::vector<std::string>> mains = {
      {key_of(1), "a"}, {key_of(5), "b"}, {"k9999", "c"}, {kNull, "d"}, {key_of(7), "e"}};
  using Want = std::multiset<std::string>;
  struct Case {
    int kind, rop;
    Want want;
    int err;
  } cases[] = {
      {SLK_EXISTS, ROP_NONE, {key_of(1), key_of(5), key_of(7)}, 0},
      {SLK_NOT_EXISTS, ROP_NONE, {"k9999", "-"}, 0},
      {SLK_ANY, ROP_EQ, {key_of(1), key_of(5), key_of(7)}, 0},
      {SLK_UNIQUE, ROP_NONE, {key_of(1), key_of(7), "k9999", "-"}, 0},
      {SLK_ONE_EXISTS, ROP_NONE, {}, E_SECOND_ROW},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    auto got = go(c.kind, c.rop, 1, mains);
    EXPECT_EQ(got.second, c.err);
    if (!c.err) {
      EXPECT_EQ(got.first, c.want);
    }
  }
}

TEST_F(IdxLinkEjTest, StreamedSubRowsFetchEachMainRowOnce) {
  // 25,000 sub rows of three keys: three batches' worth, one scan per
  // distinct key; k0005 is two table rows.
  std::vector<std::vector<std::string>> subs;
  for (int i = 0; i < 25000; ++i) subs.push_back({key_of(i % 3 == 0 ? 1 : i % 3 == 1 ? 5 : 99), "s"});
  auto got = go(SLK_EXISTS, ROP_NONE, 0, subs);
  EXPECT_EQ(got.second, 0);
  EXPECT_EQ(got.first, (std::multiset<std::string>{key_of(1), key_of(5), key_of(5)}));
  // Two candidates of one main row raise in this direction too.
  EXPECT_EQ(go(SLK_ONE_EXISTS, ROP_NONE, 0, {{key_of(2), "x"}, {key_of(2), "y"}}).second, E_SECOND_ROW);
}

TEST_F(IdxLinkEjTest, KindsNoCandidateAnswersAreRefusedInStreamMode) {
  exec_reset_planning(exec_thd());
  for (int kind : {SLK_NOT_EXISTS, SLK_ALL, SLK_UNIQUE}) {
    SCOPED_TRACE(kind);
    BtIdxScan *ix = probe_scan();
    int no = 0;
    try {
      delete new IdxLinkEj(1, 2, 3, 0, 1, 6, 0, 0, nullptr, me_, 0, nullptr, 0, nullptr, nullptr, kind, ROP_NE, 0,
                           nullptr, nullptr, nullptr, 1, img_cols(1, 0), nullptr, 0, 1, 0, ix, 1, img_cols(2, 0));
    } catch (ZMEx &e) {
      no = e.no;
    }
    EXPECT_EQ(no, 245);
  }
}

TEST_F(IdxLinkEjTest, CallBuildsTheStageItsArgumentsName) {
  exec_reset_planning(exec_thd());
  tid_ = (uint64_t)my_node_id << 24 | (0xB00000 + tid_seq.fetch_add(1));
  auto *pos = (int32_t *)mc_alloc0(plan(), 4);
  auto *types = (TypeID *)mc_alloc0(plan(), sizeof(TypeID));
  types[0] = TID_CHAR;
  struct Case {
    int kind, dir;
    CallErr err;
  } cases[] = {{SLK_ANY, 1, {0, 0}}, {SLK_EXISTS, 0, {0, 0}}, {SLK_NOT_EXISTS, 0, {3, 245}}};
  uint8_t lpu = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    IdxLinkArgs a{c.kind, ROP_EQ, 1, img_cols(1, 0), pos, types, 1, img_cols(1, 0), 4, 2, c.dir, probe_scan(), 1,
                  img_cols(c.dir ? 1 : 2, 0)};
    ++lpu;
    EXPECT_EQ(CALL_ERR(rfc_cre_idxlink_ej(nullptr, PE{me_.node, lpu, 0}, tid_, 2, 3, 1, 6, 0, nullptr, me_, 0,
                                          nullptr, 0, nullptr, nullptr, a)),
              c.err);
    DataEj *d;
    {
      MutexLock g(ej_stripe_mutex(ej_bucket(tid_, 2, lpu) % (uint32_t)eje_para_num));
      d = get_data_ej(tid_, 2, lpu);
    }
    if (c.err.first) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    auto *l = dynamic_cast<IdxLinkEj *>(d);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->stage_kind, EJ_IDXLINK);
    EXPECT_EQ(l->link_kind, c.kind);
    EXPECT_EQ(l->dir, c.dir);
    EXPECT_EQ(l->arg10, 4);
    ASSERT_NE(l->iscan, nullptr);
    EXPECT_EQ(l->iscan->idx_id, 9);
    EXPECT_EQ(l->n_ikey, 1);
    EXPECT_EQ(l->cmps[0], msg_type_cmp(TID_CHAR));
    // The streamed input: pipe 1 in marking mode, pipe 2 in stream mode.
    ASSERT_EQ(l->in_num, c.dir ? 1 : 2);
    EXPECT_EQ(l->in[c.dir ? 0 : 1].open_senders, 2);
    EXPECT_GT(l->frame_len, 0u);
    unreg_ejector(l);
    l->clear(nullptr);
    delete l;
  }
}

}  // namespace
}  // namespace idx_link_ej_test
