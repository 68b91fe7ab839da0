// Undo items of heap rows (layouts in heap.h): the builders of the
// replace and partial-update items, and the four appliers that rollback
// calls through the undo dispatcher. Each applier logs its own change for
// redo like a forward change; none registers undo or sends a message.
#include <cstring>
#include <vector>

#include "base/byte_field.h"
#include "base/err.h"
#include "runtime/log.h"
#include "base/mutex.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/ov_store.h"
#include "storage/redo_if.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo.h"

namespace {

constexpr int NEXT_LEN = 8;

TransCtl *curr_trans_of_thread() { return heap_trans(); }

// The store of an item's row position, or null when it is gone; *dropped
// gets the copy-state bits of a dropped store.
Store *item_store(int64_t pos, long *dropped) {
  *dropped = 0;
  Store *s = get_store(heap_pos_store(pos));
  if (!s) return nullptr;
  if (heap_store_state(s) == STO_DROPPED) {
    *dropped = STO_DROPPED;
    return nullptr;
  }
  return s;
}

// The next version of a change made under the store's operation mutex.
uint64_t stamp_version(Store *s, Block *b) {
  uint64_t v = heap_next_lsn(s);
  set_blk_version(b, v);
  return v;
}

void note_redo(Buffer *buf, uint64_t x) {
  if (x > buf->redo_pos) buf->redo_pos = x;
}

// Does the row still carry the change the item takes back: its writer is
// the item's transaction. A transaction holds each row it changed until it
// ends, so for its own rollback it always does. After a crash the rollback
// walks a transaction's undo from the newest item in its undo block, which
// may be one a rollback to a savepoint or a failed statement already took
// back; the row may have been changed since by a transaction that
// committed, and taking the item back again would undo that commit.
bool row_is_items(const uint8_t *row, const uint8_t *item) {
  return heap_row_writer(row) == (undo_tid(item) & 0xFFFFFFFFFFFFull);
}

// Is the row, as far as its slot holds it, the before image of a replace:
// the image's writer and its bytes? A replace that rewrites the chain of a
// continued row logs the chain's pieces before the row's own record, so a
// crash between them leaves the row's first piece as it was, with its old
// writer, over a chain that holds the new image's tail. Putting the image
// back then changes nothing in the slot and gives the row its tail again.
// The lid bytes and the undo address are not compared: a replayed undone
// delete keeps the deleter's.
bool row_is_before(const uint8_t *row, int slot_len, const uint8_t *img, int n) {
  if (heap_row_writer(row) != heap_row_writer(img)) return false;
  int m = heap_row_flags(row) & ROW_CONTINUED ? slot_len - NEXT_LEN : slot_len;
  if (m > n) m = n;
  return m > ROW_HEAD_LEN && memcmp(row + ROW_HEAD_LEN, img + ROW_HEAD_LEN, (size_t)(m - ROW_HEAD_LEN)) == 0;
}

}  // namespace

int64_t undo_reg_heap_replace(int64_t pos, const Row *before, uint32_t command) {
  TransCtl *t = curr_trans_of_thread();
  int n = row_len(before);
  std::vector<uint8_t> it((size_t)n + 52, 0);
  init_undo_head(it.data(), UK_HEAP_REPLACE, t->tid, (int32_t)command);
  set_field_at<int64_t>(it.data(), 36, pos);
  set_field_at<uint16_t>(it.data(), 44, (uint16_t)n);
  memcpy(it.data() + 46, before, (size_t)n);
  return reg_undo_item(t, it.data(), (uint16_t)it.size());
}

int64_t undo_reg_part_update(int64_t pos, const Row *row, Record *rec, uint32_t command) {
  TransCtl *t = curr_trans_of_thread();
  uint8_t *r = (uint8_t *)row;
  const uint8_t *s = row_srow(row);
  int m = 0, sum = 0;
  for (int i = 0; i < rec->col_num; ++i) {
    if (!(rec->vals[i].cap & CF_CHANGED)) continue;
    ++m;
    uint8_t *at;
    int len;
    if (heap_field_place(r, i, &at, &len) && !srow_is_null(s, i)) sum += len;
  }
  std::vector<uint8_t> it((size_t)(72 + 4 * m + sum), 0);
  uint8_t *p = it.data();
  init_undo_head(p, UK_PART_UPDATE, t->tid, (int32_t)command);
  set_field_at<int64_t>(p, 36, pos);
  set_field_at<int64_t>(p, 44, heap_row_undo(r));
  set_field_at<uint64_t>(p, 52, heap_row_writer(r));
  set_field_at<int16_t>(p, 60, (int16_t)m);
  int e = 62, at_b = 62 + 4 * m;
  for (int i = 0; i < rec->col_num; ++i) {
    if (!(rec->vals[i].cap & CF_CHANGED)) continue;
    uint8_t *at;
    int len = 0;
    bool has = heap_field_place(r, i, &at, &len);
    set_field_at<int16_t>(p, e, (int16_t)i);
    if (!has || srow_is_null(s, i)) {
      set_field_at<uint16_t>(p, e + 2, 0xFFFF);
    } else {
      set_field_at<uint16_t>(p, e + 2, (uint16_t)len);
      memcpy(p + at_b, at, (size_t)len);
      at_b += len;
    }
    e += 4;
  }
  return reg_undo_item(t, p, (uint16_t)it.size());
}

