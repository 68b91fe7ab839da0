// Piece splits on a one-node master with small (1 MiB) pieces: a million
// ascending and a million random keys into one index; afterwards every key
// is found through the list, the pieces hold the keys in list order, each
// starting at its low key, the chain of global stores runs in list order,
// and the list read again from the saved entries equals the cached one. A
// split door that never splits makes the insert give up with 47 after 100
// tries; the master tries a split that keeps losing a node 100 times, then
// raises 1125. A split or append notice received here is queued while the
// table opens; a split notice changes the cached entries and lists at one
// moment for a reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cursor/row_op_if.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/cata_hash.h"
#include "catalog/listen/listen_calls.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/table/bt_split.h"
#include "catalog/table/bt_split_call.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/table_mgr.h"
#include "cluster/call/rmc.h"
#include "runtime/sys_state.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/store_rfc.h"
#include "cluster/msg/udp_post.h"
#include "cluster/remote/rfc_btlet.h"
#include "storage/store/store.h"
#include "tests/cluster/call_env.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/bt_list.h"
#include "tests/cluster/gchain_env.h"
#include "tests/catalog/one_key_index.h"
#include "common/test_dir.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/bt_env.h"
#include "tests/storage/bt_leaf_rows.h"
#include "tests/storage/heap_env.h"

using namespace bt_test;

// The sanitizer trees run every step several times slower: a tenth of the
// keys there still splits into dozens of pieces.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BT_SPLIT_SHORT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BT_SPLIT_SHORT 1
#endif
#endif

namespace {

#ifdef BT_SPLIT_SHORT
constexpr int64_t kKeys = 100000;
#else
constexpr int64_t kKeys = 1000000;
#endif

class SplitEnv {
 public:
  GcEnv gc;
  Index *idx = nullptr;

  // `nodes` nodes, this one (1) the only storage server.
  explicit SplitEnv(int nodes = 1) : gc(1, nodes, {1}) {
    install_tab_row_ops();
    idx = new_index();
  }
  ~SplitEnv() {
    set_bt_piece_if(BtPieceIf{});
    set_major_store_fn(nullptr);
    set_btidx_open_fn(nullptr);
    reset_tab_row_op_if();
  }
  // A one-column raw-byte index on a new chain, its list opened.
  Index *new_index(uint32_t head = 0) {
    return open_one_key_index(5, 77, 3, "IX", head ? head : create_gstore((uint64_t)5 << 32 | 77, 1, 0, 0, 0));
  }
  void insert(uint64_t key, int64_t pos) {
    heap_test::Rec r({heap_test::Col{be_key(key)}});
    insert_btidx(idx->bt_idx, &r.rec, pos);
  }
};

// Every key once, in list order, each piece from its low key to below the
// next piece's; the chain in list order; every key found by a search
// through the list; the list as read again from the saved entries.
void check_index(SplitEnv &env, const std::vector<uint64_t> &keys) {
  BtParti &p = env.idx->idx_partis[0];
  ASSERT_GT(p.let_num, 2) << "no split happened";
  std::vector<BtLeafRow> all;
  for (int i = 0; i < p.let_num; ++i) {
    std::vector<BtLeafRow> es = bt_leaf_rows(major_store_of(bt_desc_gsto((const uint8_t *)p.lets[i])));
    ASSERT_FALSE(es.empty()) << "piece " << i;
    if (i > 0) {
      EXPECT_EQ(es.front().key, bt_desc_low_key(p.lets[i])) << "piece " << i;
    }
    if (i + 1 < p.let_num) {
      EXPECT_LT(es.back().key, bt_desc_low_key(p.lets[i + 1])) << "piece " << i;
    }
    all.insert(all.end(), es.begin(), es.end());
  }
  std::vector<uint64_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(all.size(), sorted.size());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].key, be_key(sorted[i])) << i;
    ASSERT_EQ(all[i].pos, (int64_t)(sorted[i] + 1) << 8) << i;
  }
  uint32_t g = p.head_gsto_no;
  for (int i = 0; i < p.let_num; ++i, g = get_next_gstore(g)) {
    ASSERT_EQ(g, bt_desc_gsto((const uint8_t *)p.lets[i])) << i;
  }
  EXPECT_EQ(g, 0u);
  for (uint64_t k : keys) {
    std::string kb = be_key(k);
    KeyEntry e{};
    SetData(&e.val, kb.data(), (uint32_t)kb.size());
    Key key{1, &e};
    int a = 0, b = 0;
    bt_key_pieces(&p, &key, kRaw, 1, &a, &b);
    XVector1K out;
    for (int i = a; i <= b; ++i) {
      btlet_get_rowposs(major_store_of(bt_desc_gsto((const uint8_t *)p.lets[i])), &key, 1, -1, out);
    }
    var_release(&e.val);
    ASSERT_EQ(out.size(), 1) << k;
    ASSERT_EQ(out[0], (int64_t)(k + 1) << 8) << k;
  }
  // The saved control area read back into the cache, then the list again.
  sys_load_all_gstores();
  Index *again = env.new_index(p.head_gsto_no);
  BtParti &q = again->idx_partis[0];
  ASSERT_EQ(q.let_num, p.let_num);
  for (int i = 0; i < p.let_num; ++i) {
    int len = bt_desc_len((const uint8_t *)p.lets[i]);
    ASSERT_EQ(bt_desc_len((const uint8_t *)q.lets[i]), len);
    EXPECT_EQ(memcmp(p.lets[i], q.lets[i], (size_t)len), 0) << i;
  }
}

