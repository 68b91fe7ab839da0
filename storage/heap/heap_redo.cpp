// Redo records of heap blocks (layouts in heap.h): the builders of the
// variable-length ones and the replay routine of every kind. Replay is
// idempotent through the block version: a record changes only a block
// older than itself (XHeapBlk and XBlkLink0 format the block instead).
#include <cstring>

#include "runtime/log.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap_int.h"
#include "storage/redo_if.h"

namespace {

// The head the row kinds (22-28) share.
void put_row_head(RedoBody &r, uint64_t version, uint32_t store, int16_t blk, int16_t slot) {
  r.put<uint64_t>(8, version);
  r.put<uint32_t>(16, store);
  r.put<int16_t>(20, blk);
  r.put<int16_t>(22, slot);
}

uint64_t reg_image(uint16_t kind, uint64_t version, uint32_t store, int16_t blk, int16_t slot, const void *image,
                   int n) {
  RedoBody r(kind, n + 32);
  put_row_head(r, version, store, blk, slot);
  r.put<uint16_t>(24, (uint16_t)n);
  memcpy(r.get() + 26, image, (size_t)n);
  return r.reg();
}

// The store a record names, and whether replay goes on: 0 missing (the
// caller returns 0), 1 dropped or free (returns 1), 2 go on.
int replay_store(const uint8_t *rec, Store **out) {
  Store *s = get_store(redo_get<uint32_t>(rec, 16));
  *out = s;
  if (!s) return 0;
  int st = heap_store_state(s);
  if (st == STO_DROPPED || st == STO_FREE) return 1;
  return 2;
}

// The common steps: the block locked, the change applied when the block is
// older than the record, the version and the store's counter raised.
template <typename Fn>
int replay_versioned(const uint8_t *rec, Fn apply) {
  Store *s;
  int r = replay_store(rec, &s);
  if (r < 2) return r;
  uint64_t v = redo_get<uint64_t>(rec, 8);
  {
    BuffHandle b(lock_store_buff(s, redo_get<int16_t>(rec, 20), 2), 1, true);
    if (blk_version(b.blk()) < v) {
      apply(b.blk());
      set_blk_version(b.blk(), v);
    }
  }
  heap_raise_lsn(s, v);
  return 1;
}

// The row of the record's slot, or null when the slot holds none.
uint8_t *rec_row(Block *b, const uint8_t *rec) {
  int len;
  return heap_slot_row(b, redo_get<int16_t>(rec, 22), &len);
}

}  // namespace

uint64_t xlog_reg_insert(uint64_t version, uint32_t store, int16_t blk, int16_t slot, const void *image, int n) {
  return reg_image(22, version, store, blk, slot, image, n);
}

uint64_t xlog_reg_replace_tup(uint64_t version, uint32_t store, int16_t blk, int16_t slot, const void *image,
                              int n) {
  return reg_image(24, version, store, blk, slot, image, n);
}

uint64_t xlog_reg_part_update(uint64_t version, uint64_t writer, uint32_t command, uint32_t store, int16_t blk,
                              int16_t slot, uint64_t undo, Record *rec) {
  int m = 0, sum = 0;
  for (int i = 0; i < rec->col_num; ++i) {
    ZMVar *c = &rec->vals[i];
    if (!(c->cap & CF_CHANGED)) continue;
    ++m;
    ZMVar *v = var_deref(c);
    if (!var_is_null(v)) sum += (int)(uint16_t)var_len(v);
  }
  RedoBody r(25, 56 + 4 * m + sum);
  put_row_head(r, version, store, blk, slot);
  r.put<uint64_t>(24, undo);
  r.put<uint64_t>(32, writer);
  r.put<uint32_t>(40, command);
  r.put<int16_t>(44, (int16_t)m);
  int e = 46, at = 46 + 4 * m;
  for (int i = 0; i < rec->col_num; ++i) {
    ZMVar *c = &rec->vals[i];
    if (!(c->cap & CF_CHANGED)) continue;
    ZMVar *v = var_deref(c);
    r.put<int16_t>(e, (int16_t)i);
    if (var_is_null(v)) {
      r.put<int16_t>(e + 2, -1);
    } else {
      uint16_t n = (uint16_t)var_len(v);
      r.put<uint16_t>(e + 2, n);
      memcpy(r.get() + at, var_ptr(v), n);
      at += n;
    }
    e += 4;
  }
  return r.reg();
}

uint64_t xlog_reg_heap_blk(uint32_t store, int16_t blk, uint32_t *stamp) {
  RedoBody r(19, 24);
  r.put<uint32_t>(16, store);
  r.put<int16_t>(20, blk);
  uint64_t pos = r.reg();
  *stamp = redo_get<uint32_t>(r.get(), 4);
  return pos;
}

uint64_t xlog_reg_heap_mkdel(uint64_t version, uint32_t store, int16_t blk, int16_t slot, uint64_t writer,
                             uint32_t command) {
  RedoBody r(26, 36);
  put_row_head(r, version, store, blk, slot);
  r.put<uint64_t>(24, writer);
  r.put<uint32_t>(32, command);
  return r.reg();
}

uint64_t xlog_reg_heap_undel(uint64_t version, uint32_t store, int16_t blk, int16_t slot, uint64_t writer) {
  RedoBody r(28, 32);
  put_row_head(r, version, store, blk, slot);
  r.put<uint64_t>(24, writer);
  return r.reg();
}

