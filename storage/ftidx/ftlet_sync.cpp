// The ftlets' copies: senders of sync kinds 33-40, the payload reader and
// the appliers (ftlet_sync.h).
#include "storage/ftidx/ftlet_sync.h"

#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/bmp/idx_sync.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/ftlet_int.h"
#include "storage/ftidx/ftlet_redo.h"

namespace {

// A payload under construction.
struct Payload {
  // put and bytes only copy and move n on, so whatever a sender adds must fit in this size.
  uint8_t buf[2 * 8192 + 64];
  int n = 0;
  template <typename T>
  void put(T v) {
    // Copied bytewise because fields follow each other without padding: after a row of odd length
    // the next field starts at an odd offset.
    memcpy(buf + n, &v, sizeof v);
    n += (int)sizeof v;
  }
  void bytes(const void *p, int k) {
    memcpy(buf + n, p, (size_t)k);
    n += k;
  }
};

void send(Store *sto, int kind, const Payload &p) { idx_sync_send(sto, kind, p.buf, p.n); }

// The fields come to 2 + 2 + 2 + 8 + 2 = 16 bytes, and _sync_ftlet_apply must read them in this
// same order.
void item_payload(Payload &p, int16_t blk, int16_t slot, int16_t item, int64_t pos, uint16_t cnt) {
  p.put<int16_t>(blk);
  p.put<int16_t>(slot);
  p.put<int16_t>(item);
  p.put<int64_t>(pos);
  // The count travels as a signed value and is cast back on arrival: 40,000 is sent as -25,536 and
  // read as 40,000 again.
  p.put<int16_t>((int16_t)cnt);
}

// A payload reader; a read past the end is a damaged message.
struct In {
  const uint8_t *p;
  int n, at = 0;
  template <typename T>
  T get() {
    // Tested before the copy, so a truncated message raises without a byte being read past its
    // end.
    if (at + (int)sizeof(T) > n) zm_raise(SYSEX, 847);
    T v;
    memcpy(&v, p + at, sizeof v);
    at += (int)sizeof v;
    return v;
  }
  const uint8_t *bytes(int k) {
    if (k < 0 || at + k > n) zm_raise(SYSEX, 847);
    // Points into the payload itself, so the payload must outlive every use of the result.
    const uint8_t *r = p + at;
    at += k;
    return r;
  }
};

// The copy a message is for: null when the store is no longer a copy.
Store *copy_store(uint32_t store_no) {
  bt_wait_barrier();
  Store *s = get_store(store_no);
  if (!s) zm_raise(SYSEX, 847);
  return ft_major_state(s) == STO_MIRROR ? s : nullptr;
}

// A single change's number and, unless the copy keeps no redo, its version.
uint64_t copy_change(Store *s, Block *b) {
  // The number is taken even when no redo is kept, so the copy's numbering moves on with each
  // change either way.
  uint64_t v = bt_next_lsn(s);
  if (bt_keeps_redo(s)) set_blk_version(b, v);
  return v;
}

}  // namespace

void sync_ftlet_init(Store *sto) { send(sto, SYNC_FT_INIT, Payload{}); }

void sync_ftlet_insert_row(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  Payload p;
  p.put<int16_t>(blk);
  p.put<int16_t>(slot);
  p.put<uint16_t>((uint16_t)len);
  p.bytes(row, len);
  send(sto, SYNC_FT_INSERT, p);
}

void sync_ftlet_append_item(Store *sto, int16_t blk, int16_t slot, int16_t item, int64_t pos, uint16_t cnt) {
  Payload p;
  item_payload(p, blk, slot, item, pos, cnt);
  send(sto, SYNC_FT_APPEND, p);
}

void sync_ftlet_insert_item(Store *sto, int16_t blk, int16_t slot, int16_t item, int64_t pos, uint16_t cnt) {
  Payload p;
  item_payload(p, blk, slot, item, pos, cnt);
  send(sto, SYNC_FT_INS_ITEM, p);
}

