// Join stage tests: the join fixture's rows and reference results
// (join_env.h) over the stage frame on a loopback network. Feed stages
// send INTEGER rows {k, v} into a join stage's inputs (hashed on k, as a
// join's children send them), the join sends {P.k, P.v, B.k, B.v} to a
// result sink on this node, and the test drains the sink.
#pragma once

#include <atomic>
#include <memory>

#include "cluster/msg/msg_dispatch.h"
#include "common/wait_for.h"
#include "exec/join_env.h"
#include "exec/stages/data_ej.h"
#include "exec/stages/ej_registry.h"
#include "runtime/task_pool.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/feed_ej.h"
#include "tests/exec/stage_make.h"

class JoinEjTest : public JoinTest {
 protected:
  void SetUp() override {
    // Before the storage set-up, which then gives the thread a transaction
    // for the locks it takes.
    ensure_call_env();
    JoinTest::SetUp();
    init_eject_system();
    set_udp_net_if({nullptr, &join_ej_loop_post, nullptr});
    static std::atomic<uint32_t> seq{0};
    tid_ = (uint64_t)my_node_id << 24 | (0xA00000 + seq.fetch_add(1));
    me_ = PE{(uint16_t)my_node_id, 0, 0};
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    JoinTest::TearDown();
  }

  // Column c of input slot `side`.
  Eval *slot_col(int side, int c) { return make_row_img_col(mem_, (int16_t)side, c, TID_I4); }
  Eval **evals(std::vector<Eval *> v) {
    auto **a = (Eval **)mc_alloc0(mem_, (uint32_t)(sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }
  // {P.k, P.v, B.k, B.v}: input 1 is P, input 2 is B.
  Eval **join_outs() { return evals({slot_col(1, 0), slot_col(1, 1), slot_col(2, 0), slot_col(2, 1)}); }
  Eval *key_eq() { return oper("=", slot_col(1, 0), slot_col(2, 0)); }
  Eval *unknown() {
    ZMVar c{};
    var_set_unknown(&c);
    return make_const_node(mem_, &c, TID_BOOL);
  }
  Eval *resid() { return oper(">", slot_col(2, 1), slot_col(1, 1)); }
  PE *pes(int n) {
    auto *d = (PE *)mc_alloc0(mem_, (uint32_t)(sizeof(PE) * (size_t)(n + 1)));
    for (int i = 0; i < n; ++i) d[i] = PE{(uint16_t)my_node_id, (uint8_t)i, 0};
    return d;
  }

  // A feed of `rows` into input `input` of the stages of step `aim` on
  // lpus 0..n-1, by distribution kind `mode` over column k (pad: a text
  // third column of that many bytes).
  FeedEj *feed(uint16_t step, uint8_t lpu, uint16_t aim, uint16_t input, uint8_t mode, int n,
               const std::vector<IntRow> &rows, int pad = 0) {
    Eval **k = evals({slot_col(1, 0)});
    auto *f = make_test_stage<FeedEj>(0, tid_, step, aim, lpu, input, mode, (int16_t)0, n, pes(n), me_, 1, k, 0,
                                      (Eval **)nullptr, (Eval *)nullptr, 0u);
    for (const IntRow &r : rows) {
      std::vector<ZMVar> cells = int_cells(r, pad ? std::string((size_t)pad, 'p') : "");
      int len = 0;
      SRow *s = make_srow(cells.data(), (int)cells.size(), len);
      f->rows.emplace_back((const uint8_t *)s, (const uint8_t *)s + len);
      mc_free(mc_owner(s), s);
      free_cells(cells);
    }
    started_.push_back(EjeNode{(uint16_t)my_node_id, step, lpu});
    return f;
  }
  EjResult *sink(uint16_t step, int senders) {
    auto *s = new EjResult(tid_, step, 0, senders, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }
  void add_started(uint16_t step, uint8_t lpu) { started_.push_back(EjeNode{(uint16_t)my_node_id, step, lpu}); }
  void start() {
    EjeList l;
    for (const EjeNode &n : started_) l.add(n);
    fire_ejectors(l, tid_);
    started_.clear();
  }
  // Every row of the sink as {P.k, P.v, B.k, B.v}, sorted; the error the
  // sink raised in *err.
  std::vector<IntRow> drain_sink(EjResult *s, int *err = nullptr) {
    std::vector<IntRow> out;
    int no = 0;
    try {
      while (const uint8_t *r = s->get_srow(1))
        out.push_back({srow_int(r, 0), srow_int(r, 1), srow_int(r, 2), srow_int(r, 3)});
    } catch (ZMEx &e) {
      no = e.no;
    }
    if (err)
      *err = no;
    else
      EXPECT_EQ(no, 0);
    return sorted(out);
  }

  uint64_t tid_ = 0;
  PE me_{};
  EjeList list_;
  std::vector<EjeNode> started_;
  std::vector<EjResult *> sinks_;
};
