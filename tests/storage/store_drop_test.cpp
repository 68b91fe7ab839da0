// Store drops: the dropped list and its records, chains, delayed drops
// through the minute slots, freeing by checkpoint number with the chunk
// kept (or forgotten on failed media) and reused by the next creation,
// the overflow chains of freed stores, the check for copies no longer
// used, and the lists after a crash at any record of a run of drops.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/setup.h"
#include "runtime/sys_state.h"
#include "storage/chkpt/chkpt.h"
#include "storage/redo_if.h"
#include "storage/store/store_drop.h"
#include "storage/store/store_int.h"
#include "storage/svc_if.h"
#include "storage_env.h"

namespace {


std::vector<std::pair<uint32_t, int16_t>> &ov_freed() {
  static std::vector<std::pair<uint32_t, int16_t>> v;
  return v;
}

class StoreDrops : public ::testing::Test {
 protected:
  StorageEnv env_;
  Tablespace *sys_ = nullptr, *d1_ = nullptr;
  int32_t saved_delay_ = store_drop_delay;
  int64_t saved_tick_ = my_sys_tick;

  void SetUp() override {
    set_space_num(258);
    ZM_OK(sys_ = make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(d1_ = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 32, -1, 8));
    redo_log().clear();
    ov_freed().clear();
    set_redo_if(RedoIf{[](void *body, uint16_t len) -> uint64_t {
                         redo_log().emplace_back((uint8_t *)body, (uint8_t *)body + len);
                         return redo_log().size();
                       },
                       nullptr});
    set_free_ov_blks_fn([](uint32_t sto, int16_t blk) { ov_freed().push_back({sto, blk}); });
    ZM_OK(init_stores());
    init_checkpoint();
    for (auto &s : delay_drop_slots) s = 0;
  }
  void TearDown() override {
    set_redo_if(RedoIf{nullptr, nullptr});
    set_free_ov_blks_fn(nullptr);
    set_store_clu_if(StoreCluIf{});
    store_drop_delay = saved_delay_;
    my_sys_tick = saved_tick_;
  }

