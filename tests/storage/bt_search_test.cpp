// Searches in a btlet against a sorted array: random point lookups (with and
// without the caller's own position), batches of keys (IN lists) across the
// 32-key hold, ranges that run as a plain scan or as a skip scan, with and
// without a filter, on ascending and descending leading columns and with
// NULL keys; the skip-scan example of jumps within and across leaves; a bad
// leaf chain raising 329 with no latch left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <random>

#include "bt_env.h"
#include "storage/btree/bt_search.h"

using namespace bt_test;

namespace {

constexpr uint8_t kBin = 33;  // BINARY: compared by its bytes
using Val = std::optional<uint64_t>;

struct RefRow {
  Val a, b;
  int64_t pos;
};

// The order rule, written out: NULL above every value, a descending
// column reversed.
int ref_cmp(const Val &x, const Val &y, bool desc) {
  int r = !x && !y ? 0 : !x ? 1 : !y ? -1 : (*x < *y ? -1 : *x > *y ? 1 : 0);
  return desc ? -r : r;
}

// One search-key entry: an exact value (possibly NULL), or an infinite
// bound (`bound` != 0) of a bounded or (`unbounded`) an open column.
struct Ent {
  Val v;
  int bound = 0;
  bool null = false;
  bool unbounded = false;
};

// A Key owning its cells.
class TKey {
 public:
  TKey(const std::vector<Ent> &ents, const uint8_t *types) : e_(ents.size()) {
    for (size_t i = 0; i < ents.size(); ++i) {
      e_[i].type_id = ents[i].unbounded ? 0 : types[i];
      e_[i].bound = ents[i].bound;
      if (!ents[i].null && !ents[i].bound) {
        std::string s = be_key(*ents[i].v);
        SetData(&e_[i].val, s.data(), 8);
      }
    }
    k_.count = (int)e_.size();
    k_.ent = e_.data();
  }
  ~TKey() {
    for (auto &x : e_) var_release(&x.val);
  }
  Key *key() { return &k_; }

 private:
  std::vector<KeyEntry> e_;
  Key k_;
};

// Entry against a row column in the reference.
int ent_cmp(const Ent &e, const Val &col, bool desc) {
  if (e.bound) return e.bound;
  return ref_cmp(e.null ? Val() : e.v, col, desc);
}

std::vector<int64_t> to_vec(const XVector1K &v) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < v.size(); ++i) r.push_back(v[i]);
  return r;
}

class BtSearch : public ::testing::Test {
 protected:
  BtEnv env_;
  Store *s_ = nullptr;
  uint8_t types_[2] = {kBin, kBin};
  std::vector<RefRow> ref_;  // in the piece's order

  void build(int n, bool desc_a, int a_range, int b_range, uint32_t seed) {
    types_[0] = (uint8_t)(kBin | (desc_a ? BT_DESC_FLAG : 0));
    s_ = env_.new_store();
    get_btlet_info(0, s_->store_no, 2);
    std::mt19937_64 rng(seed);
    for (int i = 0; i < n; ++i) {
      RefRow r{rng() % (uint64_t)a_range, rng() % (uint64_t)b_range, i + 1};
      if (rng() % 20 == 0) r.b.reset();
      std::string sa = be_key(*r.a), sb = r.b ? be_key(*r.b) : std::string();
      auto row = lrow(r.pos, {&sa, r.b ? &sb : nullptr});
      ASSERT_EQ(btlet_insert(s_, row.data(), types_, 2), 0);
      ref_.push_back(r);
    }
    std::stable_sort(ref_.begin(), ref_.end(), [&](const RefRow &x, const RefRow &y) {
      int c = ref_cmp(x.a, y.a, desc_a);
      if (!c) c = ref_cmp(x.b, y.b, false);
      return c < 0;
    });
  }
  bool desc() const { return types_[0] & BT_DESC_FLAG; }

  // Rows equal to a point key on its entries.
  std::vector<int64_t> want_point(const std::vector<Ent> &key) {
    std::vector<int64_t> w;
    for (auto &r : ref_) {
      bool eq = ent_cmp(key[0], r.a, desc()) == 0 && (key.size() < 2 || ent_cmp(key[1], r.b, false) == 0);
      if (eq) w.push_back(r.pos);
    }
    return w;
  }
  // Rows inside the range on its bounded columns.
  std::vector<int64_t> want_range(const std::vector<Ent> &lo, const std::vector<Ent> &hi) {
    int b = (int)lo.size();
    for (int j = 0; j < (int)lo.size(); ++j)
      if (lo[j].unbounded && hi[j].unbounded) {
        b = j;
        break;
      }
    std::vector<int64_t> w;
    for (auto &r : ref_) {
      bool in = true;
      for (int j = 0; j < b && in; ++j) {
        const Val &c = j == 0 ? r.a : r.b;
        bool d = j == 0 && desc();
        in = ent_cmp(lo[j], c, d) <= 0 && ent_cmp(hi[j], c, d) >= 0;
      }
      if (in) w.push_back(r.pos);
    }
    return w;
  }
};

