// The keyed rows of a B-tree piece's leaf chain and a piece's low key, as
// the B-tree checks of the tests and the torture node read them: keys are
// the bytes of column 0, blocks are read under their latch (a copy of a
// whole block would race with the write-back that sets its checksum).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/err.h"
#include "storage/block/buff.h"
#include "storage/btree/btlet.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"

struct BtLeafRow {
  std::string key;
  int64_t pos;
};

// The rows of the chain from block 1, in chain order; 329 (level 7) when a
// block cannot be read.
inline std::vector<BtLeafRow> bt_leaf_rows(const Store *s) {
  std::vector<BtLeafRow> out;
  int blk = 1;
  for (int n = 0; n < blks_per_chunk() && blk >= 1; ++n) {
    Buffer *b = lock_space_buff(s->space_id, (uint32_t)(s->chunk_no * blks_per_chunk() + blk), 1, 0);
    if (!b) zm_raise(SYSEX, 329);
    for (int i = 0; i < blk_slot_num(b->data); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b->data, i, &len);
      if (!r || bt_lrow_is_min(r)) continue;
      int cl = 0;
      const uint8_t *c = bt_key_col(bt_leaf_key(r), 0, 1, &cl);
      out.push_back({c ? std::string((const char *)c, (size_t)cl) : std::string(), bt_lrow_pos(r)});
    }
    blk = blk_next(b->data);
    unlock_buff(b, 1, false);
  }
  return out;
}

// The low key of the piece a list entry describes.
inline std::string bt_desc_low_key(const void *desc) {
  int len = 0;
  const uint8_t *c = bt_key_col(bt_desc_key((const uint8_t *)desc), 0, 1, &len);
  return c ? std::string((const char *)c, (size_t)len) : std::string();
}
