// Test set-up of the ftlet tests: the btlet fixture's storage (bt_env.h)
// with the redo log, and helpers that make words, read an ftlet's leaf
// chain as (word, items) rows and gather the redo records of a run.
#pragma once

#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "bt_env.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/log/xlog.h"
#include "wal_env.h"

namespace ft_test {

struct FtItem {
  int64_t stored;
  uint16_t cnt;
  bool operator==(const FtItem &o) const { return stored == o.stored && cnt == o.cnt; }
};
struct FtRow {
  int blk;
  std::string word;
  std::vector<FtItem> items;
};

// The word points into s, which must outlive it.
inline Word ft_word(const std::string &s, uint16_t cnt = 1) {
  Word w{};
  w.text = (const uint8_t *)s.data();
  w.len = (uint16_t)s.size();
  w.count = cnt;
  return w;
}

inline int ft_ins(Store *s, const std::string &wd, int64_t pos, uint16_t cnt = 1) {
  Word w = ft_word(wd, cnt);
  return ftlet_insert_item(s, &w, pos);
}

inline int ft_del(Store *s, const std::string &wd, int64_t pos) {
  std::vector<uint8_t> r(wd.size() + 12);
  ft_make_lrow((const uint8_t *)wd.data(), (int)wd.size(), pos, 0, r.data());
  return ftlet_delete(s, r.data());
}

// The leaf chain from block 1.
inline std::vector<FtRow> ft_leaf_rows(const Store *s) {
  std::vector<FtRow> out;
  for (int blk = 1, n = 0; blk > 0 && n < 10000; ++n) {
    auto img = bt_test::bt_blk_image(s, blk);
    const Block *b = (const Block *)img.data();
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      FtRow row{blk, std::string((const char *)ft_lrow_word(r), (size_t)ft_lrow_wlen(r)), {}};
      for (int k = 0; k < ft_lrow_items(r); ++k) row.items.push_back({ft_item_pos(r, k), ft_item_cnt(r, k)});
      out.push_back(row);
    }
    blk = blk_next(b);
  }
  return out;
}

// Redo records from `from` to the end of the log.
inline std::vector<std::vector<uint8_t>> ft_records(uint64_t from) {
  flush_redo_log(0);
  std::vector<std::vector<uint8_t>> out;
  uint64_t pos = from;
  for (;;) {
    uint16_t len = 0;
    uint8_t *r = read_x(1, pos, &len);
    if (!r) break;
    out.emplace_back(r, r + len);
    mc_free(curr_mem(), r);
  }
  return out;
}

inline std::vector<int> ft_kinds(const std::vector<std::vector<uint8_t>> &recs, int lo, int hi) {
  std::vector<int> k;
  for (auto &r : recs)
    if (redo_kind(r.data()) >= lo && redo_kind(r.data()) <= hi) k.push_back(redo_kind(r.data()));
  return k;
}

// Block images without the checksum and the backup mark.
inline std::vector<uint8_t> ft_masked(std::vector<uint8_t> v) {
  v[8] = v[9] = 0;
  v[10] &= 0x7F;
  return v;
}
inline std::vector<std::vector<uint8_t>> ft_images(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) v.push_back(ft_masked(bt_test::bt_blk_image(s, b)));
  return v;
}

}  // namespace ft_test
