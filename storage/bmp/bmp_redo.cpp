// Redo records of bmplets (kinds 70-76): builders and replay. See bmp_redo.h.
#include "storage/bmp/bmp_redo.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "storage/bmp/bmp_int.h"
#include "storage/log/xdispatch.h"
#include "storage/redo_if.h"

namespace {

// Writes the change number and store number only; the kind at offset 0 is not set here.
void put_head(uint8_t *b, uint64_t lsn, uint32_t store_no) {
  redo_put<uint64_t>(b, 8, lsn);
  redo_put<uint32_t>(b, 16, store_no);
}

// The record is zeroed, so the reserved bytes and the tail behind the last field need no writes of
// their own.
uint8_t *new_item(uint16_t kind, uint64_t lsn, uint32_t store_no, int len) {
  uint8_t *b = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)len);
  redo_set_kind(b, kind);
  put_head(b, lsn, store_no);
  return b;
}

// Shared by the directly registered record and the split group's item, so one replay routine reads
// both. A 40-byte row fills 26 to 65 of a 72-byte record; the last 6 bytes stay zero.
void put_insert(uint8_t *b, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  bmp_wr16(b, 20, blk);
  bmp_wr16(b, 22, slot);
  bmp_wr16(b, 24, len);
  memcpy(b + 26, row, (size_t)len);
}

// The two parts are packed together without the free space between them: with l1 3000 and l2 80,
// the slots start at 3026.
void put_split2(uint8_t *b, int16_t blk, const uint8_t *head, int l1, const uint8_t *slots, int l2) {
  bmp_wr16(b, 20, blk);
  bmp_wr16(b, 22, l1);
  bmp_wr16(b, 24, l2);
  memcpy(b + 26, head, (size_t)l1);
  memcpy(b + 26 + l1, slots, (size_t)l2);
}

uint64_t rec_lsn(const uint8_t *rec) {
  uint64_t v;
  memcpy(&v, rec + 8, 8);
  return v;
}

// The store a record names: null with *res set when there is nothing to
// replay (0: the store's batch does not exist; 1: a store number not in
// use, or neither a major copy nor a copy).
Store *rec_store(const uint8_t *rec, int *res) {
  uint32_t no;
  memcpy(&no, rec + 16, 4);
  Store *s = get_store(no);
  // A number from TMP_STORE_BASE on gives 0 without a look at store_batch_tab.
  if (!s) {
    *res = no < TMP_STORE_BASE && store_batch_tab[no / STORE_BATCH].load(std::memory_order_acquire) ? 1 : 0;
    return nullptr;
  }
  int st = ipg_store_state(s);
  if (st != STO_MAJOR && st != STO_MIRROR) {
    *res = 1;
    return nullptr;
  }
  return s;
}

// The comparison is strict: on a block at version 50, record 50 is skipped as already present and
// record 51 is applied.
bool applies(const Block *b, uint64_t lsn) { return bmp_blk_type_ok(b) && blk_version(b) < lsn; }

// Setting or clearing is absolute, not a toggle, so running the record again gives the same bits
// even though the block's version does not move.
int redo_bit(const uint8_t *rec, bool on) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  if (s->chunk_no == 0) return 0;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = bmp_rd16(rec, 20), slot = bmp_rd16(rec, 22), bit = bmp_rd16(rec, 24);
  {
    BuffHandle b(ipg_lock_blk(s, blk, 2), 1, true);
    if (applies(b->data, lsn)) bmp_change_bit(b->data, slot, bit & 63, on);
  }
  // The store's number is set even when the block was newer and nothing was changed.
  ipg_set_lsn(s, lsn);
  return 1;
}

}  // namespace

// Keeps the first `keep` rows and rebuilds the block in place. The rows are read from a private
// copy because formatting resets the block they lie in. A `keep` above the row count keeps all
// rows: with 10 rows, 6 keeps slots 0 to 5 and 12 keeps all ten.
void bmp_cut_block(const Store *sto, Block *b, int16_t next, int keep, uint64_t version) {
  uint8_t *copy = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
  memcpy(copy, b, (size_t)g_blk_size);
  const Block *c = (const Block *)copy;
  int n = blk_slot_num(c);
  ipg_format_blk(sto, b, blk_type(c), next, version);
  ipg_append_rows(c, 0, keep < n ? keep : n, b);
  mc_free(curr_mem(), copy);
}

void bmp_write_image(const Store *sto, int blk, Block *b, const uint8_t *head, int l1, const uint8_t *slots,
                     int l2) {
  // The lengths are checked before the block is wiped; together the parts may fill the block but
  // not overlap.
  if (l1 < SLOT_HEAD_SIZE || l2 < 0 || l1 + l2 > g_blk_size) ipg_blk_error(sto, blk);
  uint8_t *p = blk_bytes(b);
  // Zeroes the gap too, so that no old bytes remain between rows and slots. With 8192-byte blocks,
  // l1 3000 and l2 80, the slots go to 8112 and bytes 3000 to 8111 are zero.
  memset(p, 0, (size_t)g_blk_size);
  memcpy(p, head, (size_t)l1);
  memcpy(p + g_blk_size - l2, slots, (size_t)l2);
}