long undo_heap_insert(const uint8_t *item) {
  int64_t pos = field_at<int64_t>(item, 36);
  long dropped;
  Store *s = item_store(pos, &dropped);
  if (!s) return dropped;
  int16_t blk = heap_pos_blk(pos), slot = heap_pos_slot(pos);
  BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
  int len;
  uint8_t *row = heap_slot_row(b.blk(), slot, &len);
  if (!row || !row_is_items(row, item)) return 0;
  {
    MutexLock g(heap_op_mutex(s->store_no));
    uint64_t v = stamp_version(s, b.blk());
    if (!heap_is_temp(s)) note_redo(b.get(), xlog_reg_heap_mkdel(v, s->store_no, blk, slot, 1, 0));
  }
  // Deleted by transaction 1, which every reader sees as committed.
  heap_stamp_tid(row, 1);
  heap_row_flags(row) |= ROW_DELETED;
  return 0;
}

void undo_heap_delete(const uint8_t *item) {
  int64_t pos = field_at<int64_t>(item, 44);
  int16_t blk = heap_pos_blk(pos), slot = heap_pos_slot(pos);
  if (slot < 0) {
    reg_sys_trace("undo_heap_delete", "rowno=%d\r\n", (int)slot);
    return;
  }
  long dropped;
  Store *s = item_store(pos, &dropped);
  if (!s) return;
  BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
  int len;
  uint8_t *row = heap_slot_row(b.blk(), slot, &len);
  if (!row || !(heap_row_flags(row) & ROW_DELETED) || !row_is_items(row, item)) return;
  uint64_t writer = field_at<uint64_t>(item, 36);
  {
    MutexLock g(heap_op_mutex(s->store_no));
    uint64_t v = stamp_version(s, b.blk());
    if (!heap_is_temp(s)) note_redo(b.get(), xlog_reg_heap_undel(v, s->store_no, blk, slot, writer));
  }
  heap_stamp_tid(row, writer);
  heap_set_row_undo(row, field_at<int64_t>(item, 52));
  heap_row_flags(row) &= (uint8_t)~ROW_DELETED;
}

void undo_heap_part_update(const uint8_t *item) {
  int64_t pos = field_at<int64_t>(item, 36);
  long dropped;
  Store *s = item_store(pos, &dropped);
  if (!s) return;
  int16_t blk = heap_pos_blk(pos), slot = heap_pos_slot(pos);
  BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
  int len;
  uint8_t *row = heap_slot_row(b.blk(), slot, &len);
  if (!row || !row_is_items(row, item)) return;
  int64_t undo = field_at<int64_t>(item, 44);
  uint64_t writer = field_at<uint64_t>(item, 52);
  int m = field_at<int16_t>(item, 60);
  if (m < 0) m = 0;
  heap_set_row_undo(row, undo);
  heap_stamp_tid(row, writer);
  const uint8_t *val = item + 62 + 4 * m;
  int sum = 0;
  for (int k = 0; k < m; ++k) {
    int f = field_at<int16_t>(item, 62 + 4 * k);
    uint16_t n = field_at<uint16_t>(item, 64 + 4 * k);
    if (n == 0xFFFF) {
      heap_set_field_null(row, f, true);
      continue;
    }
    heap_put_field(row, f, val, n);
    val += n;
    sum += n;
  }
  if (heap_is_temp(s)) return;
  // XPartUpdate from the item as it stands (the command carries nothing).
  RedoBody r(25, 56 + 4 * m + sum);
  r.put<uint32_t>(16, s->store_no);
  r.put<int16_t>(20, blk);
  r.put<int16_t>(22, slot);
  r.put<int64_t>(24, undo);
  r.put<uint64_t>(32, writer);
  r.put<int16_t>(44, (int16_t)m);
  memcpy(r.get() + 46, item + 62, (size_t)(4 * m + sum));
  MutexLock g(heap_op_mutex(s->store_no));
  r.put<uint64_t>(8, stamp_version(s, b.blk()));
  note_redo(b.get(), r.reg());
}

