// The B-tree builder over a real heap store: one index row for each
// visible row (an open writer's insert and a deleted row left out, NULL
// keys without an entry), and a unique index over two rows of one key
// refused with 12.
#include "stmt/ddl/idx_build.h"

#include <map>

#include "catalog/table/table.h"
#include "common/err_of.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

Store *g_heap_store = nullptr;

Store *heap_major(uint32_t g) { return g == GSTO ? g_heap_store : nullptr; }

const uint8_t kBuildTypes[1] = {TID_CHAR};
const IdxKeyCol kBuildCol0[1] = {{0, nullptr}};

struct BuildEnv {
  ScanEnv env;
  BtIdx bt{};
  Index idx{};
  explicit BuildEnv(bool unique) {
    g_heap_store = env.store;
    set_major_store_fn(heap_major);
    Store *piece = env.heap.new_store(STO_MAJOR, GSTO + 1);
    btlet_init_root_page(piece, false, false);
    bt = BtIdx{"I1", {1, kBuildCol0}, kBuildTypes, piece, unique, true, false};
    idx.bt_idx = &bt;
    idx.is_unique = unique;
    idx.parti_num = idx.subparti_num = 1;
    idx.table = &env.tab;
  }
  ~BuildEnv() { set_major_store_fn(nullptr); }
  int entries() { return btlet_check_irows(bt.sto, kBuildTypes, 1); }
};

}  // namespace

TEST(IdxBuildTest, OneEntryPerVisibleRow) {
  BuildEnv b(true);
  {
    Writer w;
    w.insert(b.env.store, "b");
    w.insert(b.env.store, "a");
    int64_t gone = w.insert(b.env.store, "dropped");
    w.insert(b.env.store, "c");
    w.remove(b.env.store, gone);
    w.commit();
  }
  Writer open_w;
  open_w.insert(b.env.store, "unseen");
  {
    Reader r(1, false);
    build_btree_index(&b.idx, &b.env.tab, 0, 0, 0);
  }
  EXPECT_EQ(b.entries(), 3);
  open_w.commit();
}

TEST(IdxBuildTest, DuplicateKeyRefusesUniqueIndex) {
  for (bool unique : {true, false}) {
    SCOPED_TRACE(unique ? "unique" : "plain");
    BuildEnv b(unique);
    {
      Writer w;
      w.insert(b.env.store, "same");
      w.insert(b.env.store, "other");
      w.insert(b.env.store, "same");
      w.commit();
    }
    Reader r(1, false);
    int err = err_of([&] { build_btree_index(&b.idx, &b.env.tab, 0, 0, 0); });
    EXPECT_EQ(err, unique ? ERR_DUP_VAL_ON_INDEX : 0);
    if (!unique) {
      EXPECT_EQ(b.entries(), 3);
    }
  }
}
