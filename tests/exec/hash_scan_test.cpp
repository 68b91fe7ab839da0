// HashScan over a table hash cache built by hand: the bucket of the key
// hash (low 20 bits), rows of other hashes passed over, equal keys in
// chain order, a colliding key rejected by the row filter, NULL key
// values, an empty bucket and a constant-false filter; keys that meet the
// stored values by value (DOUBLE -0.0, NUMERIC of another scale or type,
// a fixed CHAR's padding).
#include "catalog/table/tab_hash_cache.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/hash_row.h"
#include "exec/join_env.h"
#include "exec/ops/hash_scan.h"
#include "exec/scan/parti_keys.h"
#include "types/conv_matrix.h"
#include "types/decimal.h"

namespace {

class HashScanTest : public JoinTest {
 protected:
  void SetUp() override {
    JoinTest::SetUp();
    tab_ = (Table *)mc_alloc0(mem_, sizeof(Table));
    tab_->db_id = 1;
    tab_->obj_id = 4000;
    tab_->hash_key_num = 1;
    tab_->hash_keys = &key_col_;
    fields_[0].type_id = fields_[1].type_id = TID_I4;
    tab_->fields = fields_;
    tab_->hash_cache = mc_alloc0(mem_, sizeof(HashRow *) << 20);
    // Rows {k, v} read in this order; each pushed at its bucket's head.
    for (IntRow r : std::vector<IntRow>{{7, 1}, {1, 2}, {7, 3}, {1315423912, 4}, {NUL, 5}, {9, 6}}) {
      auto c = int_cells(r);
      int len = 0;
      SRow *img = make_srow(c.data(), 2, len);
      auto *e = (HashRow *)mc_alloc0(mem_, (uint32_t)(HASH_ROW_HEAD + len));
      memcpy(hrow_srow(e), img, (size_t)len);
      int32_t h = hash_cell(0, &c[0], false);
      hrow_set_hash(e, h);
      HashRow *&head = ((HashRow **)tab_->hash_cache)[(uint32_t)h & HASH_CACHE_MASK];
      hrow_set_next(e, head);
      head = e;
      free_cells(c);
    }
  }
  // Rows of k = key (NUL: a NULL key), targets k and v from the row image.
  std::vector<IntRow> lookup(int32_t k, Eval *flt = nullptr) {
    auto *ik = (IKey *)mc_alloc0(mem_, sizeof(IKey) + sizeof(Eval *));
    ik->num = 1;
    ZMVar v{};
    if (k != NUL) var_set_scalar<int32_t>(&v, k);
    ik->vals()[0] = k == NUL ? make_const_node(mem_, nullptr, TID_I4) : make_const_node(mem_, &v, TID_I4);
    Eval **t = (Eval **)mc_alloc0(mem_, 2 * sizeof(Eval *));
    t[0] = make_row_img_col(mem_, 0, 0, TID_I4);
    t[1] = make_row_img_col(mem_, 0, 1, TID_I4);
    auto *s = new (mem_) HashScan(mem_, tab_, t, 2, ik, flt, (uint16_t)++steps_, 1);
    s->set_row_filter(oper("=", col(s, 0), ik->vals()[0]));
    return drain(s);
  }
  Table *tab_ = nullptr;
  int32_t key_col_ = 0;
  FieldInfo fields_[2]{};
};

TEST_F(HashScanTest, Lookups) {
  EXPECT_EQ(lookup(7), (std::vector<IntRow>{{7, 3}, {7, 1}}));  // reverse read order
  EXPECT_EQ(lookup(1), (std::vector<IntRow>{{1, 2}}));           // 1315423912 shares the hash
  EXPECT_EQ(lookup(1315423912), (std::vector<IntRow>{{1315423912, 4}}));
  EXPECT_TRUE(lookup(NUL).empty());                              // = never holds for NULL
  EXPECT_TRUE(lookup(12345).empty());
  ZMVar f0{};
  var_set_bool(&f0, 0);
  EXPECT_TRUE(lookup(7, make_const_node(mem_, &f0, TID_BOOL)).empty());
}

}  // namespace

