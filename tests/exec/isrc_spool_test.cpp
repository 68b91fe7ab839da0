// Spool files of the global partitioned index build: the split of a key
// stream into one sorted file per target partition (rows outside the
// targets dropped, an empty target still a file, the files outliving the
// request's clean-up list), and the records' read-back, which refuses a
// short or damaged file with 14 and never reads past its end; the files
// held for a node that dies are deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "base/err.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/isrc_calls.h"
#include "exec/stages/isrc_spool.h"
#include "exec/vfile.h"
#include "sort_env.h"
#include "storage/btree/btlet.h"
#include "storage/store/store.h"

namespace {

using OptI = std::optional<int32_t>;

int spool_raised(const std::function<void()> &fn) {
  try {
    fn();
  } catch (ZMEx &e) {
    clear_error();
    return e.no;
  }
  return 0;
}

struct KeyRow {
  OptI a;  // ascending
  OptI b;  // descending
  int64_t pos;
};

// The pieces' order: NULL above every value; a descending column's order,
// NULL placement included, reversed.
bool pieces_less(const KeyRow &x, const KeyRow &y) {
  auto col = [](const OptI &u, const OptI &v, bool desc) {
    int c = 0;
    if (!u && !v) c = 0;
    else if (!u) c = 1;
    else if (!v) c = -1;
    else c = *u < *v ? -1 : *u > *v ? 1 : 0;
    return desc ? -c : c;
  };
  int c = col(x.a, y.a, false);
  if (c == 0) c = col(x.b, y.b, true);
  return c < 0;
}

OptI field_int(const uint8_t *row, int i) {
  const uint8_t *p = nullptr;
  int len = 0;
  if (!srow_field(row, i, &p, &len)) return std::nullopt;
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

int64_t field_pos(const uint8_t *row, int i) {
  const uint8_t *p = nullptr;
  int len = 0;
  EXPECT_TRUE(srow_field(row, i, &p, &len));
  int64_t v = 0;
  memcpy(&v, p, 8);
  return v;
}

std::vector<KeyRow> read_all(VFile *f) {
  std::vector<KeyRow> out;
  ZMVar v{};
  int len = 0;
  vf_seek(f, 0, 0);
  while (const uint8_t *r = isrc_spool_read(f, &v, &len)) {
    EXPECT_EQ(srow_col_num(r), 3);
    out.push_back(KeyRow{field_int(r, 0), field_int(r, 1), field_pos(r, 2)});
  }
  var_release(&v);
  return out;
}

class IsrcSpoolTest : public SpillTest {
 protected:
  // A file as the split hands it over: unlocked, off the request's list.
  static VFile *spool_file() {
    VFile *f = create_vfile(true);
    vf_release_buff(f);
    del_held_res(&f->res);
    return f;
  }
  uint8_t types_[2] = {TID_I4, (uint8_t)(TID_I4 | BT_DESC_FLAG)};

  static std::vector<uint8_t> srow_of(std::vector<ZMVar> cells) {
    int len = 0;
    SRow *r = make_srow(cells.data(), (int)cells.size(), len);
    std::vector<uint8_t> out((const uint8_t *)r, (const uint8_t *)r + len);
    mc_free(mc_owner(r), r);
    return out;
  }
  static std::vector<uint8_t> krow(OptI a, OptI b, int64_t pos) {
    std::vector<ZMVar> c(3, ZMVar{});
    if (a) var_set_scalar<int32_t>(&c[0], *a);
    else var_set_null(&c[0]);
    if (b) var_set_scalar<int32_t>(&c[1], *b);
    else var_set_null(&c[1]);
    var_set_scalar<int64_t>(&c[2], pos);
    return srow_of(c);
  }
};

}  // namespace

// Rows of partitions -1..6 into the targets 2..4: each target's file holds
// exactly its rows in the pieces' order (enough rows that the sorts
// spill), partition 3 gets none and still has an (empty) file, and the
// files survive the request's clean-up list.
TEST_F(IsrcSpoolTest, SplitSortsEachTargetPartitionIntoItsOwnFile) {
  std::mt19937 rng(7);
  std::map<int, std::vector<KeyRow>> want;
  int dropped = 0;
  {
    IdxPartiSpill spill(2, 3, 2, types_);
    for (int64_t pos = 1; pos <= 600000; ++pos) {
      int part = (int)(rng() % 8) - 1;
      if (part == 3) part = 5;
      KeyRow k{rng() % 9 == 0 ? OptI{} : OptI{(int32_t)(rng() % 500) - 250},
               rng() % 7 == 0 ? OptI{} : OptI{(int32_t)(rng() % 40)}, pos};
      std::vector<ZMVar> c(3, ZMVar{});
      if (k.a) var_set_scalar<int32_t>(&c[0], *k.a);
      else var_set_null(&c[0]);
      if (k.b) var_set_scalar<int32_t>(&c[1], *k.b);
      else var_set_null(&c[1]);
      var_set_scalar<int64_t>(&c[2], pos);
      bool took = spill.add(part, c.data());
      EXPECT_EQ(took, part >= 2 && part <= 4) << part;
      if (took) want[part].push_back(k);
      else ++dropped;
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(spill.rows(1), 0);
    std::vector<VFile *> files = spill.finish();
    ASSERT_EQ(files.size(), 3u);
    // Off the request's list: its end leaves them to their sources.
    run_held_res(curr_thd);
    for (int i = 0; i < 3; ++i) {
      std::vector<KeyRow> got = read_all(files[(size_t)i]);
      std::vector<KeyRow> &w = want[2 + i];
      ASSERT_EQ(got.size(), w.size()) << "partition " << 2 + i;
      // Equal keys may come in any order: compare positions as sets per key,
      // order by keys alone.
      for (size_t r = 1; r < got.size(); ++r) ASSERT_FALSE(pieces_less(got[r], got[r - 1])) << r;
      auto by_pos = [](const KeyRow &x, const KeyRow &y) { return x.pos < y.pos; };
      std::sort(got.begin(), got.end(), by_pos);
      std::sort(w.begin(), w.end(), by_pos);
      for (size_t r = 0; r < got.size(); ++r)
        ASSERT_TRUE(got[r].pos == w[r].pos && got[r].a == w[r].a && got[r].b == w[r].b) << r;
      delete_vfile(files[(size_t)i]);
    }
  }
}

// Whole records read back as written; a file cut inside a record or its
// length word, a zero length, or bytes that are not one whole key row are
// refused with 14 after the sound records before them, and the read never
// passes the file's end.
TEST_F(IsrcSpoolTest, ReadRefusesShortAndDamagedFiles) {
  const std::vector<uint8_t> r1 = krow(5, 6, 100), r2 = krow(std::nullopt, 7, 101), r3 = krow(8, std::nullopt, 102);
  auto put_len = [](std::vector<uint8_t> &b, size_t l) {
    b.push_back((uint8_t)(l & 0xFF));
    b.push_back((uint8_t)(l >> 8));
  };
  auto rec = [&](std::vector<uint8_t> &b, const std::vector<uint8_t> &r) {
    put_len(b, r.size());
    b.insert(b.end(), r.begin(), r.end());
  };
  std::vector<uint8_t> good;
  rec(good, r1);
  rec(good, r2);
  rec(good, r3);
  // A key row whose own header claims one byte more than its record holds.
  std::vector<uint8_t> long_hdr = r2;
  long_hdr.pop_back();
  // A record one byte longer than the key row in it.
  std::vector<uint8_t> junk_tail = r2;
  junk_tail.push_back(0xEE);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    int sound;  // records before the damage
  };
  std::vector<Case> cases;
  cases.push_back({"cut inside the last record", std::vector<uint8_t>(good.begin(), good.end() - 3), 2});
  cases.push_back({"cut inside a length word", std::vector<uint8_t>(good.begin(), good.begin() + 2 + (long)r1.size() + 1), 1});
  {
    std::vector<uint8_t> b;
    rec(b, r1);
    put_len(b, 0);
    rec(b, r3);
    cases.push_back({"a zero length", b, 1});
  }
  {
    std::vector<uint8_t> b;
    rec(b, r1);
    rec(b, long_hdr);
    cases.push_back({"a key row longer than its record", b, 1});
  }
  {
    std::vector<uint8_t> b;
    rec(b, r1);
    rec(b, junk_tail);
    rec(b, r3);
    cases.push_back({"bytes after the key row", b, 1});
  }
  {
    std::vector<uint8_t> b;
    put_len(b, 0xFFFF);
    b.insert(b.end(), r1.begin(), r1.end());
    cases.push_back({"a length past the end", b, 0});
  }

  // Written by the writer, read back whole.
  {
    VFile *f = create_vfile(true);
    isrc_spool_write(f, r1.data());
    isrc_spool_write(f, r2.data());
    isrc_spool_write(f, r3.data());
    EXPECT_EQ(f->length, (int64_t)good.size());
    std::vector<KeyRow> got = read_all(f);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[1].pos == 101 && !got[1].a && got[1].b == 7);
    delete_vfile(f);
  }
  for (const Case &c : cases) {
    VFile *f = create_vfile(true);
    vf_write(f, c.bytes.data(), (int64_t)c.bytes.size());
    vf_seek(f, 0, 0);
    ZMVar v{};
    int len = 0, read = 0;
    int no = spool_raised([&] {
      while (isrc_spool_read(f, &v, &len)) ++read;
    });
    EXPECT_EQ(no, ERR_SPOOL_DAMAGED) << c.name;
    EXPECT_EQ(read, c.sound) << c.name;
    EXPECT_LE(f->pos, f->length) << c.name;
    var_release(&v);
    delete_vfile(f);
  }
}

