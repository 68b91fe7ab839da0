// Routing keys and rows to partitions: range, list and hash schemes, the
// member forms (Key, Record, stored images, leaf rows), 1142/1143, the
// interval hook, exist_parti and bound texts.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "catalog/parti/parti_bound.h"
#include "catalog/parti/parti_if.h"
#include "catalog/parti/parti_store.h"
#include "storage/btree/idx_row.h"
#include "storage/heap/row_hash.h"
#include "tests/catalog/parti_env.h"
#include "tests/types/numeric_env.h"
#include "types/tag_hash.h"

using parti_test::PartiEnv;
using parti_test::PVal;

namespace {

struct RouteCase {
  PVal key;
  int32_t tab_key, tab_rec, idx_key;
};

TEST(PartiRouteTest, Range_ThreeBoundsWithMaxvalues) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}, {PVal::max()}});
  // The values-only Key form finds no partition for NULL (equal to the
  // MAXVALUES bound); the marker-aware forms put it in that partition.
  const RouteCase cases[] = {
      {9, 0, 0, 0}, {10, 1, 1, 1}, {19, 1, 1, 1}, {20, 2, 2, 2}, {1000, 2, 2, 2}, {PVal::null(), -1, 2, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key.kind == PVal::NUL ? std::string("NULL") : std::to_string(c.key.i));
    EXPECT_EQ(get_parti_no(e.tab, e.key({c.key})), c.tab_key);
    EXPECT_EQ(get_parti_no(e.tab, e.record({c.key})), c.tab_rec);
    EXPECT_EQ(get_parti_no(e.idx, e.key({c.key})), c.idx_key);
    EXPECT_EQ(get_parti_no(e.idx, e.record({c.key})), c.tab_rec);
  }
}

TEST(PartiRouteTest, Range_WithoutMaxvaluesBeyondLastIsNone) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}});
  EXPECT_EQ(get_parti_no(e.tab, e.record({19})), 1);
  EXPECT_EQ(get_parti_no(e.tab, e.record({20})), -1);
  EXPECT_EQ(get_parti_no(e.tab, e.key({20})), -1);
  EXPECT_EQ(get_parti_no(e.tab, e.record({PVal::null()})), -1);
}

TEST(PartiRouteTest, Range_TwoColumnBoundIsLexicographic) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0, 1}, {{10, 5}, {PVal::max()}});
  EXPECT_EQ(get_parti_no(e.tab, e.record({10, 4})), 0);
  EXPECT_EQ(get_parti_no(e.tab, e.record({10, 5})), 1);
  EXPECT_EQ(get_parti_no(e.tab, e.record({9, 99})), 0);
  EXPECT_EQ(get_parti_no(e.tab, e.key({10, 4})), 0);
  EXPECT_EQ(get_parti_no(e.idx, e.key({10, 5})), 1);
}

TEST(PartiRouteTest, List_OthervaluesTakesUnlistedKeys) {
  PartiEnv e;
  e.scheme(PARTI_LIST, {0}, {{1}, {5}, {9}, {PVal::max()}});
  const std::pair<int32_t, int32_t> cases[] = {{1, 0}, {5, 1}, {9, 2}, {6, 3}, {0, 3}, {100, 3}};
  for (auto [k, want] : cases) {
    EXPECT_EQ(get_parti_no(e.tab, e.record({k})), want) << k;
    EXPECT_EQ(get_parti_no(e.tab, e.key({k})), want) << k;
    EXPECT_EQ(get_parti_no(e.idx, e.key({k})), want) << k;
  }
  PartiEnv plain;
  plain.scheme(PARTI_LIST, {0}, {{1}, {5}, {9}});
  EXPECT_EQ(get_parti_no(plain.tab, plain.record({5})), 1);
  EXPECT_EQ(get_parti_no(plain.tab, plain.record({6})), -1);
  PartiEnv only;
  only.scheme(PARTI_LIST, {0}, {{PVal::max()}});
  EXPECT_EQ(get_parti_no(only.tab, only.record({6})), 0);
  EXPECT_EQ(get_parti_no(only.tab, only.key({PVal::null()})), 0);
}

