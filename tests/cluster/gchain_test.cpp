// Chain changes on a one-node master through the gstore calls: append
// (tail check, lsn steps, copies like the head), truncate keeping the
// head, drop with the chain's last entry reused first, re-encryption of
// the entries, the read-only refusal, delayed drops, undo kind 103 and
// the mirror side's free-list check.
#include <gtest/gtest.h>

#include <cstring>

#include "cluster/gstore/gcall.h"
#include "storage/store/store.h"
#include "storage/undo/undo.h"
#include "tests/cluster/gchain_env.h"

namespace {


std::pair<int, int> err_pair(const std::function<void()> &f) {
  try {
    f();
  } catch (ZMEx &e) {
    return {e.level, e.no};
  }
  return {0, 0};
}

std::vector<uint32_t> chain(int len, uint64_t obj = 5) { return gs_chain(len, obj); }

TEST(GChain, AppendLinksTheChainAndChecksTheTailSeen) {
  GcEnv t;
  auto c = chain(1);
  uint32_t h = c[0];
  EXPECT_EQ(h, 201u) << "first gstore of group 1 with G = 1";
  GStore H = t.entry(h);
  ASSERT_EQ(H.store_num(), 1);
  EXPECT_EQ(H.node_id[0], 1);
  EXPECT_TRUE(store_live(H.store_no[0]));
  uint64_t lsn = H.lsn;

  GStore out{};
  uint32_t n = 0;
  ZM_OK(n = append_gstore(h, 0, &out));
  EXPECT_EQ(n, 202u);
  EXPECT_EQ(out.gsto_no, n);
  GStore H2 = t.entry(h), N = t.entry(n);
  EXPECT_EQ(H2.head_no, n);
  EXPECT_EQ(H2.next_no, n);
  EXPECT_EQ(H2.lsn, lsn + 2) << "head and tail are one entry: two changes";
  EXPECT_FALSE(N.is_head());
  EXPECT_EQ(N.head_no, h);
  EXPECT_EQ(N.obj_id, 5u);
  EXPECT_EQ(N.store_num(), 1) << "as many copies as the head";
  EXPECT_EQ(N.copy_sta(0), GSTO_MAJOR);
  EXPECT_TRUE(store_live(N.store_no[0]));
  EXPECT_EQ(t.first_free(), 203u);

  // The caller saw the head as tail: someone appended already.
  uint32_t again = 0;
  ZM_OK(again = append_gstore(h, h, &out));
  EXPECT_EQ(again, n);
  EXPECT_EQ(out.gsto_no, n);
  EXPECT_EQ(t.first_free(), 203u) << "nothing appended";
  ZM_OK(again = append_imp_gstore(h));
  EXPECT_EQ(again, 203u) << "the import form always appends";
  EXPECT_EQ(get_tail_gstore(n), 203u);
  EXPECT_EQ(get_head_gstore(203), h);
  EXPECT_EQ(get_next_gstore(n), 203u);
  EXPECT_EQ(reget_next_gstore(203), 0u);

  // Appending to a free entry would overwrite the free list.
  EXPECT_EQ(append_gstore(300, 0, &out), 0u);
  EXPECT_EQ(out.gsto_no, 0u);
  EXPECT_EQ(t.first_free(), 204u);
}

TEST(GChain, TruncateKeepsTheEmptiedHeadAndFreesTheRest) {
  GcEnv t;
  auto c = chain(3);
  GStore H = t.entry(c[0]);
  uint32_t sh = H.store_no[0], s1 = t.entry(c[1]).store_no[0], s2 = t.entry(c[2]).store_no[0];
  ZM_OK(truncate_gstores(c[0]));
  GStore T = t.entry(c[0]);
  EXPECT_TRUE(T.present());
  EXPECT_TRUE(T.is_head());
  EXPECT_EQ(T.head_no, c[0]);
  EXPECT_EQ(T.next_no, 0u);
  EXPECT_EQ(T.lsn, H.lsn + 1);
  EXPECT_EQ(T.store_no[0], sh);
  EXPECT_TRUE(store_live(sh)) << "the head's copy is emptied, not dropped";
  EXPECT_FALSE(store_live(s1));
  EXPECT_FALSE(store_live(s2));
  EXPECT_FALSE(t.entry(c[1]).present());
  EXPECT_FALSE(t.entry(c[2]).present());
  EXPECT_EQ(t.first_free(), c[2]) << "the chain's last entry is reused first";
  EXPECT_EQ(t.entry(c[2]).next_no, c[1]);

  // A chain of one only empties the head; a free entry is left alone.
  uint32_t ff = t.first_free();
  ZM_OK(truncate_gstores(c[0]));
  EXPECT_EQ(t.entry(c[0]).lsn, H.lsn + 2);
  EXPECT_EQ(t.first_free(), ff);
  GStore free_before = t.entry(c[1]);
  ZM_OK(truncate_gstores(c[1]));
  GStore free_after = t.entry(c[1]);
  EXPECT_EQ(memcmp(&free_before, &free_after, sizeof free_after), 0);
}

TEST(GChain, DropFreesEveryEntryAndCopyLastEntryFirst) {
  GcEnv t;
  auto c = chain(3);
  std::vector<uint32_t> stores;
  for (uint32_t n : c) stores.push_back(t.entry(n).store_no[0]);
  ZM_OK(drop_gstores(c[0]));
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_FALSE(t.entry(c[i]).present()) << c[i];
    EXPECT_FALSE(store_live(stores[i])) << stores[i];
  }
  EXPECT_EQ(t.first_free(), c[2]);
  uint32_t n = 0;
  ZM_OK(n = create_gstore(6, 1, 0, 0, 0));
  EXPECT_EQ(n, c[2]);
  EXPECT_EQ(t.entry(n).obj_id, 6u);
  // Number 0 and an entry without copies: nothing happens.
  uint32_t ff = t.first_free();
  ZM_OK(drop_gstores(0));
  ZM_OK(drop_gstores(c[1]));
  EXPECT_EQ(t.first_free(), ff);
  EXPECT_TRUE(t.entry(n).present());
}

