// The partner master's queue of registered operations with made-up
// entries: unregistration by id, re-registration, the splits' saved
// entries, the takeover that finishes splits and drops the rest, and the
// append registration's free-list check.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "cluster/gstore/gmount.h"
#include "cluster/gstore/gsys_oper.h"
#include "storage/block/buff_maint.h"
#include "tests/cluster/gchain_env.h"

namespace {

std::vector<SysOper> queued() {
  SysOper buf[32];
  int n = sys_op_que_snapshot(buf, 32);
  return std::vector<SysOper>(buf, buf + std::min(n, 32));
}

std::vector<uint32_t> queued_ids() {
  std::vector<uint32_t> ids;
  for (const SysOper &o : queued()) ids.push_back(o.op_id);
  return ids;
}

bool same(const GStore &a, const GStore &b) { return memcmp(&a, &b, sizeof a) == 0; }

// Node 2 is the partner when a test names it.
struct QueEnv {
  GcEnv t{1, 2, {1}};
  QueEnv() { init_sys_cooperation(); }
  ~QueEnv() { init_sys_cooperation(); }
};

TEST(SysOper, UnregistrationAndReregistrationFindTheirIdOnly) {
  QueEnv q;
  GStore a = gs_entry(201, 5), b = gs_entry(202, 5), c = gs_entry(203, 9);
  on_reg_modify_gstore(11, a);
  on_reg_modify_gstore(12, b);
  on_unreg_sys_oper(12);
  EXPECT_EQ(queued_ids(), std::vector<uint32_t>{11});
  // The unregistered id is gone: re-registering it changes nothing.
  on_rereg_modify_gstore(12, c);
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_TRUE(same(queued()[0].entry, a));
  // A live id takes the new entry in place.
  on_rereg_modify_gstore(11, c);
  EXPECT_TRUE(same(queued()[0].entry, c));
  EXPECT_EQ(queued()[0].kind, SYS_OP_MODIFY);
  // Copy changes write nothing of their own.
  EXPECT_FALSE(q.t.entry(203).present());
  on_unreg_sys_oper(0);
  on_unreg_sys_oper(99);
  EXPECT_EQ(queued_ids(), std::vector<uint32_t>{11});
}

TEST(SysOper, SplitsSaveTheirEntriesWhenTheirKindSays) {
  QueEnv q;
  const uint8_t rec[12] = {12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char *what;
    uint32_t kind;
    bool saved_at_registration;
  } cases[] = {
      {"b-tree", SYS_OP_SPLIT_BT, false},
      {"bitmap", SYS_OP_SPLIT_BMP, false},
      {"full-text", SYS_OP_SPLIT_FT, true},
      {"r-tree", SYS_OP_SPLIT_RT, false},
  };
  uint32_t id = 20, n = 201;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GStore f = gs_entry(n, 7), s = gs_entry(n + 1, 7);
    on_reg_split_tablet(c.kind, ++id, 1, 2, 3, 4, rec, sizeof rec, f, s);
    EXPECT_EQ(q.t.entry(n).present(), c.saved_at_registration);
    EXPECT_EQ(q.t.entry(n + 1).present(), c.saved_at_registration);
    ASSERT_EQ(queued().size(), 1u);
    SysOper o = queued()[0];
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.db_id, 1);
    EXPECT_EQ(o.parti_no, 4);
    EXPECT_EQ(o.tablet_len, sizeof rec);
    // Whatever the area says meanwhile, the unregistration writes the
    // split's entries.
    cache_clear_gstore(n);
    on_unreg_sys_oper(id);
    EXPECT_TRUE(same(q.t.entry(n), f));
    EXPECT_TRUE(same(q.t.entry(n + 1), s));
    EXPECT_TRUE(queued().empty());
    n += 2;
  }
}

TEST(SysOper, TakeoverFinishesQueuedSplitsAndDropsTheRest) {
  QueEnv q;
  const uint8_t rec[8] = {8, 0, 1, 2, 3, 4, 5, 6};
  GStore f = gs_entry(211, 3), s = gs_entry(212, 3), m = gs_entry(213, 3);
  on_reg_modify_gstore(31, m);
  on_reg_split_tablet(SYS_OP_SPLIT_BT, 32, 1, 2, 3, 0, rec, sizeof rec, f, s);
  on_reg_trunc_gstore(33, gs_entry(214, 3));
  EXPECT_EQ(queued_ids(), (std::vector<uint32_t>{31, 32, 33}));
  EXPECT_FALSE(q.t.entry(211).present());
  cleanup_sys_operations();
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(same(q.t.entry(211), f));
  EXPECT_TRUE(same(q.t.entry(212), s));
  EXPECT_FALSE(q.t.entry(213).present()) << "a copy change is not applied after the fact";
  // A later unregistration of a discarded id finds nothing.
  cache_clear_gstore(211);
  on_unreg_sys_oper(32);
  EXPECT_FALSE(q.t.entry(211).present());
}