TEST(PartiRouteTest, Hash_NullsGoToZeroAndModuloIsUnsigned) {
  PartiEnv e;
  e.scheme(PARTI_HASH, {0, 1}, {}, 4);
  EXPECT_EQ(get_parti_no(e.tab, e.record({PVal::null(), PVal::null()})), 0);
  EXPECT_EQ(get_parti_no(e.idx, e.key({PVal::null(), PVal::null()})), 0);
  // A NULL leaves the hash unchanged: (NULL, 7) routes as 7 alone.
  PartiEnv one;
  one.scheme(PARTI_HASH, {1}, {}, 4);
  EXPECT_EQ(get_parti_no(e.tab, e.record({PVal::null(), 7})), get_parti_no(one.tab, one.record({0, 7})));
  bool negative = false;
  for (int32_t k = -100; k < 100; ++k) {
    int32_t h = tag_hash(0, &k, 4);
    negative |= h < 0;
    EXPECT_EQ(get_parti_no(one.tab, one.record({0, k})), (int32_t)((uint32_t)h % 4u)) << k;
  }
  EXPECT_TRUE(negative) << "no key of the sample hashes negative";
}

// Every form hashes a CHAR or NUMERIC value trimmed of its padding, so the
// record, its stored heap image, an SRow and an index-organised image of
// one row route alike (a fault when only the Record forms trimmed).
TEST(PartiRouteTest, Hash_PaddedImagesRouteAsTheirRecord) {
  PartiEnv e({TID_CHAR, TID_NUM});
  e.scheme(PARTI_HASH, {0, 1}, {}, 7);
  RowColDef cols[2] = {{"C", TID_CHAR, false, false, false, false, 8, 8},
                       {"N", TID_NUM, false, false, false, false, 0, 17}};
  RowTabDef def{2, cols, false};
  const char *texts[] = {"ab", "ab  ", "x", "", "  ", "long value"};
  const char *nums[] = {"1", "0", "-12.5", "100000", "NULL"};
  for (const char *t : texts)
    for (const char *n : nums) {
      SCOPED_TRACE(std::string(t) + "|" + n);
      Record *r = e.record({t});
      r->vals[1] = num(n);
      int32_t want = get_parti_no(e.tab, r);
      Row *row = make_heap_row(curr_mem(), &def, r, false);
      EXPECT_EQ(get_parti_no(e.tab, row), want);
      EXPECT_EQ(get_parti_no(e.idx, row), want);
      EXPECT_EQ(get_parti_no(e.tab, (const SRow *)row_srow(row)), want);
      EXPECT_EQ(get_parti_no(e.idx, (const BRow *)((const uint8_t *)row - (BROW_HEAD_LEN - ROW_HEAD_LEN))), want);
    }
  // 'ab' and 'ab  ' are one value.
  EXPECT_EQ(get_parti_no(e.tab, e.record({"ab", 1})), get_parti_no(e.tab, e.record({"ab  ", 1})));
  EXPECT_EQ(row_val_trim_len(TID_CHAR, "  ", 2), 0);
  EXPECT_EQ(row_val_trim_len(TID_NUM, "\x01\0\0", 3), 2);
}

TEST(PartiRouteTest, LeafRow_ReadsKeyAtItsIndexPosition) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {1}, {{10}, {20}, {PVal::max()}});
  e.index_keys({2, 1});
  IdxKeyCol kc[2] = {{2, nullptr}, {1, nullptr}};
  IdxRowDef def{2, kc};
  for (auto [k, want] : std::initializer_list<std::pair<int32_t, int32_t>>{{5, 0}, {10, 1}, {25, 2}}) {
    Record *r = e.record({0, k, 77});
    uint8_t *lrow = make_bt_irow(&def, r, 1, curr_mem());
    ASSERT_NE(lrow, nullptr);
    EXPECT_EQ(get_parti_no(e.idx, (const BtLRow *)lrow), want) << k;
  }
  // A NULL second key column ranks above every value.
  uint8_t *lrow = make_bt_irow(&def, e.record({0, PVal::null(), 77}), 1, curr_mem());
  EXPECT_EQ(get_parti_no(e.idx, (const BtLRow *)lrow), 2);
}

