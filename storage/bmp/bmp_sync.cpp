// Replica sync of bmplets: senders, unpackers and the copies' appliers
// (sync kinds 26-32), and the start-up registrations. See bmp_sync.h.
#include "storage/bmp/bmp_sync.h"

#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/bmp/bmp_int.h"
#include "storage/bmp/bmp_redo.h"
#include "storage/bmp/idx_sync.h"

namespace {

void send(Store *sto, int kind, const IdxPayload &p) { idx_sync_send(sto, kind, p.data(), p.size()); }

// Set and clear send the same three values, and the kind alone says which. Nothing is built when
// the store has no copies.
void send_bit(Store *sto, int kind, int16_t blk, int16_t slot, int bit) {
  if (!idx_has_copies(sto)) return;
  IdxPayload p;
  p.i16(blk);
  p.i16(slot);
  p.i16(bit);
  send(sto, kind, p);
}

// The copy a message is for: null when the store is no longer a copy.
Store *copy_store(uint32_t store_no) {
  ipg_wait_barrier();
  Store *s = get_store(store_no);
  // An unknown store number is an error, while a known store that has stopped being a copy makes
  // the caller drop the message quietly.
  if (!s) zm_raise(SYSEX, 847);
  return ipg_store_state(s) == STO_MIRROR ? s : nullptr;
}

// Does on a copy what the sender did to the same block and slot. The block stays held from the
// version change to the bit change.
void apply_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit, bool on) {
  Store *s = copy_store(store_no);
  if (!s) return;
  BuffHandle b(ipg_lock_blk(s, blk, 2), 1, true);
  // The number is drawn whether or not redo is kept; only the block's version and the record
  // depend on that.
  uint64_t lsn = ipg_next_lsn(s);
  if (ipg_keeps_redo(s)) {
    set_blk_version(b->data, lsn);
    uint64_t pos =
        xlog_reg_bmp_bit(on ? XK_BMP_SET_BIT : XK_BMP_CLR_BIT, lsn, s->store_no, blk, slot, bit & 63);
    if (pos) b->redo_pos = pos;
  }
  // Masked in the same way as the logged bit, so replay touches the same one.
  bmp_change_bit(b->data, slot, bit & 63, on);
}

}  // namespace

void sync_bmplet_init(Store *sto) {
  if (!idx_has_copies(sto)) return;
  send(sto, SYNC_BMP_INIT, IdxPayload{});
}

// The payload has no field tags: _sync_bmplet_insert must read the same fields in the same order
// and widths. This holds for each sender and unpacker pair here.
void sync_bmplet_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  if (!idx_has_copies(sto)) return;
  IdxPayload p;
  p.i16(blk);
  p.i16(slot);
  p.i16(len);
  p.bytes(row, len);
  send(sto, SYNC_BMP_INSERT, p);
}

// Sends the pending row and the path, and the copy runs the whole split itself. Call it while
// `path` is still complete, because bmp_split_insert pops entries off the stack it is given.
void sync_bmplet_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len,
                              int n) {
  if (!idx_has_copies(sto)) return;
  IdxPayload p;
  p.i32(path->depth);
  // The path's byte length follows its depth as a cross-check: three block and slot pairs make
  // depth 6 and 24 bytes.
  p.i16(4 * path->depth);
  p.bytes(path->v, 4 * path->depth);
  p.i16(blk);
  p.i16(slot);
  p.i16(len);
  p.bytes(row, len);
  p.i16(n);
  send(sto, SYNC_BMP_SPLIT_INSERT, p);
}

void sync_bmplet_split1(Store *sto, int16_t blk, int16_t next, int keep) {
  if (!idx_has_copies(sto)) return;
  IdxPayload p;
  p.i16(blk);
  p.i16(next);
  p.i16(keep);
  send(sto, SYNC_BMP_SPLIT1, p);
}

