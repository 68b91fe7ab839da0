// Iotlet splits on a one-node master with small (1 MiB) pieces: an open
// transaction's inserts overflow an index-organised table's iotlet into
// new pieces through the split door; every row is then found by its key
// and in key order across the pieces, the chain runs in list order, and
// the transaction's roll-back (its inserts, updates and deletes made
// before and after the splits) leaves exactly the rows committed before
// it, with their values. Inserters on two threads, each insert in a
// transaction of its own, with the iotlets' major copies here or on
// node 2 (calls answered by this node): one split per full iotlet, every
// key found. A transaction open in an iotlet while another one's insert
// splits it ends with exactly its changes taken back or standing.
#include <gtest/gtest.h>

#include "tests/catalog/one_key_index.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/cursor/row_op_if.h"
#include "catalog/table/bt_split.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "catalog/table/bt_split_call.h"
#include "cluster/gstore/gcall.h"
#include "cluster/remote/rfc_iot.h"
#include "cluster/remote/rfc_iot_chk.h"
#include "cluster/remote/rfc_iot_split.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/iot_call_env.h"
#include "text/charset.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/bt_list.h"
#include "storage/undo/undo.h"
#include "storage/txn/lock.h"
#include "storage/txn/lock_share.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "tests/cluster/gchain_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/iot_env.h"
#include "tests/storage/refused_commit.h"
#include "tests/storage/tx_worker.h"

using namespace iot_test;

namespace {

// The gstore set-up with an undo space and the calling thread's
// transaction writing undo as transaction 1000.
class IotSplitEnv {
 public:
  GcEnv gc;
  TransCtl *t = nullptr;
  Index *x = nullptr;
  IotTab tab{};

  IotSplitEnv() : saved_undo_(use_undo_space) {
    def_undo_space_size = 1;
    def_file_step_size = 1;
    init_undo_space_num = 2;
    use_undo_space = 1;
    init_undo_redo();
    create_undo_tablespaces();
    init_undo_spaces();
    t = sto_thd(curr_thd)->curr_trans;
    t->tid = t->root_tid = 1000;
    t->root_node = (uint16_t)my_node_id;
    t->last_undo_pos = t->cmd_undo_pos = UNDO_NONE;
    init_iotlet();
    set_iot_rec_id_fn(iot_next_rec_id);
    install_tab_row_ops();
    x = open_one_key_index(6, 88, 4, "PK", create_gstore((uint64_t)6 << 32 | 88, 1, 0, 0, 0), TAB_IOT);
    MemCtx *m = x->mem;
    tab = IotTab{"T", 1, kIotRaw, x->idx_partis, 1, 6, 88, 4, 1, m, nullptr, nullptr};
  }
  ~IotSplitEnv() {
    if (t->undo_log) destroy_undo_log(t->undo_log);
    t->last_undo_pos = UNDO_NONE;
    set_iot_split_fn(nullptr);
    set_iot_chain_if(IotChainIf{});
    set_bt_piece_if(BtPieceIf{});
    set_major_store_fn(nullptr);
    set_btidx_open_fn(nullptr);
    reset_tab_row_op_if();
    set_iot_rec_id_fn(nullptr);
    use_undo_space = saved_undo_;
  }
  ROWID insert(const std::string &k, const std::string &v, int flags = 0) {
    heap_test::Rec r({heap_test::Col{k}, heap_test::Col{v}});
    return insert_iot_table(&tab, 0, &r.rec, flags);
  }
  int live(const std::string &k) {
    Key1 key(k);
    return iot_check_unique(&tab, 0, &key.key);
  }
  // The live rows of every piece in list order, key and value, read row
  // by row under the block's latch (the block writer stamps its header
  // meanwhile).
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    BtParti &p = x->idx_partis[0];
    for (int i = 0; i < p.let_num; ++i) {
      Store *s = major_store_of(bt_desc_gsto((const uint8_t *)p.lets[i]));
      for (int blk = 0, n = 0; blk >= 0 && n < 1000; ++n) {
        Buffer *b = iot_lock_blk(s, blk, 1);
        for (int j = 0; j < blk_slot_num(b->data); ++j) {
          int len = 0;
          const uint8_t *r = blk_get_tup(b->data, j, &len);
          if (r && !iot_row_is_min(r) && !iot_row_deleted(r)) out.emplace_back(col_of(r, 0), col_of(r, 1));
        }
        int16_t next = blk_next(b->data);
        unlock_buff(b, 1, false);
        blk = next > 0 ? next : -1;
      }
    }
    return out;
  }