// A bitmap leaf row of INTEGER key fields (a missing value is NULL: a
// negated running offset, or 0 for the first field): 16 bytes of base
// position and bits, the total length at byte 16, offsets from byte 18.
uint8_t *bmp_lrow(const std::vector<std::optional<int32_t>> &keys) {
  const int n = (int)keys.size();
  int at = 18 + 2 * n;
  std::vector<uint8_t> row((size_t)at, 0);
  auto put16 = [&](int off, int v) {
    row[(size_t)off] = (uint8_t)v;
    row[(size_t)off + 1] = (uint8_t)(v >> 8);
  };
  for (int i = 0; i < n; ++i) {
    put16(18 + 2 * i, keys[(size_t)i] ? at : (i == 0 ? 0 : -at));
    if (!keys[(size_t)i]) continue;
    int32_t v = *keys[(size_t)i];
    const auto *b = (const uint8_t *)&v;
    row.insert(row.end(), b, b + 4);
    at += 4;
  }
  put16(16, at);
  row.resize(row.size() + 8, 0xFF);  // bits past the key bytes are not read
  auto *out = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)row.size());
  memcpy(out, row.data(), row.size());
  return out;
}

// The bitmap leaf forms read the key field at its index position (the
// first field before it NULL or not) and rank a NULL above every value;
// the sub-partition form raises 1143 beyond the last range.
TEST(PartiRouteTest, BitmapLeafRow_ReadsKeyAtItsIndexPosition) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {1}, {{10}, {20}, {PVal::max()}});
  e.index_keys({2, 1});
  const std::optional<int32_t> none;
  struct Case {
    std::optional<int32_t> first, key;
    int32_t want;
  } cases[] = {{77, 5, 0}, {77, 10, 1}, {77, 25, 2}, {none, 5, 0}, {none, 19, 1}, {77, none, 2}, {none, none, 2}};
  for (const Case &c : cases) {
    const auto *row = (const BmpLRow *)bmp_lrow({c.first, c.key});
    EXPECT_EQ(get_parti_no(e.idx, row), c.want) << (c.key ? *c.key : -1) << (c.first ? "" : " after a NULL");
  }
  e.subscheme(PARTI_RANGE, {1}, {{10}, {20}});
  EXPECT_EQ(get_subparti_no(e.idx, (const BmpLRow *)bmp_lrow({77, 15})), 1);
  EXPECT_EQ(CATA_ERR(get_subparti_no(e.idx, (const BmpLRow *)bmp_lrow({77, 25}))), ERR_SUBPARTI_NOT_FOUND);
}

TEST(PartiRouteTest, Subparti_StoredRowBeyondLastRaises1143) {
  PartiEnv e;
  e.scheme(PARTI_HASH, {0}, {}, 2);
  e.subscheme(PARTI_RANGE, {1}, {{10}, {20}});
  RowColDef cols[3] = {{"A", TID_I4, false, false, false, false, 0, 4},
                       {"B", TID_I4, false, false, false, false, 0, 4},
                       {"C", TID_I4, false, false, false, false, 0, 4}};
  RowTabDef def{3, cols, false};
  Record *in = e.record({1, 15, 0}), *out = e.record({1, 25, 0});
  EXPECT_EQ(get_subparti_no(e.idx, make_heap_row(curr_mem(), &def, in, false)), 1);
  EXPECT_EQ(CATA_ERR(get_subparti_no(e.idx, make_heap_row(curr_mem(), &def, out, false))), ERR_SUBPARTI_NOT_FOUND);
  EXPECT_EQ(get_subparti_no(e.idx, out), -1);
  EXPECT_EQ(get_subparti_no(e.tab, out), -1);
  // A list sub-partition scheme makes the index Record form raise too.
  e.subscheme(PARTI_LIST, {1}, {{15}});
  EXPECT_EQ(get_subparti_no(e.idx, in), 0);
  EXPECT_EQ(CATA_ERR(get_subparti_no(e.idx, out)), ERR_SUBPARTI_NOT_FOUND);
  // get_subparti_no1 reads the sub-partition values after the partition's.
  e.subscheme(PARTI_RANGE, {1}, {{10}, {20}});
  EXPECT_EQ(get_subparti_no1(e.idx, e.key({1, 12})), 1);
  EXPECT_EQ(get_subparti_no(e.idx, e.key({12})), 1);
}

