// The catalog cursor's row locks: with the modify flag a cursor marks the
// rows it found for its transaction, so a second modifying cursor waits
// until the first transaction ends and then takes the rows as they stand
// (a row changed away from the key is no longer found); a reading cursor
// never waits; a killed transaction leaves the wait at once, unretried.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans.h"
#include "storage/undo/undo.h"
#include "tests/catalog/sys_rows_env.h"
#include "tests/storage/tx_worker.h"

using sys_rows_test::Rec;
using sys_rows_test::SysRowsEnv;
using txn_test::TxWorker;

namespace {

constexpr int SCAN_DB = 7;

// A worker whose transaction runs from begin() to commit().
struct Tx {
  TxWorker w;
  void begin() {
    w.run([this] { init_trans(w.trans(), false); });
  }
  void commit() { w.commit(); }
  ~Tx() {
    w.run([this] { destroy_undo_log(w.trans()->undo_log); });
  }
};

// The SCHEMA_NAMEs a cursor of database SCAN_DB finds (key SCHEMA_NAME = `key`
// when given).
std::vector<std::string> names(Table *t, const char *key, bool modify) {
  ZMVar k{};
  if (key) {
    k.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(key);
    k.data.ptr = (void *)key;
  }
  std::unique_ptr<CScan> cs(new CScan(SCAN_DB, t, key ? "SCHEMA_NAME" : nullptr, key ? &k : nullptr, modify));
  std::vector<std::string> out;
  cs->begin();
  while (cs->next()) {
    char *s = get_field_str(cs.get(), "SCHEMA_NAME");
    out.emplace_back(s ? s : "<null>");
    if (s) mc_free(mc_owner(s), s);
  }
  return out;
}

}  // namespace

TEST(CScanLockTest, ModifyCursorWaitsForTheHolderAndTakesTheCurrentRow) {
  SysRowsEnv env({SYSTAB_SCHEMAS}, 760);
  undo_delay_free = 600000;  // earlier snapshots still read ended writers' undo
  Table *t = env.table(SYSTAB_SCHEMAS);
  Store *st = env.store_of(t);
  ROWID app{};
  Tx w0;
  w0.begin();
  w0.w.run([&] {
    for (int i = 0; i < 2; ++i) {
      Rec r(t);
      set_field_i4(&r.rec, t, "DB_ID", SCAN_DB);
      set_field_i4(&r.rec, t, "SCHEMA_ID", 10 + i);
      set_field_str(&r.rec, t, "SCHEMA_NAME", i == 0 ? "APP" : "OPS");
      env.insert(t, &r.rec, i == 0 ? &app : nullptr);
    }
  });
  w0.commit();

  // The first changer marks both rows and renames APP, uncommitted.
  Tx a;
  a.begin();
  EXPECT_EQ(a.w.run([&] { return names(t, nullptr, true); }), (std::vector<std::string>{"APP", "OPS"}));
  a.w.run([&] {
    Rec r(t);
    set_field_str(&r.rec, t, "SCHEMA_NAME", "APP2");
    EXPECT_EQ(update_heap_row(st, heap_pos_blk(app.pos), heap_pos_slot(app.pos), &r.rec, 0), 0);
  });

  // A reader sees the committed names at once.
  Tx r;
  r.begin();
  EXPECT_EQ(r.w.run([&] { return names(t, nullptr, false); }), (std::vector<std::string>{"APP", "OPS"}));

  // A second changer looking for APP waits for the first ...
  Tx b;
  b.begin();
  auto f = b.w.start([&] { return names(t, "APP", true); });
  EXPECT_TRUE(txn_test::blocked(f, 200));
  // ... and, once it commits, no longer finds the renamed row.
  a.commit();
  EXPECT_EQ(f.get(), std::vector<std::string>{});
  EXPECT_EQ(b.w.run([&] { return names(t, nullptr, true); }), (std::vector<std::string>{"APP2", "OPS"}));

  // b now holds the rows: a killed transaction waiting for them leaves at
  // level 4 without the 3-second retry.
  Tx c;
  c.begin();
  CScan::retry_pause_ms = 10;
  std::pair<int, int> err = c.w.run([&] {
    sto_thd(curr_thd)->cancel_code.store(CANCEL_KILLED, std::memory_order_release);
    try {
      names(t, "OPS", true);
    } catch (ZMEx &e) {
      clear_error();
      return std::make_pair(e.level, e.no);
    }
    return std::make_pair(0, 0);
  });
  CScan::retry_pause_ms = 3000;
  EXPECT_EQ(err, std::make_pair((int)ABORT, 1));
  b.commit();
  c.commit();
  r.commit();
}

// A reading cursor walks the blocks while a writer appends more: every
// pass finds at least the rounds committed before it and none begun after
// it, and the last finds them all.
TEST(CScanLockTest, ReaderWalksBlocksWhileWriterAppends) {
  SysRowsEnv env({SYSTAB_SCHEMAS}, 770);
  undo_delay_free = 600000;
  Table *t = env.table(SYSTAB_SCHEMAS);
  Store *st = env.store_of(t);
  constexpr int ROUNDS = 6, PER_ROUND = 150;
  // begun counts a round before its transaction starts, committed after
  // its commit returns: a pass may see a round whose count is not yet up.
  std::atomic<int> committed{0}, begun{0};
  Tx w;
  auto writer = std::async(std::launch::async, [&] {
    for (int k = 0; k < ROUNDS; ++k) {
      begun.fetch_add(1, std::memory_order_release);
      w.begin();
      w.w.run([&] {
        for (int i = 0; i < PER_ROUND; ++i) {
          Rec r(t);
          set_field_i4(&r.rec, t, "DB_ID", SCAN_DB);
          set_field_i4(&r.rec, t, "SCHEMA_ID", 100 + k * PER_ROUND + i);
          std::string name = "S" + std::to_string(k * PER_ROUND + i) + std::string(60, 'x');
          set_field_str(&r.rec, t, "SCHEMA_NAME", name.c_str());
          env.insert(t, &r.rec);
        }
      });
      w.commit();
      committed.fetch_add(1, std::memory_order_release);
    }
  });
  Tx r;
  int passes = 0;
  auto pass = [&] {
    int before = committed.load(std::memory_order_acquire);
    r.begin();
    size_t n = r.w.run([&] { return names(t, nullptr, false).size(); });
    r.commit();
    int after = begun.load(std::memory_order_acquire);
    EXPECT_GE(n, (size_t)before * PER_ROUND);
    EXPECT_LE(n, (size_t)after * PER_ROUND);
    ++passes;
  };
  while (writer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) pass();
  writer.get();
  pass();
  r.begin();
  EXPECT_EQ(r.w.run([&] { return names(t, nullptr, false).size(); }), 0u + ROUNDS * PER_ROUND) << passes;
  r.commit();
  EXPECT_GE(st->hot_blk_no, 3) << "the rows fill several blocks";
}
