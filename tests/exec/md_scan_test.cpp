// MDScan: the index it picks for the given key columns (longest leading
// match, first on a tie, none when no index leads with the first key),
// the rows it fetches through the index and through a sequential scan
// (the same, with their ROWIDs), IS NULL keys, runs repeated, and the row
// changes it hands to the table row operations (a zero ROWID changes
// nothing).
#include <string>
#include <vector>

#include "catalog/cursor/row_op_if.h"
#include "catalog/table/table.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan/md_scan.h"
#include "exec/scan/parti_keys.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "tests/common/test_dir.h"
#include "tests/exec/bt_idx_env.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;
using namespace bt_idx_env;

namespace {

constexpr uint32_t MD_PIECE_GSTO = 730;

// Makes a text cell from the string's bytes and length; the tests let go of it with var_release.
ZMVar text_cell(const std::string &s) {
  ZMVar v{};
  SetData(&v, s.data(), (uint32_t)s.size());
  return v;
}

// A descriptor of two INTEGER columns and the indexes `key_lists` name.
struct TwoCols {
  ThdScope thd;
  ExecThd ex{};
  FieldInfo cols[2]{};
  Table tab{};
  // The descriptor points into itself: each index's key_cols into keys, ptrs into ixs, and tab
  // into cols and ptrs. A copy of the struct would still point at the original's members.
  std::vector<std::vector<int32_t>> keys;
  std::vector<Index> ixs;
  std::vector<Index *> ptrs;
  explicit TwoCols(std::vector<std::vector<int32_t>> key_lists) : keys(std::move(key_lists)) {
    ensure_exec_types();
    thd->exec = &ex;
    for (int i = 0; i < 2; ++i) {
      cols[i].name = i ? "B" : "A";
      cols[i].type_id = TID_I4;
      cols[i].type = get_type_by_id(TID_I4);
    }
    tab.db_id = 1;
    tab.obj_id = 77;
    tab.field_num = 2;
    tab.fields = cols;
    // Sized once before any address is taken, since growing ixs later would leave the entries of
    // ptrs dangling.
    ixs.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      // Ids start at 1, which leaves 0 free to mean that no index was picked.
      ixs[i].index_id = (int32_t)i + 1;
      ixs[i].key_num = (int32_t)keys[i].size();
      ixs[i].key_cols = keys[i].data();
      ixs[i].usable = 1;
      ptrs.push_back(&ixs[i]);
    }
    tab.idx_num = (int32_t)ptrs.size();
    tab.indexes = ptrs.data();
  }
};

}  // namespace

TEST(MDScanTest, PicksTheIndexWithTheLongestLeadingMatch) {
  // Index {0, 0} against keys {0, 1} matches column 0, then meets column 0 where the key is 1 and
  // stops at a prefix of 1. Index {1, 0} holds both key columns but leads with 1, so keys {0, 1}
  // cannot use it.
  struct Case {
    const char *id;
    std::vector<std::vector<int32_t>> indexes;
    std::vector<int32_t> keys;
    int want_index;  // index_id, 0 none
    int want_prefix;
  } cases[] = {
      {"one and two keys matched: the second", {{0}, {0, 1}}, {0, 1}, 2, 2},
      {"a tie: the first", {{0}, {0, 1}}, {0}, 1, 1},
      {"first key not leading any index", {{1}, {1, 0}}, {0, 1}, 0, 0},
      {"a match stops at the first other column", {{0, 0}, {1}}, {0, 1}, 1, 1},
      {"no keys, no index", {{0}}, {}, 0, 0},
  };
  for (const Case &c : cases) {
    TwoCols t(c.indexes);
    ZMVar vals[2]{};
    var_set_scalar<int32_t>(&vals[0], 5);
    var_set_scalar<int32_t>(&vals[1], 6);
    MDScan md(0, &t.tab, (int32_t)c.keys.size(), c.keys.data(), vals, false);
    EXPECT_EQ(md.index ? md.index->index_id : 0, c.want_index) << c.id;
    // No index means a null key, which counts here as a prefix of 0.
    EXPECT_EQ(md.key ? md.key->num : 0, c.want_prefix) << c.id;
    // Two table columns and one more cell, which holds the ROWID.
    EXPECT_EQ(md.col_num, 3) << c.id;
  }
}

TEST(MDScanTest, NullKeyInTheIndexPrefixIsANullConstant) {
  TwoCols t({{0, 1}});
  ZMVar vals[2]{};
  var_set_scalar<int32_t>(&vals[1], 6);  // A IS NULL, B = 6
  int32_t keys[2] = {0, 1};
  // The key values become constants, so building the scan must reserve no frame space; this is
  // also why they can be computed with a null frame below.
  uint32_t before = exec_thd()->frame_len;
  MDScan md(0, &t.tab, 2, keys, vals, false);
  EXPECT_EQ(exec_thd()->frame_len, before);
  ASSERT_NE(md.key, nullptr);
  ASSERT_EQ(md.key->num, 2);
  ZMVar v{};
  compute_expr(md.key->vals()[0], &v, nullptr);
  EXPECT_TRUE(var_is_null(&v));
  compute_expr(md.key->vals()[1], &v, nullptr);
  EXPECT_EQ(var_get<int32_t>(&v), 6);
  var_release(&v);
}

