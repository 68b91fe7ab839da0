// The window, hierarchical and WITH stage tests: a one-node cluster whose
// messages come straight back through msg_handler1, a producer stage that
// sends fixed rows to one PE, result sinks, and the serial operators'
// fixture (OpTest) to compare with.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/msg/msg_dispatch.h"
#include "cluster/setup/clu_setup.h"
#include "common/wait_for.h"
#include "exec/stages/ej_registry.h"
#include "op_env.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/stage_make.h"

namespace tree_stage {

inline int loop_post(uint16_t, MsgBuff *b) {
  b->head.seq = 0;
  msg_number_frags(b);
  return msg_handler1(b);
}

inline std::atomic<uint32_t> tid_seq{0};

using RowImg = std::vector<uint8_t>;

// Sends its rows and ends; raises `fail_no` after them when set.
struct RowsEj : DataEj {
  using DataEj::DataEj;
  std::vector<RowImg> rows;
  int fail_no = 0;
  void execute(char *frame) override {
    for (const RowImg &r : rows) eject_srow(frame, r.data(), (int)r.size());
    if (fail_no) zm_raise(ERROR, fail_no);
    end_eject();
  }
};

// INTEGER cells (NUL: NULL), then a text of `pad` bytes when pad > 0.
inline RowImg img_of(const IntRow &r, int pad = 0) {
  std::vector<ZMVar> v(r.size() + (pad > 0 ? 1 : 0));
  for (size_t i = 0; i < r.size(); ++i) {
    v[i] = ZMVar{};
    if (r[i] != NUL) var_set_scalar<int32_t>(&v[i], r[i]);
  }
  std::string text((size_t)(pad > 0 ? pad : 0), 'x');
  if (pad > 0) {
    v.back() = ZMVar{};
    var_point_bytes(&v.back(), text.data(), (uint32_t)text.size());
  }
  int len = 0;
  SRow *s = make_srow(v.data(), (int)v.size(), len);
  RowImg out((const uint8_t *)s, (const uint8_t *)s + len);
  mc_free(mc_owner(s), s);
  return out;
}

class TreeStageTest : public OpTest {
 protected:
  void SetUp() override {
    ensure_call_env();
    // Storage's set-up takes locks, which from the call set-up on need the
    // thread's own transaction.
    Thd *t = curr_thd;
    if (t->sto && !t->sto->curr_trans) {
      thd_take_trans(t, my_node_id);
      took_trans_ = true;
    }
    OpTest::SetUp();
    init_eject_system();
    saved_nodes_ = clu_nodes;
    saved_max_ = max_node_num;
    node_.id = (uint16_t)my_node_id;
    node_.state = NODE_ALIVE;
    node_.flags = NODE_WORKER;
    clu_nodes = &node_;
    max_node_num = 1;
    set_udp_net_if({nullptr, &loop_post, nullptr});
    tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
    saved_mem_ = curr_thd->curr_mem;
    curr_thd->curr_mem = mem_;
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size() + kept_; }))
        << ej_registered_count() << " stages registered";
    drop_test_sinks(sinks_);
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    clu_nodes = saved_nodes_;
    max_node_num = saved_max_;
    curr_thd->curr_mem = saved_mem_;
    OpTest::TearDown();
    if (took_trans_) thd_give_trans(curr_thd);
  }

  PE own(uint8_t lpu = 0) const { return PE{(uint16_t)my_node_id, lpu, 0}; }

  EjResult *sink(uint16_t step, int senders = 1) {
    auto *s = new EjResult(tid_, step, 0, senders, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }
  // A producer of step `step` sending `rows` to (aim_step, own lpu).
  RowsEj *producer(uint16_t step, uint16_t aim_step, std::vector<RowImg> rows, uint8_t lpu = 0) {
    auto *p = make_test_stage<RowsEj>(0, tid_, step, aim_step, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                                      nullptr, own(lpu), 0, nullptr, 0, nullptr, nullptr, 0u);
    p->rows = std::move(rows);
    return p;
  }
  RowsEj *producer(uint16_t step, uint16_t aim_step, const std::vector<IntRow> &rows) {
    std::vector<RowImg> imgs;
    for (const IntRow &r : rows) imgs.push_back(img_of(r));
    return producer(step, aim_step, std::move(imgs));
  }
  void start(std::vector<uint16_t> steps) {
    EjeList l;
    for (uint16_t st : steps) l.add(EjeNode{(uint16_t)my_node_id, st, 0});
    fire_ejectors(l, tid_);
  }
  // The sink's rows: integer fields (8-byte ones narrowed), NUL for NULL.
  static std::vector<IntRow> rows_of(EjResult *s, int cols) {
    std::vector<IntRow> out;
    while (const uint8_t *r = s->get_srow(1)) {
      IntRow row;
      for (int c = 0; c < cols; ++c) {
        const uint8_t *d;
        int len;
        if (!srow_field(r, c, &d, &len)) {
          row.push_back(NUL);
          continue;
        }
        // Integers of 1 to 8 bytes, little-endian; a longer value by its length.
        int64_t v = 0;
        if (len >= 1 && len <= 8) {
          memcpy(&v, d, (size_t)len);
          if (len < 8 && (d[len - 1] & 0x80)) v |= -((int64_t)1 << (8 * len));
        } else {
          v = len;
        }
        row.push_back((int32_t)v);
      }
      out.push_back(row);
    }
    return out;
  }
  // The error a sink's reader meets (0: none).
  static int error_of(EjResult *s) {
    try {
      while (s->get_srow(1)) {
      }
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }
  // Column c of the row in the input-1 slot (a stage's input row, PRIOR).
  Eval *in1(int c) { return make_prior_col(mem_, c, TID_I4); }
  Eval **list(std::vector<Eval *> v) {
    auto **a = (Eval **)mc_alloc0(mem_, (uint32_t)(sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }

  CluNode node_{};
  CluNode *saved_nodes_ = nullptr;
  int32_t saved_max_ = 0;
  MemCtx *saved_mem_ = nullptr;
  uint64_t tid_ = 0;
  EjeList list_;
  std::vector<EjResult *> sinks_;
  int kept_ = 0;  // stages a test leaves registered on purpose
  bool took_trans_ = false;
};

}  // namespace tree_stage
