// The section bitmap of a LOB store (block 0): formatting, allocation and
// freeing of sections, and the checks shared by the primitives.
#include <algorithm>
#include <bit>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/file/space_tab.h"
#include "storage/lob/lob_int.h"
#include "storage/redo_if.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

// Keeps the map of a LOB store in block 0: two counters, then one bit per section, set while the
// section is taken. Allocation first notes which bytes change, then writes undo and applies them
// through lob_put_bmp_byte. Freeing ends there too, so a byte and its free count change, get
// stamped and get logged together. Changes run with block 0 held exclusively, and
// loblet_alloc_blks and loblet_free_blks refuse a store that is not the major.
int lob_sec_size() { return (g_blk_size - BLK_HEAD_SIZE) / 4; }
int lob_data_room() { return lob_sec_size() - LOB_HEAD_LEN; }
int lob_idx_ents() { return lob_data_room() / 8; }
int lob_blks() { return blks_per_chunk(); }

uint64_t lob_ctl_writer(const LobCtl &c) { return lob_get_be48(c.writer); }
void set_lob_ctl_writer(LobCtl &c, uint64_t tid) { lob_put_be48(c.writer, tid); }
// The three bytes are stored high byte first: 01 02 03 reads as 0x010203, or 66051.
uint32_t lob_ctl_claimant(const LobCtl &c) {
  return (uint32_t)c.claimant[0] << 16 | (uint32_t)c.claimant[1] << 8 | c.claimant[2];
}

void lob_check_store(const Store *s) {
  // A null store becomes type -1, so it fails the same test as a store of another type.
  const int t = s ? latched_store_type(s) : -1;
  if (t != LOB_STORE && t != LOB_TMP_STORE) zm_raise(7, 847);
}

bool lob_is_major(const Store *s) { return heap_store_state(s) == STO_MAJOR; }

void lob_check_pos(uint64_t p, bool data) {
  int blk = lob_pos_blk(p);
  if (lob_pos_sec(p) > 3 || blk < 1 || blk >= lob_blks()) zm_raise(7, 27, blk);
  // The 12-bit offset field must reach every data byte of a section.
  static_assert(LOB_CTL_LEN < 2048);
  if (data && lob_pos_off(p) >= lob_data_room()) zm_raise(7, 27, blk);
}

void lob_make_sec_blk(Block *b, int encry_id) {
  // A block that already is a section block keeps its contents, since its other sections may be in
  // use.
  if (blk_type(b) != BLK_T_LOB_DATA) {
    memset(blk_bytes(b) + BLK_HEAD_SIZE, 0, (size_t)(g_blk_size - BLK_HEAD_SIZE));
    set_blk_encryptor(b, encry_id);
  }
  set_blk_type(b, BLK_T_LOB_DATA);
}

uint64_t lob_stamp(Store *s, Block *b) {
  uint64_t v = heap_next_lsn(s);
  set_blk_version(b, v);
  return v;
}

namespace {

uint64_t reg_alloc(uint64_t lsn, uint32_t store, uint32_t fr, int idx, uint8_t byte) {
  RedoBody r(36, 28);
  r.put<uint64_t>(8, lsn);
  r.put<uint32_t>(16, store);
  r.put<uint16_t>(20, (uint16_t)fr);
  r.put<uint16_t>(22, (uint16_t)idx);
  r.put<uint8_t>(24, byte);
  return r.reg();
}

uint32_t bmp_u32(const Block *b, int off) { return blk_get<uint32_t>(b, off); }

// The bitmap of a fresh store: every data section free, the half byte of
// the block past the chunk marked used.
void format_bmp(Block *b) {
  int n = lob_blks();
  uint32_t total = (uint32_t)(4 * n - 4);
  memset(blk_bytes(b) + LOB_BMP_TOTAL, 0, (size_t)(g_blk_size - LOB_BMP_TOTAL));
  blk_put<uint32_t>(b, LOB_BMP_TOTAL, total);
  blk_put<uint32_t>(b, LOB_BMP_FREE, total);
  // The last byte covers blocks n - 1 and n, and block n does not exist. With n = 64 the total is
  // 252 and byte 31 gets 0xF0: block 63 free, block 64 taken, so no scan hands it out.
  blk_bytes(b)[LOB_BMP_BITS + n / 2 - 1] = 0xF0;
  set_blk_type(b, BLK_T_LOB_BMP);
}

}  // namespace

void lob_put_bmp_byte(Store *s, Buffer *b, int idx, uint8_t byte, uint32_t fr, bool send) {
  uint8_t *p = blk_bytes(b->data);
  p[LOB_BMP_BITS + idx] = byte;
  memcpy(p + LOB_BMP_FREE, &fr, 4);
  // The mutex covers the send, the new change number and the redo record, so two changes of one
  // store cannot interleave them.
  MutexLock g(heap_op_mutex(s->store_no));
  if (send) sync_lob_alloc_info(s, (int)fr, idx, byte);
  uint64_t v = lob_stamp(s, b->data);
  if (!heap_is_temp(s)) lob_note_redo(b, reg_alloc(v, s->store_no, fr, idx, byte));
}

void lob_format_bmp_blk(Block *b) { format_bmp(b); }

