// Heap scans over a real heap store and real transactions: writers on
// threads of their own, the test thread's transaction as the reader, a
// one-node cluster whose global store GSTO is the heap store, a
// one-column table over it, and helpers that run a scan to its end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "storage/heap/heap_read.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_visible.h"
#include "tests/cluster/gstore_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/exec/exec_env.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/txn_env.h"

namespace heap_scan_test {

using namespace heap_test;
using txn_test::TxWorker;

constexpr uint32_t GSTO = 700;

// A writer: a transaction on a thread of its own.
struct Writer {
  TxWorker w;
  uint64_t tid = 0;
  Writer() {
    tid = w.run([this] {
      init_trans(w.trans(), false);
      return w.trans()->tid;
    });
  }
  ~Writer() {
    w.run([this] { destroy_undo_log(w.trans()->undo_log); });
  }
  void commit() {
    w.run([this] {
      uint64_t c = 0;
      alloc_pesudo_clock(c, false);
      w.trans()->commit_clock = c;
      clean_trans(w.trans());
    });
  }
  int64_t insert(Store *s, const std::string &v) {
    return w.run([&] {
      ROWID id{};
      EXPECT_EQ(insert_heap_row(s, make_row({Col{v}}), 0, id, 0), 0);
      return id.pos;
    });
  }
  // A compressible value, stored compressed.
  int64_t insert_packed(Store *s, const std::string &v) {
    return w.run([&] {
      Rec r({Col{v}});
      ROWID id{};
      EXPECT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), &r.rec, true), 0, id, 0), 0);
      return id.pos;
    });
  }
  void remove(Store *s, int64_t p) {
    w.run([&] { EXPECT_EQ(delete_heap_row(s, pos_blk(p), pos_slot(p), 0), 0); });
  }
  void update(Store *s, int64_t p, const std::string &v) {
    w.run([&] {
      Rec r({Col{v}});
      r.change(0, Col{v});
      EXPECT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &r.rec, 0), 0);
    });
  }
};

// Whether another transaction gets table `t`'s global partition lock in X
// at once: no scan left its S hold behind.
inline bool parti_lock_free(const Table &t) {
  Writer other;
  uint64_t lid = tab_parti_lock_id(t.db_id, t.obj_id);
  return other.w.run([&] {
    int got = glock(lid, LOCK_X, 0);
    if (got) gunlock(lid, LOCK_X);
    return got;
  }) == 1;
}

// Heap, transactions and a one-node cluster whose global store GSTO is
// the heap store; a one-column table over it.
class ScanEnv {
 public:
  ScanEnv() : cl_(1, 1, {1}) {
    ensure_exec_types();
    undo_delay_free = 600000;
    clear_never_visible();
    store = heap.new_store(STO_MAJOR, GSTO);
    cache_one_copy({.gsto_no = GSTO, .store_no = store->store_no, .obj_id = (uint64_t)1 << 32 | 4242});
    tab.db_id = 1;
    tab.obj_id = 4242;
    tab.name = (char *)"T1";
    col.name = "C1";
    col.type_id = TID_CHAR;
    col.type = get_type_by_id(TID_CHAR);
    tab.field_num = 1;
    tab.fields = &col;
    tab.parti_num = tab.subparti_num = 1;
    tab.gsto_no = GSTO;
    tab.gsto_nos = &tab.gsto_no;
    memset(&ex, 0, sizeof ex);
    curr_thd->exec = &ex;
    plan = create_link_mem(g_mem, false);
  }
  ~ScanEnv() {
    curr_thd->exec = nullptr;
    plan->clear(plan);
    mc_free(mc_owner(plan), plan);
    undo_maint_pass(LLONG_MAX / 4);
  }

  HeapEnv heap;
  Store *store = nullptr;
  FieldInfo col{};
  Table tab{};
  ExecThd ex{};
  LinkMem *plan = nullptr;

 private:
  GsCluster cl_;
  HeapTxSystem tx_;
};

// The test thread's transaction at `iso`, its snapshot taken now.
struct Reader {
  TransCtl *t;
  Reader(int iso, bool read_only = true) : t(sto_thd(curr_thd)->curr_trans) {
    init_trans(t, read_only);
    t->iso_level = iso;
    t->check_tid = 0;
    alloc_pesudo_clock(t->cmd_clock, true);
  }
  ~Reader() { clean_trans(t); }
};

