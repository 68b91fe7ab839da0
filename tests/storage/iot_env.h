// Test set-up of the iotlet tests: the heap fixture (heap_env.h: undo
// spaces, a transaction record with id 1000, 1 MiB chunks of 128 blocks,
// a redo door that keeps every record) with the iotlet's replay and undo
// routines and a record-id counter; rows of byte-string columns whose
// first column is the key (type id 0: raw bytes); readers of a store's
// leaf chain.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "storage/iot/iot.h"
#include "tests/storage/heap_env.h"

namespace iot_test {

using heap_test::Col;
using heap_test::Rec;

inline std::atomic<uint64_t> iot_rec_ids{0};
inline uint64_t iot_next_rec_id() { return iot_rec_ids.fetch_add(1, std::memory_order_relaxed) + 1; }

inline constexpr uint8_t kIotRaw[2] = {0, 0};

// A BRow of the columns (head zero, undo -1), as the table layer builds it.
inline std::vector<uint8_t> iot_brow(const std::vector<Col> &cols) {
  Rec r(cols);
  uint8_t *p = (uint8_t *)make_iot_row(curr_mem(), &r.rec);
  std::vector<uint8_t> v(p, p + GetRowLen(p));
  mc_free(curr_mem(), p);
  v.resize(v.size() + ROW_TAIL_PAD, 0);
  return v;
}
inline std::vector<uint8_t> iot_brow(const std::string &key, const std::string &val = "") {
  return iot_brow({Col{key}, Col{val}});
}

// An 8-byte big-endian key: byte order is numeric order.
inline std::string iot_key(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[(size_t)i] = (char)(v >> (56 - 8 * i));
  return s;
}

inline std::string col_of(const uint8_t *r, int i) {
  int len = 0;
  const uint8_t *c = iot_row_col(r, i, &len);
  return c ? std::string((const char *)c, (size_t)len) : std::string("<null>");
}

struct LeafRow {
  std::string key;
  uint64_t rec_id;
  bool deleted;
  int blk, slot;
};

// The keyed rows of the leaf chain from block 0, in chain order.
inline std::vector<LeafRow> leaf_rows(const Store *s) {
  std::vector<LeafRow> out;
  if (s->root_blk_no < 0) return out;
  int blk = 0;
  for (int n = 0; n < 1000; ++n) {
    auto img = heap_test::blk_image(s, blk);
    const Block *b = (const Block *)img.data();
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (!r || iot_row_is_min(r)) continue;
      out.push_back({col_of(r, 0), iot_rec_id(r), iot_row_deleted(r), blk, i});
    }
    blk = blk_next(b);
    if (blk <= 0) break;
  }
  return out;
}

// A value cell that frees its buffer; its bytes, empty for NULL.
struct IotCell {
  ZMVar v{};
  ~IotCell() { var_release(&v); }
  std::vector<uint8_t> bytes() const {
    if (var_is_null(&v)) return {};
    const uint8_t *p = (const uint8_t *)var_ptr(&v);
    return std::vector<uint8_t>(p, p + var_len(&v));
  }
};

// A key of one raw-byte column.
struct Key1 {
  KeyEntry e{};
  Key key{1, &e};
  explicit Key1(const std::string &v) { SetData(&e.val, v.data(), (uint32_t)v.size()); }
  ~Key1() { var_release(&e.val); }
  Key1(const Key1 &) = delete;
  Key1 &operator=(const Key1 &) = delete;
};

// Replays the kept iotlet records (kinds 46-54) from index `from` on.
inline void replay_iot(size_t from) {
  std::vector<std::vector<uint8_t>> copy = redo_log();
  for (size_t i = from; i < copy.size(); ++i) {
    uint16_t k = redo_kind(copy[i].data());
    if (k >= XK_IOT_INIT && k <= XK_IOT_UPDATE) do_redo_item(copy[i].data());
  }
}

// Takes back the transaction's changes item by item until its last undo
// position is `to`.
inline void undo_back_to(TransCtl *t, int64_t to) {
  while (t->last_undo_pos != to) {
    int64_t p = t->last_undo_pos;
    uint32_t len = 0;
    uint8_t *it = read_undo_item(p, t->tid, &len);
    ASSERT_NE(it, nullptr);
    t->last_undo_pos = undo_prev(it);
    ZM_OK(do_undo_item(it, len));
  }
}

class IotEnv {
 public:
  IotEnv() {
    init_iotlet();
    set_iot_rec_id_fn(iot_next_rec_id);
  }
  ~IotEnv() { set_iot_rec_id_fn(nullptr); }
  Store *new_store(uint32_t gsto = 600) { return heap.new_store(STO_MAJOR, gsto); }
  // Inserts a row; its status, the ROWID in `id`.
  int put(Store *s, const std::string &key, const std::string &val, ROWID &id, int flags = 0) {
    auto r = iot_brow(key, val);
    return insert_iot_row(s, r.data(), kIotRaw, 1, id, flags);
  }
  ROWID put_ok(Store *s, const std::string &key, const std::string &val = "") {
    ROWID id{};
    EXPECT_EQ(put(s, key, val, id), 0) << key;
    return id;
  }

  heap_test::HeapEnv heap;
};

}  // namespace iot_test