void lob_init_bmp_door(Store *s) {
  heap_wait_barrier();
  // Mode X shuts out loblet_alloc_blks and loblet_free_blks, which take the same lock in IX.
  HeapLock ins(LOCK_KIND_STORE_INS | s->store_no, LOCK_X, false);
  BuffHandle b(lock_store_buff(s, 0, 2, BUFF_NEW), 1, true);
  memset(b.blk(), 0, (size_t)g_blk_size);
  set_blk_encryptor(b.blk(), s->encry_id);
  format_bmp(b.blk());
  MutexLock g(heap_op_mutex(s->store_no));
  uint64_t v = lob_stamp(s, b.blk());
  if (heap_is_temp(s)) return;
  // The record carries no bitmap bytes, because redo_init_lob_bmp rebuilds them with the same
  // format_bmp.
  RedoBody r(34, 20);
  r.put<uint64_t>(8, v);
  r.put<uint32_t>(16, s->store_no);
  lob_note_redo(b.get(), r.reg());
}

int loblet_alloc_blks(Store *s, uint64_t *out, int wanted, int *taken, int flags) {
  *taken = 0;
  heap_wait_barrier();
  lob_check_store(s);
  HeapLock ins(LOCK_KIND_STORE_INS | s->store_no, LOCK_IX, false);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  BuffHandle b(lock_store_buff(s, 0, 2), 1, true);
  const uint8_t *p = blk_bytes(b.blk());
  uint32_t fr = bmp_u32(b.blk(), LOB_BMP_FREE);
  int half = lob_blks() / 2;
  // The bytes to change are found first: with undo, the item listing a
  // run of sections is written before the bitmap bytes that take them, so
  // that no crash or failed undo write leaves sections taken that the
  // rollback does not know of, nor lists sections that were not taken.
  struct Chg {
    int idx;
    uint8_t byte;
    int k;
  };
  std::vector<Chg> chg;
  int found = 0;
  for (int i = 0; i < half && fr > 0 && found < wanted; ++i) {
    uint8_t old = p[LOB_BMP_BITS + i];
    if (old == 0xFF) continue;
    uint8_t nb = old;
    int k = 0;
    for (int j = 0; j < 8 && found < wanted; ++j)
      if (!(old >> j & 1)) {
        nb = (uint8_t)(nb | 1 << j);
        // Bits 0-3 stand for block 2i + 1 and bits 4-7 for block 2i + 2: bit 6 of byte 3 is
        // section 2 of block 8.
        out[found++] = lob_pos(s->gsto_no, j < 4 ? 2 * i + 1 : 2 * i + 2, j & 3, 0);
        --fr;
        ++k;
      }
    chg.push_back({i, nb, k});
  }
  uint32_t f = bmp_u32(b.blk(), LOB_BMP_FREE);
  for (size_t c0 = 0; c0 < chg.size();) {
    // A group takes at least one byte, since k is at most 8. For 130 sections from an empty map,
    // 16 bytes make an item of 128 and the next byte one of 2.
    size_t c1 = c0;
    int cnt = 0;
    while (c1 < chg.size() && cnt + chg[c1].k <= LOB_ALLOC_ITEM_MAX) cnt += chg[c1++].k;
    if (flags & LOB_ALLOC_UNDO) undo_reg_lob_alloc(s->store_no, out + *taken, cnt);
    for (size_t c = c0; c < c1; ++c) {
      f -= (uint32_t)chg[c].k;
      lob_put_bmp_byte(s, b.get(), chg[c].idx, chg[c].byte, f, true);
    }
    *taken += cnt;
    c0 = c1;
  }
  // Too few free sections is no error: the caller learns the count from *taken.
  return 0;
}

void lob_clear_bits(Store *s, const uint64_t *poss, int n) {
  int i = 0;
  while (i < n) {
    // Consecutive positions of one bitmap byte: one change, one record.
    int idx = (lob_pos_blk(poss[i]) - 1) / 2;
    uint8_t bits = 0;
    for (; i < n && (lob_pos_blk(poss[i]) - 1) / 2 == idx; ++i) {
      int blk = lob_pos_blk(poss[i]);
      // Block 0 also gives idx 0 by integer division, so it joins the group of byte 0 and has to
      // be dropped here.
      if (lob_pos_sec(poss[i]) > 3 || blk < 1 || blk >= lob_blks()) continue;
      bits = (uint8_t)(bits | 1 << (lob_pos_sec(poss[i]) + (blk % 2 == 0 ? 4 : 0)));
    }
    if (!bits) continue;
    BuffHandle b(lock_store_buff(s, 0, 2), 1, true);
    uint8_t old = blk_bytes(b.blk())[LOB_BMP_BITS + idx];
    // Only bits still set raise the free count: old 0x0F with bits 0x18 frees one section and
    // leaves 0x07.
    uint32_t fr = bmp_u32(b.blk(), LOB_BMP_FREE) + (uint32_t)std::popcount((unsigned)(old & bits));
    lob_put_bmp_byte(s, b.get(), idx, (uint8_t)(old & ~bits), fr, true);
  }
}

int loblet_free_blks(Store *s, const uint64_t *poss, int n) {
  lob_check_store(s);
  HeapLock ins(LOCK_KIND_STORE_INS | s->store_no, LOCK_IX, false);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  if (n <= 0) return 0;
  // All positions are checked before the first bit is cleared, so a bad one raises with the bitmap
  // untouched.
  for (int i = 0; i < n; ++i) lob_check_pos(poss[i], false);
  lob_clear_bits(s, poss, n);
  return 0;
}

void loblet_counts(Store *s, uint32_t *total, uint32_t *free_num) {
  BuffHandle b(lock_store_buff(s, 0, 1), 1, false);
  *total = bmp_u32(b.blk(), LOB_BMP_TOTAL);
  *free_num = bmp_u32(b.blk(), LOB_BMP_FREE);
}