// Must run before ft_split_insert, which empties the path by popping it. The path's size is sent
// twice, as entries and as bytes (depth 4 gives 4 and 16), and the applier checks that the two
// agree.
void sync_ftlet_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                             int len) {
  Payload p;
  p.put<int32_t>(path->depth);
  p.put<uint16_t>((uint16_t)(4 * path->depth));
  p.bytes(path->v, 4 * path->depth);
  p.put<int16_t>(blk);
  p.put<int16_t>(slot);
  p.put<uint16_t>((uint16_t)len);
  p.bytes(row, len);
  send(sto, SYNC_FT_SPLIT_INSERT, p);
}

void sync_ftlet_split1(Store *sto, int16_t blk, int16_t next, int keep) {
  Payload p;
  p.put<int16_t>(blk);
  p.put<int16_t>(next);
  p.put<int16_t>((int16_t)keep);
  send(sto, SYNC_FT_SPLIT1, p);
}

void sync_ftlet_split2(Store *sto, int16_t blk, const uint8_t *image) {
  const Block *b = (const Block *)image;
  // A block has its header and rows at the front and 4 bytes per slot at the very end, with the
  // free space between; only the two used parts are sent. In a block of 8,192 bytes with 10 slots
  // and 6,000 bytes free, l2 is 40 and l1 is 8,192 - 40 - 6,000 = 2,152.
  int l2 = 4 * blk_slot_num(b);
  int l1 = g_blk_size - l2 - blk_free_size(b);
  Payload p;
  p.put<int16_t>(blk);
  p.put<uint16_t>((uint16_t)l1);
  p.bytes(image, l1);
  p.put<uint16_t>((uint16_t)l2);
  p.bytes(image + g_blk_size - l2, l2);
  send(sto, SYNC_FT_SPLIT2, p);
}

void sync_ftlet_delete_item(Store *sto, int16_t blk, int16_t slot, int16_t item) {
  Payload p;
  p.put<int16_t>(blk);
  p.put<int16_t>(slot);
  p.put<int16_t>(item);
  send(sto, SYNC_FT_DEL_ITEM, p);
}

// Unpacks one change and hands it to its applier. The fields are read in declarations, which run
// from left to right; two reads among the arguments of one call would have no fixed order.
int _sync_ftlet_apply(uint32_t store_no, int kind, const uint8_t *payload, int len) {
  In in{payload, len};
  switch (kind) {
    case SYNC_FT_INIT:
      on_sync_ftlet_init(store_no);
      break;
    case SYNC_FT_INSERT: {
      int16_t blk = in.get<int16_t>(), slot = in.get<int16_t>();
      int l = in.get<uint16_t>();
      on_sync_ftlet_insert_row(store_no, blk, slot, in.bytes(l), l);
      break;
    }
    case SYNC_FT_APPEND:
    case SYNC_FT_INS_ITEM: {
      int16_t blk = in.get<int16_t>(), slot = in.get<int16_t>(), item = in.get<int16_t>();
      int64_t pos = in.get<int64_t>();
      uint16_t cnt = (uint16_t)in.get<int16_t>();
      if (kind == SYNC_FT_APPEND)
        on_sync_ftlet_append_item(store_no, blk, slot, item, pos, cnt);
      else
        on_sync_ftlet_insert_item(store_no, blk, slot, item, pos, cnt);
      break;
    }
    case SYNC_FT_SPLIT_INSERT: {
      VStack path;
      vstack_clear(&path);
      int32_t d = in.get<int32_t>();
      int bytes = in.get<uint16_t>();
      // Both sizes are checked before the memcpy, since `path.v` is a fixed array: d = 4 is
      // accepted only with 16 bytes.
      if (d < 0 || d > 80 || bytes != 4 * d) zm_raise(SYSEX, 847);
      memcpy(path.v, in.bytes(bytes), (size_t)bytes);
      path.depth = d;
      int16_t blk = in.get<int16_t>(), slot = in.get<int16_t>();
      int l = in.get<uint16_t>();
      on_sync_ftlet_split_insert(store_no, &path, blk, slot, in.bytes(l), l);
      break;
    }
    case SYNC_FT_SPLIT1: {
      int16_t blk = in.get<int16_t>(), next = in.get<int16_t>(), keep = in.get<int16_t>();
      on_sync_ftlet_split1(store_no, blk, next, keep);
      break;
    }
    case SYNC_FT_SPLIT2: {
      int16_t blk = in.get<int16_t>();
      int l1 = in.get<uint16_t>();
      const uint8_t *head = in.bytes(l1);
      int l2 = in.get<uint16_t>();
      on_sync_ftlet_split2(store_no, blk, head, l1, in.bytes(l2), l2);
      break;
    }
    case SYNC_FT_DEL_ITEM: {
      int16_t blk = in.get<int16_t>(), slot = in.get<int16_t>(), item = in.get<int16_t>();
      on_sync_ftlet_delete_item(store_no, blk, slot, item);
      break;
    }
    default:
      zm_raise(SYSEX, 847);
  }
  // Where the next change of a run begins; an init reads nothing and gives 0.
  return in.at;
}