struct Load {
  const char *what;
  bool random;
};

TEST(BtSplitTest, MillionKeysSplitIntoPiecesInKeyOrder) {
  const int64_t n = kKeys;
  for (const Load &l : {Load{"ascending", false}, Load{"random", true}}) {
    SCOPED_TRACE(l.what);
    SplitEnv env;
    std::vector<uint64_t> keys((size_t)n);
    for (int64_t i = 0; i < n; ++i) keys[(size_t)i] = (uint64_t)i * 3;
    if (l.random) std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
    try {
      for (uint64_t k : keys) env.insert(k, (int64_t)(k + 1) << 8);
    } catch (ZMEx &e) {
      FAIL() << "error " << e.no << " level " << e.level;
    }
    check_index(env, keys);
  }
}

int g_split_calls = 0;

TEST(BtSplitTest, InsertGivesUpAfterAHundredSplits) {
  SplitEnv env;
  BtPieceIf pif = bt_piece_if();
  pif.split = [](BtIdx *, int, uint32_t, uint32_t) { ++g_split_calls; };  // never splits
  set_bt_piece_if(pif);
  g_split_calls = 0;
  int err = 0;
  uint64_t k = 0;
  for (; err == 0 && k < 1000000; ++k) {
    try {
      env.insert(k, (int64_t)(k + 1) << 8);
    } catch (ZMEx &e) {
      err = e.no;
    }
  }
  EXPECT_EQ(err, ERR_DISK_SPACE);
  EXPECT_EQ(g_split_calls, 100);
}

// A piece whose major copy is on node 2: the entry goes by the remote door
// with the piece's node and store; a piece that keeps answering 47 gives
// up with 47 at level 3 after 100 splits; 1132 makes the insert choose
// again from a refreshed entry without counting a split.
std::atomic<int> g_remote_calls{0}, g_refreshes{0};
std::atomic<int> g_answer{0};   // what the remote piece answers; 1132 once, then 0, when -1

