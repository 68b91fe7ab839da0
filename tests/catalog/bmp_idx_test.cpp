// Bitmap index upkeep over piece lists on a one-node master with 1 MiB
// pieces: 200,000 row positions over 20 keys, then deletes and re-inserts;
// every key's positions read through the list's pieces equal the model,
// the pieces split (the list grows, the chain runs in list order); a
// deferred delete takes effect when its statement ends well and commits,
// and not after a failed statement; two requests to split one full piece
// at the version both saw split it once; a NULL first key column gives no
// entry.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/cursor/row_op_if.h"
#include "catalog/table/bt_split.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/bmp/bmp_list.h"
#include "storage/btree/bt_search.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/gchain_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/bt_env.h"
#include "tests/storage/heap_env.h"

namespace {

Index *open_bmp_index(uint32_t head, bool temp = false) {
  auto *m = (MemCtx *)create_link_mem(cata_mem, true);
  auto *x = (Index *)mc_alloc0(m, sizeof(Index));
  x->mem = m;
  x->db_id = 5;
  x->table_id = 78;
  x->index_id = 4;
  x->index_type = IDX_BITMAP;
  x->temp_type = temp ? 1 : TEMP_NONE;
  x->index_name = mc_strdup(m, "B");
  x->key_num = 1;
  x->key_cols = (int32_t *)mc_alloc0(m, sizeof(int32_t));
  x->key_types = (uint8_t *)mc_alloc0(m, 1);
  x->copy_num = 1;
  x->parti_num = x->subparti_num = 1;
  x->idx_partis = (IdxParti *)mc_alloc0(m, sizeof(IdxParti));
  x->idx_partis[0].head_gsto_no = head;
  open_btidx_list(x, 0);
  return x;
}

std::string bmp_ckey(int k) { return bt_test::be_key((uint64_t)k) + std::string(300, 'v'); }

struct BmpIdxEnv {
  GcEnv gc;
  Index *idx = nullptr;
  explicit BmpIdxEnv(bool temp = false) {
    install_tab_row_ops();
    // Type 1: a temporary global store of this node.
    idx = open_bmp_index(create_gstore((uint64_t)5 << 32 | 78, 1, temp ? 1 : 0, 0, 0), temp);
  }
  ~BmpIdxEnv() {
    set_bt_piece_if(BtPieceIf{});
    set_bmp_piece_if(BmpPieceIf{});
    set_major_store_fn(nullptr);
    set_btidx_open_fn(nullptr);
    reset_tab_row_op_if();
  }
  void insert(const heap_test::Col &c, int64_t pos) {
    heap_test::Rec r({c});
    insert_btidx(idx->bt_idx, &r.rec, pos);
  }
  void del(const std::string &key, int64_t pos, bool deferred) {
    heap_test::Rec r({heap_test::Col{key}});
    if (deferred)
      delete_btidx(idx->bt_idx, &r.rec, pos);
    else
      delete_btidx_immediate(idx->bt_idx, &r.rec, pos);
  }
  // The key's positions from every piece pick_bmplets gives for it, sorted.
  std::vector<int64_t> read(const std::string &key) {
    KeyEntry e{};
    e.val.len = (uint32_t)key.size() | VF_NOT_NULL | VF_OUT_OF_LINE;
    e.val.data.ptr = (void *)key.data();
    Key k{1, &e};
    XVector1K out;
    for (const BmpTablet &t : pick_bmplets(bmp_idx_of(idx->bt_idx), 0, &k, &k)) {
      EXPECT_EQ(t.node, (uint16_t)my_node_id);
      bmplet_get_rowposs(get_store(t.store_no), &k, &k, 1, &out);
    }
    std::vector<int64_t> v;
    for (int64_t i = 0; i < out.size(); ++i) v.push_back(out[i]);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }
};

TransCtl *bmp_trans() { return sto_thd(curr_thd)->curr_trans; }

}  // namespace

TEST(BmpIndex, RowsOverTwentyKeys_PiecesAnswerAsTheModel) {
  BmpIdxEnv env;
  std::map<std::string, std::set<int64_t>> model;
  const int n = 200000, keys = 20;
  std::mt19937_64 rng(3);
  try {
    for (int i = 0; i < n; ++i) {
      std::string k = bmp_ckey((int)(rng() % keys));
      env.insert(heap_test::Col{k}, i);
      model[k].insert(i);
    }
    // A fifth deleted, some of them put back under another key.
    for (int i = 0; i < n; i += 5) {
      for (auto &[k, s] : model)
        if (s.erase(i)) {
          env.del(k, i, false);
          break;
        }
      if (i % 10 == 0) {
        std::string k = bmp_ckey((int)(rng() % keys));
        env.insert(heap_test::Col{k}, i);
        model[k].insert(i);
      }
    }
  } catch (ZMEx &e) {
    FAIL() << "error " << e.no << " level " << e.level;
  }
  BtParti &p = env.idx->idx_partis[0];
  EXPECT_GT(p.let_num, 8) << "pieces split";
  uint32_t g = p.head_gsto_no;
  for (int i = 0; i < p.let_num; ++i, g = get_next_gstore(g)) ASSERT_EQ(g, bmp_desc_gsto((const uint8_t *)p.lets[i])) << i;
  EXPECT_EQ(g, 0u);
  for (auto &[k, s] : model) {
    std::vector<int64_t> want(s.begin(), s.end());
    ASSERT_EQ(env.read(k), want) << k.substr(0, 8);
  }
  // A NULL first key column has no entry: nothing is inserted or deleted.
  int pieces = p.let_num;
  EXPECT_NO_THROW(env.insert(heap_test::null_col(), 7));
  EXPECT_NO_THROW(env.del(std::string(), 7, false));
  EXPECT_EQ(p.let_num, pieces);
}

