// Large-object access over one LOB store mastered by this node: unit
// counts at the first unit's edge, the single and double index, reads at
// and past the end, appending writes, truncation to the capacity, the
// bounds of a write, deletion giving every section back, units taken
// before an error 18 given back by the rollback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/lob/lob_access.h"
#include "cluster/gstore/gtmp.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"
#include "tests/catalog/node1_store.h"
#include "tests/cluster/gstore_env.h"

namespace {

constexpr uint32_t LOB_GSTO = 700;

class LobAccessEnv {
 public:
  LobAccessEnv() : cl_(1, 1, {1}) {
    init_loblet();
    st = heap.new_store_of(LOB_STORE, LOB_GSTO);
    cache_one_copy({.gsto_no = LOB_GSTO, .store_no = st->store_no});
  }
  ~LobAccessEnv() { set_loblet_init_bmp_fn(nullptr); }
  uint32_t free_n() {
    uint32_t t, f;
    loblet_counts(st, &t, &f);
    return f;
  }
  heap_test::HeapEnv heap;
  Store *st = nullptr;

 private:
  GsCluster cl_;
};

std::string lob_text(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)(' ' + (i * 13 + (size_t)seed) % 90);
  return s;
}

std::string read_all(const LobCtl &c) {
  std::string out(c.length, '\0');
  int n = read_lob(c, 0, out.data(), (int)out.size());
  out.resize((size_t)n);
  return out;
}

}  // namespace