// The cache of a table (k DOUBLE, n NUMERIC(8,2), c CHAR(6), v INTEGER)
// keyed on one column, its rows hashed by the cache's own rule over the
// images as a heap stores them (a fixed CHAR padded with zero bytes).
class HashScanByValueTest : public OpTest {
 protected:
  struct Row {
    double k;
    const char *n;
    const char *c;
    int32_t v;
  };
  void SetUp() override {
    OpTest::SetUp();
    const int32_t types[4] = {TID_R8, TID_NUM, TID_CHAR, TID_I4};
    for (int i = 0; i < 4; ++i) fields_[i].type_id = types[i];
    fields_[1].scale = NUM_WORD_8_2;
    fields_[2].preset_len = 6;
    tab_.db_id = 1;
    tab_.obj_id = 4001;
    tab_.field_num = 4;
    tab_.fields = fields_;
    tab_.hash_key_num = 1;
    tab_.hash_keys = &key_col_;
  }
  // The cache over `rows` keyed on column `key`.
  void build(int key, const std::vector<Row> &rows) {
    key_col_ = key;
    tab_.hash_cache = mc_alloc0(mem_, sizeof(HashRow *) << 20);
    for (const Row &r : rows) {
      ZMVar c[4]{};
      var_set_scalar<double>(&c[0], r.k);
      c[1] = num(r.n, NUM_WORD_8_2);
      char padded[6] = {};
      memcpy(padded, r.c, strlen(r.c));
      SetData(&c[2], padded, 6);
      var_set_scalar<int32_t>(&c[3], r.v);
      int len = 0;
      SRow *img = make_srow(c, 4, len);
      auto *e = (HashRow *)mc_alloc0(mem_, (uint32_t)(HASH_ROW_HEAD + len));
      memcpy(hrow_srow(e), img, (size_t)len);
      int32_t h = tab_row_hash(&tab_, hrow_srow(e));
      hrow_set_hash(e, h);
      HashRow *&head = ((HashRow **)tab_.hash_cache)[(uint32_t)h & HASH_CACHE_MASK];
      hrow_set_next(e, head);
      head = e;
      for (ZMVar &x : c) var_release(&x);
    }
  }
  // A NUMERIC value of `text` at precision word `word` (0: as written).
  ZMVar num(const char *text, int32_t word) {
    ZMVar src{}, out{};
    SetStr(&src, text, (uint32_t)strlen(text));
    EXPECT_EQ(convert_data(&src, TID_CHAR, &out, TID_NUM, word), 1) << text;
    var_release(&src);
    return out;
  }
  // The v of the rows the key's bucket holds with the key's hash (no row
  // filter: exactly what the hashing lets through).
  std::vector<int32_t> lookup(ZMVar key, int32_t type) {
    auto *ik = (IKey *)mc_alloc0(mem_, sizeof(IKey) + sizeof(Eval *));
    ik->num = 1;
    ik->vals()[0] = make_const_node(mem_, &key, type);
    var_release(&key);
    Eval **t = (Eval **)mc_alloc0(mem_, sizeof(Eval *));
    t[0] = make_row_img_col(mem_, 0, 3, TID_I4);
    auto *s = new (mem_) HashScan(mem_, &tab_, t, 1, ik, nullptr, (uint16_t)++steps_, 1);
    std::vector<int32_t> out;
    for (const IntRow &r : drain(s)) out.push_back(r[0]);
    std::sort(out.begin(), out.end());
    return out;
  }
  static constexpr int32_t NUM_WORD_8_2 = dec_word(8, 2);
  Table tab_{};
  FieldInfo fields_[4]{};
  int32_t key_col_ = 0;
};

// The cache hashed stored bytes, so these lookups missed rows `=` finds.
TEST_F(HashScanByValueTest, KeysMeetStoredValuesByValue) {
  const std::vector<Row> rows = {{0.0, "1.50", "ab", 1}, {2.5, "2.00", "cd", 2}, {-1.0, "-0.5", "ab  e", 3}};
  build(0, rows);
  ZMVar k{};
  var_set_scalar<double>(&k, -0.0);
  EXPECT_EQ(lookup(k, TID_R8), std::vector<int32_t>{1});
  var_set_scalar<double>(&k, 2.5);
  EXPECT_EQ(lookup(k, TID_R8), std::vector<int32_t>{2});
  var_set_scalar<double>(&k, 2.4);
  EXPECT_TRUE(lookup(k, TID_R8).empty());
  ZMVar i{};
  var_set_scalar<int32_t>(&i, 0);  // an INTEGER key against the DOUBLE column
  EXPECT_EQ(lookup(i, TID_I4), std::vector<int32_t>{1});

  build(1, rows);
  EXPECT_EQ(lookup(num("1.5", 0), TID_NUM), std::vector<int32_t>{1});
  EXPECT_EQ(lookup(num("-0.50", 0), TID_NUM), std::vector<int32_t>{3});
  var_set_scalar<int32_t>(&i, 2);
  EXPECT_EQ(lookup(i, TID_I4), std::vector<int32_t>{2});

  build(2, rows);
  ZMVar c{};
  SetStr(&c, "ab", 2);
  EXPECT_EQ(lookup(c, TID_CHAR), std::vector<int32_t>{1});
  SetStr(&c, "ab  e", 5);
  EXPECT_EQ(lookup(c, TID_CHAR), std::vector<int32_t>{3});
}