// The caller must pass a bit from 0 to 63 and hold the block for change; the callers here mask
// with 63. Returns false, with nothing changed, for a block that is not a leaf, a slot out of
// range or a row too short to hold the bit map.
bool bmp_change_bit(Block *b, int slot, int bit, bool on) {
  if (blk_type(b) != BMP_LEAF || slot < 0 || slot >= blk_slot_num(b)) return false;
  int len = 0;
  uint8_t *r = (uint8_t *)blk_get_tup(b, slot, &len);
  if (!r || len < 16) return false;
  // Bit 43 is byte 8 + 5 = 13 of the row, mask 8.
  uint8_t m = (uint8_t)(1u << (bit & 7));
  if (on)
    r[8 + (bit >> 3)] |= m;
  else
    r[8 + (bit >> 3)] &= (uint8_t)~m;
  return true;
}

uint64_t xlog_reg_bmp_init(uint64_t lsn, uint32_t store_no) {
  RedoBody r(XK_BMP_INIT, XBMP_INIT_LEN);
  put_head(r.get(), lsn, store_no);
  return r.reg();
}

uint64_t xlog_reg_bmplet_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row,
                                int len) {
  RedoBody r(XK_BMP_INSERT, len + 32);
  put_head(r.get(), lsn, store_no);
  put_insert(r.get(), blk, slot, row, len);
  return r.reg();
}

uint64_t xlog_reg_bmp_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int keep) {
  RedoBody r(XK_BMP_SPLIT1, XBMP_SPLIT1_LEN);
  put_head(r.get(), lsn, store_no);
  bmp_wr16(r.get(), 20, blk);
  bmp_wr16(r.get(), 22, next);
  bmp_wr16(r.get(), 24, keep);
  return r.reg();
}

// Takes the image in two parts, as a copy receives it from a sync message; make_xbmp_split2 cuts
// the same parts out of a block.
uint64_t xlog_reg_bmp_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const uint8_t *head, int l1,
                             const uint8_t *slots, int l2) {
  RedoBody r(XK_BMP_SPLIT2, l1 + l2 + 32);
  put_head(r.get(), lsn, store_no);
  put_split2(r.get(), blk, head, l1, slots, l2);
  return r.reg();
}

// Set and clear share one layout, and only `kind` tells them apart.
uint64_t xlog_reg_bmp_bit(uint16_t kind, uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, int bit) {
  RedoBody r(kind, XBMP_BIT_LEN);
  put_head(r.get(), lsn, store_no);
  bmp_wr16(r.get(), 20, blk);
  bmp_wr16(r.get(), 22, slot);
  bmp_wr16(r.get(), 24, bit);
  return r.reg();
}

// No block numbers are stored separately: each separator carries its child at offset 8, and replay
// reads the right child from there.
uint8_t *make_xbmp_root(uint64_t lsn, uint32_t store_no, const uint8_t *sep1, int l1, const uint8_t *sep2, int l2) {
  uint8_t *b = new_item(XK_BMP_ROOT, lsn, store_no, l1 + l2 + 28);
  bmp_wr16(b, 20, l1);
  bmp_wr16(b, 22, l2);
  memcpy(b + 24, sep1, (size_t)l1);
  memcpy(b + 24 + l1, sep2, (size_t)l2);
  return b;
}

uint8_t *make_xbmp_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  uint8_t *b = new_item(XK_BMP_INSERT, lsn, store_no, len + 32);
  put_insert(b, blk, slot, row, len);
  return b;
}

uint8_t *make_xbmp_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int keep) {
  uint8_t *b = new_item(XK_BMP_SPLIT1, lsn, store_no, XBMP_SPLIT1_LEN);
  bmp_wr16(b, 20, blk);
  bmp_wr16(b, 22, next);
  bmp_wr16(b, 24, keep);
  return b;
}

// Takes the block as it stands, so its rows must be in place before the call. A row inserted
// afterwards needs its own record.
uint8_t *make_xbmp_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const Block *img) {
  int l2 = bmp_image_l2(img), l1 = bmp_image_l1(img);
  uint8_t *b = new_item(XK_BMP_SPLIT2, lsn, store_no, l1 + l2 + 32);
  put_split2(b, blk, blk_bytes(img), l1, blk_bytes(img) + g_blk_size - l2, l2);
  return b;
}