TEST(BtSplitTest, RemotePiece_EntryGoesThereAnd47EndsAfterAHundredSplits) {
  SplitEnv env;
  BtPieceIf pif = bt_piece_if();
  pif.major = [](uint32_t, bool refresh, uint16_t *node, uint32_t *store_no, uint32_t *split) {
    g_refreshes += refresh ? 1 : 0;
    *node = 2;
    *store_no = 4242;
    *split = 0;
  };
  pif.split = [](BtIdx *, int, uint32_t, uint32_t) { ++g_split_calls; };
  set_bt_piece_if(pif);
  BtRemoteIf saved = bt_remote_if();
  set_bt_remote_if(BtRemoteIf{
      [](uint16_t node, uint32_t store_no, const uint8_t *, const uint8_t *, int k) {
        ++g_remote_calls;
        if (node != 2 || store_no != 4242 || k != 1) return -2;
        int a = g_answer;
        if (a == -1) {
          g_answer = 0;
          return 1132;
        }
        return a;
      },
      nullptr});
  g_split_calls = 0;
  g_refreshes = 0;
  g_remote_calls = 0;
  g_answer = 47;
  int level = 0, no = 0;
  try {
    env.insert(1, 1 << 8);
  } catch (ZMEx &e) {
    level = e.level;
    no = e.no;
  }
  EXPECT_EQ(level, ERROR);
  EXPECT_EQ(no, ERR_DISK_SPACE);
  EXPECT_EQ(g_split_calls, 100);
  EXPECT_EQ(g_remote_calls, 101);

  g_split_calls = 0;
  g_refreshes = 0;
  g_answer = -1;
  EXPECT_NO_THROW(env.insert(2, 2 << 8));
  EXPECT_EQ(g_split_calls, 0);
  EXPECT_EQ(g_refreshes, 1);
  set_bt_remote_if(saved);
}

// A table record of db 5, table 77 holding index x, made as the opening
// would make it.
Table *table_of(Index *x, const char *name) {
  auto *t = (Table *)mc_alloc0(x->mem, sizeof(Table));
  t->db_id = 5;
  t->obj_id = 77;
  t->name = mc_strdup(x->mem, name);
  t->table_type = TAB_HEAP;
  auto **idxs = (Index **)mc_alloc0(x->mem, sizeof(Index *));
  idxs[0] = x;
  t->indexes = idxs;
  t->idx_num = 1;
  x->table = t;
  return t;
}

// The split notice of (5, 77, index 3, list 0) as the master sends it,
// served by this node.
void split_notice(int code, uint32_t parent, const std::vector<uint8_t> &d, const GStore &a, const GStore &b,
                  int32_t idx_id = 3) {
  uint16_t self = (uint16_t)my_node_id;
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(&self, 1, &ctl);
  MsgHold hold(req);
  MsgBuff *w = req;
  for (int32_t v : {5, 77, idx_id, 0}) msg_put_i4(&w, v);
  msg_put_ui4(&w, parent);
  msg_put_data(&w, d.data(), (uint32_t)d.size());
  msg_put_data(&w, &a, sizeof a);
  msg_put_data(&w, &b, sizeof b);
  rmc_call(ctl, (uint16_t)code, hold.release(), nullptr, 0, 0);
}

// The descriptor of a B-tree or bitmap piece with key "m" in global store g.
std::vector<uint8_t> bt_desc_m(uint32_t g) {
  std::vector<uint8_t> d(9);
  int16_t len = 9, off = 8;
  memcpy(d.data(), &g, 4);
  memcpy(d.data() + 4, &len, 2);
  memcpy(d.data() + 6, &off, 2);
  d[8] = 'm';
  return d;
}

// The append notice of (5, 77, index 3, list 0) for descriptor d.
void append_notice(const std::vector<uint8_t> &d) {
  uint16_t self = (uint16_t)my_node_id;
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(&self, 1, &ctl);
  MsgHold hold(req);
  MsgBuff *w = req;
  for (int32_t v : {5, 77, 3, 0}) msg_put_i4(&w, v);
  msg_put_data(&w, d.data(), (uint32_t)d.size());
  rmc_call(ctl, (uint16_t)RMC_NOTIFY_BTLET_APPEND, hold.release(), nullptr, 0, 0);
}