namespace {

// One recorded row operation. The ROWID and the first column's text are kept as copies, so they
// can be checked after the call has returned.
struct RowCall {
  char kind;
  ROWID rid;
  std::string before;
  int flags;
};
// At file scope because the hooks that fill it capture nothing; Reset empties it when the test
// ends.
std::vector<RowCall> scan_calls;

std::string col0_of(Record *r) { return r && r->col_num > 0 ? bytes_of(r->vals[0]) : "<none>"; }

}  // namespace

TEST(MDScanTest, FetchesTheSameRowsByIndexAndBySequentialScan) {
  ScanEnv env;
  IdxEnv ie(env, MD_PIECE_GSTO, false);
  fill(env, {&ie}, 30, {7});
  Index *list[1] = {&ie.ix};
  Reader r(1);
  struct Case {
    const char *id;
    bool null_key;
    std::string key;
    int want;  // row number, -1 none
  } cases[] = {
      {"a key present", false, key_of(12), 12},
      {"a deleted row", false, key_of(7), -1},
      {"no such key", false, "zz", -1},
      {"IS NULL", true, "", -1},
  };
  for (bool indexed : {true, false}) {
    // Hiding the index from the table descriptor forces the sequential scan over the same rows.
    env.tab.idx_num = indexed ? 1 : 0;
    env.tab.indexes = indexed ? list : nullptr;
    for (const Case &c : cases) {
      // A zeroed cell is NULL and asks for IS NULL, which matches none of the filled rows.
      ZMVar k = c.null_key ? ZMVar{} : text_cell(c.key);
      int32_t col = 0;
      MDScan md(0, &env.tab, 1, &col, &k, false);
      ASSERT_EQ(md.index != nullptr, indexed) << c.id;
      // A second run that added to the first would leave fetched at 2 instead of 1.
      for (int run = 0; run < 2; ++run) {  // each run replaces the last one's rows
        EXPECT_EQ(md.scan_begin(), c.want >= 0) << c.id << (indexed ? " (index)" : " (seq)");
        ASSERT_EQ(md.fetched, c.want >= 0 ? 1 : 0) << c.id;
      }
      if (c.want >= 0) {
        md.load_row(0);
        EXPECT_EQ(bytes_of(md.vals[0]), key_of(c.want)) << c.id;
        ROWID rid{};
        // The table has one column, so its ROWID is in cell 1. The length is checked before the
        // copy reads that many bytes.
        ASSERT_EQ(var_len(&md.vals[1]), sizeof rid);
        memcpy(&rid, var_ptr(&md.vals[1]), sizeof rid);
        EXPECT_EQ((uint64_t)rid.pos >> 32, GSTO) << c.id;
      }
      var_release(&k);
    }
  }
  // The array list is destroyed before env, so the table must stop pointing at it first.
  env.tab.idx_num = 0;
  env.tab.indexes = nullptr;
}

TEST(MDScanTest, UpdateAndRemoveGoThroughTheRowOperations) {
  ScanEnv env;
  fill(env, {}, 5);
  Reader r(1);
  TabRowOpIf rif{};
  // The hooks record and change nothing, so the remove that follows the update still reports the
  // old key and the same ROWID.
  rif.update_row = [](Table *, ROWID *rid, Record *before, Record *, bool, int flags) {
    scan_calls.push_back({'u', *rid, col0_of(before), flags});
  };
  rif.delete_row = [](Table *, ROWID *rid, Record *before, int flags) {
    scan_calls.push_back({'d', *rid, col0_of(before), flags});
  };
  set_tab_row_op_if(rif);
  // Its destructor also runs when an ASSERT returns early, so the hooks do not stay installed for
  // later tests.
  struct Reset {
    ~Reset() {
      reset_tab_row_op_if();
      scan_calls.clear();
    }
  } reset;
  int32_t col = 0;
  ZMVar k = text_cell(key_of(3));
  MDScan md(0, &env.tab, 1, &col, &k, true);
  ASSERT_TRUE(md.scan_begin());
  md.load_row(0);
  ROWID rid{};
  memcpy(&rid, var_ptr(&md.vals[1]), sizeof rid);
  ZMVar nv = text_cell("new");
  // A record of one column with the new value; the before image must still show key_of(3).
  Record rec{1, &nv};
  md.update(&rec);
  md.remove();
  ASSERT_EQ(scan_calls.size(), 2u);
  EXPECT_EQ(scan_calls[0].kind, 'u');
  EXPECT_EQ(scan_calls[0].flags, 2);
  EXPECT_EQ(scan_calls[1].kind, 'd');
  for (const RowCall &c : scan_calls) {
    EXPECT_EQ(c.rid.pos, rid.pos);
    EXPECT_EQ(c.before, key_of(3));
  }
  // Nothing found: the value cells hold a zero ROWID and remove does nothing.
  ZMVar none = text_cell("none");
  MDScan empty(0, &env.tab, 1, &col, &none, true);
  EXPECT_FALSE(empty.scan_begin());
  empty.remove();
  // Still the two calls from the update and remove above, so the remove on the empty scan reached
  // no hook.
  EXPECT_EQ(scan_calls.size(), 2u);
  var_release(&k);
  var_release(&nv);
  var_release(&none);
}
