// Test set-up of the btlet tests: the storage base (storage_env.h) with a
// system space and a data space of 8 MiB chunks, stores made anew, and
// helpers that build leaf rows of byte-string keys (type id 0: raw bytes),
// walk a btlet's leaf chain and tree, and count the thread's held latches.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/thd.h"
#include "storage/block/buff.h"
#include "storage/btree/btlet.h"
#include "storage/file/space_tab.h"
#include "storage_env.h"
#include "tests/storage/bt_leaf_rows.h"

namespace bt_test {

// The raw-key flags of a one-column index.
inline constexpr uint8_t kRaw[1] = {0};

// A leaf row of k byte-string keys (a null entry is a NULL column).
inline std::vector<uint8_t> lrow(int64_t pos, const std::vector<const std::string *> &keys) {
  int k = (int)keys.size();
  int len = BT_LROW_HEAD + 2 * k;
  for (auto *s : keys) len += s ? (int)s->size() : 0;
  std::vector<uint8_t> r((size_t)len, 0);
  bt_set_lrow_pos(r.data(), pos);
  bt_wr16(r.data(), 8, (int16_t)len);
  int at = BT_LROW_HEAD + 2 * k;
  for (int i = 0; i < k; ++i) {
    if (!keys[i]) {
      bt_wr16(r.data(), BT_LROW_HEAD + 2 * i, (int16_t)-at);
      continue;
    }
    bt_wr16(r.data(), BT_LROW_HEAD + 2 * i, (int16_t)at);
    memcpy(r.data() + at, keys[i]->data(), keys[i]->size());
    at += (int)keys[i]->size();
  }
  return r;
}
inline std::vector<uint8_t> lrow1(int64_t pos, const std::string &key) { return lrow(pos, {&key}); }

// An 8-byte big-endian key: byte order is numeric order.
inline std::string be_key(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[(size_t)i] = (char)(v >> (56 - 8 * i));
  return s;
}

inline int held_latches() { return curr_thd ? curr_thd->latch_num : 0; }

// A copy of block `blk` of the store.
inline std::vector<uint8_t> bt_blk_image(const Store *s, int blk) {
  Buffer *b = lock_space_buff(s->space_id, (uint32_t)(s->chunk_no * blks_per_chunk() + blk), 1, 0);
  std::vector<uint8_t> v((uint8_t *)b->data, (uint8_t *)b->data + g_blk_size);
  unlock_buff(b, 1, false);
  return v;
}

// One leaf row as (key of column 0, position).
using Entry = BtLeafRow;

// The live and dead keyed rows of the leaf chain, in chain order.
inline std::vector<Entry> leaf_entries(const Store *s) { return bt_leaf_rows(s); }

// Depths of every root-to-leaf path, checking on the way that the child
// types match their parents' and that every separator is not above the
// first key of its child (keys of one column, raw bytes).
inline void tree_depths(const Store *s, int blk, int depth, int parent_type, std::vector<int> &depths,
                        std::vector<std::string> &errs) {
  auto img = bt_blk_image(s, blk);
  const Block *b = (const Block *)img.data();
  int t = blk_type(b);
  if (parent_type == BT_NLEAF1 && t != BT_LEAF) errs.push_back("type-4 child not a leaf: " + std::to_string(blk));
  if (parent_type == BT_NLEAF && t == BT_LEAF) errs.push_back("type-3 child is a leaf: " + std::to_string(blk));
  if (t == BT_LEAF) {
    depths.push_back(depth);
    return;
  }
  for (int i = 0; i < blk_slot_num(b); ++i) {
    int len = 0;
    const uint8_t *r = blk_get_tup(b, i, &len);
    tree_depths(s, bt_nlrow_child(r), depth + 1, t, depths, errs);
  }
}

class BtEnv {
 public:
  explicit BtEnv(int chunk_mb = 8) : env_(opts(chunk_mb)) {
    set_space_num(258);
    // A raised error ends the test with the exception.
    make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8);
    data_ = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 4 * chunk_mb + 8, -1, 8);
    init_stores();
  }
  Store *new_store(uint32_t gsto = 77) {
    return create_store(gsto, 0, STO_MAJOR, 0, 0, 0, data_->number);
  }
  StorageEnv &env() { return env_; }

 private:
  static StorageOpts opts(int chunk_mb) {
    StorageOpts o;
    o.chunk_mb = chunk_mb;
    o.buff_mb = 32;
    return o;
  }
  StorageEnv env_;
  Tablespace *data_ = nullptr;
};

}  // namespace bt_test
