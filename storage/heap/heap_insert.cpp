// Heap row insert: the search for room (the last block, else a new one),
// the transactional insert with its undo item, redo records and replica
// messages, the bulk import without undo and row redo, and the insert into
// an in-memory store image. Layouts in heap.h.
#include <cstdio>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_sync_if.h"
#include "storage/heap/ov_store.h"
#include "storage/store/import_mark.h"
#include "storage/store/row_num_watch.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/own_ins.h"
#include "storage/undo/undo.h"

namespace {

constexpr int NEXT_LEN = 8;

// Room a block offers a new row: one slot entry less, and PCTFREE of the
// block when it already holds slots.
int usable_room(const Block *b, int pctfree) {
  int room = (int)blk_free_size(b) - 4;
  if (blk_slot_num(b) > 0) room -= pctfree * g_blk_size / 100;
  return room;
}

// The exclusively locked block that takes the next row, its room and
// index; null when the store is full.
Buffer *get_insert_buff(Store *s, int min, int pctfree, int &room, int16_t &blk, bool logged_rows) {
  if (s->hot_blk_no >= 0) {
    BuffHandle b(lock_store_buff(s, s->hot_blk_no, 2), 1, true);
    room = usable_room(b.blk(), pctfree);
    blk = s->hot_blk_no;
    if (room >= min) return b.give();
  }
  blk = -1;
  Buffer *nb = heap_append_blk(s, &blk, logged_rows);
  if (!nb) return nullptr;
  room = g_blk_size - SLOT_HEAD_SIZE - 4;
  return nb;
}

// The row image padded with zeros to its stored length.
std::vector<uint8_t> padded(const Row *row, int len, int S) {
  std::vector<uint8_t> v((size_t)S + NEXT_LEN, 0);
  memcpy(v.data(), row, (size_t)len);
  return v;
}

// Piece k of a continued row: `off` image bytes already placed, R left.
// Returns its length; the piece is built in `out` with its next position.
int make_piece(const uint8_t *img, int off, int R, int16_t k, std::vector<uint8_t> &out, bool *last) {
  int room = g_blk_size - SLOT_HEAD_SIZE - 4;
  int carry;
  int64_t next;
  if (R + NEXT_LEN > room) {
    carry = g_blk_size - 36;
    next = (int64_t)(uint16_t)(k + 1) << 16;
    *last = false;
  } else {
    carry = R;
    next = 0;
    *last = true;
  }
  out.resize((size_t)carry + NEXT_LEN);
  memcpy(out.data(), img + off, (size_t)carry);
  memcpy(out.data() + carry, &next, NEXT_LEN);
  return carry + NEXT_LEN;
}

// The first piece of a continued row: U - 8 image bytes and the next
// position (the block after blk).
std::vector<uint8_t> first_piece(const uint8_t *img, int U, int16_t blk) {
  std::vector<uint8_t> p((size_t)U);
  memcpy(p.data(), img, (size_t)(U - NEXT_LEN));
  int64_t next = (int64_t)(uint16_t)(blk + 1) << 16;
  memcpy(p.data() + U - NEXT_LEN, &next, NEXT_LEN);
  return p;
}

bool pieces_fit(const Store *s, int R) {
  return (int64_t)R < (int64_t)(g_blk_size - 40) * (blks_per_chunk() - 1 - s->hot_blk_no);
}

void check_stored_len(int S, bool print) {
  if (S <= HEAP_MAX_STORED) return;
  if (print) printf("row_size(%d) error.\n", S);
  zm_raise(ERROR, ERR_REC_LEN);
}

// Registers the undo item of an inserted row (kind 104).
void reg_insert_undo(TransCtl *t, int64_t pos) {
  uint8_t it[44];
  init_undo_head(it, UK_HEAP_INSERT, t->tid, t->cmd_no);
  memcpy(it + 36, &pos, 8);
  reg_undo_item(t, it, sizeof it);
}

// One row image (or first piece) into the block at the next slot: undo,
// version, redo, then the block, under the store's operation mutex.
int put_row(Store *s, TransCtl *t, Buffer *buf, int16_t blk, const uint8_t *img, int len, int flags, bool whole) {
  Block *b = buf->data;
  int16_t slot = (int16_t)blk_slot_num(b);
  MutexLock g(heap_op_mutex(s->store_no));
  sync_heap_insert(s, blk, slot, img, len, flags, whole);
  if (!(flags & HF_NO_UNDO)) reg_insert_undo(t, heap_row_pos(s->store_no, blk, slot));
  uint64_t v = heap_next_lsn(s);
  if (!heap_is_temp(s)) {
    uint64_t pos = xlog_reg_insert(v, s->store_no, blk, slot, img, len);
    if (pos > buf->redo_pos) buf->redo_pos = pos;
  }
  int got = blk_insert_tup(b, img, (int16_t)len);
  set_blk_version(b, v);
  return got;
}

}  // namespace