// A global store of one copy on this node: `head` names the chain's tail
// for a head entry, the head otherwise.
inline void put_gstore(uint32_t g, uint32_t head, uint32_t next, bool is_head, Store *st) {
  cache_one_copy({.gsto_no = g,
                  .store_no = st->store_no,
                  .obj_id = (uint64_t)1 << 32 | 4242,  // the table's object key
                  .head = is_head,
                  .head_no = head,
                  .next_no = next});
}

// The env's table as three partitions: partition 0 the chain GSTO -> 701,
// partition 1 store 702, partition 2 store 703.
struct ThreeParts {
  Store *s701, *s702, *s703;
  uint32_t heads[3] = {GSTO, 702, 703};
  explicit ThreeParts(ScanEnv &env) {
    s701 = env.heap.new_store(STO_MAJOR, 701);
    s702 = env.heap.new_store(STO_MAJOR, 702);
    s703 = env.heap.new_store(STO_MAJOR, 703);
    put_gstore(GSTO, 701, 701, true, env.store);
    put_gstore(701, GSTO, 0, false, s701);
    put_gstore(702, 702, 0, true, s702);
    put_gstore(703, 703, 0, true, s703);
    env.tab.parti_type = 1;
    env.tab.parti_num = 3;
    env.tab.gsto_nos = heads;
  }
};

inline Eval **col0(LinkMem *plan) {
  Eval **t = (Eval **)mc_alloc0(plan, sizeof(Eval *));
  t[0] = make_row_img_col(plan, 0, 0, TID_CHAR);
  return t;
}

// A CHAR constant, and `l op r` over CHAR operands, in `m`.
inline Eval *char_const(MemCtx *m, const std::string &v) {
  ZMVar c{};
  SetData(&c, v.data(), (uint32_t)v.size());
  Eval *k = make_const_node(m, &c, TID_CHAR);
  var_release(&c);
  return k;
}
inline Eval *char_oper(MemCtx *m, const char *op, Eval *l, Eval *r) {
  TType *ct = get_type_by_id(TID_CHAR);
  Operator *o = get_operator(op, ct, ct);
  Eval *e = make_oper_node(m, o, l, r, nullptr);
  e->type = o->result->type_id;
  return e;
}

// An equality filter on column 0.
inline Eval *col0_is(LinkMem *plan, const std::string &v) {
  Eval *k = char_const(plan, v);
  return char_oper(plan, "=", make_row_img_col(plan, 0, 0, TID_CHAR), k);
}

// Runs the scan to its end over a fresh frame: init, `prepare` (when
// given), begin, `row` after each true next, then stop and clean. No block
// latch may outlive stop, on the error path too. Returns begin's answer.
inline bool drive_scan(Scan *s, const std::function<void(char *frame)> &row,
                       const std::function<void(char *frame)> &prepare = nullptr) {
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  int latches = curr_thd->latch_num;
  bool begun = false;
  s->init(frame);
  try {
    if (prepare) prepare(frame);
    begun = s->begin(frame);
    if (begun)
      while (s->next(frame)) row(frame);
  } catch (...) {
    s->stop(frame);
    s->clean(frame);
    EXPECT_EQ(curr_thd->latch_num, latches);
    throw;
  }
  s->stop(frame);
  s->clean(frame);
  EXPECT_EQ(curr_thd->latch_num, latches);
  return begun;
}

// Runs the scan to its end; the rows' column 0, sorted.
inline std::multiset<std::string> run_scan(Scan *s, bool pause_each = false) {
  std::multiset<std::string> out;
  drive_scan(s, [&](char *frame) {
    if (pause_each) s->pause(frame);
    out.insert(bytes_of(scan_cells(s, frame)[0]));
  });
  return out;
}

// Rows of each of `passes` begin..stop passes over one init (a join's
// inner input is begun again for every outer row).
inline std::vector<int> rows_per_pass(Scan *s, int passes) {
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  std::vector<int> out;
  s->init(frame);
  for (int p = 0; p < passes; ++p) {
    int n = 0;
    if (s->begin(frame))
      while (s->next(frame)) ++n;
    s->stop(frame);
    out.push_back(n);
  }
  s->clean(frame);
  return out;
}

}  // namespace heap_scan_test