// A split or append notice that reaches this node while the table opens
// is queued on the opening record and merged when the opening ends (an
// append left out would leave the opened list without its piece); the
// same notice once the table is open adds nothing more.
TEST(BtSplitTest, SplitNoticeForATableBeingOpenedIsQueuedThenMergedOnce) {
  for (bool split : {true, false}) {
    SCOPED_TRACE(split ? "split notice" : "append notice");
    SplitEnv env;
    init_catalog_cache(1024);
    init_table_mgr();
    init_bt_split_calls();
    Index *x = env.idx;
    BtParti &list = x->idx_partis[0];
    ASSERT_EQ(list.let_num, 1);
    uint32_t parent = list.head_gsto_no;
    Table *t = table_of(x, "T_OPENING");
    {
      MutexLock g(op_mutex2[77 & 0x7f]);
      cache_add_opening_tab(5, 1, t->name, t);
    }
    // The new piece: key "m" in global store 999.
    std::vector<uint8_t> d = bt_desc_m(999);
    auto notice = [&] {
      if (!split) return append_notice(d);
      GStore a{}, b{};
      a.gsto_no = parent;
      b.gsto_no = 999;
      split_notice(RMC_NOTIFY_BTLET_SPLIT, parent, d, a, b);
    };
    notice();
    EXPECT_EQ(t->cached_idxlet_num, 1) << "queued on the opening record";
    EXPECT_EQ(list.let_num, 1) << "nothing applied yet";
    add_opened_table(t);
    {
      MutexLock g(op_mutex2[77 & 0x7f]);
      merge_cached_idxlets(t);
      cache_remove_opening_tab(5, 77);
    }
    EXPECT_EQ(t->cached_idxlets, nullptr);
    ASSERT_EQ(list.let_num, 2) << "merged when the opening ends";
    EXPECT_EQ(bt_desc_gsto((const uint8_t *)list.lets[1]), 999u);
    notice();
    EXPECT_EQ(list.let_num, 2) << "a notice applied twice adds the piece once";
    remove_opened_table(t);
    x->table = nullptr;
  }
}

// A split or append notice that cannot be applied to a cached table (here
// the index's memory is exhausted, so its list cannot take the new piece)
// drops the table, so that its next use reloads the lists: the change is
// the master's already, and a list left without the piece would place the
// upper half's keys in the lower half. The error still reaches the sender.
MemCtx *failing_mem() {
  static MemCtx m{[](MemCtx *, uint32_t) -> void * { return nullptr; },
                  [](MemCtx *, void *, uint32_t) -> void * { return nullptr; },
                  [](MemCtx *, void *) {},
                  [](MemCtx *) {},
                  [](MemCtx *) {},
                  [](MemCtx *, uint32_t) -> void * { return nullptr; }};
  return &m;
}
struct Dropped {
  int db, obj, action;
};
std::vector<Dropped> g_dropped;   // written by the notice's worker while the test waits for its answer
void record_drop(int db, int obj, int action, int, const ZMVar *) { g_dropped.push_back({db, obj, action}); }

TEST(BtSplitTest, NoticeNotAppliedDropsTheCachedTable) {
  for (bool split : {true, false}) {
    SCOPED_TRACE(split ? "split notice" : "append notice");
    SplitEnv env;
    init_catalog_cache(1024);
    init_table_mgr();
    init_bt_split_calls();
    Index *x = env.idx;
    BtParti &list = x->idx_partis[0];
    ASSERT_EQ(list.let_num, 1);
    uint32_t parent = list.head_gsto_no;
    Table *t = table_of(x, "T_CACHED");
    add_opened_table(t);
    DdlNoticeFn was = ddl_notice_handler_now();
    set_ddl_notice_handler(record_drop);
    g_dropped.clear();
    std::vector<uint8_t> d = bt_desc_m(999);
    MemCtx *mem = x->mem;
    x->mem = failing_mem();
    auto notice = [&] {
      if (!split) return append_notice(d);
      GStore a = env.gc.entry(parent), b{};
      b.gsto_no = 999;
      split_notice(RMC_NOTIFY_BTLET_SPLIT, parent, d, a, b);
    };
    CallErr err = CALL_ERR(notice());
    x->mem = mem;
    set_ddl_notice_handler(was);
    EXPECT_EQ(err, CallErr(MEMER, ERR_MEM_ALLOC));
    EXPECT_EQ(list.let_num, 1);
    ASSERT_EQ(g_dropped.size(), 1u) << "the cached table goes";
    EXPECT_EQ(g_dropped[0].db, 5);
    EXPECT_EQ(g_dropped[0].obj, 77);
    EXPECT_EQ(g_dropped[0].action, NT_CHANGED);
    remove_opened_table(t);
    x->table = nullptr;
  }
}