// A spool file is held for the node that asked for it: another node can
// neither take nor drop it; its own node's drop deletes the file (its
// temporary store is free again) and the id is gone.
TEST_F(IsrcSpoolTest, HeldFilesAnswerOnlyTheirOwnNode) {
  VFile *f = create_vfile(true);
  vf_release_buff(f);
  const uint32_t store_no = f->store_no;
  const uint64_t id = isrc_spool_put(f, 2);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(isrc_spool_take(id, 3), nullptr);
  EXPECT_FALSE(isrc_spool_drop(id, 3));
  EXPECT_FALSE(isrc_spool_drop(id + 1, 2));
  EXPECT_TRUE(isrc_spool_drop(id, 2));
  EXPECT_EQ(isrc_spool_take(id, 2), nullptr);
  EXPECT_FALSE(isrc_spool_drop(id, 2));
  // The free list is last in, first out: the dropped file's store is next.
  VFile *again = create_vfile(true);
  EXPECT_EQ(again->store_no, store_no);
  const uint64_t id2 = isrc_spool_put(again, 3);
  EXPECT_GT(id2, id);
  EXPECT_EQ(isrc_spool_take(id2, 3), again);
  delete_vfile(again);
}

// A dead node never takes or drops its files: the node-loss hook deletes
// every file held for it (their stores are the next ones handed out) and
// their ids are gone, while another node's file stays takeable.
TEST_F(IsrcSpoolTest, NodeLossDeletesOnlyTheDeadNodesFiles) {
  auto held = [](uint16_t owner, uint32_t *store_no) {
    VFile *f = spool_file();
    *store_no = f->store_no;
    return std::make_pair(isrc_spool_put(f, owner), f);
  };
  uint32_t s2a = 0, s2b = 0, s3 = 0;
  const auto [id2a, f2a] = held(2, &s2a);
  const auto [id3, f3] = held(3, &s3);
  const auto [id2b, f2b] = held(2, &s2b);
  (void)f2a;
  (void)f2b;
  eje_on_node_dead(2);
  EXPECT_EQ(isrc_spool_take(id2a, 2), nullptr);
  EXPECT_EQ(isrc_spool_take(id2b, 2), nullptr);
  EXPECT_FALSE(isrc_spool_drop(id2a, 2));
  // Node 2's two stores are free again, and only they come back next.
  VFile *n1 = create_vfile(true);
  VFile *n2 = create_vfile(true);
  EXPECT_EQ(std::set<uint32_t>({n1->store_no, n2->store_no}), std::set<uint32_t>({s2a, s2b}));
  delete_vfile(n1);
  delete_vfile(n2);
  // A later loss of another node leaves node 3's file alone too.
  eje_on_node_dead(4);
  EXPECT_EQ(isrc_spool_take(id3, 3), f3);
  EXPECT_EQ(f3->store_no, s3);
  delete_vfile(f3);
}