int redo_bmp_init(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  // The record's own number, not the store's next one: a store record
  // saved after later changes would otherwise version the fresh blocks
  // above the records that follow this one, and they would be skipped.
  uint64_t lsn = rec_lsn(rec);
  // The last argument is the redo position, 0 here because replay logs nothing.
  bmp_format_fresh(s, lsn, 0);
  {
    MutexLock lk(store_latch(s->store_no));
    s->root_blk_no = 0;
    s->hot_blk_no = 1;
  }
  ipg_set_lsn(s, lsn);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_bmp_root(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int l1 = bmp_rd16(rec, 20), l2 = bmp_rd16(rec, 22);
  const uint8_t *sep1 = rec + 24, *sep2 = rec + 24 + l1;
  // The lengths come from the record and are checked before the root is overwritten.
  if (l1 < BMP_MIN_NLROW_LEN || l2 < BMP_MIN_NLROW_LEN || l1 + l2 + 28 > g_blk_size) ipg_blk_error(s, 0);
  {
    // The root is rewritten without a version check and drops back to this record's number, so
    // later records for block 0 apply to it again in order.
    BuffHandle root(ipg_lock_blk(s, 0, 2, BUFF_NEW), 1, true);
    // Next = the right child, as the split wrote it: the replayed root is
    // the same bytes.
    ipg_format_blk(s, root->data, BMP_NLEAF, bmp_nlrow_child(sep2), lsn);
    blk_insert_tup(root->data, sep1, (int16_t)l1);
    blk_insert_tup(root->data, sep2, (int16_t)l2);
  }
  ipg_set_lsn(s, lsn);
  return 1;
}

int redo_bmplet_insert(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = bmp_rd16(rec, 20), slot = bmp_rd16(rec, 22);
  int len = (uint16_t)bmp_rd16(rec, 24);
  {
    BuffHandle b(ipg_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (applies(d, lsn)) {
      // A slot equal to the row count appends: with 5 rows, slots 0 to 5 are valid. The 4 is the
      // new row's slot entry.
      if (slot >= 0 && slot <= blk_slot_num(d) && len + 4 < blk_free_size(d)) {
        blk_insert_nth_tup_i(d, slot, rec + 26, len);
      } else {
        report_store_error((int32_t)s->gsto_no, (int32_t)s->store_no, blk);
        reg_sys_trace("BMPIDX", "redo insert skipped: store %u block %d slot %d length %d lsn %llu",
                      s->store_no, (int)blk, (int)slot, len, (unsigned long long)lsn);
      }
      set_blk_version(d, lsn);
    }
  }
  ipg_set_lsn(s, lsn);
  return 1;
}

int redo_bmplet_split1(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = bmp_rd16(rec, 20), next = bmp_rd16(rec, 22);
  int keep = bmp_rd16(rec, 24);
  {
    BuffHandle b(ipg_lock_blk(s, blk, 2), 1, true);
    // `keep` counts rows before the pending row went in, so this record must be replayed ahead of
    // the insert record of the same split.
    if (applies(b->data, lsn)) bmp_cut_block(s, b->data, next, keep, lsn);
  }
  ipg_set_lsn(s, lsn);
  return 1;
}

int redo_bmplet_split2(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = bmp_rd16(rec, 20);
  int l1 = bmp_rd16(rec, 22), l2 = bmp_rd16(rec, 24);
  {
    BuffHandle b(ipg_lock_blk(s, blk, 2, BUFF_NEW), 1, true);
    bmp_write_image(s, blk, b->data, rec + 26, l1, rec + 26 + l1, l2);
    // The image brought its own version in the block head, so the record's number is set after the
    // bytes are written.
    set_blk_version(b->data, lsn);
  }
  // The new block may lie past the count the store knows. The control data is saved only if the
  // count rose, and after the change number is set so that it includes it.
  bool raised = ipg_raise_blk_count(s, blk);
  ipg_set_lsn(s, lsn);
  if (raised) save_store_ctl(s, false, false);
  return 1;
}

int redo_bmp_set_bit(const uint8_t *rec) { return redo_bit(rec, true); }
int redo_bmp_clr_bit(const uint8_t *rec) { return redo_bit(rec, false); }

// The table wants a bool: false stands for result 0, true for a record that was applied or rightly
// left alone.
void init_bmp_redo() {
  set_redo_handler(XK_BMP_INIT, [](const uint8_t *r) { return redo_bmp_init(r) != 0; });
  set_redo_handler(XK_BMP_ROOT, [](const uint8_t *r) { return redo_bmp_root(r) != 0; });
  set_redo_handler(XK_BMP_INSERT, [](const uint8_t *r) { return redo_bmplet_insert(r) != 0; });
  set_redo_handler(XK_BMP_SPLIT1, [](const uint8_t *r) { return redo_bmplet_split1(r) != 0; });
  set_redo_handler(XK_BMP_SPLIT2, [](const uint8_t *r) { return redo_bmplet_split2(r) != 0; });
  set_redo_handler(XK_BMP_SET_BIT, [](const uint8_t *r) { return redo_bmp_set_bit(r) != 0; });
  set_redo_handler(XK_BMP_CLR_BIT, [](const uint8_t *r) { return redo_bmp_clr_bit(r) != 0; });
}