 private:
  uint8_t saved_undo_;
};

std::string big_val(int i) { return std::to_string(i) + std::string(600, 'p'); }

// The table routines' split requests, counted, passed on to the split.
std::atomic<int> split_asks{0};
void counted_split(IotTab *tab, int list_no, uint32_t gsto, uint32_t split, const uint8_t *types, int k) {
  split_asks.fetch_add(1, std::memory_order_relaxed);
  split_iot_piece(tab, list_no, gsto, split, types, k);
}

// The result of a worker's step; a step still running after `secs` ends
// the test program (its thread, held up for good, cannot be joined).
template <class T>
T done_within(std::future<T> &f, int secs, const char *what) {
  if (f.wait_for(std::chrono::seconds(secs)) != std::future_status::ready) {
    ADD_FAILURE() << what << " still running after " << secs << " s";
    fprintf(stderr, "%s still running after %d s: held up for good\n", what, secs);
    fflush(stdout);
    fflush(stderr);
    std::quick_exit(1);
  }
  return f.get();
}

// Each insert of the workers in a transaction of its own, as a statement
// in autocommit: an inserter's store lock is kept until its transaction
// ends, also while it asks for the split of the iotlet it found full.
std::atomic<uint64_t> next_tid{2000};
bool remote_trans = false;
int insert_alone(IotSplitEnv &env, const std::string &k, const std::string &v);

// The iotlets' major copies said to be on node 2, whose inserts and key
// checks are called there, answered by this node (1); the calls counted.
std::atomic<int> node2_calls{0};
void node2_major(uint32_t n, bool refresh, uint16_t *node, uint32_t *store_no, uint32_t *split) {
  btidx_piece_major(n, refresh, node, store_no, split);
  *node = 2;
}
class MajorsOnNode2 {
  heap_test::HeapTxSystem tx_;   // transactions registered for the calls to join

 public:
  MajorsOnNode2() {
    static bool cs = (init_charsets(), true);   // charset numbers travel with the calls
    (void)cs;
    init_rfc_iot();
    init_rfc_iot_chk();
    for (int c : {72, 73, 77, 83}) wrap_iot_call(c);
    BtPieceIf pif = bt_piece_if();
    pif.major = node2_major;
    set_bt_piece_if(pif);
    IotRemoteIf d{};
    d.insert = [](uint16_t, uint32_t s, const uint8_t *row, const uint8_t *t, uint8_t k, ROWID &id, int f) {
      node2_calls.fetch_add(1);
      return rfc_insert_iot_row(1, s, row, t, k, id, f);
    };
    d.del = [](uint16_t, uint32_t s, int16_t b, int16_t sl, uint64_t r, int f) {
      return rfc_delete_iot_row(1, s, b, sl, r, f);
    };
    d.chk_uk = [](uint16_t, uint32_t s, const Key *key, int k) {
      node2_calls.fetch_add(1);
      return rfc_iot_chk_uk(1, s, key, k);
    };
    d.chk_fk = [](uint16_t, uint32_t s, const Key *key, int k) { return rfc_iot_chk_fk(1, s, key, k); };
    set_iot_remote_if(d);
    remote_trans = true;
  }
  ~MajorsOnNode2() {
    remote_trans = false;
    set_iot_remote_if(IotRemoteIf{});
    for (int c : {72, 73, 77, 83}) set_rfc_fn(c, nullptr);
  }
};