  Store *make(uint32_t gsto = 0) {
    Store *s = nullptr;
    s = create_store(gsto, 0, STO_MAJOR, 0, 0, 0, d1_->number);
    return s;
  }
  // The entries of the list headed by record h.
  static std::vector<uint32_t> list(uint32_t h) {
    std::vector<uint32_t> out;
    for (uint32_t n = store_rec(h)->next_no; n && out.size() < 70000; n = store_rec(n)->next_no) out.push_back(n);
    return out;
  }
  static void set_chk(int32_t max_no, int32_t min_no) {
    MutexLock lk(chkpt_gath_lock);
    max_chk_no = max_no;
    min_chk_no = min_no;
  }
  static void at_minute(int64_t m) { my_sys_tick = m * 60000 + 1000; }
};

TEST_F(StoreDrops, Drop_RecordListAndCounters) {
  Store *a = make(5), *b = make(6);
  const int32_t chunk = a->chunk_no;
  a->ov_sto_no = 77;
  a->ov_blk_no = 3;
  a->row_num = 1234;
  a->copy_flags |= STO_C_MEDIA_ERR | STO_C_FULL;
  const int64_t stores = get_store_num(), majors = get_major_num();
  set_chk(9, 1);
  redo_log().clear();
  drop_store(a->store_no);
  drop_store(b->store_no);
  EXPECT_EQ(list(1), (std::vector<uint32_t>{a->store_no, b->store_no}));
  EXPECT_EQ(store_rec(1)->head_tail_no, b->store_no);
  EXPECT_EQ(store_state(a), STO_DROPPED);
  EXPECT_EQ(a->store_flags, 0x60);
  EXPECT_EQ(drop_chk_no(a), 9) << "stamped with max_chk_no";
  EXPECT_EQ(a->chunk_no, chunk);
  EXPECT_EQ(a->space_id, d1_->number);
  EXPECT_EQ(a->ov_sto_no, 77u);
  EXPECT_EQ(a->ov_blk_no, 3);
  EXPECT_EQ(a->copy_flags, STO_C_MEDIA_ERR) << "only the media bit stays";
  EXPECT_EQ(a->gsto_no, 0u);
  EXPECT_EQ(a->lsn, 0u);
  EXPECT_EQ(get_store_num(), stores - 2);
  EXPECT_EQ(get_major_num(), majors - 2);
  EXPECT_EQ(droped_store_num, 2);
  ASSERT_EQ(redo_log().size(), 2u);
  for (auto &r : redo_log()) EXPECT_EQ(redo_kind(r.data()), 15);

  // Not in use any more: a second drop, a delay and list heads change
  // nothing.
  redo_log().clear();
  drop_store(a->store_no);
  delay_drop_store(a->store_no);
  drop_store(1);
  drop_store(2);
  drop_store(0x12345);
  EXPECT_TRUE(redo_log().empty());
  EXPECT_EQ(list(1).size(), 2u);
  EXPECT_EQ(droped_store_num, 2);
}

TEST_F(StoreDrops, DropStores_ChainInOrder) {
  Store *h = make();
  Store *b = nullptr, *c = nullptr;
  ZM_OK(b = append_store(h, d1_->number));
  ZM_OK(c = append_store(h, d1_->number));
  Store *other = make();
  drop_stores(h->store_no);
  EXPECT_EQ(list(1), (std::vector<uint32_t>{h->store_no, b->store_no, c->store_no}));
  EXPECT_EQ(store_state(other), STO_MAJOR);
}

TEST_F(StoreDrops, Delayed_SlotsAndOrder) {
  store_drop_delay = 16;
  at_minute(110);
  Store *a = make(7), *b = make(8);
  at_minute(110 + 120);   // minute 110 of a later two-hour cycle
  const int64_t majors = get_major_num();
  delay_drop_store(a->store_no);
  delay_drop_store(b->store_no);
  EXPECT_EQ(delay_drop_slots[6], (int32_t)b->store_no) << "(110 + 16) mod 120; the second of the minute";
  EXPECT_EQ(list(0), (std::vector<uint32_t>{a->store_no, b->store_no}));
  EXPECT_EQ(store_state(a), STO_MIRROR);
  EXPECT_TRUE(a->store_flags & STO_F_DELAY);
  EXPECT_EQ(get_major_num(), majors - 2);
  EXPECT_EQ(delay_drop_num, 2);
  at_minute(111);
  Store *c = make(9);
  delay_drop_store(c->store_no);
  EXPECT_EQ(delay_drop_slots[7], (int32_t)c->store_no);

  at_minute(125);
  drop_delay_stores(false);
  EXPECT_EQ(list(0).size(), 3u) << "nothing due";
  at_minute(126);
  drop_delay_stores(false);
  EXPECT_EQ(list(1), (std::vector<uint32_t>{a->store_no, b->store_no})) << "both of the minute, in order";
  EXPECT_EQ(list(0), (std::vector<uint32_t>{c->store_no}));
  EXPECT_EQ(store_rec(0)->head_tail_no, c->store_no);
  EXPECT_EQ(delay_drop_slots[6], 0);
  EXPECT_EQ(delay_drop_num, 1);
  EXPECT_EQ(droped_store_num, 2);
  drop_delay_stores(false);
  EXPECT_EQ(list(0).size(), 1u) << "the slot was emptied";

  drop_delay_stores(true);
  EXPECT_TRUE(list(0).empty());
  EXPECT_EQ(store_rec(0)->head_tail_no, 0u);
  EXPECT_EQ(list(1), (std::vector<uint32_t>{a->store_no, b->store_no, c->store_no}));
  EXPECT_EQ(delay_drop_num, 0);
}

TEST_F(StoreDrops, Free_ByCheckpointNumberChunkKeptAndReused) {
  Store *a = make(), *b = make(), *c = make();
  const int32_t ca = a->chunk_no, cb = b->chunk_no;
  set_chk(4, 1);
  drop_store(a->store_no);
  set_chk(5, 1);
  drop_store(b->store_no);
  b->ov_sto_no = 40;
  b->ov_blk_no = -2;
  const int32_t free_before = free_store_num, chunks_before = free_chunks(d1_);
  free_droped_stores(5, false);
  EXPECT_EQ(list(1), (std::vector<uint32_t>{b->store_no})) << "drop_chk_no 5 is not below 5";
  EXPECT_EQ(store_state(a), STO_FREE);
  EXPECT_EQ(a->lsn, 0u);
  EXPECT_EQ(a->chunk_no, ca) << "a free record keeps its chunk";
  EXPECT_EQ(store_rec(2)->next_no, a->store_no) << "pushed on the free list";
  EXPECT_EQ(free_store_num, free_before + 1);
  EXPECT_EQ(droped_store_num, 1);

  free_droped_stores(0xFFFFFFFF, true);
  EXPECT_TRUE(list(1).empty());
  EXPECT_EQ(store_rec(1)->head_tail_no, 0u);
  ASSERT_EQ(ov_freed().size(), 1u) << "freed at once with now";
  EXPECT_EQ(ov_freed()[0], std::make_pair(40u, (int16_t)-2));
  // Last in, first out: the next creations get b's then a's chunk, and no
  // chunk comes from the bitmap.
  Store *n1 = make(), *n2 = make();
  EXPECT_EQ(n1->store_no, b->store_no);
  EXPECT_EQ(n1->chunk_no, cb);
  EXPECT_EQ(n2->chunk_no, ca);
  EXPECT_EQ(free_chunks(d1_), chunks_before);
  EXPECT_EQ(store_state(c), STO_MAJOR);
}

TEST_F(StoreDrops, Free_MediaErrorForgetsChunkAndOverflow) {
  Store *a = make();
  a->ov_sto_no = 41;
  a->ov_blk_no = 1;
  a->copy_flags |= STO_C_MEDIA_ERR;
  const int32_t chunk = a->chunk_no;
  drop_store(a->store_no);
  free_droped_stores(0xFFFFFFFF, true);
  EXPECT_TRUE(ov_freed().empty()) << "overflow blocks on failed media are left alone";
  EXPECT_EQ(a->space_id, 0);
  EXPECT_EQ(a->chunk_no, 0);
  Store *n = make();
  EXPECT_EQ(n->store_no, a->store_no);
  EXPECT_NE(n->chunk_no, chunk);
  EXPECT_FALSE(n->copy_flags & STO_C_MEDIA_ERR);
}

// Fault avoided: a thread holding the system space's mutex that runs a
// checkpoint for room in the redo log would wait for itself.
TEST_F(StoreDrops, Free_CheckpointHookOnlyTriesTheMutex) {
  Store *a = make();
  set_chk(2, 1);
  drop_store(a->store_no);
  {
    MutexLock lk(sys_space->mutex);
    free_droped_stores(100, false);   // a checkpoint run by the holder itself
  }
  EXPECT_EQ(list(1).size(), 1u);
  free_droped_stores(100, false);
  EXPECT_TRUE(list(1).empty());
}

// A crash after any record of a run of drops, delays and frees: replay of
// the records up to there leaves every record in exactly the list its
// state names (none for a store in use), so no chunk is lost or doubled.
TEST_F(StoreDrops, Replay_EveryPrefixKeepsListsWhole) {
  std::vector<Store *> s;
  for (int i = 0; i < 6; ++i) s.push_back(make(20 + (uint32_t)i));
  flush_all_buffs();
  std::vector<Store> base(store_batch_tab[0].load(), store_batch_tab[0].load() + STORE_BATCH);
  redo_log().clear();
  at_minute(3);
  drop_store(s[0]->store_no);
  delay_drop_store(s[1]->store_no);
  delay_drop_store(s[2]->store_no);
  drop_store(s[3]->store_no);
  drop_delay_stores(true);
  free_droped_stores(0xFFFFFFFF, true);
  drop_store(s[4]->store_no);
  const auto records = redo_log();
  set_redo_if(RedoIf{nullptr, nullptr});
  ASSERT_GT(records.size(), 8u);
  for (size_t cut = 0; cut <= records.size(); ++cut) {
    std::copy(base.begin(), base.end(), store_batch_tab[0].load());
    for (size_t i = 0; i < cut; ++i) {
      const uint8_t *r = records[i].data();
      if (redo_kind(r) == 15) redo_store_info3(r);
      if (redo_kind(r) == 13) redo_store_info1(r);
    }
    std::map<uint32_t, int> member;
    for (uint32_t h = 0; h < 3; ++h)
      for (uint32_t n : list(h)) member[n] += (int)(h + 1) * 10;
    for (Store *x : s) {
      const Store &r = *store_rec(x->store_no);
      int want = store_state(&r) == STO_DROPPED ? 20 : (r.store_flags & STO_F_DELAY) ? 10 : r.lsn == 0 ? 30 : 0;
      EXPECT_EQ(member[x->store_no], want) << "store " << x->store_no << " after " << cut << " records";
    }
  }
}

TEST_F(StoreDrops, NoUsed_AsksMastersAndDropsUnused) {
  Store *a = make(1), *b = make(2), *c = make(3), *d = make(4);
  statistics_store_num();   // marks copies unconfirmed, as at start-up
  at_minute(0);
  delay_drop_store(d->store_no);
  struct Call {
    int node;
    uint32_t gsto, sto;
  };
  static std::vector<Call> calls;
  static std::vector<int> answers;
  calls.clear();
  answers.clear();
  StoreCluIf cif = {};
  cif.node_count = [] { return 3; };
  cif.master_grp_num = [] { return 2; };
  cif.group_master = [](int g) { return g == 0 ? my_node_id : my_node_id + 1; };
  // Group 0 (gsto 1, 3) is mastered here: gsto 3's copy is not used.
  cif.check_store_used = [](uint32_t gsto, int, uint32_t) { return gsto == 3 ? 0 : 1; };
  cif.rbc_begin = []() -> void * { return &calls; };
  cif.rbc_add_call = [](void *, int node, int code, const uint8_t *arg, int len) {
    ASSERT_EQ(code, 7);
    ASSERT_EQ(len, 24);
    uint32_t g, s;
    memcpy(&g, arg + 16, 4);
    memcpy(&s, arg + 20, 4);
    calls.push_back({node, g, s});
  };
  cif.rbc_call_end = [](void *) {
    // The master answers through the batch: gsto 2's copy is not used.
    for (const Call &c : calls) {
      uint8_t arg[24] = {}, reply[24] = {};
      memcpy(arg + 16, &c.gsto, 4);
      memcpy(arg + 20, &c.sto, 4);
      EXPECT_EQ(on_chk_store_used(my_node_id, arg, reply), 24);
      reply[20] = c.gsto == 2 ? 0 : reply[20];
      on_chk_store_used_ret(c.node, reply);
    }
  };
  set_store_clu_if(cif);
  drop_noused_stores();
  ASSERT_EQ(calls.size(), 1u) << "only gsto 2 lives in another group; the delayed store is never asked";
  EXPECT_EQ(calls[0].node, my_node_id + 1);
  EXPECT_EQ(calls[0].sto, b->store_no);
  EXPECT_EQ(list(1), (std::vector<uint32_t>{c->store_no, b->store_no})) << "c at once, b on its answer";
  EXPECT_EQ(store_state(a), STO_MAJOR);

  // Without the cluster nothing is asked and nothing dropped.
  set_store_clu_if(StoreCluIf{});
  drop_noused_stores();
  EXPECT_EQ(store_state(a), STO_MAJOR);
}

}  // namespace