// A finished split is announced through the table layer's door (the nodes
// may never have been told), and a split tail hands the chain's tail on
// in its head; a split inside the chain leaves the head alone.
TEST(SysOper, TakeoverAnnouncesSplitsAndHandsOnTheTail) {
  QueEnv q;
  // The operation and its tablet record, which lives only for the call.
  static std::vector<std::pair<SysOper, std::vector<uint8_t>>> told;
  told.clear();
  set_split_announce_if(SplitAnnounceIf{[](const SysOper &o) {
    told.push_back({o, std::vector<uint8_t>(o.tablet, o.tablet + o.tablet_len)});
  }});
  struct DoorOff {
    ~DoorOff() { set_split_announce_if(SplitAnnounceIf{}); }
  } door_off;
  const uint8_t rec[8] = {8, 0, 1, 2, 3, 4, 5, 6};
  // Chain 241 -> 242 (the tail), 242 split into 242 -> 243; and chain
  // 251 -> 252 -> 253, 251 split into 251 -> 254 -> 252.
  auto member = [](uint32_t n, uint32_t head, uint32_t next) {
    GStore e = gs_entry(n, 4);
    e.set_head(false);
    e.head_no = head;
    e.next_no = next;
    return e;
  };
  GStore h1 = gs_entry(241, 4);
  h1.head_no = 242;
  h1.next_no = 242;
  sys_save_gstore(h1, true);
  GStore h2 = gs_entry(251, 4);
  h2.head_no = 253;
  h2.next_no = 252;
  sys_save_gstore(h2, true);
  GStore f1 = member(242, 241, 243), s1 = member(243, 241, 0);
  GStore f2 = h2, s2 = member(254, 251, 252);
  f2.next_no = 254;
  f2.lsn = 5;
  on_reg_split_tablet(SYS_OP_SPLIT_BT, 61, 1, 2, 3, 0, rec, sizeof rec, f1, s1);
  on_reg_split_tablet(SYS_OP_SPLIT_BMP, 62, 1, 5, 6, 1, rec, sizeof rec, f2, s2);
  cleanup_sys_operations();
  GStore now1 = q.t.entry(241);
  EXPECT_EQ(now1.head_no, 243u) << "the head names the new tail";
  EXPECT_EQ(now1.lsn, 5u);
  EXPECT_TRUE(same(q.t.entry(242), f1));
  EXPECT_TRUE(same(q.t.entry(243), s1));
  EXPECT_EQ(q.t.entry(251).head_no, 253u) << "the tail stays";
  EXPECT_TRUE(same(q.t.entry(254), s2));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].first.kind, SYS_OP_SPLIT_BT);
  EXPECT_TRUE(same(told[0].first.first, f1));
  EXPECT_TRUE(same(told[0].first.second, s1));
  EXPECT_EQ(told[1].first.kind, SYS_OP_SPLIT_BMP);
  EXPECT_EQ(told[1].first.tab_id, 5);
  EXPECT_EQ(told[1].first.parti_no, 1);
  EXPECT_EQ(told[1].second, std::vector<uint8_t>(rec, rec + sizeof rec));
}