Ent val(uint64_t v) { return Ent{v}; }
Ent nul() { return Ent{std::nullopt, 0, true}; }
Ent open_lo() { return Ent{std::nullopt, -1, false, true}; }
Ent open_hi() { return Ent{std::nullopt, 1, false, true}; }
Ent neg_inf() { return Ent{std::nullopt, -1}; }
Ent pos_inf() { return Ent{std::nullopt, 1}; }

// A random column range in the piece's order: exact, a span, a half-open
// span, or (sometimes) an empty span.
std::pair<Ent, Ent> rand_span(std::mt19937_64 &rng, int range, bool desc) {
  uint64_t x = rng() % (uint64_t)(range + 2), y = rng() % (uint64_t)(range + 2);
  switch (rng() % 6) {
    case 0:
      return {val(x), val(x)};
    case 1:
      return {desc ? pos_inf() : neg_inf(), val(y)};
    case 2:
      return {val(x), desc ? neg_inf() : pos_inf()};
    default:
      if (desc ? x < y : x > y) std::swap(x, y);
      if (rng() % 10 == 0) std::swap(x, y);  // empty range
      return {val(x), val(y)};
  }
}

TEST_F(BtSearch, Property_PointBatchRangeAgainstSortedArray) {
  struct Case {
    const char *id;
    bool desc_a;
    int n, a_range, b_range;
  };
  for (const Case &c : {Case{"asc", false, 30000, 60, 90}, Case{"desc", true, 20000, 25, 400}}) {
    SCOPED_TRACE(c.id);
    ref_.clear();
    build(c.n, c.desc_a, c.a_range, c.b_range, 7);
    std::mt19937_64 rng(11);
    XVector1K out;
    // Point lookups on one and two columns, NULL included.
    for (int i = 0; i < 300; ++i) {
      std::vector<Ent> e{val(rng() % (uint64_t)(c.a_range + 1))};
      if (i % 2) e.push_back(i % 10 == 1 ? nul() : val(rng() % (uint64_t)c.b_range));
      TKey k(e, types_);
      out.clear();
      ASSERT_EQ(btlet_get_rowposs(s_, k.key(), 2, INT64_MIN, out), 0);
      ASSERT_EQ(to_vec(out), want_point(e)) << "point " << i;
    }
    // Own position: the answer 1 with the equal rows before it.
    for (int i = 0; i < 50; ++i) {
      const RefRow &r = ref_[rng() % ref_.size()];
      std::vector<Ent> e{val(*r.a), r.b ? val(*r.b) : nul()};
      TKey k(e, types_);
      auto all = want_point(e);
      out.clear();
      ASSERT_EQ(btlet_get_rowposs(s_, k.key(), 2, r.pos, out), 1);
      ASSERT_EQ(to_vec(out), std::vector<int64_t>(all.begin(), std::find(all.begin(), all.end(), r.pos)));
    }
    // IN lists: batches across the 32-key hold.
    for (int round = 0; round < 5; ++round) {
      std::vector<std::vector<Ent>> ents;
      std::vector<std::unique_ptr<TKey>> keys;
      std::vector<KeyEx> kx;
      std::vector<int64_t> want;
      for (int i = 0; i < 70; ++i) {
        ents.push_back({val(rng() % (uint64_t)c.a_range), val(rng() % (uint64_t)c.b_range)});
        keys.emplace_back(new TKey(ents.back(), types_));
        auto w = want_point(ents.back());
        want.insert(want.end(), w.begin(), w.end());
      }
      for (auto &k : keys) kx.push_back({0, (int32_t)s_->store_no, k->key()});
      std::vector<KeyEx *> px;
      for (auto &x : kx) px.push_back(&x);
      out.clear();
      btlet_get_rowposs(s_, px.data(), 2, 0, (int)px.size(), out);
      ASSERT_EQ(to_vec(out), want) << "batch " << round;
      ASSERT_EQ(held_latches(), 0);
    }
    // Ranges: plain scans and skip scans, some with a filter.
    for (int i = 0; i < 400; ++i) {
      auto sa = rand_span(rng, c.a_range, c.desc_a);
      std::vector<Ent> lo{sa.first}, hi{sa.second};
      int shape = i % 4;
      if (shape == 1) {
        auto sb = rand_span(rng, c.b_range, false);
        lo.push_back(sb.first);
        hi.push_back(sb.second);
      } else if (shape == 2) {
        lo.push_back(open_lo());
        hi.push_back(open_hi());
      } else if (shape == 3 && i % 8 == 3) {
        lo[0] = open_lo();
        hi[0] = open_hi();
        lo.push_back(val(3));
        hi.push_back(val(40));
      }
      TKey kl(lo, types_), kh(hi, types_);
      auto want = want_range(lo, hi);
      bool filtered = i % 5 == 0;
      BtFilter even{[](void *, const uint8_t *r) { return bt_lrow_pos(r) % 2 == 0; }, nullptr};
      if (filtered) want.erase(std::remove_if(want.begin(), want.end(), [](int64_t p) { return p % 2; }), want.end());
      out.clear();
      btlet_get_rowposs(s_, kl.key(), kh.key(), 2, filtered ? &even : nullptr, out);
      ASSERT_EQ(to_vec(out), want) << "range " << i << " shape " << shape;
    }
    EXPECT_EQ(held_latches(), 0);
  }
}

