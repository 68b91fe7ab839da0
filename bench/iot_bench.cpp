// Index-organised rows beside a heap table with a unique B-tree index, in
// one run: inserts per second (the iotlet insert: descent, leaf, splits;
// the heap row plus its index entry and the unique check after it) and
// key lookups per second (the iotlet's key check against the unique
// index's check of the heap rows), with random and ascending keys. Rows
// have an 8-byte big-endian key and a 60-byte filler; inserts commit every
// 1,000 rows without waiting for the disk (redo log running, undo kept in
// it); a full iotlet is followed by a fresh one. The data home is made
// once in a temporary directory (removed at exit).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_home.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/tab_row.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int ROWS = 50000;
const uint8_t kTypes[1] = {0};
const IdxKeyCol kKey[1] = {{0, nullptr}};

std::atomic<uint64_t> rec_ids{0};
uint64_t next_rec_id() { return ++rec_ids; }

struct Home {
  Tablespace *ts = bench_home_make({.name = "iot",
                                    .groups = 16,
                                    .buff_mb = 1024,
                                    .buff_thds = true,
                                    .trans = true,
                                    .redo_mb = 512,
                                    .use_undo_space = false,
                                    .log_only_chkpt = true,
                                    .sys_mb = 16,
                                    .data = {"DATA1", "/DATA/IOT.DBF", 1024, 256}});
  uint32_t next_gsto = 5000;
  Store *heap = nullptr;
  Home() {
    init_heap_undo();
    init_iotlet();
    set_iot_rec_id_fn(next_rec_id);
  }
  Store *new_store() { return create_store(next_gsto++, 0, STO_MAJOR, 0, 0, 0, ts->number); }
};

Home &home() {
  static Home h;
  return h;
}

Store *heap_of(uint32_t) { return home().heap; }

std::string be_key(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[(size_t)i] = (char)(v >> (56 - 8 * i));
  return s;
}

// Key i of a run: ascending, or distinct in a scattered order.
uint64_t key_of(uint64_t i, bool ascending) { return ascending ? i : i * 0x9E3779B97F4A7C15ull; }

struct Rows {
  std::string fill = std::string(60, 'f');
  ZMVar cells[2] = {};
  Record rec{2, cells};
  void set(uint64_t key) {
    std::string k = be_key(key);
    SetData(&cells[0], k.data(), (uint32_t)k.size());
    SetData(&cells[1], fill.data(), (uint32_t)fill.size());
  }
  ~Rows() {
    var_release(&cells[0]);
    var_release(&cells[1]);
  }
};

// The iotlets of a run, a fresh one when the last is full.
struct Iotlets {
  std::vector<Store *> stores{home().new_store()};
  bool insert(Record *rec) {
    uint8_t *r = (uint8_t *)make_iot_row(curr_mem(), rec);
    ROWID id{};
    int st = insert_iot_row(stores.back(), r, kTypes, 1, id, 0);
    if (st == 47) {
      stores.push_back(home().new_store());
      st = insert_iot_row(stores.back(), r, kTypes, 1, id, 0);
    }
    mc_free(curr_mem(), r);
    return st == 0;
  }
};

struct HeapTable {
  BtIdx idx{};
  BtIdx *idxs[1] = {&idx};
  TabRows tab{};
  HeapTable() {
    home().heap = home().new_store();
    set_major_store_fn(heap_of);
    Store *piece = home().new_store();
    get_btlet_info(0, piece->store_no, 1);
    idx = BtIdx{"UK", {1, kKey}, kTypes, piece, true, true, false};
    tab = TabRows{"T", ROWS_HEAP, home().heap, 0, idxs, 1, false, 0, 0, 0};
  }
};

template <typename Insert>
void insert_rows(benchmark::State &state, bool ascending, Insert insert) {
  Rows rows;
  uint64_t i = 0;
  begin_trans(false);
  for (auto _ : state) {
    rows.set(key_of(i++, ascending));
    if (!insert(&rows.rec)) {
      state.SkipWithError("insert failed");
      break;
    }
    if (i % 1000 == 0) {
      commit_trans();
      begin_trans(false);
    }
  }
  commit_trans();
  state.SetItemsProcessed(state.iterations());
}

// arg: 1 ascending keys, 0 random.
void BM_IotInsert(benchmark::State &state) {
  home();
  bench_thd_start();
  Iotlets lets;
  insert_rows(state, state.range(0) != 0, [&](Record *rec) { return lets.insert(rec); });
}
BENCHMARK(BM_IotInsert)->Arg(0)->Arg(1)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HeapUkInsert(benchmark::State &state) {
  home();
  bench_thd_start();
  HeapTable t;
  insert_rows(state, state.range(0) != 0, [&](Record *rec) {
    try {
      insert_heap_table(&t.tab, rec, 0);
      return true;
    } catch (ZMEx &) {
      return false;
    }
  });
}
BENCHMARK(BM_HeapUkInsert)->Arg(0)->Arg(1)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Lookups of keys present, in the order of the insert (ascending or
// scattered), after the rows are stored and committed.
template <typename Fill, typename Look>
void lookups(benchmark::State &state, Fill fill, Look look) {
  bool ascending = state.range(0) != 0;
  Rows rows;
  begin_trans(false);
  for (int i = 0; i < ROWS; ++i) {
    rows.set(key_of((uint64_t)i, ascending));
    if (!fill(&rows.rec)) {
      state.SkipWithError("fill failed");
      commit_trans();
      return;
    }
    if (i % 1000 == 999) {
      commit_trans();
      begin_trans(false);
    }
  }
  commit_trans();
  begin_trans(false);
  KeyEntry e{};
  Key key{1, &e};
  uint64_t i = 0, found = 0;
  for (auto _ : state) {
    std::string k = be_key(key_of((i++ * 7919) % ROWS, ascending));
    SetData(&e.val, k.data(), (uint32_t)k.size());
    found += look(&key) == 1;
  }
  commit_trans();
  var_release(&e.val);
  if (found != (uint64_t)state.iterations()) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations());
}

void BM_IotLookup(benchmark::State &state) {
  home();
  bench_thd_start();
  Iotlets lets;
  lookups(
      state, [&](Record *rec) { return lets.insert(rec); },
      [&](const Key *key) {
        int n = 0;
        for (Store *s : lets.stores) n += iot_check_ukey(s, key, 1);
        return n;
      });
}
BENCHMARK(BM_IotLookup)->Arg(0)->Arg(1)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HeapUkLookup(benchmark::State &state) {
  home();
  bench_thd_start();
  HeapTable t;
  lookups(
      state,
      [&](Record *rec) {
        try {
          insert_heap_table(&t.tab, rec, 0);
          return true;
        } catch (ZMEx &) {
          return false;
        }
      },
      [&](const Key *key) { return (int)btidx_check_unique(&t.idx, key, -1); });
}
BENCHMARK(BM_HeapUkLookup)->Arg(0)->Arg(1)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