void on_sync_ftlet_init(uint32_t store_no) {
  Store *s = copy_store(store_no);
  if (s) ftlet_format(s, false);
}

void on_sync_ftlet_insert_row(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  Store *s = copy_store(store_no);
  if (!s) return;
  // The handle gives the buffer back on each way out, early returns included.
  BuffHandle b(bt_lock_blk(s, blk, 2), 2, true);
  uint64_t v = copy_change(s, b->data);
  if (bt_keeps_redo(s))
    if (uint64_t pos = xlog_reg_ft_insert_row(v, store_no, blk, slot, row, len)) b->redo_pos = pos;
  blk_insert_nth_tup_i(b->data, slot, row, len);
}

// The sender's item number is ignored: append_ft_row returns the index the item got on this copy,
// and the redo record carries that one.
void on_sync_ftlet_append_item(uint32_t store_no, int16_t blk, int16_t slot, int16_t, int64_t pos, uint16_t cnt) {
  Store *s = copy_store(store_no);
  if (!s) return;
  BuffHandle b(bt_lock_blk(s, blk, 2), 2, true);
  int len = 0;
  const uint8_t *row = ft_row_at(b->data, slot, &len);
  // Leaves before a change number is taken, so a missing row uses none and writes no record.
  if (!row) return;
  int i = append_ft_row(b.get(), row, slot, pos, cnt);
  uint64_t v = copy_change(s, b->data);
  if (bt_keeps_redo(s))
    if (uint64_t rp = xlog_reg_ft_item(XK_FT_APPEND, v, store_no, blk, slot, (int16_t)i, pos, cnt)) b->redo_pos = rp;
}

// `item` goes only into the redo record; ft_row_insert_item gets just the position and the count
// and edits the row in place.
void on_sync_ftlet_insert_item(uint32_t store_no, int16_t blk, int16_t slot, int16_t item, int64_t pos,
                               uint16_t cnt) {
  Store *s = copy_store(store_no);
  if (!s) return;
  BuffHandle b(bt_lock_blk(s, blk, 2), 2, true);
  int len = 0;
  uint8_t *row = (uint8_t *)ft_row_at(b->data, slot, &len);
  if (!row) return;
  ft_row_insert_item(row, pos, cnt);
  uint64_t v = copy_change(s, b->data);
  if (bt_keeps_redo(s))
    if (uint64_t rp = xlog_reg_ft_item(XK_FT_INS_ITEM, v, store_no, blk, slot, item, pos, cnt)) b->redo_pos = rp;
}

void on_sync_ftlet_split_insert(uint32_t store_no, VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                                int len) {
  Store *s = copy_store(store_no);
  if (!s) return;
  // ft_split_insert measures the row by its own contents, so the length received must be the same
  // or it would copy a different number of bytes.
  if (len != ft_lrow_len(row)) zm_raise(SYSEX, 847);
  // The lock passes straight to the split, which holds and releases the buffer; a BuffHandle here
  // would release it a second time. The path is consumed as well.
  ft_split_insert(s, path, blk, slot, bt_lock_blk(s, blk, 2), row);
}