// An entry made for a chain but never linked (a failed split's new
// store) goes with its copy; the chain's own members, its tail (next 0)
// and its head included, are never released through it.
TEST(GChain, UnlinkedEntryGoesButNoChainMemberDoes) {
  GcEnv t;
  auto c = chain(2);
  uint32_t u = 0;
  ZM_OK(u = sys_create_gstore(0, 5, c[0], 1, 0, nullptr, 0, 0));
  const uint32_t su = t.entry(u).store_no[0];
  ASSERT_TRUE(store_live(su));
  for (uint32_t m : {c[0], c[1]}) {
    const uint32_t sm = t.entry(m).store_no[0];
    ZM_OK(sys_drop_unlinked_gstore(m));
    EXPECT_TRUE(t.entry(m).present()) << m;
    EXPECT_TRUE(store_live(sm)) << m;
  }
  EXPECT_EQ(t.entry(c[0]).next_no, c[1]);
  ZM_OK(sys_drop_unlinked_gstore(u));
  EXPECT_FALSE(t.entry(u).present());
  EXPECT_FALSE(store_live(su));
  EXPECT_EQ(t.first_free(), u) << "the released entry is reused first";
  EXPECT_EQ(get_tail_gstore(c[0]), c[1]);
}

// Copies on node 2 (made through the captured remote creation): the
// changes reach them through the door, one batch per change.
struct ChainDoorCalls {
  static inline std::vector<std::string> calls;
  static GChainRemoteIf door() {
    calls.clear();
    GChainRemoteIf cif{};
    cif.clr_gstores = [](uint32_t head, uint64_t) { calls.push_back("clr " + std::to_string(head)); };
    cif.drop_store = [](uint16_t node, uint32_t sto) {
      calls.push_back("drop " + std::to_string(node) + ":" + std::to_string(sto));
    };
    cif.encry_store = [](uint16_t node, uint32_t sto, int x) {
      calls.push_back("encry " + std::to_string(node) + ":" + std::to_string(sto) + " " + std::to_string(x));
    };
    cif.zero_store = [](uint16_t node, uint32_t sto) {
      calls.push_back("zero " + std::to_string(node) + ":" + std::to_string(sto));
    };
    cif.batch_end = [] { calls.push_back("end"); };
    return cif;
  }
};

TEST(GChain, RemoteCopiesAndTheReadOnlyRefusal) {
  GcEnv t(1, 2, {2});
  set_gchain_remote_if(ChainDoorCalls::door());
  auto c = chain(2, 5);
  std::string s0 = std::to_string(t.entry(c[0]).store_no[0]), s1 = std::to_string(t.entry(c[1]).store_no[0]);
  EXPECT_EQ(t.entry(c[0]).node_id[0], 2);
  uint64_t l0 = t.entry(c[0]).lsn, l1 = t.entry(c[1]).lsn;
  ZM_OK(encry_gstores(c[0], 4));
  EXPECT_EQ(ChainDoorCalls::calls, (std::vector<std::string>{"clr 201", "encry 2:" + s0 + " 4", "encry 2:" + s1 + " 4", "end"}));
  EXPECT_EQ(t.entry(c[0]).encry_id, 4);
  EXPECT_EQ(t.entry(c[1]).encry_id, 4);
  EXPECT_EQ(t.entry(c[0]).lsn, l0 + 1);
  EXPECT_EQ(t.entry(c[1]).lsn, l1 + 1);

  // While the cluster is read-only the other changes refuse, changing
  // nothing; encryption proceeds.
  GStoreRemoteIf rif = gstore_remote_if();
  rif.fault_level = [] { return 1; };
  set_gstore_remote_if(rif);
  uint32_t ff = t.first_free();
  EXPECT_EQ(err_pair([&] { append_gstore(c[0], 0); }), std::make_pair(3, 1210));
  EXPECT_EQ(err_pair([&] { truncate_gstores(c[0]); }), std::make_pair(3, 1210));
  EXPECT_EQ(err_pair([&] { drop_gstores(c[0]); }), std::make_pair(3, 1210));
  EXPECT_EQ(t.first_free(), ff);
  EXPECT_EQ(t.entry(c[0]).next_no, c[1]);
  ZM_OK(encry_gstores(c[0], 5));
  EXPECT_EQ(t.entry(c[1]).encry_id, 5);
  rif.fault_level = nullptr;
  set_gstore_remote_if(rif);

  // Truncation empties the head's copy there and drops the rest; a node
  // that is down is skipped.
  ChainDoorCalls::calls.clear();
  ZM_OK(truncate_gstores(c[0]));
  EXPECT_EQ(ChainDoorCalls::calls, (std::vector<std::string>{"clr 201", "zero 2:" + s0, "drop 2:" + s1, "end"}));
  uint32_t n = 0;
  ZM_OK(n = append_gstore(c[0], 0));
  ChainDoorCalls::calls.clear();
  t.cl.node(2).state = NODE_DEAD;
  ZM_OK(drop_gstores(c[0]));
  EXPECT_EQ(ChainDoorCalls::calls, (std::vector<std::string>{"clr 201"}));
  EXPECT_FALSE(t.entry(n).present());
}