// Sends the used head and the slot area without the free space between them. Here the second
// length sits between the two parts, whereas the redo record puts both lengths first.
void sync_bmplet_split2(Store *sto, int16_t blk, const Block *image) {
  if (!idx_has_copies(sto)) return;
  int l1 = bmp_image_l1(image), l2 = bmp_image_l2(image);
  IdxPayload p;
  p.i16(blk);
  p.i16(l1);
  p.bytes(blk_bytes(image), l1);
  p.i16(l2);
  p.bytes(blk_bytes(image) + g_blk_size - l2, l2);
  send(sto, SYNC_BMP_SPLIT2, p);
}

void sync_bmplet_set_bit(Store *sto, int16_t blk, int16_t slot, int bit) {
  send_bit(sto, SYNC_BMP_SET_BIT, blk, slot, bit);
}

void sync_bmplet_clr_bit(Store *sto, int16_t blk, int16_t slot, int bit) {
  send_bit(sto, SYNC_BMP_CLR_BIT, blk, slot, bit);
}

void _sync_bmplet_init(uint32_t store_no, const uint8_t *, int) { on_sync_bmplet_init(store_no); }

void _sync_bmplet_insert(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  // Variables in one declaration are initialized from left to right, so the reads follow the
  // payload. Written as arguments of a single call, their order would not be fixed.
  int16_t blk = r.i16(), slot = r.i16(), l = r.i16();
  const uint8_t *row = r.bytes(l);
  on_sync_bmplet_insert(store_no, blk, slot, row, l);
}

void _sync_bmplet_split_insert(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  VStack path;
  vstack_clear(&path);
  int32_t depth = r.i32();
  int bytes = r.i16();
  // Both counts must agree and stay in range before anything is copied into the local path.
  if (depth < 0 || depth > 80 || bytes != 4 * depth) zm_raise(ERROR, 570);
  memcpy(path.v, r.bytes(bytes), (size_t)bytes);
  path.depth = depth;
  int16_t blk = r.i16(), slot = r.i16(), l = r.i16();
  const uint8_t *row = r.bytes(l);
  int n = r.i16();
  on_sync_bmplet_split_insert(store_no, &path, blk, slot, row, l, n);
}

void _sync_bmplet_split1(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  int16_t blk = r.i16(), next = r.i16(), keep = r.i16();
  on_sync_bmplet_split1(store_no, blk, next, keep);
}

void _sync_bmplet_split2(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  int16_t blk = r.i16(), l1 = r.i16();
  const uint8_t *head = r.bytes(l1);
  // This length can be read only after the head bytes, which it follows in the payload.
  int16_t l2 = r.i16();
  const uint8_t *slots = r.bytes(l2);
  on_sync_bmplet_split2(store_no, blk, head, l1, slots, l2);
}

void _sync_bmplet_set_bit(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  int16_t blk = r.i16(), slot = r.i16(), bit = r.i16();
  on_sync_bmplet_set_bit(store_no, blk, slot, bit);
}

void _sync_bmplet_clr_bit(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  int16_t blk = r.i16(), slot = r.i16(), bit = r.i16();
  on_sync_bmplet_clr_bit(store_no, blk, slot, bit);
}

void on_sync_bmplet_init(uint32_t store_no) {
  Store *s = copy_store(store_no);
  if (!s) return;
  uint64_t lsn = ipg_next_lsn(s);
  // The record is registered first because the fresh blocks are formatted with its redo position,
  // 0 if the store keeps no redo.
  uint64_t pos = ipg_keeps_redo(s) ? xlog_reg_bmp_init(lsn, s->store_no) : 0;
  bmp_format_fresh(s, lsn, pos);
  {
    // The latch covers only the two control fields and is released before the control data is
    // saved.
    MutexLock lk(store_latch(s->store_no));
    s->root_blk_no = 0;
    s->hot_blk_no = 1;
  }
  save_store_ctl(s, true, false);
}

void on_sync_bmplet_insert(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  Store *s = copy_store(store_no);
  if (!s) return;
  BuffHandle b(ipg_lock_blk(s, blk, 2), 1, true);
  Block *d = b->data;
  // A copy that cannot take the change is no longer identical: refuse it
  // before anything changes.
  if (!bmp_blk_type_ok(d) || slot < 0 || slot > blk_slot_num(d) || len + 4 >= blk_free_size(d))
    ipg_blk_error(s, blk);
  uint64_t lsn = ipg_next_lsn(s);
  // The block stays held while it gets its version, the record is logged and the row goes in.
  // Without redo, the row is inserted and the version stays as it was.
  if (ipg_keeps_redo(s)) {
    set_blk_version(d, lsn);
    uint64_t pos = xlog_reg_bmplet_insert(lsn, s->store_no, blk, slot, row, len);
    if (pos) b->redo_pos = pos;
  }
  blk_insert_nth_tup_i(d, slot, row, len);
}