// The error number the insert raised, 0 when none.
int insert_err(IotSplitEnv &env, const std::string &k, const std::string &v) {
  try {
    env.insert(k, v, IOT_NO_UNDO);
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

int insert_alone(IotSplitEnv &env, const std::string &k, const std::string &v) {
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  if (!remote_trans) {
    t->tid = t->root_tid = next_tid.fetch_add(1);
    t->root_node = (uint16_t)my_node_id;
    t->last_undo_pos = t->cmd_undo_pos = UNDO_NONE;
    int err = insert_err(env, k, v);
    free_trans_locks(t);
    t->tid = 0;
    return err;
  }
  // A registered transaction, which the calls to another node join.
  init_trans(t, false);
  t->iso_level = 1;
  begin_command(false);
  int err = insert_err(env, k, v);
  end_command();
  if (t->undo_log) destroy_undo_log(t->undo_log);
  clean_trans(t);
  return err;
}

}  // namespace

TEST(TabIotSplit, OpenTransactionOverflowsIntoPiecesAndRollsBack) {
  IotSplitEnv env;
  // Committed before the transaction (no undo): every 4th key.
  const int n = 8000;
  std::vector<ROWID> base;
  for (int i = 0; i < n; i += 4) base.push_back(env.insert(iot_key((uint64_t)i), "base" + std::to_string(i), IOT_NO_UNDO));
  ASSERT_EQ(env.x->idx_partis[0].let_num, 1) << "the base rows fit one piece";
  int64_t start = env.t->last_undo_pos;
  // The transaction: a third of the base rows updated and a fifth deleted
  // while they are in the first piece, then the other keys inserted in a
  // scattered order, so that splits cut everywhere.
  for (size_t j = 0; j < base.size(); j += 3) {
    heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(1, heap_test::Col{"u"});
    EXPECT_EQ(update_iot_table_row(&env.tab, 0, base[j], &r.rec, 0).rec_id, base[j].rec_id);
  }
  for (size_t j = 1; j < base.size(); j += 5) delete_iot_table_row(&env.tab, base[j], 0);
  for (int i = 0; i < n; ++i) {
    int k = (int)((uint64_t)i * 7919 % (uint64_t)n);
    if (k % 4 == 0) continue;
    env.insert(iot_key((uint64_t)k), big_val(k));
  }
  BtParti &p = env.x->idx_partis[0];
  ASSERT_GT(p.let_num, 3) << "the inserts split the iotlet into pieces";
  auto all = env.rows();
  ASSERT_EQ(all.size(), (size_t)n - (base.size() + 3) / 5);
  for (size_t i = 1; i < all.size(); ++i) {
    ASSERT_LT(all[i - 1].first, all[i].first) << "every key once, in key order across the pieces";
  }
  uint32_t g = p.head_gsto_no;
  for (int i = 0; i < p.let_num; ++i, g = get_next_gstore(g)) ASSERT_EQ(g, bt_desc_gsto((const uint8_t *)p.lets[i])) << i;
  EXPECT_EQ(g, 0u);
  // The list read again from the saved entries and the pieces' first
  // rows equals the cached one.
  sys_load_all_gstores();
  {
    IdxParti again{};
    again.head_gsto_no = p.head_gsto_no;
    IdxParti *saved = env.x->idx_partis;
    env.x->idx_partis = &again;
    open_btidx_list(env.x, 0);
    env.x->idx_partis = saved;
    ASSERT_EQ(again.let_num, p.let_num);
    for (int i = 0; i < p.let_num; ++i) {
      int len = bt_desc_len((const uint8_t *)p.lets[i]);
      ASSERT_EQ(bt_desc_len((const uint8_t *)again.lets[i]), len) << i;
      EXPECT_EQ(memcmp(p.lets[i], again.lets[i], (size_t)len), 0) << i;
    }
  }
  int missing = 0;
  for (int i = 1; i < n; i += 13) missing += i % 4 != 0 && env.live(iot_key((uint64_t)i)) != 1;
  EXPECT_EQ(missing, 0);
  // A duplicate still refused across the pieces.
  try {
    env.insert(iot_key(17), "dup");
    ADD_FAILURE() << "a second row of one key";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, ERR_DUP_VAL_ON_INDEX);
  }
  // The exact count is what the transaction sees over every piece; the
  // estimate keeps the delete-marked rows.
  env.x->table->iot_index = env.x;
  EXPECT_EQ(get_table_row_num(env.x->table, true, false), (int64_t)all.size());
  EXPECT_GT(get_table_row_num(env.x->table, false, false), (int64_t)all.size());
  // The transaction's changes taken back item by item, as the recovery's
  // roll-back applies them: only the committed rows stand, with their
  // values, although the pieces they were changed in were split since.
  undo_back_to(env.t, start);
  auto back = env.rows();
  ASSERT_EQ(back.size(), (size_t)(n + 3) / 4);
  for (size_t j = 0; j < back.size(); ++j) {
    EXPECT_EQ(back[j].first, iot_key(j * 4)) << j;
    EXPECT_EQ(back[j].second, "base" + std::to_string(j * 4)) << j;
  }
  EXPECT_EQ(env.live(iot_key(1)), 0);
  EXPECT_EQ(env.live(iot_key(8)), 1);
  EXPECT_EQ(get_table_row_num(env.x->table, true, false), (int64_t)back.size());
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// A ROWID names its row by record id after piece splits moved the row
// into another piece (the upper half of a split iotlet goes to a new one
// chained after it, which splits again): reads, updates and deletes by
// ROWID reach it, a deleted row stays gone, and a record id no piece
// holds answers 802.
TEST(TabIotSplit, RowidsReachRowsThatPieceSplitsMoved) {
  IotSplitEnv env;
  const int n = 8000;
  auto base = [](size_t j) { return "base" + std::to_string(j); };
  std::vector<ROWID> ids;
  for (int i = 0; i < n; i += 4) ids.push_back(env.insert(iot_key((uint64_t)i), base((size_t)i / 4), IOT_NO_UNDO));
  BtParti &p = env.x->idx_partis[0];
  ASSERT_EQ(p.let_num, 1) << "the rows taken first share one piece";
  const uint32_t first = p.head_gsto_no;
  for (int i = 0; i < n; ++i) {
    int k = (int)((uint64_t)i * 7919 % (uint64_t)n);
    if (k % 4) env.insert(iot_key((uint64_t)k), big_val(k), IOT_NO_UNDO);
  }
  ASSERT_GT(p.let_num, 3) << "the inserts split the iotlet into pieces";
  auto read = [&](const ROWID &id) {
    IotCell c;
    load_iot_vi_row(&env.tab, id, &c.v);
    return c.bytes();
  };
  int moved = 0, missing = 0;
  for (size_t j = 0; j < ids.size(); ++j) {
    EXPECT_EQ(bt_desc_gsto((const uint8_t *)p.lets[0]), first);
    auto r = read(ids[j]);
    if (r.empty()) {
      ++missing;
      continue;
    }
    EXPECT_EQ(col_of(r.data(), 0), iot_key(j * 4)) << j;
    EXPECT_EQ(col_of(r.data(), 1), base(j)) << j;
    Key1 key(iot_key(j * 4));
    moved += iot_check_ukey(major_store_of(first), &key.key, 1) == 0;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_GT(moved, (int)ids.size() / 2) << "most rows left the first piece";
  // Changes by ROWID: every seventh updated, every eleventh deleted.
  for (size_t j = 0; j < ids.size(); j += 7) {
    heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(1, heap_test::Col{"u" + std::to_string(j)});
    EXPECT_EQ(update_iot_table_row(&env.tab, 0, ids[j], &r.rec, IOT_NO_UNDO).rec_id, ids[j].rec_id);
  }
  for (size_t j = 0; j < ids.size(); j += 11) delete_iot_table_row(&env.tab, ids[j], IOT_NO_UNDO);
  for (size_t j = 0; j < ids.size(); ++j) {
    auto r = read(ids[j]);
    if (j % 11 == 0) {
      EXPECT_TRUE(r.empty()) << j;
      continue;
    }
    ASSERT_FALSE(r.empty()) << j;
    EXPECT_EQ(col_of(r.data(), 1), j % 7 == 0 ? "u" + std::to_string(j) : base(j)) << j;
  }
  auto err_of = [](const std::function<void()> &f) {
    try {
      f();
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  };
  heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
  r.change(1, heap_test::Col{"again"});
  EXPECT_EQ(err_of([&] { update_iot_table_row(&env.tab, 0, ids[11], &r.rec, 0); }), 802) << "deleted";
  ROWID none = ids[1];
  none.rec_id = 0x777777777;
  EXPECT_EQ(err_of([&] { delete_iot_table_row(&env.tab, none, 0); }), 802) << "no piece holds it";
  EXPECT_TRUE(read(none).empty());
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// The split calls served here and one iotlet filled to splitting: its
// head store and entry.
void fill_one_iotlet(IotSplitEnv &env, uint32_t &head, GStore &g) {
  ensure_call_env();
  init_bt_split_calls();
  for (int i = 0; i < 600; ++i) env.insert(iot_key((uint64_t)i), big_val(i), IOT_NO_UNDO);
  BtParti &p = env.x->idx_partis[0];
  ASSERT_EQ(p.let_num, 1);
  head = p.head_gsto_no;
  ASSERT_TRUE(cache_get_gstore(head, g));
}

// The split asked of the master by call 84 (here this node itself): the
// iotlet is halved, the chain holds both halves; a second request with the
// split number read before the first does nothing, so two inserters that
// found the iotlet full cause one split.
TEST(TabIotSplit, SplitRequestedOfTheMasterByCall) {
  IotSplitEnv env;
  heap_test::HeapTxSystem tx;   // the worker answering the call splits in a transaction of its own
  uint32_t head = 0;
  GStore g{};
  ASSERT_NO_FATAL_FAILURE(fill_one_iotlet(env, head, g));
  const uint32_t split = (uint32_t)g.split_num();
  auto before = env.rows();
  for (int ask = 0; ask < 2; ++ask) {
    SCOPED_TRACE(ask);
    try {
      rfc_sys_split_iotlet((uint16_t)my_node_id, 6, 88, 4, 0, head, head, split, 1, 1, kIotRaw);
    } catch (ZMEx &e) {
      FAIL() << "error " << e.no << " level " << e.level;
    }
    uint32_t second = get_next_gstore(head);
    ASSERT_NE(second, 0u) << "the upper half follows the iotlet in the chain";
    EXPECT_EQ(get_next_gstore(second), 0u) << "split once";
    auto lo = leaf_rows(major_store_of(head)), hi = leaf_rows(major_store_of(second));
    ASSERT_FALSE(lo.empty());
    ASSERT_FALSE(hi.empty());
    EXPECT_EQ(lo.size() + hi.size(), before.size());
    EXPECT_LT(lo.back().key, hi.front().key);
  }
  set_rfc_fn(RFC_SYS_SPLIT_IOTLET, nullptr);
}

// The split asked by call 84 commits a transaction of its own, and that
// commit fails when a participant refuses its prepare (node 2, standing
// for a copy elsewhere whose stream joined it, made a participant as the
// commit starts): the call raises, and the worker's record ends rolled
// back, or its next call would join it, its locks free for others. The
// split itself stands, every row in one half.
TEST(TabIotSplit, SplitByCallWhoseCommitFailsEndsRolledBack) {
  IotSplitEnv env;
  heap_test::HeapTxSystem tx;
  uint32_t head = 0;
  GStore g{};
  ASSERT_NO_FATAL_FAILURE(fill_one_iotlet(env, head, g));
  std::vector<std::string> keys;
  for (const auto &r : env.rows()) keys.push_back(r.first);
  {
    RefusedSplitCommit fail;
    try {
      rfc_sys_split_iotlet((uint16_t)my_node_id, 6, 88, 4, 0, head, head, (uint32_t)g.split_num(), 1, 1, kIotRaw);
      ADD_FAILURE() << "a refused prepare answered as a split done";
    } catch (ZMEx &e) {
      EXPECT_EQ(e.no, 1125);
    }
  }
  ASSERT_TRUE(RefusedSplitCommit::refused) << "the split's commit met the participant";
  ASSERT_NE(RefusedSplitCommit::tid, 0u);
  EXPECT_FALSE(trans_id_active(RefusedSplitCommit::tid)) << "the worker's record ended";
  const std::vector<uint64_t> &held = RefusedSplitCommit::held;
  EXPECT_NE(std::find(held.begin(), held.end(), trans_own_lock_id(RefusedSplitCommit::tid)), held.end());
  txn_test::TxWorker other;
  for (uint64_t id : held) EXPECT_TRUE(RefusedSplitCommit::free_for(other, next_tid.fetch_add(1), id)) << std::hex << id;
  // The split stands: both halves chained, every row in one of them.
  const uint32_t second = get_next_gstore(head);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(get_next_gstore(second), 0u);
  std::vector<std::string> now;
  for (uint32_t n : {head, second})
    for (const LeafRow &r : leaf_rows(major_store_of(n))) now.push_back(r.key);
  EXPECT_EQ(now, keys);
  set_rfc_fn(RFC_SYS_SPLIT_IOTLET, nullptr);
}

// Two inserters into the one full iotlet at once: it is split once (a
// request made with the generation the first split moved on does
// nothing), and both rows are found afterwards; with the major copies
// here and on node 2.
TEST(TabIotSplit, TwoInsertersIntoAFullIotletCauseOneSplit) {
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "majors on node 2" : "majors here");
    IotSplitEnv env;
    std::optional<MajorsOnNode2> there;
    if (remote) there.emplace();
    node2_calls = 0;
    set_iot_split_fn(counted_split);
    BtParti &p = env.x->idx_partis[0];
    const uint32_t head = p.head_gsto_no;
    Store *s = major_store_of(head);
    int st = 0, filled = 0;
    for (; st == 0; filled += 2) {
      auto r = iot_brow(iot_key((uint64_t)filled), big_val(filled));
      ROWID id{};
      st = insert_iot_row(s, r.data(), kIotRaw, 1, id, IOT_NO_UNDO);
    }
    ASSERT_EQ(st, IOT_FULL);
    ASSERT_EQ(p.let_num, 1);
    free_trans_locks(env.t);   // the filling transaction ends
    split_asks = 0;
    txn_test::TxWorker w1, w2;
    std::atomic<int> ready{0};
    auto ins = [&](uint64_t k) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      return insert_alone(env, iot_key(k), big_val((int)k));
    };
    auto f1 = w1.start([&] { return ins(1); });
    auto f2 = w2.start([&] { return ins((uint64_t)filled - 1); });
    EXPECT_EQ(f1.get(), 0);
    EXPECT_EQ(f2.get(), 0);
    EXPECT_EQ(p.let_num, 2) << "one new iotlet";
    EXPECT_GE(split_asks.load(), 1);
    EXPECT_LE(split_asks.load(), 2);
    const uint32_t second = get_next_gstore(head);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(get_next_gstore(second), 0u) << "split once";
    EXPECT_EQ(env.live(iot_key(1)), 1);
    EXPECT_EQ(env.live(iot_key((uint64_t)filled - 1)), 1);
    EXPECT_EQ(env.rows().size(), (size_t)filled / 2 - 1 + 2);
    if (remote) {
      EXPECT_GE(node2_calls.load(), 4) << "both inserts and their checks called there";
    }
  }
}

// Random keys from two inserters into one table, its iotlets split again
// and again as they fill: afterwards every key is found by its key and
// the walk over the pieces gives exactly the keys inserted, in order; a
// row over 1024 bytes is refused with 268. With the major copies here and
// on node 2 (each insert and lookup a call there).
TEST(TabIotSplit, RandomKeysFromTwoInsertersSplitAndAreAllFound) {
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "majors on node 2" : "majors here");
    IotSplitEnv env;
    std::optional<MajorsOnNode2> there;
    if (remote) there.emplace();
    node2_calls = 0;
    set_iot_split_fn(counted_split);
    split_asks = 0;
    const size_t n = 100000;
    std::mt19937_64 rng(121);
    std::vector<std::string> keys;
    {
      std::set<uint64_t> seen;
      while (seen.size() < n)
        if (uint64_t r = rng(); seen.insert(r).second) keys.push_back(iot_key(r));
    }
    const std::string val(100, 'r');
    // Both inserters at once, every other key each: they meet the same
    // full iotlets again and again.
    {
      txn_test::TxWorker w[2];
      std::future<int> f[2];
      for (size_t t = 0; t < 2; ++t)
        f[t] = w[t].start([&, t] {
          int e = 0;
          for (size_t i = t; i < n; i += 2) e += insert_alone(env, keys[i], val) != 0;
          return e;
        });
      EXPECT_EQ(done_within(f[0], 120, "inserter 1") + done_within(f[1], 120, "inserter 2"), 0);
    }
    BtParti &p = env.x->idx_partis[0];
    EXPECT_GT(p.let_num, 10) << "split again and again";
    EXPECT_GE(split_asks.load(), p.let_num - 1);
    int missing = 0;
    for (const std::string &k : keys) missing += env.live(k) != 1;
    EXPECT_EQ(missing, 0);
    auto all = env.rows();
    std::vector<std::string> want = keys;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(all.size(), want.size());
    size_t wrong = 0;
    for (size_t i = 0; i < all.size(); ++i) wrong += all[i].first != want[i] || all[i].second != val;
    EXPECT_EQ(wrong, 0u);

    // The longest row taken and one byte more refused.
    size_t len = 0;
    while (GetRowLen(iot_brow(iot_key(7), std::string(len + 1, 'L')).data()) <= IOT_MAX_ROW) ++len;
    ASSERT_EQ(GetRowLen(iot_brow(iot_key(7), std::string(len, 'L')).data()), (uint32_t)IOT_MAX_ROW);
    txn_test::TxWorker w;
    EXPECT_EQ(w.run([&] { return insert_alone(env, iot_key(7), std::string(len, 'L')); }), 0);
    EXPECT_EQ(w.run([&] { return insert_alone(env, iot_key(8), std::string(len + 1, 'L')); }), 268);
    EXPECT_EQ(env.live(iot_key(8)), 0);
    if (remote) {
      EXPECT_GE(node2_calls.load(), (int)(3 * n)) << "each insert, its check and each lookup called there";
    }
  }
}

