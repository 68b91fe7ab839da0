// Bitmap index upkeep through the table row operations over a real heap:
// a delete's bit stays until the statement ends well and commits, and
// stays after a failed statement; a key update moves the bit at commit; an
// update that assigns the same key, or changes it and back, keeps the bit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/tab_row.h"
#include "storage/txn/trans_life.h"
#include "tests/storage/heap_env.h"

using namespace heap_test;

namespace {

const uint8_t kBmpTabRaw[2] = {0, 0};
const IdxKeyCol kBmpCol0[1] = {{0, nullptr}};

std::map<uint32_t, Store *> &bmp_tab_stores() {
  static std::map<uint32_t, Store *> m;
  return m;
}
// Lookup hook that the fixture installs with set_major_store_fn. It knows only the heap, store
// 510, and answers null for other numbers, the piece's 611 included.
Store *bmp_tab_major(uint32_t g) {
  auto it = bmp_tab_stores().find(g);
  return it == bmp_tab_stores().end() ? nullptr : it->second;
}

class BmpTabRow : public ::testing::Test {
 protected:
  HeapEnv env;
  Store *heap = nullptr;
  BmpIdx bmp{};
  BtIdx *idxs[1] = {&bmp.base};
  TabRows tab{};

  void SetUp() override {
    heap = env.new_store(STO_MAJOR, 510);
    // The map is static and outlives a test, so it may still hold the heap of an earlier
    // environment.
    bmp_tab_stores().clear();
    bmp_tab_stores()[510] = heap;
    set_major_store_fn(bmp_tab_major);
    Store *piece = env.new_store(STO_MAJOR, 611);
    get_bmplet_info(0, piece->store_no, 1);
    bmp.base.name = "B";
    bmp.base.def = IdxRowDef{1, kBmpCol0};
    bmp.base.types = kBmpTabRaw;
    bmp.base.sto = piece;
    bmp.base.usable = true;
    // The table reaches the index through a plain BtIdx pointer; these ops are what make its row
    // operations keep a bitmap piece.
    bmp.base.ops = &bmp_idx_ops;
    tab = TabRows{"T", ROWS_HEAP, heap, 0, idxs, 1, false, 0, 0, 0};
  }
  void TearDown() override { set_major_store_fn(nullptr); }

  ROWID ins(const std::string &a) {
    Rec r({Col{a}, Col{"v"}});
    return insert_heap_table(&tab, &r.rec, 0);
  }
  void upd(const ROWID &id, const std::string &from, const std::string &to) {
    // The new record starts out with the old key and then has column 0 assigned, so an assignment
    // takes place even when from and to are equal.
    Rec old({Col{from}, Col{"v"}}), nw({Col{from}, Col{"v"}});
    nw.change(0, Col{to});
    update_heap_table_row(&tab, id, &old.rec, &nw.rec, 0);
  }
  void del(const ROWID &id, const std::string &a) {
    Rec r({Col{a}, Col{"v"}});
    delete_heap_table_row(&tab, id, &r.rec, 0);
  }
  void commit_callbacks() {
    do_all_on_cmd_ok(env.trans());
    do_all_on_commit(env.trans());
  }
  // The positions the piece holds for key `a`.
  std::vector<int64_t> bits(const std::string &a) {
    // The entry points at the bytes of a without copying them, so a has to outlive the search.
    // Passing the same key as low and high bound selects just that key's rows.
    KeyEntry e{};
    e.val.len = (uint32_t)a.size() | VF_NOT_NULL | VF_OUT_OF_LINE;
    e.val.data.ptr = (void *)a.data();
    Key k{1, &e};
    XVector1K out;
    bmplet_get_rowposs(bmp.base.sto, &k, &k, 1, &out);
    std::vector<int64_t> v;
    for (int64_t i = 0; i < out.size(); ++i) v.push_back(out[i]);
    return v;
  }
  std::vector<int64_t> one(const ROWID &id) { return {id.pos}; }
};

}  // namespace

TEST_F(BmpTabRow, DeleteTakesEffectWithTheCommitNotAfterAFailedStatement) {
  ROWID x = ins("a"), y = ins("a");
  ASSERT_EQ(bits("a").size(), 2u);
  del(x, "a");
  EXPECT_EQ(bits("a").size(), 2u) << "kept while the statement runs";
  do_all_on_cmd_err();
  // Committing after the failure tells a delete that was dropped from one that is only waiting.
  // The count stays 2, and the later delete of y takes it to 1.
  do_all_on_commit(env.trans());
  EXPECT_EQ(bits("a").size(), 2u) << "a failed statement's delete is dropped";
  del(y, "a");
  commit_callbacks();
  EXPECT_EQ(bits("a").size(), 1u);
}

TEST_F(BmpTabRow, KeyUpdates_BitMovesOrStays) {
  struct Case {
    const char *id;
    std::vector<std::string> keys;  // the key after each update
    std::string end;
  };
  const Case cases[] = {
      {"a to b", {"b"}, "b"},
      {"a assigned a again", {"a"}, "a"},
      {"a to b and back", {"b", "a"}, "a"},
      {"a to b to c", {"b", "c"}, "c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    ROWID id = ins("a");
    std::string cur = "a";
    for (const std::string &k : c.keys) {
      upd(id, cur, k);
      // Each update is a statement of its own, while the commit comes once after the last. In the
      // case of a to b and back, the bit must therefore survive two statements that cancel out.
      do_all_on_cmd_ok(env.trans());
      cur = k;
    }
    do_all_on_commit(env.trans());
    for (const char *k : {"a", "b", "c"}) {
      std::vector<int64_t> got = bits(k), want;
      // For a to b to c, the row's position must be found under c and under neither a nor b.
      if (c.end == k) want = one(id);
      // Rows of earlier cases carry other positions.
      std::vector<int64_t> mine;
      for (int64_t p : got)
        if (p == id.pos) mine.push_back(p);
      EXPECT_EQ(mine, want) << k;
    }
  }
}
