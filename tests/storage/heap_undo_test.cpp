// Heap undo items: each change taken back through the undo dispatcher
// restores the row's exact bytes (delete, partial update with NULL, an
// update of no fields, a shrinking replace, a replace that moved the tail
// into a chain); a rolled-back insert stays as a row deleted by
// transaction 1 and later inserts take new slots; the appliers' own redo
// records replay without changing anything more; a random model takes
// changes back under savepoints and failed statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/trans_pool_check.h"

using namespace heap_test;

namespace {

uint32_t last_item_len(TransCtl *t) {
  int64_t pos = t->last_undo_pos;
  uint32_t len = 0;
  read_undo_item(pos, t->tid, &len);
  return len;
}

}  // namespace

TEST(HeapUndo, RolledBackInsertStaysDeletedByTransactionOne) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{"gone"}});
  auto row = slot_bytes(s, 0, 0);
  EXPECT_EQ(last_item_len(env.trans()), 44u);
  undo_last(env.trans());
  auto after = slot_bytes(s, 0, 0);
  ASSERT_EQ(after.size(), row.size());
  EXPECT_TRUE(after[ROW_HEAD_LEN] & ROW_DELETED);
  EXPECT_EQ(writer_of(after), 1u);
  EXPECT_TRUE(std::equal(after.begin() + 14, after.begin() + 17, row.begin() + 14)) << "lid bytes stay";
  EXPECT_EQ(undo_of(after), undo_of(row));
  int64_t q = put(s, {Col{"next"}});
  EXPECT_EQ(pos_slot(q), pos_slot(p) + 1);
}

// A transaction the test thread leaves open ends rolled back with the
// transaction system, before the fixture gives its record back to the
// pool: what it wrote is taken back, and the record is neither pooled
// active nor left on the active list.
TEST(HeapUndo, TransactionLeftOpenByTheTest_EndsRolledBack) {
  HeapEnv env;
  Store *s = env.new_store();
  TransCtl *t = env.trans();
  uint64_t tid = 0;
  {
    HeapTxSystem tx;
    init_trans(t, false);
    tid = t->tid;
    put(s, {Col{"left open"}});
    ASSERT_EQ(writer_of(slot_bytes(s, 0, 0)), tid);
  }
  EXPECT_FALSE(t->active);
  EXPECT_FALSE(trans_id_active(tid));
  auto row = slot_bytes(s, 0, 0);
  ASSERT_GT(row.size(), (size_t)ROW_HEAD_LEN);
  EXPECT_TRUE(row[ROW_HEAD_LEN] & ROW_DELETED) << "its insert taken back";
  EXPECT_EQ(writer_of(row), 1u);
  EXPECT_EQ(txn_test::pooled_trans_fault(), "");
}

TEST(HeapUndo, ChangesTakenBackRestoreExactBytes) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{"12345678"}, Col{"abc"}, Col{std::string(300, 'z')}});
  put(s, {Col{"neighbour"}});
  struct Step {
    const char *name;
    std::function<void()> change;
    uint32_t item_len;
  };
  int16_t b = pos_blk(p), sl = pos_slot(p);
  std::vector<Step> steps = {
      {"delete", [&] { ASSERT_EQ(delete_heap_row(s, b, sl, 0), 0); }, 60},
      {"partial update with NULL",
       [&] {
         Rec r(blank(3));
         r.change(0, Col{"9"});
         r.change(1, null_col());
         ASSERT_EQ(update_heap_row(s, b, sl, &r.rec, HF_PARTIAL), 0);
       },
       72 + 8 + 8 + 3},
      {"update of no field",
       [&] {
         Rec r(blank(3));
         ASSERT_EQ(update_heap_row(s, b, sl, &r.rec, HF_PARTIAL), 0);
       },
       72},
      {"shrinking replace",
       [&] {
         Rec r(blank(3));
         r.change(2, Col{"short"});
         ASSERT_EQ(update_heap_row(s, b, sl, &r.rec, 0), 0);
       },
       0},
  };
  for (Step &st : steps) {
    auto before = slot_bytes(s, b, sl);
    auto other = slot_bytes(s, 0, 1);
    st.change();
    if (st.item_len) {
      EXPECT_EQ(last_item_len(env.trans()), st.item_len) << st.name;
    }
    EXPECT_NE(slot_bytes(s, b, sl), before) << st.name;
    undo_last(env.trans());
    EXPECT_EQ(slot_bytes(s, b, sl), before) << st.name;
    EXPECT_EQ(slot_bytes(s, 0, 1), other) << st.name;
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
  // The appliers' redo records: replayed again, they change nothing.
  std::vector<std::vector<uint8_t>> blks = {blk_image(s, 0)};
  env.replay();
  EXPECT_TRUE(blk_image(s, 0) == blks[0]);
}