// A transaction with inserts, an update and a delete mark in an iotlet
// that another transaction's insert then finds full and splits here, its
// rows moving into the two new pieces while it is open; it ends by
// rolling back or committing, after the split or at the same moment.
// Afterwards exactly its changes are gone or stand, by key, by ROWID and
// over the walk of the pieces.
TEST(TabIotSplit, OpenWriterOfASplitIotletEndsWithItsChanges) {
  struct Case {
    const char *name;
    bool commit, at_once;
  };
  for (const Case &c : {Case{"rolled back after the split", false, false},
                        Case{"committed after the split", true, false},
                        Case{"rolled back as it splits", false, true},
                        Case{"committed as it splits", true, true}}) {
    SCOPED_TRACE(c.name);
    IotSplitEnv env;
    set_iot_split_fn(counted_split);
    BtParti &p = env.x->idx_partis[0];
    Store *s = major_store_of(p.head_gsto_no);
    // Committed rows: even keys.
    const int nbase = 300;
    std::vector<ROWID> base;
    for (int i = 0; i < nbase; ++i) base.push_back(env.insert(iot_key((uint64_t)2 * i), "base", IOT_NO_UNDO));
    txn_test::TxWorker w, splitter;
    // The writer: odd keys inserted, key 4 delete-marked and every other
    // committed row updated, each a change of its own to take back.
    const std::vector<uint64_t> added = {1, 3, 5, 7};
    w.run([&] {
      TransCtl *t = sto_thd(curr_thd)->curr_trans;
      t->tid = t->root_tid = 5000;
      t->root_node = (uint16_t)my_node_id;
      t->last_undo_pos = t->cmd_undo_pos = UNDO_NONE;
      for (uint64_t k : added) env.insert(iot_key(k), "new");
      heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
      r.change(1, heap_test::Col{"changed"});
      for (int i = 0; i < nbase; ++i) {
        if (i == 2) continue;
        EXPECT_EQ(update_iot_table_row(&env.tab, 0, base[(size_t)i], &r.rec, 0).rec_id, base[(size_t)i].rec_id);
      }
      delete_iot_table_row(&env.tab, base[2], 0);
      return 0;
    });
    // The iotlet filled up to the row that no longer fits.
    int filled = 1000, st = 0;
    for (; st == 0; filled += 2) {
      auto r = iot_brow(iot_key((uint64_t)filled), big_val(filled));
      ROWID id{};
      st = insert_iot_row(s, r.data(), kIotRaw, 1, id, IOT_NO_UNDO);
    }
    ASSERT_EQ(st, IOT_FULL);
    free_trans_locks(env.t);
    const size_t fill_rows = (size_t)(filled - 1000) / 2 - 1;
    const uint64_t split_key = (uint64_t)filled - 1;   // into the full leaf
    auto end_writer = [&] {
      TransCtl *t = sto_thd(curr_thd)->curr_trans;
      if (!c.commit) undo_trans(t);
      free_trans_locks(t);
      if (t->undo_log) destroy_undo_log(t->undo_log);
      t->last_undo_pos = UNDO_NONE;
      t->tid = 0;
      return 0;
    };
    split_asks = 0;
    std::future<int> split =
        splitter.start([&] { return insert_alone(env, iot_key(split_key), big_val((int)split_key)); });
    if (c.at_once) {
      // The writer ends as soon as the split is asked for: while its rows
      // are being copied.
      std::future<int> ended = w.start([&] {
        while (split_asks.load() == 0) {
        }
        return end_writer();
      });
      EXPECT_EQ(done_within(ended, 60, "the writer's end"), 0);
    } else if (split.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the split waits for the open writer";
      w.run(end_writer);
      EXPECT_EQ(done_within(split, 60, "the split"), 0);
      continue;
    }
    EXPECT_EQ(done_within(split, 60, "the split"), 0);
    if (!c.at_once) w.run(end_writer);
    ASSERT_EQ(p.let_num, 2) << "split once";
    // By key.
    for (uint64_t k : added) EXPECT_EQ(env.live(iot_key(k)), c.commit ? 1 : 0) << k;
    EXPECT_EQ(env.live(iot_key(4)), c.commit ? 0 : 1);
    EXPECT_EQ(env.live(iot_key(6)), 1);
    EXPECT_EQ(env.live(iot_key(split_key)), 1);
    // By ROWID.
    int wrong = 0;
    for (int i = 0; i < nbase; ++i) {
      IotCell cell;
      load_iot_vi_row(&env.tab, base[(size_t)i], &cell.v);
      auto r = cell.bytes();
      if (i == 2 && c.commit)
        wrong += !r.empty();
      else
        wrong += r.empty() || col_of(r.data(), 1) != (c.commit ? "changed" : "base");
    }
    EXPECT_EQ(wrong, 0);
    // The walk.
    std::vector<std::pair<std::string, std::string>> want;
    for (int i = 0; i < nbase; ++i)
      if (i != 2 || !c.commit) want.emplace_back(iot_key((uint64_t)2 * i), i != 2 && c.commit ? "changed" : "base");
    if (c.commit)
      for (uint64_t k : added) want.emplace_back(iot_key(k), "new");
    for (int k = 1000; k < 1000 + 2 * (int)fill_rows; k += 2) want.emplace_back(iot_key((uint64_t)k), big_val(k));
    want.emplace_back(iot_key(split_key), big_val((int)split_key));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(env.rows(), want);
    EXPECT_EQ(curr_thd->latch_num, 0);
  }
}