int heap_stored_len(const Row *row) {
  int n = srow_col_num(row_srow(row));
  int len = row_len(row);
  int min = srow_null_len(n) + 32;
  return len > min ? len : min;
}

int insert_heap_row(Store *s, Row *row, int pctfree, ROWID &rowid, int flags) {
  heap_wait_barrier();
  int len = row_len(row);
  int S = heap_stored_len(row);
  check_stored_len(S, false);
  TransCtl *t = heap_trans();
  heap_stamp_writer((uint8_t *)row, t->tid);
  rowid.rec_id = 0;
  HeapLock store_lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (heap_store_state(s) != STO_MAJOR) return HEAP_NOT_MAJOR;
  // Passed by like a full store: no logged row behind unlogged imported ones.
  if (!heap_is_temp(s) && store_importing(s->gsto_no)) return HEAP_FULL;
  HeapLock ins_lock(LOCK_KIND_STORE_INS | s->store_no, LOCK_X, false);
  int U = 0;
  int16_t b = -1;
  BuffHandle first(get_insert_buff(s, S < g_blk_size / 4 ? S : g_blk_size / 4, pctfree, U, b, true), 1, true);
  if (!first.get()) {
    rowid.pos = -1;
    return HEAP_FULL;
  }
  std::vector<uint8_t> img = padded(row, len, S);
  int slot = -1;
  if (U >= S) {
    slot = put_row(s, t, first.get(), b, img.data(), S, flags, true);
    rowid.pos = heap_row_pos(s->gsto_no, b, slot);
  } else {
    int R = S - (U - NEXT_LEN);
    if (!pieces_fit(s, R)) {
      rowid.pos = -1;
      return HEAP_FULL;
    }
    heap_row_flags((uint8_t *)row) |= ROW_CONTINUED;
    heap_row_flags(img.data()) |= ROW_CONTINUED;
    std::vector<uint8_t> p = first_piece(img.data(), U, b);
    slot = put_row(s, t, first.get(), b, p.data(), U, flags, false);
    rowid.pos = heap_row_pos(s->gsto_no, b, slot);
    int off = U - NEXT_LEN;
    while (R > 0) {
      int16_t k = -1;
      BuffHandle kb(heap_append_blk(s, &k, true), 1, true);
      if (!kb.get()) heap_blk_error(s, s->hot_blk_no + 1);
      bool last = false;
      int plen = make_piece(img.data(), off, R, k, p, &last);
      {
        MutexLock g(heap_op_mutex(s->store_no));
        sync_heap_insert_ov(s, k, 0, p.data(), plen, last);
        uint64_t v = heap_next_lsn(s);
        if (!heap_is_temp(s)) {
          uint64_t pos = xlog_reg_insert_ov(v, s->store_no, s->store_no, k, 0, p.data(), plen);
          if (pos > kb.get()->redo_pos) kb.get()->redo_pos = pos;
        }
        set_blk_version(kb.blk(), v);
      }
      blk_insert_ov_tup(kb.blk(), 0, p.data(), (int16_t)plen);
      off += plen - NEXT_LEN;
      R -= plen - NEXT_LEN;
    }
  }
  first.reset(nullptr);
  ins_lock.release();
  heap_count_row(t, s, true);
  // An inserted row names no undo item: the snapshots of the transaction's
  // commands place it by this record.
  if (!(flags & HF_NO_UNDO)) note_own_insert(t, s->store_no, b, (int16_t)slot);
  return 0;
}

