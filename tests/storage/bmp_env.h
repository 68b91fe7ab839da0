// Test set-up of the bitmap piece tests: the btlet tests' storage (bt_env.h)
// with 1 MiB chunks (128 blocks, so the full flag comes quickly), leaf rows
// of byte-string keys (type id 0: raw bytes), the leaf chain as (key, base,
// bits) entries, the tree's order check, and a model of which positions
// each key holds.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bt_env.h"
#include "storage/bmp/bmp.h"
#include "storage/btree/bt_search.h"

namespace bmp_test {

inline constexpr uint8_t kRaw2[2] = {0, 0};

// A BmpLRow carrying position `pos` (bits zero) of k byte-string keys (a
// null entry is a NULL field).
inline std::vector<uint8_t> bmp_row(int64_t pos, const std::vector<const std::string *> &keys) {
  int k = (int)keys.size();
  int len = BMP_LROW_HEAD + 2 * k;
  for (auto *s : keys) len += s ? (int)s->size() : 0;
  std::vector<uint8_t> r((size_t)len, 0);
  bmp_set_row_pos(r.data(), pos);
  bmp_wr16(r.data(), 16, len);
  int at = BMP_LROW_HEAD + 2 * k;
  for (int i = 0; i < k; ++i) {
    if (!keys[i]) {
      bmp_wr16(r.data(), BMP_LROW_HEAD + 2 * i, -at);
      continue;
    }
    bmp_wr16(r.data(), BMP_LROW_HEAD + 2 * i, at);
    memcpy(r.data() + at, keys[i]->data(), keys[i]->size());
    at += (int)keys[i]->size();
  }
  return r;
}
inline std::vector<uint8_t> bmp_row1(int64_t pos, const std::string &key) { return bmp_row(pos, {&key}); }

inline int bmp_ins(Store *s, int64_t pos, const std::string &key) {
  auto r = bmp_row1(pos, key);
  return bmplet_insert(s, r.data(), bt_test::kRaw, 1);
}
inline int bmp_del(Store *s, int64_t pos, const std::string &key) {
  auto r = bmp_row1(pos, key);
  return bmplet_delete(s, r.data(), bt_test::kRaw, 1);
}

// A key whose byte order is numeric order, padded to `pad` more bytes.
inline std::string bmp_pad_key_r(int v, int pad) {
  return bt_test::be_key((uint64_t)v) + std::string((size_t)pad, 'p');
}

struct BmpLeafEntry {
  int blk;
  int slot;
  std::string key;  // field 0
  int64_t base;
  uint64_t bits;
};

inline std::vector<uint8_t> bmp_blk_img(const Store *s, int blk) { return bt_test::bt_blk_image(s, blk); }

// The keyed rows of the leaf chain from block 1, in chain order.
inline std::vector<BmpLeafEntry> bmp_entries(const Store *s) {
  std::vector<BmpLeafEntry> out;
  int blk = 1;
  for (int n = 0; n < blks_per_chunk() && blk >= 1; ++n) {
    auto img = bmp_blk_img(s, blk);
    const Block *b = (const Block *)img.data();
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (!r || bmp_is_min(bmp_leaf_key(r))) continue;
      int cl = 0;
      const uint8_t *c = bmp_key_field(bmp_leaf_key(r), 0, 1, &cl);
      uint64_t bits;
      memcpy(&bits, r + 8, 8);
      out.push_back({blk, i, c ? std::string((const char *)c, (size_t)cl) : std::string(), bmp_row_pos(r), bits});
    }
    blk = blk_next(b);
  }
  return out;
}

// Order of the chain (key, then base strictly ascending: one row per key
// and window) and of every non-leaf level: each separator not above the
// first row of its child, children of type 10 leaves, of type 9 non-leaves.
inline void bmp_check_tree(const Store *s, std::vector<std::string> &errs) {
  auto e = bmp_entries(s);
  for (size_t i = 1; i < e.size(); ++i)
    if (e[i - 1].key > e[i].key || (e[i - 1].key == e[i].key && e[i - 1].base >= e[i].base))
      errs.push_back("leaf order at " + std::to_string(i));
  std::vector<int> todo{0};
  while (!todo.empty()) {
    int blk = todo.back();
    todo.pop_back();
    auto img = bmp_blk_img(s, blk);
    const Block *b = (const Block *)img.data();
    int t = blk_type(b);
    if (t == BMP_LEAF) continue;
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      int child = bmp_nlrow_child(r);
      auto cimg = bmp_blk_img(s, child);
      const Block *c = (const Block *)cimg.data();
      if ((blk_type(c) == BMP_LEAF) != (t == BMP_NLEAF1)) errs.push_back("child type " + std::to_string(child));
      int cl = 0;
      const uint8_t *first = blk_get_tup(c, 0, &cl);
      if (first && i > 0) {
        BmpKey fk = blk_type(c) == BMP_LEAF ? bmp_leaf_key(first) : bmp_sep_key(first);
        int cmp = bmp_key_cmp(bmp_sep_key(r), fk, bt_test::kRaw, 1);
        if (cmp > 0 || (cmp == 0 && bmp_row_pos(r) > bmp_row_pos(first)))
          errs.push_back("separator above child " + std::to_string(child));
      }
      todo.push_back(child);
    }
  }
}

// Positions per key.
using BmpModel = std::map<std::string, std::set<int64_t>>;

inline BmpModel bmp_chain_model(const Store *s) {
  BmpModel m;
  for (auto &e : bmp_entries(s))
    for (int b = 0; b < 64; ++b)
      if ((e.bits >> b) & 1) m[e.key].insert(e.base + b);
  for (auto it = m.begin(); it != m.end();) it = it->second.empty() ? m.erase(it) : std::next(it);
  return m;
}

// A one-field bound: a value (flag 0) or -1 / 1 alone.
struct BmpBound {
  std::vector<KeyEntry> ent;
  std::vector<std::string> vals;
  Key key{};
  explicit BmpBound(std::vector<std::pair<int, std::string>> slots) {
    vals.reserve(slots.size());
    for (auto &[flag, v] : slots) {
      vals.push_back(v);
      KeyEntry e{};
      e.bound = flag;
      if (flag == 0) {
        e.val.len = (uint32_t)v.size() | VF_NOT_NULL | VF_OUT_OF_LINE;
        e.val.data.ptr = (void *)vals.back().data();
      }
      ent.push_back(e);
    }
    key.count = (int)ent.size();
    key.ent = ent.data();
  }
  BmpBound(const BmpBound &) = delete;  // the entries point into vals
  BmpBound &operator=(const BmpBound &) = delete;
};

inline std::vector<int64_t> bmp_read_range(Store *s, const BmpBound &lo, const BmpBound &hi, int n = 1) {
  XVector1K v;
  bmplet_get_rowposs(s, &lo.key, &hi.key, n, &v);
  std::vector<int64_t> out;
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
  return out;
}

}  // namespace bmp_test