TEST(PartiRouteTest, ExistParti_CoveredBounds) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}});
  const std::pair<int32_t, bool> cases[] = {{15, true}, {20, true}, {5, true}, {30, false}};
  for (auto [b, want] : cases) {
    EXPECT_EQ(exist_parti(e.tab, e.key({b})), want) << b;
    EXPECT_EQ(exist_parti(e.idx, e.key({b})), want) << b;
  }
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}, {PVal::max()}});
  EXPECT_TRUE(exist_parti(e.tab, e.key({30})));
  e.scheme(PARTI_LIST, {0}, {{1}, {5}});
  EXPECT_TRUE(exist_parti(e.tab, e.key({5})));
  EXPECT_FALSE(exist_parti(e.tab, e.key({6})));
  e.scheme(PARTI_LIST, {0}, {{1}, {5}, {PVal::max()}});
  EXPECT_TRUE(exist_parti(e.tab, e.key({6})));
}

TEST(PartiRouteTest, KeyCmpPartiKey_BoundMarkersDecide) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0, 1}, {{10, 5}});
  EXPECT_LT(key_cmp_parti_key(e.idx, e.key({10, 4}), e.key({10, 5})), 0);
  EXPECT_EQ(key_cmp_parti_key(e.idx, e.key({10, 5}), e.key({10, 5})), 0);
  EXPECT_LT(key_cmp_parti_key(e.idx, e.key({99, 99}), e.key({PVal::max(), PVal::max()})), 0);
  EXPECT_GT(key_cmp_parti_key(e.idx, e.key({-99, 0}), e.key({PVal::min(), PVal::min()})), 0);
  e.scheme(PARTI_RANGE, {}, {});
  EXPECT_EQ(key_cmp_parti_key(e.idx, e.key({1}), e.key({2})), 0);
}

// The door's test double: records what the bound evaluation was asked.
struct BoundCall {
  int32_t n = -1;
  bool with_scale = false;
  std::string text;
};
BoundCall g_bound_call;

TEST(PartiRouteTest, BoundText_MarkersAndExpressions) {
  PartiEnv e;
  int32_t cols[2] = {1, 0};
  Key *k = parti_bound_key(e.tab, curr_mem(), cols, 2, "maxvalues");
  ASSERT_EQ(k->count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(k->ent[i].bound, KEY_ABOVE);
    EXPECT_EQ(k->ent[i].type_id, TID_I4);
    EXPECT_TRUE(var_is_null(&k->ent[i].val));
  }
  set_parti_key_vals(e.tab, curr_mem(), cols, 2, k, "MinValues");
  EXPECT_EQ(k->ent[1].bound, KEY_BELOW);
  set_parti_key_vals(e.tab, curr_mem(), cols, 1, k, "OtherValues");
  EXPECT_EQ(k->count, 1);
  EXPECT_EQ(k->ent[0].bound, KEY_ABOVE);
  // Expressions go to the door, which raises 245 until it is filled.
  EXPECT_EQ(CATA_ERR(set_parti_key_vals(e.tab, curr_mem(), cols, 2, k, "10, 5")), ERR_NO_SUPPORT);
  PartiIf f{};
  f.eval_bound = [](const Table *, MemCtx *, const int32_t *, int32_t n, Key *, const char *text, bool ws) {
    g_bound_call = {n, ws, text};
  };
  set_parti_if(f);
  set_parti_key_vals(e.tab, curr_mem(), cols, 2, k, "10, 5");
  EXPECT_EQ(g_bound_call.n, 2);
  EXPECT_TRUE(g_bound_call.with_scale);
  EXPECT_EQ(g_bound_call.text, "10, 5");
  set_parti_key_vals(e.idx, cols, 2, k, "DATE '2024-01-01'");
  EXPECT_FALSE(g_bound_call.with_scale);
  reset_parti_if();
}