// Notices queued while the table opens: when a slot's list is then read
// from the catalog, those of its chain (named by the first new entry, as
// the chain's head or as a member naming it) go, since the list holds
// them; the others, and one that comes after the read, are merged at the
// opening's end, but not one of an index the table does not hold. Each
// step writes its IDX_SPLIT trace line, and the merge its count.
TEST(BtSplitTest, QueuedSplitNoticesOfAListReadAgainGoTheOthersMergeTraced) {
  SplitEnv env;
  init_catalog_cache(1024);
  init_table_mgr();
  init_bt_split_calls();
  Index *x = env.idx;
  BtParti &list = x->idx_partis[0];
  ASSERT_EQ(list.let_num, 1);
  const uint32_t head = list.head_gsto_no;
  Table *t = table_of(x, "T_OPENING");
  {
    MutexLock g(op_mutex2[77 & 0x7f]);
    cache_add_opening_tab(5, 1, t->name, t);
  }
  // first: the entry that split (number, head it names); second: the new piece.
  auto notice = [&](uint32_t parent, uint32_t first_head, uint32_t second, int32_t idx_id = 3) {
    GStore a{}, b{};
    a.gsto_no = parent;
    a.head_no = first_head;
    b.gsto_no = second;
    split_notice(RMC_NOTIFY_BTLET_SPLIT, parent, bt_desc_m(second), a, b, idx_id);
  };
  const uint32_t other = head + 500;   // a chain of another list
  notice(head, head + 40, 999);        // the head itself (naming its tail)
  notice(head + 41, head, 998);        // a member of the chain
  notice(other, other + 1, 997);
  ASSERT_EQ(t->cached_idxlet_num, 3);
  ASSERT_TRUE(open_index_parti(x, 0, head));
  EXPECT_EQ(t->cached_idxlet_num, 1) << "the chain's notices are in the list read";
  notice(head, head + 40, 996);        // after the read
  notice(head, head + 40, 995, 4);     // an index the table does not hold
  ASSERT_EQ(t->cached_idxlet_num, 3);
  add_opened_table(t);
  {
    MutexLock g(op_mutex2[77 & 0x7f]);
    merge_cached_idxlets(t);
    cache_remove_opening_tab(5, 77);
  }
  EXPECT_EQ(t->cached_idxlet_num, 0);
  ASSERT_EQ(list.let_num, 2) << "only the notice after the read applies to this list";
  EXPECT_EQ(bt_desc_gsto((const uint8_t *)list.lets[1]), 996u);
  const std::string tr = read_file("ZMLOG/TRACE.LOG");
  auto line = [](const char *what, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return std::string(what) + std::to_string(a) + ",parti_no=0,gsto_no=" + std::to_string(b) +
           ",gsto_no1=" + std::to_string(c) + ",gsto_no2=" + std::to_string(d);
  };
  const std::string rm = "remove_cached_idxlets table=T_OPENING,idx_head_no=";
  const std::string mg = "merge_cached_idxlets table=T_OPENING,idx_id=";
  for (const std::string &want :
       {line(rm.c_str(), head, head, head, 999), line(rm.c_str(), head, head + 41, head + 41, 998),
        line(mg.c_str(), 3, other, other, 997), line(mg.c_str(), 3, head, head, 996),
        std::string("merge_cached_idxlets table=T_OPENING num=3")})
    EXPECT_EQ(count_of(tr, want), 1u) << want << "\n" << tr;
  EXPECT_EQ(count_of(tr, "remove_cached_idxlets"), 2u) << tr;
  EXPECT_EQ(count_of(tr, "idx_id=4,"), 1u) << "only its queueing is traced: " << tr;
  remove_opened_table(t);
  x->table = nullptr;
}

