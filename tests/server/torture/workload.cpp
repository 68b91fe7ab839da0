// See workload.h.
#include "server/torture/workload.h"
#include "server/torture/work_loop.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "runtime/sys_state.h"
#include "server/torture/ack.h"
#include "server/torture/counter.h"
#include "server/torture/marker.h"
#include "server/torture/node_thd.h"
#include "storage/block/buff.h"
#include "storage/chkpt/chkpt.h"
#include "storage/file/ctl_file.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/store/store.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/txlog.h"

namespace torture {
namespace {

// Blocks of a store the workers change: more than the 8 MiB pool holds
// once a few stores exist, so that blocks are written back while their
// transactions run.
constexpr int BLKS_USED = 64;

// Set once to end the work; the workers and the driver read it between
// transactions (release/acquire).
std::atomic<bool> stop_work{false};
// Threads of the workload still running.
std::atomic<int> live_threads{0};
std::atomic<uint64_t> ack_count{0};

bool stopping() { return stop_work.load(std::memory_order_acquire) || exit_signal || g_b_exiting; }


// The live stores carrying thread t's tag, acknowledged or not: the work
// of a killed round that recovery kept.
std::vector<uint32_t> adopt_stores(int t) {
  std::vector<uint32_t> out;
  each_live_store([&](const Store &s) {
    if (s.gsto_no == store_tag(t)) out.push_back(s.store_no);
  });
  return out;
}

struct Worker {
  int no;
  NodeOpts o;
  std::vector<uint32_t> stores;
  std::mt19937_64 rng;
  uint64_t next_seq;
  const Store *cnt = nullptr;    // its counter store, once it has one
};

// Commits the thread's transaction and returns its commit clock once the
// end record is durable: nothing is acknowledged before that.
uint64_t commit_durable(TransCtl *t) {
  uint64_t tid = t->tid;
  commit_trans(t);
  flush_redo_log(0);
  uint64_t clock = 0;
  get_trans_commit_clock(tid, clock);
  return clock;
}

// A transaction that sets counters and then rolls back: nothing of it may
// be seen after a restart.
void doomed_trans(Worker &w, TransCtl *t) {
  init_trans(t, false);
  if (!w.cnt) w.cnt = counter_store(w.no);
  if (w.cnt) {
    uint64_t s = w.next_seq++;
    for (int slot : cnt_slots(s)) set_counter(w.cnt, slot, s | CNT_DOOMED);
    usleep((useconds_t)(w.rng() % 2000));
    rollback_trans(t);
  }
  commit_trans(t);
}

// A block change the way the storage's own are made: the new image logged
// while the buffer is held exclusive, the block not written before that
// record is durable.
void change_blk(const Store *s, int blk, const Marker &m, int filler) {
  uint32_t sn = (uint32_t)((int64_t)s->chunk_no * blks_per_chunk() + blk);
  Buffer *b = lock_space_buff(s->space_id, sn, 2, 0);
  if (!b) zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)s->store_no, blk);
  put_marker(b->data, m, filler);
  uint64_t pos = xlog_reg_copy_blk(s->store_no, (int16_t)blk, b->data);
  if (pos > b->redo_pos) b->redo_pos = pos;
  unlock_buff(b, 1, true);
}

void one_trans(Worker &w, TransCtl *t) {
  if (w.rng() % 6 == 0) {
    doomed_trans(w, t);
    return;
  }
  init_trans(t, false);
  size_t pick;
  if ((int)w.stores.size() < w.o.stores && (w.stores.empty() || w.rng() % 8 == 0)) {
    if (data_space_num < 1 || !data_spaces[0]) zm_raise(ERROR, ERR_DISK_SPACE);
    Store *s = create_store(store_tag(w.no), 0, STO_MAJOR, 0, 0, 0, data_spaces[0]->number);
    w.stores.push_back(s->store_no);
    pick = w.stores.size() - 1;
  } else {
    pick = (size_t)(w.rng() % w.stores.size());
  }
  uint32_t store_no = w.stores[pick];
  const Store *s = get_store(store_no);
  if (!s || s->gsto_no != store_tag(w.no)) {
    // Lost its store: reported, and the thread stops using it.
    w.stores.erase(w.stores.begin() + (long)pick);
    char buf[100];
    snprintf(buf, sizeof buf, "WORK ERROR %d store %u gone\n", w.no, store_no);
    print_text(buf);
    clean_trans(t);
    return;
  }
  int used = std::min(BLKS_USED, blks_per_chunk());
  int nblk = 1 + (int)(w.rng() % 3);
  std::vector<Ack> acks;
  for (int i = 0; i < nblk; ++i) {
    int blk = (int)(w.rng() % (uint64_t)used);
    bool again = false;
    for (const Ack &a : acks) again |= a.blk == blk;
    if (again) continue;
    Marker m = {};
    m.thread = (uint32_t)w.no;
    m.store_no = store_no;
    m.blk = blk;
    m.seq = w.next_seq++;
    m.tid = t->tid;
    change_blk(s, blk, m, (int)(w.rng() % 3000));
    acks.push_back({w.no, m.seq, store_no, blk, t->tid, 0});
  }
  // Counters with undo in half of them: all or none after a crash.
  if (w.rng() % 2 == 0) {
    if (!w.cnt) w.cnt = counter_store(w.no);
    if (w.cnt) {
      uint64_t cs = w.next_seq++;
      for (int slot : cnt_slots(cs)) {
        set_counter(w.cnt, slot, cs);
        acks.push_back({w.no, cs, w.cnt->store_no, CNT_ACK_BLK(slot), t->tid, 0});
      }
    }
  }
  uint64_t tid = t->tid;
  uint64_t clock = commit_durable(t);
  std::string text;
  for (Ack &a : acks) {
    a.tid = tid;
    a.clock = clock;
    text += format_ack(a);
  }
  print_text(text);
  ack_count.fetch_add(acks.size(), std::memory_order_relaxed);
}