void on_sync_ftlet_split1(uint32_t store_no, int16_t blk, int16_t next, int keep) {
  Store *s = copy_store(store_no);
  if (!s) return;
  BuffHandle b(bt_lock_blk(s, blk, 2), 2, true);
  // Keeping no row or all of them is accepted; a number outside that range means the block does
  // not match the message.
  if (keep < 0 || keep > blk_slot_num(b->data)) bt_blk_error(s, blk);
  ft_cut_block(s, b->data, keep, next);
  uint64_t v = copy_change(s, b->data);
  if (bt_keeps_redo(s))
    if (uint64_t rp = xlog_reg_ft_split1(v, store_no, blk, next, keep)) b->redo_pos = rp;
}

void on_sync_ftlet_split2(uint32_t store_no, int16_t blk, const uint8_t *head, int l1, const uint8_t *slots,
                          int l2) {
  Store *s = copy_store(store_no);
  if (!s) return;
  // The head part must hold at least a block header, and the two parts together must not overlap
  // within the block.
  if (l1 < SLOT_HEAD_SIZE || l1 + l2 > g_blk_size) bt_blk_error(s, blk);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2, BUFF_NEW), 2, true);
    ft_write_image(s, b->data, head, l1, slots, l2);
    // Comes after the image is written, because the image brings the sender's header and would
    // overwrite a version set earlier. The redo record is then built from the finished block.
    uint64_t v = copy_change(s, b->data);
    if (bt_keeps_redo(s))
      if (uint64_t rp = xlog_reg_ft_split2(v, store_no, blk, b->data)) b->redo_pos = rp;
  }
  {
    // The buffer is already released here, as its scope has ended. The mark only rises: with
    // hot_blk_no at 12, block 9 leaves it at 12, and block 15 makes it 15.
    MutexLock lk(store_latch(store_no));
    if (s->hot_blk_no < blk) s->hot_blk_no = blk;
  }
  save_store_ctl(s, true, false);
}

void on_sync_ftlet_delete_item(uint32_t store_no, int16_t blk, int16_t slot, int16_t item) {
  Store *s = copy_store(store_no);
  if (!s) return;
  BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
  uint64_t v = copy_change(s, b->data);
  if (bt_keeps_redo(s))
    if (uint64_t rp = xlog_reg_ft_del_item(v, store_no, blk, slot, item)) b->redo_pos = rp;
  int len = 0;
  uint8_t *row = (uint8_t *)ft_row_at(b->data, slot, &len);
  if (row) ft_mark_item(row, item);
}

namespace {

// The door's applier for kind K: every change of the run in turn.
template <int K>
void ft_apply_run(uint32_t store_no, const uint8_t *payload, int len) {
  int at = 0;
  // A payload may hold several changes of one kind back to back: two appended items make 32 bytes,
  // and `at` goes 0, 16, 32. The test stands at the end so that an init, whose payload is empty,
  // still runs once.
  do {
    int used = _sync_ftlet_apply(store_no, K, payload + at, len - at);
    // A change that read nothing would leave `at` in place and repeat forever; only an init may do
    // so, and it then ends the run by skipping the rest.
    if (used <= 0 && K != SYNC_FT_INIT) zm_raise(SYSEX, 847);
    at += used > 0 ? used : len;
  } while (at < len);
}

}  // namespace

// The door passes an applier the store, the payload and its length but no kind, so each kind gets
// its own instance with the kind fixed as template argument.
void init_ftlet_sync() {
  set_idx_sync_apply(SYNC_FT_INIT, ft_apply_run<SYNC_FT_INIT>);
  set_idx_sync_apply(SYNC_FT_INSERT, ft_apply_run<SYNC_FT_INSERT>);
  set_idx_sync_apply(SYNC_FT_APPEND, ft_apply_run<SYNC_FT_APPEND>);
  set_idx_sync_apply(SYNC_FT_INS_ITEM, ft_apply_run<SYNC_FT_INS_ITEM>);
  set_idx_sync_apply(SYNC_FT_SPLIT_INSERT, ft_apply_run<SYNC_FT_SPLIT_INSERT>);
  set_idx_sync_apply(SYNC_FT_SPLIT1, ft_apply_run<SYNC_FT_SPLIT1>);
  set_idx_sync_apply(SYNC_FT_SPLIT2, ft_apply_run<SYNC_FT_SPLIT2>);
  set_idx_sync_apply(SYNC_FT_DEL_ITEM, ft_apply_run<SYNC_FT_DEL_ITEM>);
}
