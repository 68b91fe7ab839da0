// Index-organised rows through the remote road against the local routines,
// in one process (tests/cluster/iot_call_env.h): the calls go to this node,
// through the transport's local delivery and a task worker, what a remote
// node adds beyond its round trip. Inserts by call 77 beside
// insert_iot_row (2,000 rows of an 8-byte key and a 60-byte value, in a
// scattered order, into an empty iotlet); point reads by call 67 beside
// copy_vi_brow (the same 2,000 rows, committed, each by its ROWID). The
// split of a full iotlet (rows with a 100-byte value until an insert
// answers 47) by call 86 and pipe 30 beside the local split into two
// stores, its rows all committed or a quarter of them an open writer's
// inserts with an eighth of the rest updated and a sixteenth deleted by it
// (every such row travels with its writer and before images).
//
// Times are wall-clock: the called work runs in the workers.
//
// Run by hand: build/bench/clu_iot_bench
// One run on a shared 15-core machine (load average 45): inserts 722 k/s
// local, 39.3 k/s by call 77; point reads 579 k/s local, 53.0 k/s by call
// 67; a full iotlet (4,371 rows) split in 1.14 ms local, 1.26 ms with an
// open writer's 1,708 rows, 5.09 ms by call 86 over pipe 30 and 4.99 ms
// with the open writer (its rows' undo travelling with them).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "cluster/gstore/gstore.h"
#include "storage/iot/iot.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/iot_call_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/iot_env.h"
#include "text/charset.h"
#include "types/zm_var.h"

using namespace iot_test;

namespace {

struct World {
  bool env = (ensure_call_env(), init_charsets(), true);
  CallThdScope thd;
  IotEnv iot;
  heap_test::HeapTxSystem tx;
  uint32_t next_gsto = 700;
  TransCtl *t = nullptr;
  World() {
    clu_setup_single();
    max_msg_size = ENV_MSG_SIZE;
    msg_data_size = ENV_MSG_SIZE - 100;
    init_rfc_iot();
    for (int c : kIotCodes) wrap_iot_call(c);
    wrap_iot_split();
    t = begin_iot_trans();
  }
  Store *fresh() { return iot.new_store(next_gsto++); }
  // Ends the open transaction committed and begins the next.
  void commit() {
    end_command();
    commit_trans(t);
    t = begin_iot_trans();
  }
};

World &world() {
  static World w;
  return w;
}

constexpr int ROWS = 2000;

uint64_t scattered(uint64_t i) { return i * 7919 % 100003; }

std::vector<std::vector<uint8_t>> rows_of(int n, size_t val_len) {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < n; ++i) out.push_back(iot_brow(iot_key(scattered((uint64_t)i)), std::string(val_len, 'v')));
  return out;
}

void insert(benchmark::State &state, bool call) {
  World &w = world();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store *s = w.fresh();
    auto rows = rows_of(ROWS, 60);
    state.ResumeTiming();
    for (auto &r : rows) {
      ROWID id{};
      int st = call ? rfc_insert_iot_row(1, s->store_no, r.data(), kIotRaw, 1, id, 0)
                    : insert_iot_row(s, r.data(), kIotRaw, 1, id, 0);
      if (st != 0) state.SkipWithError("insert refused");
    }
    n += ROWS;
    state.PauseTiming();
    w.commit();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(n);
}

void BM_InsertLocal(benchmark::State &s) { insert(s, false); }
void BM_InsertByCall77(benchmark::State &s) { insert(s, true); }

void point_read(benchmark::State &state, bool call) {
  World &w = world();
  static Store *s = nullptr;
  static std::vector<ROWID> ids;
  if (!s) {
    s = w.fresh();
    for (auto &r : rows_of(ROWS, 60)) {
      ROWID id{};
      insert_iot_row(s, r.data(), kIotRaw, 1, id, 0);
      ids.push_back(id);
    }
    w.commit();
  }
  int64_t n = 0;
  for (auto _ : state) {
    for (const ROWID &id : ids) {
      IotCell c;
      const int16_t blk = iot_rowid_blk(id.pos), slot = iot_rowid_slot(id.pos);
      if (call) {
        rfc_copy_iot_vi(1, s->store_no, blk, slot, (uint64_t)id.rec_id, &c.v);
      } else {
        copy_vi_brow(s, blk, slot, (uint64_t)id.rec_id, &c.v);
      }
      if (var_is_null(&c.v)) state.SkipWithError("row not found");
    }
    n += (int64_t)ids.size();
  }
  state.SetItemsProcessed(n);
}