TEST(GChain, DelayedDropsRunOnceInOrder) {
  GcEnv t;
  auto a = chain(1, 5), b = chain(2, 5);
  delay_drop_gstores(a[0]);
  delay_drop_gstores(b[0]);
  delay_drop_gstores(a[0]);
  delay_drop_gstores(0);
  EXPECT_EQ(delay_drop_gstore_count(), 2);
  EXPECT_TRUE(t.entry(a[0]).present());
  ZM_OK(drop_delay_gstores());
  EXPECT_EQ(delay_drop_gstore_count(), 0);
  EXPECT_FALSE(t.entry(a[0]).present());
  EXPECT_FALSE(t.entry(b[1]).present());
  EXPECT_EQ(t.first_free(), b[1]) << "dropped in the order recorded";
  ZM_OK(drop_delay_gstores());
}

TEST(GChain, UndoOfNewGstoresActsOnlyDuringRepair) {
  GcEnv t;
  init_gchain_system();
  auto a = chain(2), b = chain(2);
  auto item = [](uint32_t head, uint8_t drop) {
    UndoNewGStos u{};
    u.kind = UNDO_NEW_GSTOS;
    u.head_no = head;
    u.drop = drop;
    return u;
  };
  UndoNewGStos ua = item(a[0], 1), ub = item(b[0], 0);
  undo_new_gstos(reinterpret_cast<const uint8_t *>(&ua), sizeof ua);
  EXPECT_TRUE(t.entry(a[1]).present()) << "outside repair nothing changes";
  int32_t saved = sys_state.load();
  sys_state = 5;
  undo_new_gstos(reinterpret_cast<const uint8_t *>(&ua), sizeof ua);
  undo_new_gstos(reinterpret_cast<const uint8_t *>(&ub), sizeof ub);
  sys_state = saved;
  EXPECT_FALSE(t.entry(a[0]).present()) << "flag 1 drops";
  EXPECT_TRUE(t.entry(b[0]).present()) << "flag 0 truncates";
  EXPECT_EQ(t.entry(b[0]).next_no, 0u);
  EXPECT_FALSE(t.entry(b[1]).present());
  set_undo_handler(UNDO_NEW_GSTOS, nullptr);
}

TEST(GChain, MirrorCreateFollowsTheActingMastersFreeList) {
  GcEnv t;
  GStore e0 = *cache_get_gstore(1, 0), n = t.entry(201);
  e0.next_no = 202;
  ++e0.lsn;
  n.gsto_no = 201;
  n.head_no = 201;
  n.set_head(true);
  n.obj_id = 5;
  n.next_no = 0;
  n.set_store_num(1);
  n.node_id[0] = 2;
  n.store_no[0] = 77;
  n.set_copy_sta(0, GSTO_MAJOR);
  n.lsn = 1;
  on_sync_create_gstore(e0, n);
  EXPECT_EQ(t.first_free(), 202u);
  EXPECT_EQ(t.entry(201).store_no[0], 77u);
  // The local free list disagrees and no partner is alive: ignored.
  GStore n2 = n;
  n2.gsto_no = 205;
  e0.next_no = 206;
  on_sync_create_gstore(e0, n2);
  EXPECT_EQ(t.first_free(), 202u);
  EXPECT_FALSE(t.entry(205).present());
  // The acting master's drop, repeated here.
  on_sync_drop_gstores(201);
  EXPECT_FALSE(t.entry(201).present());
  EXPECT_EQ(t.first_free(), 201u);
}

}  // namespace