// The owner's takes and drops racing the loss of that node: each file is
// deleted or handed out exactly once, and every store comes back once.
TEST_F(IsrcSpoolTest, NodeLossRacingTheOwnersTakesFreesEachFileOnce) {
  constexpr int kFiles = 48;
  std::vector<uint64_t> ids;
  std::set<uint32_t> stores;
  for (int i = 0; i < kFiles; ++i) {
    VFile *f = spool_file();
    stores.insert(f->store_no);
    ids.push_back(isrc_spool_put(f, 2));
  }
  ASSERT_EQ(stores.size(), (size_t)kFiles);
  std::atomic<bool> go{false};
  int taken = 0, dropped = 0;
  std::vector<VFile *> took;
  std::thread owner([&] {
    while (!go.load(std::memory_order_acquire)) {
    }
    for (int i = 0; i < kFiles; ++i) {
      if (i % 2 == 0) {
        if (VFile *f = isrc_spool_take(ids[(size_t)i], 2)) {
          took.push_back(f);
          ++taken;
        }
      } else if (isrc_spool_drop(ids[(size_t)i], 2)) {
        ++dropped;
      }
    }
  });
  go.store(true, std::memory_order_release);
  const int swept = isrc_spool_on_node_dead(2);
  owner.join();
  EXPECT_EQ(taken + dropped + swept, kFiles);
  for (VFile *f : took) delete_vfile(f);
  for (uint64_t id : ids) EXPECT_EQ(isrc_spool_take(id, 2), nullptr);
  std::set<uint32_t> again;
  std::vector<VFile *> fresh;
  for (int i = 0; i < kFiles; ++i) {
    fresh.push_back(create_vfile(true));
    again.insert(fresh.back()->store_no);
  }
  EXPECT_EQ(again, stores);
  for (VFile *f : fresh) delete_vfile(f);
}