int import_heap_row(Store *s, Row *row, int pctfree, ROWID &rowid, int flags) {
  int len = row_len(row);
  int S = heap_stored_len(row);
  check_stored_len(S, true);
  rowid.rec_id = 0;
  HeapLock store_lock(LOCK_KIND_STORE | s->store_no, LOCK_X, false);
  bool local = flags & HF_LOCAL;
  if (!local && heap_store_state(s) != STO_MAJOR) return HEAP_NOT_MAJOR;
  int U = 0;
  int16_t b = -1;
  BuffHandle first(get_insert_buff(s, S < g_blk_size / 4 ? S : g_blk_size / 4, pctfree, U, b, false), 1, true);
  if (!first.get()) {
    rowid.pos = -1;
    return HEAP_FULL;
  }
  std::vector<uint8_t> img = padded(row, len, S);
  if (U >= S) {
    int slot = blk_insert_tup(first.blk(), img.data(), (int16_t)S);
    if (!local) sync_heap_import(s, b, (int16_t)slot, img.data(), S, flags);
    rowid.pos = heap_row_pos(s->gsto_no, b, slot);
    first.reset(nullptr);
  } else {
    int R = S - (U - NEXT_LEN);
    if (!pieces_fit(s, R)) {
      rowid.pos = -1;
      return HEAP_FULL;
    }
    heap_row_flags((uint8_t *)row) |= ROW_CONTINUED;
    heap_row_flags(img.data()) |= ROW_CONTINUED;
    std::vector<uint8_t> p = first_piece(img.data(), U, b);
    int slot = blk_insert_tup(first.blk(), p.data(), (int16_t)U);
    if (!local) sync_heap_import(s, b, (int16_t)slot, p.data(), U, flags);
    rowid.pos = heap_row_pos(s->gsto_no, b, slot);
    first.reset(nullptr);
    int off = U - NEXT_LEN;
    while (R > 0) {
      int16_t k = -1;
      BuffHandle kb(heap_append_blk(s, &k, false), 1, true);
      if (!kb.get()) heap_blk_error(s, s->hot_blk_no + 1);
      bool last = false;
      int plen = make_piece(img.data(), off, R, k, p, &last);
      if (!local) sync_heap_import_ov(s, k, 0, p.data(), plen, flags);
      blk_insert_ov_tup(kb.blk(), 0, p.data(), (int16_t)plen);
      off += plen - NEXT_LEN;
      R -= plen - NEXT_LEN;
    }
  }
  {
    MutexLock lk(store_latch(s->store_no));
    ++s->row_num;
    ++s->lsn;
    s->store_flags |= STO_F_CHANGED;
  }
  // Counted outside any transaction: the count is no snapshot's.
  row_num_watch_lost(s->store_no, true);
  return 0;
}

int insert_mem_heap(MStore *m, Row *row, int pctfree, ROWID &) {
  int len = row_len(row);
  int S = heap_stored_len(row);
  check_stored_len(S, true);
  uint8_t *r = (uint8_t *)row;
  heap_set_row_undo(r, -1);
  heap_stamp_writer(r, 1);
  int B = blks_per_chunk();
  auto blk_at = [&](int i) { return (Block *)(m->blks + (size_t)i * (size_t)g_blk_size); };
  auto take_next = [&]() {
    ++m->last_blk;
    init_slotted_blk(blk_at(m->last_blk), BLK_T_HEAP, 0, HEAP_NEXT_NONE, 0);
  };
  int room;
  int min = S < g_blk_size / 4 ? S : g_blk_size / 4;
  if (m->last_blk < 0) {
    take_next();
    room = g_blk_size - SLOT_HEAD_SIZE - 4;
  } else {
    room = usable_room(blk_at(m->last_blk), pctfree);
    if (room < min) {
      if (m->last_blk >= B - 1) return HEAP_FULL;
      take_next();
      room = g_blk_size - SLOT_HEAD_SIZE - 4;
    }
  }
  std::vector<uint8_t> img = padded(row, len, S);
  if (room >= S) {
    blk_insert_tup(blk_at(m->last_blk), img.data(), (int16_t)S);
    set_blk_version(blk_at(m->last_blk), ++m->lsn);
  } else {
    int R = S - (room - NEXT_LEN);
    if ((int64_t)R >= (int64_t)(g_blk_size - 40) * (B - 1 - m->last_blk)) return HEAP_FULL;
    heap_row_flags(r) |= ROW_CONTINUED;
    heap_row_flags(img.data()) |= ROW_CONTINUED;
    std::vector<uint8_t> p = first_piece(img.data(), room, m->last_blk);
    blk_insert_tup(blk_at(m->last_blk), p.data(), (int16_t)room);
    set_blk_version(blk_at(m->last_blk), ++m->lsn);
    int off = room - NEXT_LEN;
    while (R > 0) {
      take_next();
      bool last = false;
      int plen = make_piece(img.data(), off, R, m->last_blk, p, &last);
      blk_insert_ov_tup(blk_at(m->last_blk), 0, p.data(), (int16_t)plen);
      set_blk_version(blk_at(m->last_blk), ++m->lsn);
      off += plen - NEXT_LEN;
      R -= plen - NEXT_LEN;
    }
  }
  ++m->row_num;
  return 0;
}
