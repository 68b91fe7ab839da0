// Test set-up of the heap row tests: the undo-space fixture (undo_env.h:
// storage base, undo spaces, a transaction record with id 1000), a local
// system space and a data space of 1 MiB chunks (128 blocks per store),
// the overflow stores, and a redo door that keeps every record (stamped
// with a position of its own) so tests can replay what was registered.
// Helpers build rows of byte-string columns and copy blocks and rows.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/heap/ov_store.h"
#include "storage/redo_if.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo.h"
#include "tests/storage/undo_env.h"

bool do_redo_item(const uint8_t *rec);

namespace heap_test {

inline std::mutex redo_mu;

// Registers a record: stamped like the log does (bytes 4-7), kept.
inline uint64_t keep_redo(void *body, uint16_t len) {
  std::lock_guard<std::mutex> g(redo_mu);
  uint32_t stamp = (uint32_t)redo_log().size() * 7919u + 101u;
  memcpy((uint8_t *)body + 4, &stamp, 4);
  redo_log().emplace_back((uint8_t *)body, (uint8_t *)body + len);
  return redo_log().size();
}

inline bool is_block_kind(uint16_t k) { return (k >= 19 && k <= 33) || k == 78; }

// A column value: bytes, or NULL.
struct Col {
  std::string v;
  bool null = false;
};
inline Col null_col() { return Col{"", true}; }

// A record of the columns (cells own their bytes; released by the holder).
struct Rec {
  std::vector<ZMVar> cells;
  Record rec{};
  explicit Rec(const std::vector<Col> &cols) : cells(cols.size()) {
    for (size_t i = 0; i < cols.size(); ++i) {
      memset(&cells[i], 0, sizeof(ZMVar));
      if (!cols[i].null) SetData(&cells[i], cols[i].v.data(), (uint32_t)cols[i].v.size());
    }
    rec.col_num = (uint16_t)cells.size();
    rec.vals = cells.data();
  }
  ~Rec() {
    for (ZMVar &c : cells) var_release(&c);
  }
  // Marks field i changed, with a new value (or NULL).
  void change(int i, const Col &c) {
    var_release(&cells[i]);
    memset(&cells[i], 0, sizeof(ZMVar));
    if (!c.null) SetData(&cells[i], c.v.data(), (uint32_t)c.v.size());
    cells[i].cap |= CF_CHANGED;
  }
  Rec(const Rec &) = delete;
  Rec &operator=(const Rec &) = delete;
};

// A stored heap row image of the columns, in the current memory context.
inline Row *make_row(const std::vector<Col> &cols) {
  Rec r(cols);
  return make_heap_row(curr_mem(), &r.rec, false);
}
inline Row *row_of_len(int data) { return make_row({Col{std::string((size_t)data, 'r')}}); }

// Cells of n columns, all NULL and unchanged (taken from the old row).
inline std::vector<Col> blank(int n) { return std::vector<Col>((size_t)n, null_col()); }

// Inserts a row of the columns; its position.
inline int64_t put(Store *s, const std::vector<Col> &cols, int pctfree = 0) {
  ROWID id{};
  Row *r = make_row(cols);
  EXPECT_EQ(insert_heap_row(s, r, pctfree, id, 0), 0);
  return id.pos;
}

inline std::vector<uint8_t> blk_image(const Store *s, int blk) {
  Buffer *b = lock_store_buff(s, blk, 1);
  std::vector<uint8_t> v((uint8_t *)b->data, (uint8_t *)b->data + g_blk_size);
  unlock_buff(b, 1, false);
  return v;
}

// The row of a slot as stored (slot length), empty when none.
inline std::vector<uint8_t> slot_bytes(const Store *s, int blk, int slot) {
  auto img = blk_image(s, blk);
  int len = 0;
  const uint8_t *r = blk_get_tup((const Block *)img.data(), slot, &len);
  if (!r) return {};
  return std::vector<uint8_t>(r, r + len);
}

// The whole row image (pieces joined), empty when the slot holds none.
inline std::vector<uint8_t> whole_row(Store *s, int blk, int slot) {
  Buffer *b = lock_store_buff(s, blk, 1);
  int len = 0;
  Row *r = nullptr;
  try {
    r = heap_whole_row(s, b, slot, &len);
  } catch (...) {
    unlock_buff(b, 1, false);
    throw;
  }
  unlock_buff(b, 1, false);
  if (!r) return {};
  std::vector<uint8_t> v((uint8_t *)r, (uint8_t *)r + len);
  mc_free(curr_mem(), r);
  return v;
}

inline uint64_t writer_of(const std::vector<uint8_t> &row) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | row[8 + i];
  return v;
}
inline int64_t undo_of(const std::vector<uint8_t> &row) {
  int64_t v;
  memcpy(&v, row.data(), 8);
  return v;
}

inline int16_t pos_blk(int64_t p) { return (int16_t)((uint64_t)p >> 16); }
inline int16_t pos_slot(int64_t p) { return (int16_t)p; }

class HeapEnv {
 public:
  HeapEnv() : env_(undo_test::UndoOpts{false, 2, 0}) {
    // Numbers above the undo spaces' (257 and the next ones).
    set_space_num(300);
    make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8);
    data_ = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 24, -1, 8);
    redo_log().clear();
    set_redo_if(RedoIf{keep_redo, nullptr});
    init_stores();
    init_ov_mgr();
    init_heap_undo();
  }
  ~HeapEnv() { set_redo_if(RedoIf{nullptr, nullptr}); }

  Store *new_store(int state = STO_MAJOR, uint32_t gsto = 500) {
    return create_store(gsto, 0, state, 0, 0, 0, data_->number);
  }
  // A store of another type (2: a LOB store).
  Store *new_store_of(int type, uint32_t gsto = 500, int state = STO_MAJOR) {
    return create_store(gsto, type, state, 0, 0, 0, data_->number);
  }
  TransCtl *trans() { return env_.trans(); }
  uint64_t tid() { return env_.trans()->tid; }
  int kinds(uint16_t kind, size_t from = 0) {
    int n = 0;
    for (size_t i = from; i < redo_log().size(); ++i) n += redo_kind(redo_log()[i].data()) == kind;
    return n;
  }
  // Replays the kept block records from index `from` on.
  void replay(size_t from = 0) {
    std::vector<std::vector<uint8_t>> copy = redo_log();
    for (size_t i = from; i < copy.size(); ++i)
      if (is_block_kind(redo_kind(copy[i].data()))) do_redo_item(copy[i].data());
  }

 private:
  undo_test::UndoEnv env_;
  Tablespace *data_ = nullptr;
};

// The undo item at the transaction's last undo position, taken back.
inline void undo_last(TransCtl *t) {
  int64_t pos = t->last_undo_pos;
  uint32_t len = 0;
  uint8_t *it = read_undo_item(pos, t->tid, &len);
  ASSERT_NE(it, nullptr);
  do_undo_item(it, len);
}

}  // namespace heap_test