TEST(LobAccess, UnitsIndexAndContentRoundTrip) {
  LobAccessEnv env;
  uint32_t all = env.free_n();
  struct Case {
    size_t len;
    uint32_t units;
    bool idx1, idx2;
  };
  const uint32_t u = (uint32_t)lob_data_room();
  const Case cases[] = {
      {0, 1, false, false},
      {1909, 1, false, false},
      {1910, 2, false, false},
      {(size_t)9 * u - 120, 9, true, false},
      {(size_t)262 * u - 120, 262, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.len);
    std::string v = lob_text(c.len, (int)c.len);
    LobCtl ctl;
    create_lob(ctl, LOB_GSTO, v.data(), (int)v.size(), 0);
    EXPECT_EQ(ctl.units, c.units);
    EXPECT_EQ(ctl.idx1 != 0, c.idx1);
    EXPECT_EQ(ctl.idx2 != 0, c.idx2);
    LobCtl again;
    open_lob(again, (int64_t)ctl.direct[0], false);
    EXPECT_EQ(again.length, c.len);
    EXPECT_EQ(read_all(again), v);
    char b[4];
    EXPECT_EQ(read_lob(again, again.length, b, 4), 0) << "a read at the length";
    if (c.len > 10) {
      std::string mid(700, '\0');
      int n = read_lob((int64_t)ctl.direct[0], (uint32_t)(c.len - 300), mid.data(), 700);
      EXPECT_EQ(n, 300);
      EXPECT_EQ(mid.substr(0, 300), v.substr(c.len - 300));
    }
    delete_lob(ctl);
    EXPECT_EQ(env.free_n(), all) << "every unit and index section given back";
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(LobAccess, WritesTruncationAndBounds) {
  LobAccessEnv env;
  uint32_t all = env.free_n();
  std::string v = lob_text(5000, 1);
  LobCtl ctl;
  create_lob(ctl, LOB_GSTO, v.data(), (int)v.size(), 0);
  // A write beyond the end appends at the end; one inside overwrites.
  std::string tail = lob_text(3000, 2);
  EXPECT_EQ(write_lob(ctl, 1u << 30, tail.data(), (int)tail.size(), 0), 3000);
  EXPECT_EQ(ctl.length, 8000u);
  std::string patch = "PATCH";
  write_lob(ctl, 2027, patch.data(), 5, 0);  // across the first units' edge
  trunc_lob(ctl, ctl.length, 0);
  std::string want = v + tail;
  want.replace(2027, 5, patch);
  LobCtl r;
  open_lob(r, (int64_t)ctl.direct[0], false);
  EXPECT_EQ(read_all(r), want);

  // Truncation: to the capacity, not a byte more (19); units stay.
  uint32_t cap = (uint32_t)lob_data_room() * ctl.units - 120;
  trunc_lob(ctl, cap, 0);
  EXPECT_EQ(ctl.length, cap);
  EXPECT_THROW(trunc_lob(ctl, cap + 1, 0), ZMEx);
  trunc_lob((int64_t)ctl.direct[0], 10, 0);
  open_lob(r, (int64_t)ctl.direct[0], false);
  EXPECT_EQ(read_all(r), want.substr(0, 10));

  // A write whose end would pass 4,294,967,295 bytes changes nothing.
  LobCtl big = r;
  big.length = LOB_MAX_LEN - 10;
  uint32_t before = env.free_n();
  EXPECT_THROW(write_lob(big, LOB_MAX_LEN - 10, patch.data(), 11, 0), ZMEx);
  EXPECT_EQ(env.free_n(), before);
  delete_lob((int64_t)ctl.direct[0]);
  EXPECT_EQ(env.free_n(), all);

  EXPECT_EQ(curr_thd->latch_num, 0);
}

// A rolled-back transaction gives back every unit and index section its
// writes took: new objects of every index shape, a committed object grown
// to a double index (which reads back as before). Repeated, the free count
// never drifts.
TEST(LobAccess, RolledBackWritesGiveTheirUnitsBack) {
  LobAccessEnv env;
  TransCtl *t = env.heap.trans();
  uint32_t all = env.free_n();
  const int u = lob_data_room();
  std::string old = lob_text(3000, 5);
  LobCtl oc;
  create_lob(oc, LOB_GSTO, old.data(), (int)old.size(), 0);
  int64_t old_id = (int64_t)oc.direct[0];
  t->last_undo_pos = UNDO_NONE;  // committed: its undo is no longer walked
  uint32_t f0 = env.free_n();
  ASSERT_EQ(f0, all - 2);
  std::string big = lob_text((size_t)262 * u, 6);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Even rounds make a new object with a double index, odd ones grow the
    // committed object to one (the store holds one of them at a time).
    std::vector<size_t> lens = {0, 1910, (size_t)9 * u - 120};
    if (round % 2 == 0) lens.push_back((size_t)262 * u - 120);
    for (size_t len : lens) {
      LobCtl c;
      create_lob(c, LOB_GSTO, big.data(), (int)len, 0);
    }
    LobCtl grown;
    open_lob(grown, old_id, true);
    int more = round % 2 ? 261 * u : 10 * u;
    write_lob(grown, grown.length, big.data(), more, 0);
    trunc_lob(grown, grown.length, 0);
    EXPECT_EQ(grown.idx2 != 0, round % 2 == 1);
    LobCtl fresh;
    create_lob(fresh, LOB_GSTO, nullptr, 0, 0);
    write_lob(fresh, 0, big.data(), 30 * u, 0);
    trunc_lob(fresh, fresh.length, 0);
    EXPECT_LT(env.free_n(), f0 - 250);
    undo_trans(t);
    EXPECT_EQ(env.free_n(), f0);
    LobCtl r;
    open_lob(r, old_id, false);
    EXPECT_EQ(r.units, 2u);
    EXPECT_EQ(r.idx1, 0u);
    EXPECT_EQ(r.idx2, 0u);
    EXPECT_EQ(read_all(r), old);
  }
  // The object grows again and is deleted: every unit comes back once.
  LobCtl g;
  open_lob(g, old_id, true);
  write_lob(g, g.length, big.data(), 20 * u, 0);
  trunc_lob(g, g.length, 0);
  t->last_undo_pos = UNDO_NONE;
  delete_lob(old_id);
  EXPECT_EQ(env.free_n(), all);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

namespace {

// A temporary LOB chain in a temporary space of `temp_mb` MiB that cannot
// grow: once its chunks are taken the chain cannot be appended to.
class LobTmpChainEnv : public LobAccessEnv {
 public:
  explicit LobTmpChainEnv(int temp_mb) {
    tmp_ = make_space("TEMP1", "/TEMP/TEMP1.DBF", SPACE_TEMP, temp_mb, temp_mb);
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
    GStore *e = create_tmp_gstore(77, 0, LOB_TMP_STORE, 0);
    head = e ? e->gsto_no : 0;
  }
  ~LobTmpChainEnv() {
    set_tmp_gstore_info_fn(nullptr);
    set_tmp_store_if(TmpStoreIf{nullptr, nullptr, nullptr});
  }
  // Sections in use over the chain's stores.
  uint32_t chain_used() {
    uint32_t sum = 0;
    for (uint32_t n = head; n;) {
      GStore *e = get_tmp_gstore(n);
      if (!e) break;
      uint32_t t, f;
      loblet_counts(get_store(e->store_no[0]), &t, &f);
      sum += t - f;
      n = e->next_no;
    }
    return sum;
  }
  uint32_t head = 0;

 private:
  Tablespace *tmp_ = nullptr;
};

}  // namespace

// When no unit can be had, the units the call took before go back with
// the rollback, whether the object is new or grown. The chain's space runs
// out first (47 from the chunk allocator); 18 is raised when the chain
// gets no new store at all; the give-back is the same.
TEST(LobAccess, UnitsTakenBeforeError18GoBack) {
  LobTmpChainEnv env(16);
  ASSERT_NE(env.head, 0u);
  TransCtl *t = env.heap.trans();
  LobCtl kept;
  std::string small = lob_text(5000, 3);
  create_lob(kept, env.head, small.data(), (int)small.size(), 0);
  t->last_undo_pos = UNDO_NONE;  // committed
  uint32_t used = env.chain_used();
  ASSERT_EQ(used, 3u);
  // More than the space's sixteen chunks can hold.
  std::string big = lob_text((size_t)20 << 20, 4);
  struct Case {
    const char *what;
    bool grow;
  } cases[] = {{"a new object", false}, {"a grown object", true}, {"a new object again", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int err = 0;
    try {
      if (c.grow) {
        LobCtl g;
        open_lob(g, (int64_t)kept.direct[0], true);
        write_lob(g, g.length, big.data(), (int)big.size(), 0);
      } else {
        LobCtl n;
        create_lob(n, env.head, big.data(), (int)big.size(), 0);
      }
    } catch (const ZMEx &e) {
      err = e.no;
    }
    EXPECT_TRUE(err == 18 || err == 47) << err;
    EXPECT_GT(env.chain_used(), used + 400) << "units were taken before the error";
    undo_trans(t);
    EXPECT_EQ(env.chain_used(), used);
    LobCtl r;
    open_lob(r, (int64_t)kept.direct[0], false);
    EXPECT_EQ(read_all(r), small);
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// Growths in pieces (as a copy or a client stream writes them) within one
// transaction: the piece that passes unit 261 makes the double root, a
// later one past unit 514 a second section below it. The rollback gives
// back every section, the one below the root too, and the roots' entries
// it made are empty again, whether the root is new or was committed.
TEST(LobAccess, RolledBackPiecewiseGrowthsGiveEveryIndexSectionBack) {
  LobTmpChainEnv env(16);
  ASSERT_NE(env.head, 0u);
  TransCtl *t = env.heap.trans();
  const int u = lob_data_room();
  std::string small = lob_text(3000, 7);
  std::string piece = lob_text(65536, 8);
  std::string want = small;
  auto grow_to = [&](LobCtl &g, size_t len, bool keep) {
    std::string w = want;
    while (g.length < len) {
      write_lob(g, g.length, piece.data(), (int)piece.size(), 0);
      w += piece;
    }
    trunc_lob(g, g.length, 0);
    if (keep) want = w;
  };
  LobCtl kept;
  create_lob(kept, env.head, small.data(), (int)small.size(), 0);
  int64_t id = (int64_t)kept.direct[0];
  t->last_undo_pos = UNDO_NONE;  // committed
  uint32_t used = env.chain_used();
  const size_t past_two = (size_t)520 * u;  // units in the second section below the root
  for (int root_committed = 0; root_committed < 2; ++root_committed) {
    SCOPED_TRACE(root_committed);
    LobCtl g;
    open_lob(g, id, true);
    grow_to(g, past_two, false);
    ASSERT_NE(g.idx2, 0u);
    EXPECT_GT(env.chain_used(), used + 200);
    undo_trans(t);
    EXPECT_EQ(env.chain_used(), used) << "a section below the double root stays taken";
    LobCtl r;
    open_lob(r, id, false);
    EXPECT_EQ(read_all(r), want);
    if (!root_committed) {
      // Now with a committed double root: the growth's new sections hang
      // below a root the rollback keeps.
      open_lob(g, id, true);
      grow_to(g, (size_t)300 * u, true);
      ASSERT_NE(g.idx2, 0u);
      t->last_undo_pos = UNDO_NONE;
      used = env.chain_used();
    }
  }
  // Grown again after the rollbacks: no stale entry sends two units to one
  // section, and the bytes read back.
  LobCtl g;
  open_lob(g, id, true);
  grow_to(g, past_two, true);
  LobCtl r;
  open_lob(r, id, false);
  EXPECT_EQ(read_all(r), want);
  EXPECT_EQ(curr_thd->latch_num, 0);
}