void BM_PointReadLocal(benchmark::State &s) { point_read(s, false); }
void BM_PointReadByCall67(benchmark::State &s) { point_read(s, true); }

std::vector<uint8_t> row100(int i) { return iot_brow(iot_key(scattered((uint64_t)i)), std::string(100, 'v')); }

// Rows a full iotlet of 100-byte values holds, found once.
int full_rows(World &w) {
  static const int n = [&] {
    Store *s = w.fresh();
    int i = 0;
    for (;; ++i) {
      auto r = row100(i);
      ROWID id{};
      if (insert_iot_row(s, r.data(), kIotRaw, 1, id, 0) != 0) break;
    }
    w.commit();
    return i;
  }();
  return n;
}

// A full iotlet: three quarters of its rows committed, the rest inserted
// by the open transaction, which with `open_writer` also updates and
// deletes committed rows and stays open, else commits. The rows the open
// writer changed in `changed`.
Store *full_iotlet(World &w, bool open_writer, int64_t &changed) {
  const int cap = full_rows(w);
  Store *s = w.fresh();
  std::vector<ROWID> ids;
  int i = 0;
  ROWID id{};
  for (; i < cap * 3 / 4; ++i) {
    auto r = row100(i);
    insert_iot_row(s, r.data(), kIotRaw, 1, id, 0);
    ids.push_back(id);
  }
  w.commit();
  changed = 0;
  for (;; ++i, ++changed) {
    auto r = row100(i);
    if (insert_iot_row(s, r.data(), kIotRaw, 1, id, 0) != 0) break;
  }
  if (!open_writer) {
    w.commit();
    changed = 0;
    return s;
  }
  ValUpdate u(std::string(100, 'u'));
  for (size_t k = 0; k < ids.size(); k += 8) {
    const ROWID &r = ids[k];
    changed += update_iot_row(s, iot_rowid_blk(r.pos), iot_rowid_slot(r.pos), (uint64_t)r.rec_id, &u.rec, 0) == 0;
  }
  for (size_t k = 4; k < ids.size(); k += 16) {
    const ROWID &r = ids[k];
    changed += delete_iot_row(s, iot_rowid_blk(r.pos), iot_rowid_slot(r.pos), (uint64_t)r.rec_id, 0) == 0;
  }
  return s;
}

void split(benchmark::State &state, bool pipes, bool open_writer) {
  World &w = world();
  int64_t rows = 0, changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int64_t c = 0;
    Store *from = full_iotlet(w, open_writer, c);
    Store *lo = w.fresh(), *hi = w.fresh();
    rows = iotlet_get_irow_num(from);
    changed = c;
    state.ResumeTiming();
    uint8_t *d = pipes ? rfc_split_iotlet(1, from->store_no, one_copy_entry(lo->gsto_no, lo->store_no),
                                          one_copy_entry(hi->gsto_no, hi->store_no), 1, kIotRaw)
                       : split_iotlet(from, lo, hi, 1, kIotRaw);
    state.PauseTiming();
    mc_free(mc_owner(d), d);
    w.commit();
    state.ResumeTiming();
  }
  state.counters["rows"] = (double)rows;
  state.counters["open_writer_rows"] = (double)changed;
}

void BM_SplitLocal(benchmark::State &s) { split(s, false, false); }
void BM_SplitLocalOpenWriter(benchmark::State &s) { split(s, false, true); }
void BM_SplitByCall86(benchmark::State &s) { split(s, true, false); }
void BM_SplitByCall86OpenWriter(benchmark::State &s) { split(s, true, true); }

}  // namespace

BENCHMARK(BM_InsertLocal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_InsertByCall77)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PointReadLocal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PointReadByCall67)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SplitLocal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SplitLocalOpenWriter)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SplitByCall86)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SplitByCall86OpenWriter)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