long undo_heap_replace(const uint8_t *item) {
  int64_t pos = field_at<int64_t>(item, 36);
  long dropped;
  Store *s = item_store(pos, &dropped);
  if (!s) return dropped;
  int16_t blk = heap_pos_blk(pos), slot = heap_pos_slot(pos);
  int n = field_at<uint16_t>(item, 44);
  std::vector<uint8_t> img((size_t)n + NEXT_LEN, 0);
  memcpy(img.data(), item + 46, (size_t)n);
  BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
  int L;
  uint8_t *row = heap_slot_row(b.blk(), slot, &L);
  if (!row || !(row_is_items(row, item) || row_is_before(row, L, img.data(), n))) return 0;
  // The before image says whether the row was continued (its first piece's
  // flags came with it). One that was not and fits the slot goes back
  // whole, without the flag: with its tail in the chain, the row's last
  // bytes would hold the next position, and an undone in-place update of
  // its last fields would overwrite it. The replace's chain is then left
  // unreferenced.
  const bool is_cont = heap_row_flags(row) & ROW_CONTINUED;
  const bool was_cont = heap_row_flags(img.data()) & ROW_CONTINUED;
  int P = L;
  if (is_cont && (was_cont || n > L)) {
    heap_row_flags(img.data()) |= ROW_CONTINUED;
    P = L - NEXT_LEN;
  } else {
    heap_row_flags(img.data()) &= (uint8_t)~ROW_CONTINUED;
  }
  if (P < n && is_cont) {
    // The before image's tail goes back into the row's chain.
    int64_t next;
    memcpy(&next, row + L - NEXT_LEN, NEXT_LEN);
    Store *cs = ov_pos_store(next) ? get_store(ov_pos_store(next)) : s;
    if (!cs) zm_raise(SYSEX, 23);
    Buffer *chain = lock_store_buff(cs, ov_pos_blk(next), 2);
    replace_ov(s, b.get(), chain, next, (char *)img.data() + P, n - P, false);
  } else {
    P = n;
  }
  {
    MutexLock g(heap_op_mutex(s->store_no));
    uint64_t v = stamp_version(s, b.blk());
    if (!heap_is_temp(s)) note_redo(b.get(), xlog_reg_replace_tup(v, s->store_no, blk, slot, img.data(), P));
  }
  blk_replace_nth_tup(b.blk(), slot, img.data(), (int16_t)P);
  return 0;
}

bool heap_item_row_change(const uint8_t *item, uint32_t len, uint32_t *store_no, bool *deleted) {
  const uint16_t kind = undo_kind(item);
  if (kind == UK_HEAP_INSERT ? len < 44 : kind != UK_HEAP_DEL || len < 60) return false;
  const bool del = kind == UK_HEAP_DEL;
  const int64_t pos = field_at<int64_t>(item, del ? 44 : 36);
  if (heap_pos_slot(pos) < 0) return false;
  long dropped;
  Store *s = item_store(pos, &dropped);
  if (!s) return false;
  BuffHandle b(lock_store_buff(s, heap_pos_blk(pos), 1), 1, false);
  int slot_len;
  const uint8_t *row = heap_slot_row(b.blk(), heap_pos_slot(pos), &slot_len);
  // An undone insert leaves its row to transaction 1, an undone delete
  // gives it back its old writer or clears the mark.
  if (!row || !row_is_items(row, item)) return false;
  if (del && !(heap_row_flags(row) & ROW_DELETED)) return false;
  *store_no = s->store_no;
  *deleted = del;
  return true;
}

void init_heap_undo() {
  set_undo_handler(UK_HEAP_INSERT, [](const uint8_t *it, uint32_t) -> int64_t { return undo_heap_insert(it); });
  set_undo_handler(UK_HEAP_REPLACE, [](const uint8_t *it, uint32_t) -> int64_t { return undo_heap_replace(it); });
  set_undo_handler(UK_PART_UPDATE, [](const uint8_t *it, uint32_t) -> int64_t {
    undo_heap_part_update(it);
    return 0;
  });
  set_undo_handler(UK_HEAP_DEL, [](const uint8_t *it, uint32_t) -> int64_t {
    undo_heap_delete(it);
    return 0;
  });
}