// A row lock asked of an iotlet's store after a split moved its rows into
// new pieces is refused with 1132 (a stamp there would guard nothing: the
// rows are changed where they went); before the split, and where the row
// went, it is taken.
TEST(TabIotSplit, RowLockOnTheStoreASplitLeftIs1132) {
  IotSplitEnv env;
  set_iot_split_fn(counted_split);
  BtParti &p = env.x->idx_partis[0];
  Store *old = major_store_of(p.head_gsto_no);
  ROWID first = env.insert(iot_key(0), "base", IOT_NO_UNDO);
  int filled = 1000, st = 0;
  for (; st == 0; filled += 2) {
    auto r = iot_brow(iot_key((uint64_t)filled), big_val(filled));
    ROWID id{};
    st = insert_iot_row(old, r.data(), kIotRaw, 1, id, IOT_NO_UNDO);
  }
  ASSERT_EQ(st, IOT_FULL);
  free_trans_locks(env.t);
  txn_test::TxWorker w;
  auto lock_err = [&](Store *s) {
    return w.run([&] {
      TransCtl *t = sto_thd(curr_thd)->curr_trans;
      t->tid = t->root_tid = next_tid.fetch_add(1);
      int err = 0;
      try {
        lock_iot_row(s, iot_rowid_blk(first.pos), iot_rowid_slot(first.pos), (uint64_t)first.rec_id, 0);
      } catch (ZMEx &e) {
        err = e.no;
      }
      free_trans_locks(t);
      t->tid = 0;
      return err;
    });
  };
  EXPECT_EQ(lock_err(old), 0);
  EXPECT_EQ(w.run([&] { return insert_alone(env, iot_key((uint64_t)filled - 1), big_val(filled - 1)); }), 0);
  ASSERT_EQ(p.let_num, 2) << "split";
  EXPECT_EQ(lock_err(old), IOT_NOT_MAJOR);
  Store *now = major_store_of(p.head_gsto_no);
  ASSERT_NE(now, old);
  EXPECT_EQ(lock_err(now), 0);
  EXPECT_EQ(curr_thd->latch_num, 0);
}