// A reader holding a cached list shared while a split notice of each kind
// arrives: the piece's new entry (its raised split generation, copies that
// hold the lower half alone) must not reach the cache before the list
// names the new piece, or a reader pairs the old list with the new copies
// and misses (or misplaces) every key of the upper half. The reader waits
// a while inside its lock for the entry to change; afterwards the notice
// has changed both, and the same notice again changes nothing.
TEST(BtSplitTest, SplitNoticeChangesEntriesAndListsTogether) {
  auto ft_desc = [](uint32_t g) {
    std::vector<uint8_t> d(6 + 1);
    uint16_t n = 1;
    memcpy(d.data(), &g, 4);
    memcpy(d.data() + 4, &n, 2);
    d[6] = 'm';
    return d;
  };
  auto rt_desc = [](uint32_t g) {
    std::vector<uint8_t> d(40, 0);
    memcpy(d.data(), &g, 4);
    return d;
  };
  const struct {
    const char *what;
    int code;
    std::vector<uint8_t> desc;
  } cases[] = {
      {"b-tree", RMC_NOTIFY_BTLET_SPLIT, bt_desc_m(999)},
      {"bitmap", RMC_NOTIFY_BMPLET_SPLIT, bt_desc_m(999)},
      {"full text", RMC_NOTIFY_FTLET_SPLIT, ft_desc(999)},
      {"r-tree", RMC_NOTIFY_RTLET_SPLIT, rt_desc(999)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SplitEnv env;
    init_catalog_cache(1024);
    init_table_mgr();
    init_bt_split_calls();
    BtParti &list = env.idx->idx_partis[0];
    ASSERT_EQ(list.let_num, 1);
    uint32_t parent = list.head_gsto_no;
    Table *t = table_of(env.idx, "T_SPLIT_SEEN");
    add_opened_table(t);
    GStore first = env.gc.entry(parent), second{};
    const int old_gen = first.split_num();
    first.set_split_num(old_gen + 1);
    first.lsn += 1;
    second.gsto_no = 999;
    second.lsn = 1;

    std::atomic<bool> reading{false};
    bool torn = false;
    std::thread reader([&] {
      ReadLock lk(bt_list_lock(&list));
      reading = true;
      const int n = list.let_num;
      for (int i = 0; i < 300 && !torn; ++i) {
        GStore e{};
        torn = cache_get_gstore(parent, e) && e.split_num() != old_gen && list.let_num == n;
        usleep(1000);
      }
    });
    while (!reading) usleep(100);
    std::thread notice([&] {
      CallThdScope thd;
      split_notice(c.code, parent, c.desc, first, second);
    });
    reader.join();
    notice.join();
    EXPECT_FALSE(torn) << "the new entry was seen beside the old list";
    EXPECT_EQ(list.let_num, 2);
    EXPECT_EQ(env.gc.entry(parent).split_num(), old_gen + 1);
    // A notice that comes again (the acting master re-announces a finished
    // split to nodes that may have had it) adds the piece once.
    std::thread again([&] {
      CallThdScope thd;
      split_notice(c.code, parent, c.desc, first, second);
    });
    again.join();
    EXPECT_EQ(list.let_num, 2) << "a notice applied twice adds the piece once";
    remove_opened_table(t);
    env.idx->table = nullptr;
  }
}

// A split's old copies go later wherever they lie: this node's on its own
// delayed-drop list, another node's by call 29 to that node (here answered
// by a stand-in that records what it was asked).
std::vector<std::pair<uint16_t, uint32_t>> g_delay_drops;

int record_delay_drops(uint16_t node, MsgBuff *b) {
  if (b->head.kind == MSG_RFC_REQ) {
    if (call_code(b) == RFC_DELAY_DROP_STORE) g_delay_drops.push_back({node, msg_get<uint32_t>(b, MSG_CALL_HEAD_SIZE)});
    answer_as(node, b, MSG_RFC_RES);
  }
  free_udp_buff(b);
  return 0;
}

TEST(BtSplitTest, OldCopiesAreDroppedLaterOnEveryNodeThatHoldsOne) {
  SplitEnv env(2);
  g_delay_drops.clear();
  set_udp_net_if({nullptr, record_delay_drops, nullptr});
  for (uint64_t k = 0; k < 5000; ++k) env.insert(k, (int64_t)(k + 1) << 8);
  BtParti &p = env.idx->idx_partis[0];
  ASSERT_EQ(p.let_num, 1);
  uint32_t gsto = p.head_gsto_no;
  GStore g = env.gc.entry(gsto);
  ASSERT_EQ(g.copy_sta(0), GSTO_MAJOR);
  ASSERT_EQ(g.node_id[0], 1);
  uint32_t mine = g.store_no[0];
  // A second copy on node 2, which the split leaves behind.
  g.node_id[1] = 2;
  g.store_no[1] = 700;
  g.set_copy_sta(1, GSTO_COPY);
  g.set_store_num(2);
  cache_set_gstore(g);
  env.idx->bt_idx->copy_num = 1;
  split_btidx_piece(env.idx->bt_idx, 0, gsto, (uint32_t)g.split_num());
  ASSERT_EQ(p.let_num, 2);
  EXPECT_EQ(g_delay_drops, (std::vector<std::pair<uint16_t, uint32_t>>{{2, 700}}));
  Store s{};
  get_store(mine, s);
  EXPECT_NE(s.store_flags & STO_F_DELAY, 0) << "this node's old copy";
  GStore n1 = env.gc.entry(gsto);
  EXPECT_NE(n1.store_no[0], mine);
  EXPECT_EQ(n1.store_num(), 1) << "the piece's new copies name node 2 no more";
  set_udp_net_if({nullptr, nullptr, nullptr});
}


// The master splits a piece whose major copy is on another node (as after
// a death moved the mastership off the major's node): call 90 goes there
// with the index's key types. They were left out on this road, and the
// call's build read them from a null pointer: the statement whose insert
// asked for the split failed with an illegal memory access. The stand-in
// records the types and refuses the split with 47, which ends it at once.
struct Split90 {
  int calls = 0;
  std::vector<uint8_t> types;
};
Split90 g_split90;

int record_split90(uint16_t node, MsgBuff *b) {
  if (b->head.kind == MSG_RFC_REQ) {
    if (call_code(b) == RFC_SPLIT_BTLET && node == 2 && b->next_frag == nullptr) {
      ++g_split90.calls;
      // The request ends with the key count's types as one data item.
      const uint8_t *end = b->msg() + b->head.len;
      uint16_t k = 0;
      memcpy(&k, end - 1 - 2, 2);
      if (k == 1) g_split90.types.assign(end - 1, end);
      answer_as(node, b, MSG_RFC_ERR, nullptr, 0, ERROR, ERR_DISK_SPACE);
    } else {
      answer_as(node, b, MSG_RFC_RES);
    }
  }
  free_udp_buff(b);
  return 0;
}

TEST(BtSplitTest, MasterSplitOfAPieceMajorElsewhereSendsTheKeyTypes) {
  SplitEnv env(2);
  g_split90 = Split90{};
  for (uint64_t k = 0; k < 100; ++k) env.insert(k, (int64_t)(k + 1) << 8);
  BtParti &p = env.idx->idx_partis[0];
  uint32_t gsto = p.head_gsto_no;
  GStore g = env.gc.entry(gsto);
  ASSERT_EQ(g.copy_sta(0), GSTO_MAJOR);
  g.node_id[0] = 2;
  g.store_no[0] = 700;
  cache_set_gstore(g);
  set_udp_net_if({nullptr, record_split90, nullptr});
  BtIdx *bt = env.idx->bt_idx;
  EXPECT_EQ(CALL_ERR(split_btidx_piece(bt, 0, gsto, (uint32_t)g.split_num())), CallErr(ERROR, ERR_DISK_SPACE));
  set_udp_net_if({nullptr, nullptr, nullptr});
  EXPECT_EQ(g_split90.calls, 1);
  EXPECT_EQ(g_split90.types, std::vector<uint8_t>(bt->types, bt->types + 1));
  EXPECT_EQ(p.let_num, 1) << "a refused split leaves the list";
}

// The master's attempts at a split that call 90 keeps failing: a lost node
// (1125 at level 3) is tried again 50 ms apart, at most 100 times, then
// raised; a refusal (47) or an error above level 3 ends the split at once,
// also after losses. Each failed attempt leaves the piece and the list as
// they were.
struct SplitScript {
  std::atomic<int> calls{0};
  std::vector<std::pair<int, int>> answers;   // (level, error) of each call in turn; the last repeats
};
SplitScript g_script;

int scripted_split90(uint16_t node, MsgBuff *b) {
  if (b->head.kind == MSG_RFC_REQ) {
    if (call_code(b) == RFC_SPLIT_BTLET && node == 2 && b->next_frag == nullptr) {
      size_t i = (size_t)g_script.calls.fetch_add(1, std::memory_order_relaxed);
      auto [level, no] = g_script.answers[std::min(i, g_script.answers.size() - 1)];
      answer_as(node, b, MSG_RFC_ERR, nullptr, 0, level, no);
    } else {
      answer_as(node, b, MSG_RFC_RES);
    }
  }
  free_udp_buff(b);
  return 0;
}

TEST(BtSplitTest, MasterSplitRetriesALostNodeAHundredTimesThenRaises) {
  SplitEnv env(2);
  for (uint64_t k = 0; k < 100; ++k) env.insert(k, (int64_t)(k + 1) << 8);
  BtParti &p = env.idx->idx_partis[0];
  uint32_t gsto = p.head_gsto_no;
  GStore g = env.gc.entry(gsto);
  ASSERT_EQ(g.copy_sta(0), GSTO_MAJOR);
  g.node_id[0] = 2;
  g.store_no[0] = 700;
  cache_set_gstore(g);
  const struct {
    const char *what;
    std::vector<std::pair<int, int>> answers;
    int want_calls;
    CallErr want;
  } cases[] = {
      {"lost on every attempt", {{ERROR, 1125}}, 100, {ERROR, 1125}},
      {"lost twice, then refused", {{ERROR, 1125}, {ERROR, 1125}, {ERROR, ERR_DISK_SPACE}}, 3, {ERROR, ERR_DISK_SPACE}},
      {"lost once, then a node's own failure", {{ERROR, 1125}, {SYSEX, 1125}}, 2, {SYSEX, 1125}},
  };
  BtIdx *bt = env.idx->bt_idx;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_script.calls = 0;
    g_script.answers = c.answers;
    set_udp_net_if({nullptr, scripted_split90, nullptr});
    EXPECT_EQ(CALL_ERR(split_btidx_piece(bt, 0, gsto, (uint32_t)g.split_num())), c.want);
    set_udp_net_if({nullptr, nullptr, nullptr});
    EXPECT_EQ(g_script.calls.load(), c.want_calls);
    EXPECT_EQ(p.let_num, 1) << "a failed split leaves the list";
    GStore now = env.gc.entry(gsto);
    EXPECT_EQ(now.split_num(), g.split_num());
    EXPECT_EQ(now.next_no, g.next_no) << "no new piece linked";
  }
}

}  // namespace