void on_sync_bmplet_split_insert(uint32_t store_no, const VStack *path, int16_t blk, int16_t slot,
                                 const uint8_t *row, int len, int n) {
  Store *s = copy_store(store_no);
  if (!s) return;
  // bmp_split_insert takes the length from the row itself, so it must match the length that was
  // sent.
  if (len < BMP_SENTINEL_LEN || len > BMP_MAX_ROW || bmp_lrow_len(row) != len) ipg_blk_error(s, blk);
  // The split pops its stack, so it works on a copy of the caller's path.
  VStack p = *path;
  // No BuffHandle here: bmp_split_insert adds the buffer to its own group, and a handle would
  // release it a second time.
  Buffer *b = ipg_lock_blk(s, blk, 2);
  bmp_split_insert(s, &p, blk, slot, b, row, n);
}

void on_sync_bmplet_split1(uint32_t store_no, int16_t blk, int16_t next, int keep) {
  Store *s = copy_store(store_no);
  if (!s) return;
  BuffHandle b(ipg_lock_blk(s, blk, 2), 2, true);
  uint64_t lsn = ipg_next_lsn(s);
  bool redo = ipg_keeps_redo(s);
  // With redo the block takes the new number, so that replay can tell the cut is done; without
  // redo it keeps its old version.
  bmp_cut_block(s, b->data, next, keep, redo ? lsn : blk_version(b->data));
  if (redo) {
    uint64_t pos = xlog_reg_bmp_split1(lsn, s->store_no, blk, next, keep);
    if (pos) b->redo_pos = pos;
  }
}

void on_sync_bmplet_split2(uint32_t store_no, int16_t blk, const uint8_t *head, int l1, const uint8_t *slots,
                           int l2) {
  Store *s = copy_store(store_no);
  if (!s) return;
  {
    BuffHandle b(ipg_lock_blk(s, blk, 2, BUFF_NEW), 2, true);
    bmp_write_image(s, blk, b->data, head, l1, slots, l2);
    uint64_t lsn = ipg_next_lsn(s);
    if (ipg_keeps_redo(s)) {
      // Comes after the image is written, because the image overwrites the block head that holds
      // the version.
      set_blk_version(b->data, lsn);
      uint64_t pos = xlog_reg_bmp_split2(lsn, s->store_no, blk, head, l1, slots, l2);
      if (pos) b->redo_pos = pos;
    }
  }
  // Runs after the block is released. The control data is saved only when this block raised the
  // store's block count.
  if (ipg_raise_blk_count(s, blk)) save_store_ctl(s, true, false);
}

void on_sync_bmplet_set_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit) {
  apply_bit(store_no, blk, slot, bit, true);
}

void on_sync_bmplet_clr_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit) {
  apply_bit(store_no, blk, slot, bit, false);
}

// One call covers both ways a change can arrive, redo replay and sync messages, so it must run
// before the first record or message of these kinds is handed out.
void init_bmplet() {
  init_bmp_redo();
  set_idx_sync_apply(SYNC_BMP_INIT, _sync_bmplet_init);
  set_idx_sync_apply(SYNC_BMP_INSERT, _sync_bmplet_insert);
  set_idx_sync_apply(SYNC_BMP_SPLIT_INSERT, _sync_bmplet_split_insert);
  set_idx_sync_apply(SYNC_BMP_SPLIT1, _sync_bmplet_split1);
  set_idx_sync_apply(SYNC_BMP_SPLIT2, _sync_bmplet_split2);
  set_idx_sync_apply(SYNC_BMP_SET_BIT, _sync_bmplet_set_bit);
  set_idx_sync_apply(SYNC_BMP_CLR_BIT, _sync_bmplet_clr_bit);
}