// Index (a, b), a from 1 to 5 and b = 7 over rows a = 0..6, b = 1..9, each
// repeated so that groups cross leaves: exactly the (a, 7) rows.
TEST_F(BtSearch, SkipScan_JumpsWithinAndAcrossLeaves) {
  s_ = env_.new_store();
  get_btlet_info(0, s_->store_no, 2);
  std::string pad(120, 'p');
  int64_t pos = 0;
  std::vector<int64_t> want;
  for (uint64_t a = 0; a <= 6; ++a)
    for (uint64_t b = 1; b <= 9; ++b)
      for (int rep = 0; rep < 4; ++rep) {
        std::string sa = be_key(a), sb = be_key(b) + pad;
        auto row = lrow(++pos, {&sa, &sb});
        ASSERT_EQ(btlet_insert(s_, row.data(), types_, 2), 0);
      }
  // Positions in piece order: (a, b, rep) was inserted at 1 + 36a + 4(b-1) + rep.
  for (uint64_t a = 1; a <= 5; ++a)
    for (int rep = 0; rep < 4; ++rep) want.push_back(1 + 36 * (int64_t)a + 4 * 6 + rep);
  // b = 7 padded: compare on the padded value.
  std::vector<KeyEntry> lo(2), hi(2);
  std::string b7 = be_key(7) + pad, a1 = be_key(1), a5 = be_key(5);
  lo[0] = {kBin, 0, {}};
  hi[0] = {kBin, 0, {}};
  lo[1] = {kBin, 0, {}};
  hi[1] = {kBin, 0, {}};
  SetData(&lo[0].val, a1.data(), 8);
  SetData(&hi[0].val, a5.data(), 8);
  SetData(&lo[1].val, b7.data(), (uint32_t)b7.size());
  SetData(&hi[1].val, b7.data(), (uint32_t)b7.size());
  Key kl{2, lo.data()}, kh{2, hi.data()};
  XVector1K out;
  btlet_get_rowposs(s_, &kl, &kh, 2, nullptr, out);
  EXPECT_EQ(to_vec(out), want);
  // The high key's leading value reached: a in [5, 5] ends after its group.
  out.clear();
  btlet_get_rowposs(s_, &kh, &kh, 2, nullptr, out);
  EXPECT_EQ(to_vec(out), std::vector<int64_t>(want.end() - 4, want.end()));
  for (auto *v : {&lo[0].val, &lo[1].val, &hi[0].val, &hi[1].val}) var_release(v);
  EXPECT_EQ(held_latches(), 0);
}

// A next-leaf number outside the chunk raises 329; nothing stays latched.
TEST_F(BtSearch, BadLeafChain_Raises329NoLatchHeld) {
  build(3000, false, 100, 10, 3);
  Buffer *b = lock_space_buff(s_->space_id, (uint32_t)(s_->chunk_no * blks_per_chunk() + 1), 2, 0);
  set_blk_next(b->data, (int16_t)(blks_per_chunk() + 5));
  unlock_buff(b, 1, true);
  std::vector<Ent> lo{neg_inf()}, hi{pos_inf()};
  TKey kl(lo, types_), kh(hi, types_);
  XVector1K out;
  EXPECT_EQ(ZM_ERR(btlet_get_rowposs(s_, kl.key(), kh.key(), 2, nullptr, out)), ERR_BLK_ERROR);
  EXPECT_EQ(held_latches(), 0);
  // A key without entries matches every row, so the lookup walks the chain.
  Key all{0, nullptr};
  BtHeld held{};
  EXPECT_EQ(ZM_ERR(btlet_get_rowposs(s_, &all, 2, &held, out)), ERR_BLK_ERROR);
  for (Buffer *x : held.b) EXPECT_EQ(x, nullptr);
  EXPECT_EQ(held_latches(), 0);
  EXPECT_EQ(ZM_ERR(btlet_get_rowposs(nullptr, kl.key(), 2, INT64_MIN, out)), 847);
}

}  // namespace
