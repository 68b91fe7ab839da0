// Two-input stages under test on this node: two producers (step 1) send
// rows tagged by the hash of their first column to the stage (step 2),
// which sends to a result sink (step 3).
#pragma once

#include "exec_env.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cluster/msg/msg_dispatch.h"
#include "common/wait_for.h"
#include "exec/scan.h"
#include "exec/stages/ej_registry.h"
#include "runtime/sga.h"
#include "runtime/task_pool.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/stage_make.h"
#include "tests/exec/lbuff_maint_env.h"
#include "runtime/held_res.h"
#include "storage/block/lbuff.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"
#include "storage/storage_env.h"

namespace link_ej_test {

using LkRow = std::vector<std::string>;
inline const std::string LK_NULL = "\x01NULL";

// Text rows for the serial operators; LK_NULL stands for NULL.
class LkRowsScan final : public Scan {
 public:
  struct State {
    int32_t pos;
  };
  std::vector<LkRow> rows;
  LkRowsScan(std::vector<LkRow> r, int cols, uint16_t step) : rows(std::move(r)) {
    set_common(T_HeapScan, nullptr, cols, nullptr, step, 1, sizeof(State));
  }
  void init(char *frame) override { init_state(frame, sizeof(State)); }
  bool begin(char *frame) override {
    state<State>(frame)->pos = 0;
    return !rows.empty();
  }
  bool next(char *frame) override {
    State *s = state<State>(frame);
    ZMVar *cells = head(frame)->cells;
    for (int i = 0; i < target_num; ++i) var_release(&cells[i]);
    if (s->pos >= (int32_t)rows.size()) return false;
    const LkRow &r = rows[(size_t)s->pos++];
    for (int i = 0; i < target_num; ++i)
      if (r[(size_t)i] != LK_NULL) SetData(&cells[i], r[(size_t)i].data(), (uint32_t)r[(size_t)i].size());
    return true;
  }
  void clean(char *frame) override { free_cells(frame); }
};

// Sends its rows (both input slots at the row) and ends.
struct RowSender : DataEj {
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

inline int loop_post(uint16_t, MsgBuff *b) {
  b->head.seq = 0;
  msg_number_frags(b);
  return msg_handler1(b);
}

inline std::atomic<uint32_t> tid_seq{0};

class LinkEjTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    ensure_call_env();
    init_eject_system();
    set_udp_net_if({nullptr, &loop_post, nullptr});
    thd_->curr_mem = plan_;
    me_ = PE{(uint16_t)my_node_id, 0, 0};
    saved_mem_ = max_hash_mem;
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    max_hash_mem = saved_mem_;
    thd_->curr_mem = &thd_->own_mem;
    ExecTest::TearDown();
  }
  Eval *col(int c) { return make_row_img_col(plan_, 1, c, TID_CHAR); }
  Eval **cols(std::vector<int> cs) {
    auto **e = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * (cs.size() + 1)));
    for (size_t i = 0; i < cs.size(); ++i) e[i] = col(cs[i]);
    return e;
  }
  // A new query id and sink of step 3.
  EjResult *begin_query() {
    tid_ = (uint64_t)my_node_id << 24 | (0xA00000 + tid_seq.fetch_add(1));
    auto *s = new EjResult(tid_, 3, 0, 1, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }
  // A producer of step 1 (lpu = its input number) into input `input` of
  // the stage, tagged by its first column's hash (mode 1) or by the whole
  // row's (mode 3).
  void send(int input, const std::vector<LkRow> &rows, uint8_t mode = 1) {
    auto *d = (PE *)mc_alloc0(plan_, sizeof(PE));
    d[0] = me_;
    auto *p = make_test_stage<RowSender>(0, tid_, (uint16_t)1, (uint16_t)2, (uint8_t)input, (uint16_t)input,
                                         mode, (int16_t)0, 1, d, PE{}, mode == 1 ? 1 : 0, cols({0}), 0, (Eval **)nullptr,
                                         (Eval *)nullptr, 0u);
    for (const LkRow &r : rows) p->rows.push_back(srow_of(r));
  }
  // Starts step 1's two producers and the stage; the sink's rows as
  // "a|b" lines and the error the sink met.
  std::pair<std::multiset<std::string>, int> run(EjResult *s, int inputs = 2) {
    EjeList l;
    for (int i = 1; i <= inputs; ++i) l.add(EjeNode{me_.node, 1, (uint8_t)i});
    l.add(EjeNode{me_.node, 2, 0});
    fire_ejectors(l, tid_);
    std::multiset<std::string> got;
    int err = raised([&] {
      while (const uint8_t *r = s->get_srow(1)) {
        std::string line;
        for (int c = 0; c < srow_col_num(r); ++c) {
          const uint8_t *d;
          int n;
          if (c) line += '|';
          line += srow_field(r, c, &d, &n) ? std::string((const char *)d, (size_t)n) : "-";
        }
        got.insert(line);
        EXPECT_EQ(r[0] & 5, 0) << "marks left on " << line;
      }
    });
    return {got, err};
  }

  PE me_{};
  uint64_t tid_ = 0;
  int32_t saved_mem_ = 32;
  EjeList list_;
  std::vector<EjResult *> sinks_;
};

// With temporary stores under the spill files.
template <class Base>
class WithSpill : public Base {
 protected:
  std::unique_ptr<StorageEnv> env_;
  LbuffMaintThd lmaint_;
  StoThd *own_sto_ = nullptr;
  Thd *me_thd_ = nullptr;
  bool took_trans_ = false;
  void SetUp() override {
    Base::SetUp();
    // After the call set-up, whose thread record the storage's replaces.
    env_ = std::make_unique<StorageEnv>();
    // Creating the spaces locks under a transaction of this thread's.
    me_thd_ = curr_thd;
    if (!me_thd_->sto) me_thd_->sto = own_sto_ = new StoThd();
    if (!me_thd_->sto->curr_trans) took_trans_ = (thd_take_trans(me_thd_, my_node_id), true);
    set_space_num(258);
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(make_space("TEMP1", "/TEMP/TEMP1.DBF", SPACE_TEMP, 8, 64));
    ZM_OK(init_stores());
    init_lbuff_mgr(8);
    lmaint_.start();
    init_tmp_store_mgr();
    curr_thd->exec = &this->ex_;
    curr_thd->curr_mem = this->plan_;
    // 1 MiB of work memory per stage.
    max_hash_mem = 1;
    init_sga_mgr(64);
  }
  void TearDown() override {
    Base::TearDown();
    lmaint_.stop();
    set_tmp_store_if(TmpStoreIf{nullptr, nullptr, nullptr});
    set_thd_body(THD_LBUFF_MAINT, nullptr);
    curr_thd->exec = nullptr;
    if (took_trans_) thd_give_trans(me_thd_);
    if (own_sto_) {
      me_thd_->sto = nullptr;
      delete own_sto_;
    }
    env_.reset();
    max_hash_mem = 32;
    init_sga_mgr(64);
  }
};

inline std::string line_of(const LkRow &r) {
  std::string s;
  for (size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + (r[i] == LK_NULL ? std::string("-") : r[i]);
  return s;
}

}  // namespace link_ej_test