// The store-switch step of a node death ends the queue only on the acting
// master whose partner died: another node's death, or this node still
// standby, leaves it queued.
TEST(SysOper, NodeDeathOfThePartnerEndsTheQueue) {
  GcEnv t{1, 3, {1}};
  init_sys_cooperation();
  mirror_nid = 2;
  const uint8_t rec[8] = {8, 0, 1, 2, 3, 4, 5, 6};
  GStore f = gs_entry(231, 3), s = gs_entry(232, 3);
  on_reg_split_tablet(SYS_OP_SPLIT_BT, 51, 1, 2, 3, 0, rec, sizeof rec, f, s);
  on_reg_modify_gstore(52, gs_entry(233, 3));
  // The recovery declares a node dead before this step.
  t.cl.node(2).state = NODE_DEAD;
  t.cl.node(3).state = NODE_DEAD;
  gstore_on_node_dead(3);
  EXPECT_EQ(queued_ids(), (std::vector<uint32_t>{51, 52})) << "not the partner";
  clu_node(1)->flags.fetch_or(NODE_STANDBY);
  gstore_on_node_dead(2);
  EXPECT_EQ(queued_ids(), (std::vector<uint32_t>{51, 52})) << "a standby master keeps it";
  clu_node(1)->flags.fetch_and(~NODE_STANDBY);
  gstore_on_node_dead(2);
  EXPECT_TRUE(queued().empty());
  // The split is finished: its entries written, in their places (the
  // pass after it marks the dead nodes' copies).
  auto placed = [](const GStore &a, const GStore &b) {
    for (int i = 0; i < 3; ++i)
      if (a.node_id[i] != b.node_id[i] || a.store_no[i] != b.store_no[i]) return false;
    return a.gsto_no == b.gsto_no;
  };
  EXPECT_TRUE(placed(t.entry(231), f)) << "the split is finished";
  EXPECT_TRUE(placed(t.entry(232), s));
  EXPECT_FALSE(t.entry(233).present());
  init_sys_cooperation();
}

TEST(SysOper, DropAndTruncateRegistrationsWriteTheirEntries) {
  QueEnv q;
  GStore a = gs_entry(221, 4), b = gs_entry(222, 4), e = gs_entry(223, 4);
  b.obj_id = 77;
  on_reg_drop_gstore(41, a, b);
  on_reg_trunc_gstore(42, e);
  EXPECT_TRUE(same(q.t.entry(221), a));
  EXPECT_TRUE(same(q.t.entry(222), b));
  EXPECT_TRUE(same(q.t.entry(223), e));
  auto v = queued();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].kind, SYS_OP_DROP);
  EXPECT_EQ(v[0].gsto_no[0], 222u);
  EXPECT_EQ(v[0].obj_id, 77u);
  EXPECT_EQ(v[1].kind, SYS_OP_TRUNC);
  EXPECT_EQ(v[1].gsto_no[0], 223u);
}

// The acting master's append as its partner receives it: entry 0 takes
// the first free number away, the head and tail link to the new entry.
struct AppendMsg {
  GStore e0, h, t, n;
};
AppendMsg append_of(uint32_t head, uint32_t nno) {
  AppendMsg m;
  m.e0 = *cache_get_gstore(1, 0);
  m.e0.next_no = nno + 1;
  ++m.e0.lsn;
  m.h = gs_entry(head, 3);
  m.h.head_no = nno;
  m.h.next_no = nno;
  m.t = m.h;
  m.n = gs_entry(nno, 2);
  m.n.head_no = head;
  m.n.set_head(false);
  return m;
}

TEST(SysOper, AppendRegistrationFollowsTheMastersFreeList) {
  QueEnv q;
  cache_set_gstore(gs_entry(5, 2));   // a head on a reserved number
  uint32_t f = q.t.first_free();
  AppendMsg m = append_of(5, f);
  on_reg_append_gstore(51, m.e0, m.h, m.t, m.n);
  EXPECT_EQ(q.t.first_free(), f + 1);
  EXPECT_TRUE(same(q.t.entry(5), m.h));
  EXPECT_TRUE(same(q.t.entry(f), m.n));
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0].gsto_no[2], f);

  // Out of step and no partner alive: nothing written, nothing queued.
  AppendMsg late = append_of(5, f + 5);
  on_reg_append_gstore(52, late.e0, late.h, late.t, late.n);
  EXPECT_EQ(q.t.first_free(), f + 1);
  EXPECT_FALSE(q.t.entry(f + 5).present());
  EXPECT_EQ(queued_ids(), std::vector<uint32_t>{51});

  // Out of step with the partner alive: the master's entries are taken,
  // which puts the free list in step again.
  mirror_nid = 2;
  on_reg_append_gstore(53, late.e0, late.h, late.t, late.n);
  EXPECT_EQ(q.t.first_free(), f + 6);
  EXPECT_TRUE(same(q.t.entry(f + 5), late.n));
  EXPECT_EQ(queued_ids(), (std::vector<uint32_t>{51, 53}));

  // What was taken is in the control area itself, not only the cache.
  flush_all_buffs();
  init_gstore_mgr();
  ZM_OK(sys_load_all_gstores());
  EXPECT_EQ(q.t.first_free(), f + 6);
  EXPECT_TRUE(same(q.t.entry(f), m.n));
  EXPECT_TRUE(same(q.t.entry(f + 5), late.n));
  EXPECT_TRUE(same(q.t.entry(5), late.h));
}

}  // namespace