TEST(BmpIndex, DeferredDelete_AtStatementEndAndCommitNotAfterAFailure) {
  BmpIdxEnv env;
  std::string a = bmp_ckey(1);
  for (int64_t pos : {10, 11, 12}) env.insert(heap_test::Col{a}, pos);
  TransCtl *t = bmp_trans();
  ASSERT_TRUE(t);
  // A failed statement: its deferred delete is dropped.
  env.del(a, 10, true);
  EXPECT_EQ(env.read(a), (std::vector<int64_t>{10, 11, 12})) << "kept until the statement ends";
  do_all_on_cmd_err();
  do_all_on_commit(t);
  EXPECT_EQ(env.read(a), (std::vector<int64_t>{10, 11, 12}));
  // A statement that ends well: the delete runs with the commit.
  env.del(a, 11, true);
  do_all_on_cmd_ok(t);
  EXPECT_EQ(env.read(a), (std::vector<int64_t>{10, 11, 12})) << "not before the commit";
  do_all_on_commit(t);
  EXPECT_EQ(env.read(a), (std::vector<int64_t>{10, 12}));
}

TEST(BmpIndex, TwoSplitRequestsAtOneVersion_SplitOnce) {
  BmpIdxEnv env;
  BtParti &p = env.idx->idx_partis[0];
  uint32_t g = bmp_desc_gsto((const uint8_t *)p.lets[0]);
  Store *s = major_store_of(g);
  // Fill the piece to its full flag through the page store itself.
  int i = 0;
  for (;; ++i) {
    std::string k = bmp_ckey(i % 50);
    std::vector<uint8_t> row(BMP_LROW_HEAD + 2 + k.size(), 0);
    bmp_set_row_pos(row.data(), 64 * i);
    bmp_wr16(row.data(), 16, (int)row.size());
    bmp_wr16(row.data(), BMP_LROW_HEAD, BMP_LROW_HEAD + 2);
    memcpy(row.data() + BMP_LROW_HEAD + 2, k.data(), k.size());
    if (bmplet_insert(s, row.data(), bt_test::kRaw, 1) != 0) break;
  }
  uint16_t node = 0;
  uint32_t sto = 0, version = 0;
  get_major_info(g, node, sto, version);
  BmpIdx *b = bmp_idx_of(env.idx->bt_idx);
  ZM_OK(split_bmpidx_piece(b, 0, g, version));
  EXPECT_EQ(p.let_num, 2);
  ZM_OK(split_bmpidx_piece(b, 0, g, version));
  EXPECT_EQ(p.let_num, 2) << "the second request saw the raised version";
  // Every row is still found, and the halves take rows again.
  for (int k = 0; k < 50; k += 7) EXPECT_FALSE(env.read(bmp_ckey(k)).empty()) << k;
  EXPECT_NO_THROW(env.insert(heap_test::Col{bmp_ckey(3)}, 64 * (i + 5)));
}

// A temporary table's index: full pieces split on this node without a
// master, the list and the chain growing in step.
TEST(BmpIndex, TemporaryTablePieces_SplitHere) {
  BmpIdxEnv env(true);
  std::map<std::string, std::set<int64_t>> model;
  std::mt19937_64 rng(4);
  try {
    for (int i = 0; i < 60000; ++i) {
      std::string k = bmp_ckey((int)(rng() % 20));
      env.insert(heap_test::Col{k}, i);
      model[k].insert(i);
    }
    for (int i = 0; i < 60000; i += 3)
      for (auto &[k, s] : model)
        if (s.erase(i)) {
          env.del(k, i, true);  // a temporary table's delete is at once
          break;
        }
  } catch (ZMEx &e) {
    FAIL() << "error " << e.no << " level " << e.level;
  }
  BtParti &p = env.idx->idx_partis[0];
  EXPECT_GT(p.let_num, 2) << "pieces split";
  uint32_t g = p.head_gsto_no;
  for (int i = 0; i < p.let_num; ++i, g = get_next_gstore(g)) ASSERT_EQ(g, bmp_desc_gsto((const uint8_t *)p.lets[i])) << i;
  EXPECT_EQ(g, 0u);
  for (auto &[k, s] : model) {
    std::vector<int64_t> want(s.begin(), s.end());
    ASSERT_EQ(env.read(k), want) << k.substr(0, 8);
  }
}
