// HashScan over a table hash cache built by hand: the bucket of the key
// hash (low 20 bits), rows of other hashes passed over, equal keys in
// chain order, a colliding key rejected by the row filter, NULL key
// values, an empty bucket and a constant-false filter.
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/hash_row.h"
#include "exec/join_env.h"
#include "exec/ops/hash_scan.h"
#include "exec/scan/parti_keys.h"

namespace {

class HashScanTest : public JoinTest {
 protected:
  void SetUp() override {
    JoinTest::SetUp();
    tab_ = (Table *)mc_alloc0(mem_, sizeof(Table));
    tab_->db_id = 1;
    tab_->obj_id = 4000;
    tab_->hash_key_num = 1;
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