// Adding interval partitions needs the catalog and the extension lock:
// partitions.test and the server test cover it.
TEST(PartiRouteTest, Interval_DeclaredNullAndExtension) {
  PartiEnv e({TID_DATE, TID_I4});
  e.tab->auto_parti_type = 2;
  e.tab->auto_parti_span = 1;
  e.tab->auto_parti_no = 1;
  // Dates as day numbers: 19700 and 19750 are the declared bounds.
  e.scheme(PARTI_RANGE, {0}, {{19700}, {19750}});
  Record *in = e.record({19720});
  EXPECT_EQ(get_parti_no(e.tab, in), 1);
  EXPECT_EQ(CATA_ERR(get_parti_no(e.tab, e.record({PVal::null()}))), ERR_PARTI_NOT_FOUND);
  // The Key forms never extend.
  EXPECT_EQ(get_parti_no(e.tab, e.key({19800})), -1);
  // No interval rule for a first key that is not a date, nor with
  // sub-partitions.
  PartiEnv ie;
  ie.tab->auto_parti_type = 2;
  ie.scheme(PARTI_RANGE, {0}, {{10}});
  EXPECT_EQ(CATA_ERR(get_parti_no(ie.tab, ie.record({20}))), ERR_NO_SUPPORT);
  e.subscheme(PARTI_HASH, {1}, {}, 2);
  EXPECT_EQ(CATA_ERR(get_parti_no(e.tab, e.record({19800}))), ERR_NO_SUPPORT);
}

}  // namespace

namespace {

// The store of a record's partition and sub-partition, and updates that
// would leave a row in the wrong partition.
TEST(PartiStoreTest, InsertStoreAndPartitionMoves) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}});
  e.subscheme(PARTI_LIST, {1}, {{1}, {PVal::max()}});
  uint32_t stores[4] = {101, 102, 201, 202};
  e.tab->gsto_nos = stores;
  EXPECT_EQ(parti_insert_store(e.tab, e.record({5, 1})), 101u);
  EXPECT_EQ(parti_insert_store(e.tab, e.record({15, 7})), 202u);
  EXPECT_EQ(CATA_ERR(parti_insert_store(e.tab, e.record({25, 1}))), ERR_PARTI_NOT_FOUND);
  e.subscheme(PARTI_LIST, {1}, {{1}});
  e.tab->subparti_num = 2;  // the template still counts two slots
  EXPECT_EQ(CATA_ERR(parti_insert_store(e.tab, e.record({5, 7}))), ERR_SUBPARTI_NOT_FOUND);
  e.subscheme(PARTI_LIST, {1}, {{1}, {PVal::max()}});
  stores[1] = 0;  // a partition no catalog row supplied
  EXPECT_EQ(CATA_ERR(parti_insert_store(e.tab, e.record({5, 7}))), ERR_PARTI_NOT_FOUND);

  Record *old = e.record({5, 1, 3});
  // Unset cells keep the old value; a changed key within the partition is fine.
  EXPECT_FALSE(parti_row_moves(e.tab, old, e.record({PVal::null(), PVal::null(), 9})));
  EXPECT_FALSE(parti_row_moves(e.tab, old, e.record({7})));
  EXPECT_TRUE(parti_row_moves(e.tab, old, e.record({12})));
  EXPECT_TRUE(parti_row_moves(e.tab, old, e.record({5, 4})));
  // A key set to NULL on purpose (marked changed) moves the row too.
  Record *nul = e.record({});
  nul->vals[0].cap |= CF_CHANGED;
  EXPECT_TRUE(parti_row_moves(e.tab, old, nul));
}

}  // namespace
