// Index row images: golden bytes from a table of cases (NULL columns with
// negated offsets, an empty value, the row position), no image for a NULL
// leading plain column, 1,024 bytes accepted and 1,025 refused with error
// 15, expression key columns through the executor's door, and the same
// image from a stored heap row, compressed or not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "storage/btree/idx_row.h"
#include "storage/heap/row_image.h"
#include "storage_env.h"

namespace {

// A cell of the given bytes; null for NULL.
struct Cells {
  std::vector<ZMVar> v;
  explicit Cells(const std::vector<const std::string *> &vals) : v(vals.size()) {
    for (size_t i = 0; i < vals.size(); ++i)
      if (vals[i]) SetData(&v[i], vals[i]->data(), (uint32_t)vals[i]->size());
  }
  ~Cells() {
    for (auto &c : v) var_release(&c);
  }
  Record rec() { return Record{(uint16_t)v.size(), v.data()}; }
};

std::string hex(const uint8_t *p, int n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

int img_len(const uint8_t *img) {
  int16_t l;
  memcpy(&l, img + 8, 2);
  return l;
}

class IdxRow : public ::testing::Test {
 protected:
  StorageEnv env_;
};

TEST_F(IdxRow, GoldenBytes) {
  const std::string one("\x01\x00\x00\x00", 4), xyz("xyz"), empty;
  struct Case {
    const char *id;
    std::vector<const std::string *> table;  // table columns
    std::vector<int> key_cols;
    const char *want;  // null: no image
  };
  const Case cases[] = {
      {"one column", {&one}, {0}, "0807060504030201" "1000" "0c00" "01000000"},
      {"second column NULL", {&one, nullptr}, {0, 1}, "0807060504030201" "1200" "0e00" "eeff" "01000000"},
      {"NULL middle column", {&xyz, nullptr, &one}, {0, 1, 2},
       "0807060504030201" "1700" "1000" "edff" "1300" "78797a" "01000000"},
      {"key order differs from table order", {&one, &xyz}, {1, 0},
       "0807060504030201" "1500" "0e00" "1100" "78797a" "01000000"},
      {"empty value is not NULL", {&empty}, {0}, "0807060504030201" "0c00" "0c00"},
      {"leading column NULL", {nullptr, &one}, {0, 1}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    Cells cells(c.table);
    Record rec = cells.rec();
    std::vector<IdxKeyCol> cols;
    for (int k : c.key_cols) cols.push_back({k, nullptr});
    IdxRowDef idx{(int32_t)cols.size(), cols.data()};
    uint8_t *img = make_bt_irow(&idx, &rec, 0x0102030405060708, curr_mem());
    if (!c.want) {
      EXPECT_EQ(img, nullptr);
      continue;
    }
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(hex(img, img_len(img)), c.want);
    mc_free(curr_mem(), img);
  }
}

TEST_F(IdxRow, SizeLimit_1024AcceptedAnd1025Error15) {
  // Two columns: 10 + 4 bytes of head, the rest key bytes.
  for (int total : {1024, 1025}) {
    std::string a(500, 'a'), b((size_t)(total - 14 - 500), 'b');
    Cells cells({&a, &b});
    Record rec = cells.rec();
    IdxKeyCol cols[] = {{0, nullptr}, {1, nullptr}};
    IdxRowDef idx{2, cols};
    uint8_t *img = nullptr;
    int err = ZM_ERR(img = make_bt_irow(&idx, &rec, 5, curr_mem()));
    if (total == 1024) {
      ASSERT_EQ(err, 0);
      EXPECT_EQ(img_len(img), 1024);
      EXPECT_EQ(memcmp(img + 1024 - 10, "bbbbbbbbbb", 10), 0);
      mc_free(curr_mem(), img);
    } else {
      EXPECT_EQ(err, ERR_IDX_DATA);
    }
  }
}

// The door's evaluation: column 0 of the record, NULL when it is "nil".
void eval_first(void *, ZMVar *out, Record *rec, const uint8_t *) {
  ZMVar *v = &rec->vals[0];
  if (var_len(v) == 3 && memcmp(var_ptr(v), "nil", 3) == 0) return;
  SetData(out, "E:", 2);
  appendStr(out, var_ptr(v), (int)var_len(v));
}

TEST_F(IdxRow, ExpressionColumns) {
  int dummy_expr = 0;
  IdxKeyCol cols[] = {{-1, &dummy_expr}, {0, nullptr}};
  IdxRowDef idx{2, cols};
  std::string nil("nil"), ab("ab");
  {
    Cells cells({&ab});
    Record rec = cells.rec();
    set_idx_expr_if(IdxExprIf{nullptr});
    EXPECT_EQ(ZM_ERR(make_bt_irow(&idx, &rec, 1, curr_mem())), ERR_NO_SUPPORT) << "no evaluator yet";
    set_idx_expr_if(IdxExprIf{eval_first});
    uint8_t *img = make_bt_irow(&idx, &rec, 1, curr_mem());
    EXPECT_EQ(hex(img, img_len(img)), "0100000000000000" "1400" "0e00" "1200" "453a6162" "6162");
    mc_free(curr_mem(), img);
  }
  {
    // A NULL expression value in the first column still gives an entry.
    Cells cells({&nil});
    Record rec = cells.rec();
    uint8_t *img = make_bt_irow(&idx, &rec, 1, curr_mem());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(hex(img, img_len(img)), "0100000000000000" "1100" "f2ff" "0e00" "6e696c");
    mc_free(curr_mem(), img);
  }
  set_idx_expr_if(IdxExprIf{nullptr});
}

// The door's evaluation of column 2, from the record or the stored row.
void eval_third(void *, ZMVar *out, Record *rec, const uint8_t *srow) {
  if (rec) {
    ZMVar *v = &rec->vals[2];
    SetData(out, var_ptr(v), var_len(v));
    return;
  }
  const uint8_t *p = nullptr;
  int len = 0;
  if (srow_field(srow, 2, &p, &len)) SetData(out, (const char *)p, (uint32_t)len);
}

TEST_F(IdxRow, FromStoredRow_SameAsFromRecord) {
  std::string small("k1"), big(3000, 'z'), num("\x07\x00\x00\x00", 4);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    Cells cells({&num, &big, &small, nullptr});
    Record rec = cells.rec();
    // An expression column reads the expanded row too (it was handed the
    // compressed image).
    int dummy_expr = 0;
    IdxKeyCol cols[] = {{2, nullptr}, {0, nullptr}, {3, nullptr}, {-1, &dummy_expr}};
    IdxRowDef idx{4, cols};
    set_idx_expr_if(IdxExprIf{eval_third});
    uint8_t *want = make_bt_irow(&idx, &rec, 9, curr_mem());
    Row *row = make_heap_row(curr_mem(), &rec, compress);
    if (compress) {
      ASSERT_TRUE(row_srow(row)[0] & SR_COMPRESSED);
    }
    uint8_t *got = make_bt_irow(&idx, row, 9, curr_mem());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(hex(got, img_len(got)), hex(want, img_len(want)));
    // A leading NULL column of the stored row: no entry.
    IdxKeyCol null_first[] = {{3, nullptr}};
    IdxRowDef idx2{1, null_first};
    EXPECT_EQ(make_bt_irow(&idx2, row, 9, curr_mem()), nullptr);
    mc_free(curr_mem(), want);
    mc_free(curr_mem(), got);
    mc_free(mc_owner(row), row);
  }
  set_idx_expr_if(IdxExprIf{nullptr});
}

}  // namespace