int redo_new_heap_blk(const uint8_t *rec) {
  Store *s;
  int r = replay_store(rec, &s);
  if (r < 2) return r;
  int16_t blk = redo_get<int16_t>(rec, 20);
  uint32_t stamp = redo_get<uint32_t>(rec, 4);
  {
    BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
    // The block this very record formatted may have reached disk with rows
    // that have no redo of their own (a bulk import): it stays as it is.
    // Any other image (stale bytes of an earlier use of the chunk) is
    // formatted anew.
    bool made_here = stamp != 0 && blk_type(b.blk()) == BLK_T_HEAP && heap_blk_stamp(b.blk()) == stamp;
    if (!made_here) heap_format_blk(b.blk(), s->encry_id, stamp);
  }
  {
    MutexLock lk(store_latch(s->store_no));
    s->hot_blk_no = blk;
    s->store_flags |= STO_F_CHANGED;
  }
  save_store_ctl(s, false, false);
  return 1;
}

int redo_blk_link0(const uint8_t *rec) {
  Store *s;
  int r = replay_store(rec, &s);
  if (r < 2) return r;
  uint64_t v = redo_get<uint64_t>(rec, 8);
  {
    BuffHandle b(lock_store_buff(s, redo_get<int16_t>(rec, 20), 2), 1, true);
    init_slotted_blk(b.blk(), BLK_T_HEAP, 0, redo_get<int16_t>(rec, 24), v);
  }
  heap_raise_lsn(s, v);
  return 1;
}

int redo_blk_link(const uint8_t *rec) {
  return replay_versioned(rec, [&](Block *b) { set_blk_next(b, redo_get<int16_t>(rec, 24)); });
}

int redo_insert(const uint8_t *rec) {
  return replay_versioned(rec, [&](Block *b) {
    if (blk_type(b) != BLK_T_HEAP) return;
    // A row goes in at the next slot. Another slot means the block is not
    // the one the record changed: placed elsewhere, the row would answer
    // to a ROWID that names another, so the replay stops.
    const int16_t slot = redo_get<int16_t>(rec, 22), blk = redo_get<int16_t>(rec, 20);
    if (slot != blk_slot_num(b)) {
      const uint32_t store = redo_get<uint32_t>(rec, 16);
      reg_sys_trace("REDO_ERR", "heap insert store:%u blk:%d slot:%d, the block has %d slots", store, (int)blk,
                    (int)slot, (int)blk_slot_num(b));
      heap_blk_error(get_store(store), blk);
    }
    blk_insert_tup(b, rec + 26, (int16_t)redo_get<uint16_t>(rec, 24));
  });
}

int redo_replace_tup(const uint8_t *rec) {
  return replay_versioned(rec, [&](Block *b) {
    if (!rec_row(b, rec)) return;
    blk_replace_nth_tup(b, redo_get<int16_t>(rec, 22), rec + 26, (int16_t)redo_get<uint16_t>(rec, 24));
  });
}

int redo_part_update(const uint8_t *rec) {
  int m = redo_get<int16_t>(rec, 44);
  if (m <= 0) return 0;
  return replay_versioned(rec, [&](Block *b) {
    uint8_t *row = rec_row(b, rec);
    if (!row) return;
    heap_stamp_writer(row, redo_get<uint64_t>(rec, 32));
    heap_set_row_undo(row, redo_get<int64_t>(rec, 24));
    const uint8_t *val = rec + 46 + 4 * m;
    for (int k = 0; k < m; ++k) {
      int f = redo_get<int16_t>(rec, 46 + 4 * k), n = redo_get<int16_t>(rec, 48 + 4 * k);
      if (n == -1) {
        heap_set_field_null(row, f, true);
        continue;
      }
      n = (uint16_t)n;
      heap_put_field(row, f, val, n);
      val += n;
    }
  });
}

int redo_heap_mkdel(const uint8_t *rec) {
  return replay_versioned(rec, [&](Block *b) {
    uint8_t *row = rec_row(b, rec);
    if (!row) return;
    heap_row_flags(row) |= ROW_DELETED;
    heap_stamp_writer(row, redo_get<uint64_t>(rec, 24));
  });
}

int redo_heap_undel(const uint8_t *rec) {
  return replay_versioned(rec, [&](Block *b) {
    uint8_t *row = rec_row(b, rec);
    if (!row) return;
    heap_row_flags(row) &= (uint8_t)~ROW_DELETED;
    heap_stamp_writer(row, redo_get<uint64_t>(rec, 24));
  });
}

int redo_set_seq_val(const uint8_t *rec) {
  return replay_versioned(rec, [&](Block *b) {
    uint8_t *row = rec_row(b, rec);
    if (!row) return;
    heap_put_field_raw(row, HEAP_CURR_VAL_FNO, rec + 24, 8);
  });
}

int redo_vacuum_blk(const uint8_t *rec) {
  uint64_t bound = redo_get<uint64_t>(rec, 24);
  return replay_versioned(rec, [&](Block *b) {
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len;
      uint8_t *row = heap_slot_row(b, i, &len);
      if (row && (heap_row_flags(row) & ROW_DELETED) && heap_row_writer(row) < bound) blk_delete_nth_tup(b, i);
    }
  });
}
