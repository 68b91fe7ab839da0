// A full-text index's list opened over its chain: one empty ftlet for a new
// chain; a lost node (1125) retried a bounded number of times, any other
// error raised at once; a B-tree, bitmap or full-text list whose group has no
// master fails with 1125 after the bounded retries, its list left empty,
// instead of waiting for ever; a bitmap list whose piece's node is lost
// during the load is loaded again once the piece's major copy has moved.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cursor/row_op_if.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/lost_node_retry.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "cluster/call/rbc.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/msg/udp_post.h"
#include "cluster/remote/rfc_btlet.h"
#include "common/test_dir.h"
#include "err_cleared.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/btree/bt_list.h"
#include "storage/ftidx/ft_idx.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/gchain_env.h"

namespace {

TEST(FtOpen, LostNodeRetriesAreBounded) {
  struct Case {
    const char *name;
    std::vector<int> fails;  // the error of each call in turn (level 3); past the end none
    int want_calls, want_err, want_retries;
  } cases[] = {
      {"at once", {}, 1, 0, 0},
      {"two losses then loaded", {1125, 1125}, 3, 0, 2},
      {"lost on every try", std::vector<int>(20, 1125), 10, 1125, 9},
      {"other error not retried", {847, 1125}, 1, 847, 0},
      {"other error after a loss", {1125, 847}, 2, 847, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0, retries = 0;
    int err = err_cleared([&] {
      retry_lost_node(
          10, 0,
          [&] {
            int i = calls++;
            if (i < (int)c.fails.size()) zm_raise(ERROR, c.fails[i]);
          },
          [&](int no) {
            EXPECT_EQ(no, 1125);
            ++retries;
          });
    });
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(err, c.want_err);
    EXPECT_EQ(retries, c.want_retries);
  }
  // A loss raised above level 3 (a node's own failure) is not the cluster's
  // to settle: raised at once.
  int calls = 0;
  EXPECT_EQ(err_cleared([&] { retry_lost_node(10, 0, [&] { ++calls, zm_raise(7, 1125); }, [](int) {}); }), 1125);
  EXPECT_EQ(calls, 1);
}

Index *ft_index(uint32_t head, int type = IDX_FULLTEXT, int index_id = 6) {
  auto *m = (MemCtx *)create_link_mem(cata_mem, true);
  auto *x = (Index *)mc_alloc0(m, sizeof(Index));
  x->mem = m;
  x->db_id = 5;
  x->table_id = 79;
  x->index_id = index_id;
  x->index_type = type;
  x->temp_type = TEMP_NONE;
  x->index_name = mc_strdup(m, "FT");
  x->key_num = 1;
  x->key_cols = (int32_t *)mc_alloc0(m, sizeof(int32_t));
  x->key_types = (uint8_t *)mc_alloc0(m, 1);
  x->copy_num = 1;
  if (type == IDX_FULLTEXT) x->word_len = 2;
  x->parti_num = x->subparti_num = 1;
  x->idx_partis = (IdxParti *)mc_alloc0(m, sizeof(IdxParti));
  x->idx_partis[0].head_gsto_no = head;
  return x;
}

TEST(FtOpen, ListOfAChainAndAGroupWithoutMaster) {
  GcEnv gc;
  install_tab_row_ops();
  Index *x = ft_index(create_gstore((uint64_t)5 << 32 | 79, 1, 0, 0, 0));
  ASSERT_EQ(err_cleared([&] { open_btidx_list(x, 0); }), 0);
  EXPECT_EQ(x->idx_partis[0].let_num, 1);  // the new store formats an empty ftlet
  EXPECT_NE(x->bt_idx, nullptr);

  // No acting master and no death being handled: every load fails with
  // 1125 and the open gives up with the list empty.
  MasterGrp was = gc.cl.grp(1);
  gc.cl.grp(1) = MasterGrp{0, 0};
  EXPECT_EQ(err_cleared([&] { open_btidx_list(x, 0); }), 1125);
  EXPECT_EQ(x->idx_partis[0].let_num, 0);
  gc.cl.grp(1) = was;

  ASSERT_EQ(err_cleared([&] { open_btidx_list(x, 0); }), 0);
  EXPECT_EQ(x->idx_partis[0].let_num, 1);
  set_bt_piece_if(BtPieceIf{});
  set_ft_piece_if(FtPieceIf{});
  set_major_store_fn(nullptr);
  set_btidx_open_fn(nullptr);
  reset_tab_row_op_if();
}

// A lost node while a B-tree, bitmap or full-text list loads: each failed load but
// the last is traced as retried, the last raises 1125 with the list empty,
// and the list loads once the group has a master again.
TEST(ListOpen, LostNodeRetriedBoundedByKind) {
  GcEnv gc;
  install_tab_row_ops();
  struct Case {
    const char *name;
    int type, index_id;
    const char *what;
  } cases[] = {{"full-text", IDX_FULLTEXT, 6, "ftidx"}, {"bitmap", IDX_BITMAP, 7, "bmpidx"}, {"B-tree", IDX_BTREE, 9, "btidx"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Index *x = ft_index(create_gstore((uint64_t)5 << 32 | 79, 1, 0, 0, 0), c.type, c.index_id);
    ASSERT_EQ(err_cleared([&] { open_btidx_list(x, 0); }), 0);
    ASSERT_EQ(x->idx_partis[0].let_num, 1);
    MasterGrp was = gc.cl.grp(1);
    gc.cl.grp(1) = MasterGrp{0, 0};
    EXPECT_EQ(err_cleared([&] { open_btidx_list(x, 0); }), 1125);
    gc.cl.grp(1) = was;
    EXPECT_EQ(x->idx_partis[0].let_num, 0);
    const std::string failed = std::string("open ") + c.what + "(" + std::to_string(c.index_id) +
                               ") parti suffix(0) call procedure failure err_no(1125)";
    const std::string tr = read_file("ZMLOG/TRACE.LOG");
    EXPECT_EQ(count_of(tr, failed + " goto retry"), 9u) << tr;
    EXPECT_EQ(count_of(tr, failed), 10u) << "the last failure traced as given up: " << tr;
    ASSERT_EQ(err_cleared([&] { open_btidx_list(x, 0); }), 0);
    EXPECT_EQ(x->idx_partis[0].let_num, 1);
  }
  set_bt_piece_if(BtPieceIf{});
  set_ft_piece_if(FtPieceIf{});
  set_bmp_piece_if(BmpPieceIf{});
  set_major_store_fn(nullptr);
  set_btidx_open_fn(nullptr);
  reset_tab_row_op_if();
}

// A bitmap list whose piece's major copy was on node 2, lost during the
// first load's batch (1125) while the recovery moved the major copy to
// this node: the second load reads it here and the list is whole.
struct LostBatch {
  std::atomic<int> posts{0};
  std::atomic<bool> asked{false};
  std::atomic<uint32_t> counter{0};
  std::atomic<uint64_t> token{0};
};
LostBatch g_lost;

int keep_batch_to_2(uint16_t node, MsgBuff *b) {
  if (node == 2 && b->head.kind == MSG_RBC_REQ) {
    g_lost.counter = call_counter(b);
    g_lost.token = call_token(b);
    g_lost.posts.fetch_add(1);
    g_lost.asked = true;
  }
  free_udp_buff(b);
  return 0;
}

TEST(ListOpen, BitmapListLoadedAgainAfterALostNode) {
  GcEnv gc(1, 2, {1});
  install_tab_row_ops();
  init_rbc_system();
  init_rfc_btlet();   // the descriptors' reply handler
  Index *x = ft_index(create_gstore((uint64_t)5 << 32 | 79, 1, 0, 0, 0), IDX_BITMAP, 8);
  ASSERT_EQ(err_cleared([&] { open_btidx_list(x, 0); }), 0);
  ASSERT_EQ(x->idx_partis[0].let_num, 1);
  const uint32_t head = x->idx_partis[0].head_gsto_no;
  const GStore here = gc.entry(head);
  GStore far = here;
  far.node_id[0] = 2;
  cache_set_gstore(far);
  g_lost.posts = 0;
  g_lost.asked = false;
  set_udp_net_if({nullptr, keep_batch_to_2, nullptr});
  std::thread node2([&] {
    // Node 2 dies with the request unanswered: its major copy moves here
    // first, then the batch learns of the loss.
    ASSERT_TRUE(wait_until([&] { return g_lost.asked.load(); }));
    cache_set_gstore(here);
    MsgBuff *e = alloc_udp_lbuff(0);
    call_head_init(e, MSG_RBC_ERR);
    e->head.src = 2;
    e->head.dst = (uint16_t)my_node_id;
    msg_set<uint32_t>(e, RBC_ERR_COUNTER_OFF, g_lost.counter.load());
    msg_set<int16_t>(e, RBC_ERR_LEVEL_OFF, ERROR);
    msg_set<int16_t>(e, RBC_ERR_NO_OFF, 1125);
    msg_set<uint64_t>(e, RBC_ERR_TOKEN_OFF, g_lost.token.load());
    e->head.len = RBC_ERR_LEN;
    e->head.frag_cnt = 1;
    msg_handler1(e);
  });
  int err = err_cleared([&] { open_btidx_list(x, 0); });
  node2.join();
  set_udp_net_if({nullptr, nullptr, nullptr});
  EXPECT_EQ(err, 0);
  EXPECT_EQ(g_lost.posts.load(), 1) << "the second load asks no other node";
  EXPECT_EQ(x->idx_partis[0].let_num, 1);
  EXPECT_EQ(count_of(read_file("ZMLOG/TRACE.LOG"),
                     "open bmpidx(8) parti suffix(0) call procedure failure err_no(1125) goto retry"),
            1u);
  set_bt_piece_if(BtPieceIf{});
  set_bmp_piece_if(BmpPieceIf{});
  set_major_store_fn(nullptr);
  set_btidx_open_fn(nullptr);
  reset_tab_row_op_if();
}

}  // namespace
