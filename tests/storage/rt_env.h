// Test set-up of the rtlet tests: the btlet tests' storage (bt_env.h), with
// helpers that write R-tree blocks by hand, read a store's tree back, check
// its shape and search it.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bt_env.h"
#include "storage/bmp/ipg.h"
#include "storage/btree/bt_search.h"
#include "storage/rtree/rtree.h"

namespace rt_test {

inline RtLRow rt_row(double x1, double y1, double x2, double y2, int64_t pos) { return {{x1, y1, x2, y2}, pos}; }

inline std::vector<uint8_t> rt_img(const Store *s, int blk) { return bt_test::bt_blk_image(s, blk); }
inline const Block *rt_blk(const std::vector<uint8_t> &img) { return (const Block *)img.data(); }

// Writes block `blk` as `type` holding `entries` (RtLRow or RtNLRow bytes)
// and raises the block count to it.
template <typename E>
inline void rt_write(Store *s, int blk, int type, const std::vector<E> &entries) {
  Buffer *b = ipg_lock_blk(s, blk, 2, BUFF_NEW);
  rt_format_blk(s, b->data, type);
  for (const E &e : entries) rt_append(b->data, &e);
  unlock_buff(b, 1, true);
  ipg_raise_blk_count(s, blk);
}

inline void rt_set_root(Store *s, int blk) { s->root_blk_no = (int16_t)blk; }

// Every position of the tree, with the checks on the way: each block sound,
// each non-leaf entry's rectangle holding its child's entries, all leaves
// at one depth.
inline std::multiset<int64_t> rt_walk(const Store *s, std::vector<std::string> &errs) {
  std::multiset<int64_t> out;
  if (s->root_blk_no < 0) return out;
  std::set<int> depths;
  struct Item {
    int blk, depth;
    bool bounded;
    Rect bound;
  };
  std::vector<Item> todo{{s->root_blk_no, 0, false, {}}};
  while (!todo.empty()) {
    Item it = todo.back();
    todo.pop_back();
    auto img = rt_img(s, it.blk);
    const Block *b = rt_blk(img);
    if (!rt_blk_ok(b) || blk_slot_num(b) == 0) {
      errs.push_back("bad block " + std::to_string(it.blk));
      continue;
    }
    int t = blk_type(b), sz = rt_entry_size(t);
    for (int i = 0; i < blk_slot_num(b); ++i) {
      Rect r = rt_entry_rect(b, i, sz);
      if (it.bounded && !(it.bound.x1 <= r.x1 && it.bound.y1 <= r.y1 && it.bound.x2 >= r.x2 && it.bound.y2 >= r.y2))
        errs.push_back("entry outside its bound in block " + std::to_string(it.blk));
      if (t == RT_LEAF) {
        int64_t p;
        memcpy(&p, rt_entry(b, i, sz) + 32, 8);
        out.insert(p);
      } else {
        int16_t c;
        memcpy(&c, rt_entry(b, i, sz) + 32, 2);
        todo.push_back({c, it.depth + 1, true, r});
      }
    }
    if (t == RT_LEAF) depths.insert(it.depth);
  }
  if (depths.size() > 1) errs.push_back("leaves at several depths");
  return out;
}

inline std::vector<int64_t> rt_search(Store *s, const std::vector<Rect> &q) {
  XVector1K v;
  rtlet_get_rowposs(s, (int)q.size(), q.data(), &v);
  std::vector<int64_t> out;
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
  return out;
}

// The rectangle of position p in the random runs: small boxes and points
// spread over a 1000 x 1000 field.
inline Rect rt_rect_of(int64_t p) {
  uint64_t h = (uint64_t)p * 0x9E3779B97F4A7C15ull;
  double x = (double)(h % 1000), y = (double)((h >> 20) % 1000);
  double w = (double)((h >> 40) % 7), ht = (double)((h >> 50) % 5);
  return {x, y, x + w, y + ht};
}

}  // namespace rt_test