void worker_main(Worker *w) {
  {
    NodeThd nt;
    char who[16];
    snprintf(who, sizeof who, "%d", w->no);
    run_trans_loop(nt, who, stopping, [w](TransCtl *t) { one_trans(*w, t); });
  }
  delete w;
  live_threads.fetch_sub(1, std::memory_order_acq_rel);
}

// The holder: one transaction with counter changes kept open until the
// work stops (at a kill: for good), announced once it is on disk;
// recovery must take it back and keep it invisible.
void holder_main(NodeOpts o) {
  {
    NodeThd nt;
    TransCtl *t = nt.trans();
    int no = o.threads;
    uint64_t seq = o.round * ACK_ROUND_SEQS + 1;
    try {
      init_trans(t, false);
      const Store *s = counter_store(no);
      if (s) {
        for (int slot : cnt_slots(seq)) set_counter(s, slot, seq | CNT_DOOMED);
        // Announced once its begin record and changes are on disk: the
        // next start knows it and must take it back.
        flush_redo_log(0);
        print_text(format_ack({no, seq, CNT_OPEN_STORE, CNT_OPEN_BLK, t->tid, 0}));
      }
      while (!stopping()) usleep(2000);
      abort_trans(t);
      if (s) print_text(format_ack({no, seq + 1, CNT_OPEN_STORE, CNT_OPEN_BLK, 0, 0}));
    } catch (ZMEx &e) {
      nt.release_held();
      if (!stopping()) print_error("holder", e);
      try {
        if (t->tid) abort_trans(t);
      } catch (ZMEx &) {
        nt.release_held();
      }
    }
  }
  live_threads.fetch_sub(1, std::memory_order_acq_rel);
}

void chkpt_driver_main(int period_ms, uint64_t seed) {
  run_chkpt_loop("chkpt", period_ms, seed, stopping);
  live_threads.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

void run_workload(const NodeOpts &o) {
  if (o.threads <= 0) {
    // Clients over TCP make the load; the driver's checkpoints run beside
    // them until the node ends.
    if (o.sql_load && o.chkpt_ms > 0) std::thread(run_chkpt_loop, "chkpt", o.chkpt_ms, o.seed + 77, stopping).detach();
    return;
  }
  uint64_t from = xlog_put_pos;
  char buf[200];
  snprintf(buf, sizeof buf, "WORK START %d %" PRIu64 " %" PRId64 " %" PRIu64 "\n", o.threads, from,
           (int64_t)x_file_size, (uint64_t)g_ctl_var.chkpt_xpos);
  print_text(buf);
  // Every worker's stores are found before the first worker starts
  // changing store records.
  std::vector<std::vector<uint32_t>> adopted;
  for (int i = 0; i < o.threads; ++i) adopted.push_back(adopt_stores(i));
  // Detached: a clean stop ends the process while they may still run.
  for (int i = 0; i < o.threads; ++i) {
    Worker *w = new Worker{i, o, std::move(adopted[(size_t)i]), std::mt19937_64(o.seed * 1000003 + (uint64_t)i),
                           o.round * ACK_ROUND_SEQS + 1};
    live_threads.fetch_add(1, std::memory_order_acq_rel);
    std::thread(worker_main, w).detach();
  }
  live_threads.fetch_add(1, std::memory_order_acq_rel);
  std::thread(holder_main, o).detach();
  if (o.chkpt_ms > 0) {
    live_threads.fetch_add(1, std::memory_order_acq_rel);
    std::thread(chkpt_driver_main, o.chkpt_ms, o.seed + 77).detach();
  }
  if (o.run_ms <= 0 && o.redo_kb <= 0) return;
  auto t0 = std::chrono::steady_clock::now();
  while (!stopping()) {
    usleep(2000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (o.run_ms > 0 && ms >= o.run_ms) break;
    if (o.redo_kb > 0 && xlog_put_pos - from >= (uint64_t)o.redo_kb * 1024) break;
  }
  stop_work.store(true, std::memory_order_release);
  while (live_threads.load(std::memory_order_acquire) > 0) usleep(1000);
  snprintf(buf, sizeof buf, "WORK DONE %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", ack_count.load(), from,
           (uint64_t)xlog_put_pos);
  print_text(buf);
}

}  // namespace torture