TEST(HeapUndo, ReplaceWithATailTakenBack) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{std::string(200, 'a')}, Col{"x"}});
  while (true) {
    ROWID id{};
    ASSERT_EQ(insert_heap_row(s, row_of_len(1000), 0, id, 0), 0);
    if (pos_blk(id.pos) != 0) break;
  }
  int16_t b = pos_blk(p), sl = pos_slot(p);
  auto before = slot_bytes(s, b, sl);
  auto before_row = whole_row(s, b, sl);
  Rec r(blank(2));
  r.change(0, Col{std::string(4000, 'b')});
  ASSERT_EQ(update_heap_row(s, b, sl, &r.rec, 0), 0);
  auto grown = slot_bytes(s, b, sl);
  ASSERT_TRUE(grown[ROW_HEAD_LEN] & ROW_CONTINUED);
  EXPECT_EQ(last_item_len(env.trans()), before.size() + 52);
  undo_last(env.trans());
  // The before image, which was not continued, is back whole in the slot
  // without the continued flag; the slot keeps its length.
  auto now = slot_bytes(s, b, sl);
  ASSERT_EQ(now.size(), grown.size());
  EXPECT_FALSE(now[ROW_HEAD_LEN] & ROW_CONTINUED);
  EXPECT_TRUE(std::equal(before_row.begin(), before_row.end(), now.begin()));
  EXPECT_EQ(whole_row(s, b, sl), before_row);
  // A second change of the same row, longer than the first piece, and its
  // undo: the before image's tail goes back into the chain.
  Rec r2(blank(2));
  r2.change(0, Col{std::string(6000, 'c')});
  ASSERT_EQ(update_heap_row(s, b, sl, &r2.rec, 0), 0);
  Rec r3(blank(2));
  r3.change(0, Col{std::string(7000, 'd')});
  ASSERT_EQ(update_heap_row(s, b, sl, &r3.rec, 0), 0);
  undo_last(env.trans());
  auto back = whole_row(s, b, sl);
  ASSERT_EQ(back.size(), 18u + 2 + 1 + 4 + 6000 + 1);
  EXPECT_EQ(back[5000], 'c');
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// Random changes of rows of one transaction (inserts, deletes, in-place
// updates, replaces growing past the block and shrinking back, NULLs)
// under savepoints and statements that fail, each taken back against a
// model of what every row must read. Covers the shape that used to break
// a row: an in-place update, then a replace that needs a chain, both taken
// back, left the row continued with its tail in the chain, and the undone
// in-place update then overwrote its next position.
TEST(HeapUndo, Model_RandomChangesTakenBackReadAsBefore) {
  HeapEnv env;
  Store *s = nullptr;
  TransCtl *t = env.trans();
  using Image = std::vector<uint8_t>;   // the row's data part; empty: no row
  using Model = std::map<int64_t, Image>;
  auto read = [&](int64_t p) -> Image {
    auto w = whole_row(s, pos_blk(p), pos_slot(p));
    if (w.empty() || (w[ROW_HEAD_LEN] & ROW_DELETED)) return {};
    Image img(w.begin() + ROW_HEAD_LEN, w.end());
    img[0] &= (uint8_t)~ROW_CONTINUED;
    return img;
  };
  auto payload = [](std::mt19937 &rng) -> Col {
    switch (rng() % 5) {
      case 0: return null_col();
      case 1: return Col{std::string(9000 + rng() % 4000, (char)('a' + rng() % 26))};   // past the block
      case 2: return Col{std::string(1500 + rng() % 2500, (char)('a' + rng() % 26))};
      default: return Col{std::string(4 + rng() % 300, (char)('a' + rng() % 26))};
    }
  };
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    s = env.new_store();   // a store of 128 blocks per seed: chains of undone replaces stay
    std::mt19937 rng(seed);
    Model model;
    std::vector<Model> sps;   // model at savepoint level i + 1
    std::string trace;
    auto check = [&](const char *when) {
      for (auto &[p, want] : model)
        ASSERT_EQ(read(p), want) << when << " row " << pos_blk(p) << "/" << pos_slot(p) << " after" << trace;
    };
    auto change = [&] {
      std::vector<int64_t> live;
      for (auto &[p, img] : model)
        if (!img.empty()) live.push_back(p);
      int op = live.empty() || model.size() < 4 ? 0 : (int)(rng() % 5);
      if (op == 0 && model.size() >= 24) op = 1 + (int)(rng() % 4);
      if (op == 0) {
        int64_t p = put(s, {Col{"k" + std::to_string(model.size())}, Col{"12345678"}, payload(rng)});
        trace += " ins";
        model[p] = read(p);
        return;
      }
      int64_t p = live[rng() % live.size()];
      int16_t b = pos_blk(p), sl = pos_slot(p);
      if (op == 1) {
        ASSERT_EQ(delete_heap_row(s, b, sl, 0), 0);
        trace += " del";
        model[p].clear();
        return;
      }
      Rec r(blank(3));
      int flags = 0;
      if (op == 2) {
        // In place, the last field too: its bytes end where a chain's next
        // position goes once a replace has continued the row.
        r.change(1 + (int)(rng() % 2), rng() % 4 ? Col{std::to_string(rng() % 100000000)} : null_col());
        flags = HF_PARTIAL;
        trace += " part";
      } else {
        r.change(2, payload(rng));
        trace += " repl";
      }
      ASSERT_EQ(update_heap_row(s, b, sl, &r.rec, flags), 0);
      if (op == 2 && rng() % 2) {
        // The in-place update followed by a replace past the block.
        Rec g(blank(3));
        g.change(2, Col{std::string(9000 + rng() % 4000, 'g')});
        ASSERT_EQ(update_heap_row(s, b, sl, &g.rec, 0), 0);
        trace += " long";
      }
      model[p] = read(p);
    };
    for (int step = 0; step < 300; ++step) {
      int what = (int)(rng() % 10);
      if (what < 4) {
        change();
      } else if (what < 6) {
        // A statement of a few changes that fails, or does not.
        t->cmd_undo_pos = t->last_undo_pos;
        Model before = model;
        int n = (int)(rng() % 4);
        for (int i = 0; i < n; ++i) change();
        if (rng() % 2) {
          undo_cmd(t, t->cmd_no);
          model = before;
          trace += " FAIL;";
          check("statement rollback");
        }
      } else if (what < 8) {
        sps.push_back(model);
        uint8_t it[UNDO_HEAD_LEN];
        init_undo_head(it, UK_SAVEPOINT, t->tid, (int32_t)sps.size());
        reg_undo_item(t, it, UNDO_HEAD_LEN);
        trace += " SP" + std::to_string(sps.size()) + ";";
      } else if (!sps.empty()) {
        size_t j = 1 + rng() % sps.size();
        undo_trans_to(t, (int32_t)j);
        model = sps[j - 1];
        sps.resize(j);
        trace += " TO" + std::to_string(j) + ";";
        check("rollback to a savepoint");
      }
      if (HasFatalFailure()) return;
    }
    undo_trans(t);
    for (auto &[p, img] : model) img.clear();
    check("full rollback");
    if (HasFatalFailure()) return;
    EXPECT_EQ(curr_thd->latch_num, 0);
  }
}
