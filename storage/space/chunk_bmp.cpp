// Formatting, counting, extending and checking free-chunk bitmaps, and
// allocating and freeing chunks; the byte format and redo records are in
// chunk_bmp.h, their replay in chunk_redo.cpp.
#include "storage/space/chunk_bmp.h"

#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/redo_if.h"
#include "storage/space/chunk_int.h"
#include "storage/space/space.h"

namespace {

// Hands out and takes back chunks of a tablespace by flipping bits in the bitmap blocks of chunk
// 0. Free counts live in the block header, ts->bitmap_counts and ts->free_chunks, and have to move
// together under the space's mutex. alloc_chunk picks a space, grows it when it is short, and lets
// scan_chunks take a bit; free_chunk clears the bit again. In data spaces both raise the block
// version and register a redo record before the buffer is released. The init, build, rebuild and
// check functions bring the counts into step with the space's capacity.
int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

// Bitmap blocks in use for T chunks.
int32_t bmp_blocks(int32_t total) {
  // An exact multiple still gets one more block, with 0 units: with 8 KiB blocks, 65,376 chunks
  // give 2 and so do 100,000. The cap keeps the block index inside chunk 0 and inside
  // bitmap_counts.
  int32_t n = total / bmp_units_per_blk() + 1;
  return min32(blks_per_chunk(), n);
}

}  // namespace

const uint8_t FreeNum[256] = {
    8, 7, 7, 6, 7, 6, 6, 5, 7, 6, 6, 5, 6, 5, 5, 4,
    7, 6, 6, 5, 6, 5, 5, 4, 6, 5, 5, 4, 5, 4, 4, 3,
    7, 6, 6, 5, 6, 5, 5, 4, 6, 5, 5, 4, 5, 4, 4, 3,
    6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2,
    7, 6, 6, 5, 6, 5, 5, 4, 6, 5, 5, 4, 5, 4, 4, 3,
    6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2,
    6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2,
    5, 4, 4, 3, 4, 3, 3, 2, 4, 3, 3, 2, 3, 2, 2, 1,
    7, 6, 6, 5, 6, 5, 5, 4, 6, 5, 5, 4, 5, 4, 4, 3,
    6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2,
    6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2,
    5, 4, 4, 3, 4, 3, 3, 2, 4, 3, 3, 2, 3, 2, 2, 1,
    6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2,
    5, 4, 4, 3, 4, 3, 3, 2, 4, 3, 3, 2, 3, 2, 2, 1,
    5, 4, 4, 3, 4, 3, 3, 2, 4, 3, 3, 2, 3, 2, 2, 1,
    4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1, 0,
};

// A failed lock raises instead of returning null, so callers use b->data without a test.
Buffer *lock_bmp_blk(Tablespace *ts, int blk, int flags) {
  Buffer *b = lock_space_buff(ts->number, (uint32_t)blk, 2, flags);
  if (!b) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, (int)ts->number, blk);
  return b;
}

void ensure_bmp_counts(Tablespace *ts) {
  // The zeroed entries make blocks that were not counted yet look full, and scan_chunks passes
  // over them. A second call keeps the counts already there.
  if (!ts->bitmap_counts)
    ts->bitmap_counts = (BmpCount *)mc_alloc0(cata_mem, (uint32_t)(sizeof(BmpCount) * blks_per_chunk()));
}

uint64_t log_bmp(uint16_t kind, int len, uint64_t ver, int32_t a16, int32_t a20, int32_t a24,
                 int32_t a28, int32_t a32) {
  RedoBody r(kind, len);
  r.put<uint64_t>(8, ver);
  r.put<int32_t>(16, a16);
  r.put<int32_t>(20, a20);
  r.put<int32_t>(24, a24);
  if (len >= 32) {
    // Offset 28 is a single byte in kind 1, the new bitmap byte, but a 32-bit number in kinds 2
    // and 3. Kind 0 ends before it.
    if (kind == 1) {
      r.put<uint8_t>(28, (uint8_t)a28);
    } else {
      r.put<int32_t>(28, a28);
    }
  }
  if (len >= 36) r.put<uint8_t>(32, (uint8_t)a32);
  return r.reg();
}

void set_redo_pos(Buffer *b, uint64_t pos) {
  // Position 0 leaves the buffer's earlier redo position in place.
  if (pos) b->redo_pos = pos;
}

void init_data_tablespace(Tablespace *ts) {
  count_space_capacity(ts);
  ensure_bmp_counts(ts);
  int32_t total = ts->total_chunks;
  ts->free_chunks = total;
  int32_t per = bmp_units_per_blk(), bpc = blks_per_chunk();
  bool logged = ts->kind != SPACE_TEMP;
  int32_t remaining = total;
  // Blocks past the capacity are formatted too, with 0 units, so a later growth finds a valid
  // header to raise. For 100,000 chunks at 65,376 per block, block 0 gets 65,376, block 1 gets
  // 34,624 and the rest 0.
  for (int32_t j = 0; j < bpc; ++j) {
    Buffer *b = lock_bmp_blk(ts, j, BUFF_NEW);
    memset(b->data, 0, (size_t)g_blk_size);
    int32_t units = min32(remaining, per);
    bmp_set_units(b->data, units);
    bmp_set_free(b->data, units);
    ts->bitmap_counts[j] = {units, units};
    if (logged) set_redo_pos(b, log_bmp(0, 28, 0, ts->number, j, units, 0, 0));
    unlock_buff(b, 1, true);
    remaining = remaining > per ? remaining - per : 0;
  }
  // Chunk 0 holds the bitmap.
  Buffer *b = lock_bmp_blk(ts, 0, 0);
  uint8_t *bits = blk_bytes(b->data) + BMP_BITS_OFF;
  // A space of zero chunks has no bit to take, and its free count must not fall to -1.
  if (!(bits[0] & 1) && bmp_units(b->data) > 0) {
    bits[0] |= 1;
    int32_t free = bmp_free(b->data) - 1;
    bmp_set_free(b->data, free);
    ts->bitmap_counts[0].free_units = free;
    --ts->free_chunks;
    if (logged) {
      // Replay applies the record only to a block whose version is lower, so the record has to
      // carry the raised version.
      uint64_t ver = blk_version(b->data) + 1;
      set_blk_version(b->data, ver);
      set_redo_pos(b, log_bmp(1, 32, ver, ts->number, free, 0, bits[0], 0));
    }
  }
  unlock_buff(b, 1, true);
}

void build_space_ctl(Tablespace *ts) {
  count_space_capacity(ts);
  if (ts->kind != SPACE_DATA && ts->kind != SPACE_TEMP) return;
  ensure_bmp_counts(ts);
  ts->free_chunks = 0;
  int32_t n = bmp_blocks(ts->total_chunks);
  for (int32_t j = 0; j < n; ++j) {
    Buffer *b = lock_space_buff(ts->number, (uint32_t)j, 1, 0);
    if (!b) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, (int)ts->number, j);
    // The numbers come from the block headers as they stand; counting the bits is left to
    // check_space_bitmaps.
    ts->bitmap_counts[j] = {bmp_units(b->data), bmp_free(b->data)};
    ts->free_chunks += bmp_free(b->data);
    unlock_buff(b, 1, false);
  }
}

void rebuild_space_bitmaps(Tablespace *ts) {
  // Has to be read before count_space_capacity refreshes total_chunks: the old total tells which
  // block the growth starts in.
  int32_t old = ts->total_chunks;
  count_space_capacity(ts);
  if (ts->kind != SPACE_DATA && ts->kind != SPACE_TEMP) return;
  ensure_bmp_counts(ts);
  int32_t total = ts->total_chunks, per = bmp_units_per_blk();
  int32_t last = min32(total / per, blks_per_chunk() - 1);
  for (int32_t j = old / per; j <= last; ++j) {
    Buffer *b = lock_bmp_blk(ts, j, 0);
    int32_t d = j < total / per ? per : total % per;
    // Added chunks are free, so units and free units rise by the same delta. Growing from 60,000
    // to 70,000 chunks at 65,376 per block adds 5,376 in block 0 and 4,624 in block 1, together
    // the 10,000 new ones.
    int32_t delta = d - bmp_units(b->data);
    int32_t free = bmp_free(b->data) + delta;
    bmp_set_units(b->data, d);
    bmp_set_free(b->data, free);
    uint64_t ver = blk_version(b->data) + 1;
    set_blk_version(b->data, ver);
    set_redo_pos(b, log_bmp(3, 32, ver, ts->number, j, d, free, 0));
    ts->bitmap_counts[j] = {d, free};
    ts->free_chunks += delta;
    unlock_buff(b, 1, true);
  }
}

void check_space_bitmaps(Tablespace *ts) {
  count_space_capacity(ts);
  ensure_bmp_counts(ts);
  ts->free_chunks = 0;
  int32_t remaining = ts->total_chunks, per = bmp_units_per_blk();
  int32_t n = bmp_blocks(ts->total_chunks);
  for (int32_t j = 0; j < n; ++j) {
    Buffer *b = lock_bmp_blk(ts, j, 0);
    int32_t g = min32(remaining, per);
    if (bmp_units(b->data) != g) {
      reg_sys_trace("BmpErr", "Bitmap block %d unitnumber %d error,must be %d.", j, bmp_units(b->data), g);
      bmp_set_units(b->data, g);
    }
    const uint8_t *bits = blk_bytes(b->data) + BMP_BITS_OFF;
    int32_t counted = 0;
    for (int32_t k = 0; k < g / 8; ++k) counted += FreeNum[bits[k]];
    // The last g mod 8 chunks share their byte with bits beyond the capacity, which FreeNum would
    // count as free, so they are tested one at a time.
    for (int32_t i = 0; i < g % 8; ++i) counted += !((bits[g / 8] >> i) & 1);
    // The bits decide and the header gives way. Replayed allocations and frees leave the counts in
    // memory alone, so this recount is what makes them right after a roll-forward.
    if (bmp_free(b->data) != counted) {
      reg_sys_trace("BmpErr", "Bitmap block %d free unitnumber %d error,must be %d.", j, bmp_free(b->data),
                    counted);
      bmp_set_free(b->data, counted);
    }
    ts->bitmap_counts[j] = {g, counted};
    ts->free_chunks += counted;
    unlock_buff(b, 1, true);
    remaining = remaining > per ? remaining - per : 0;
  }
}

void check_all_spaces() {
  for (int i = 0; i < all_space_num && i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i];
    if (!ts || (ts->kind != SPACE_DATA && ts->kind != SPACE_TEMP)) continue;
    MutexLock lk(ts->mutex);
    check_space_bitmaps(ts);
  }
}

namespace {

// Takes the first free chunk found in whole bytes of the bitmap; 0 when
// none.
int scan_chunks(Tablespace *ts, int *space) REQUIRES(ts->mutex) {
  int32_t bpc = blks_per_chunk(), area = g_blk_size - BMP_BITS_OFF;
  for (int32_t j = 0; j < bpc; ++j) {
    if (ts->bitmap_counts[j].free_units == 0) continue;
    Buffer *b = lock_bmp_blk(ts, j, 0);
    uint8_t *bits = blk_bytes(b->data) + BMP_BITS_OFF;
    // The division drops a tail of up to 7 chunks. With 34,621 units, 4,327 bytes are searched and
    // the last 5 chunks are not handed out, though they count as free.
    int32_t n = bmp_units(b->data) / 8;
    for (int32_t k = 0; k < n; ++k) {
      if (!FreeNum[bits[k]]) continue;
      int i = 0;
      while ((bits[k] >> i) & 1) ++i;
      bits[k] = (uint8_t)(bits[k] | 1 << i);
      int32_t free = bmp_free(b->data) - 1;
      bmp_set_free(b->data, free);
      ts->bitmap_counts[j].free_units = free;
      --ts->free_chunks;
      *space = ts->number;
      // Inverse of the split in free_chunk. With 8 KiB blocks area is 8,172, so block 1, byte 2,
      // bit 3 is chunk (8,172 + 2) * 8 + 3 = 65,395.
      int chunk = (area * j + k) * 8 + i;
      if (ts->kind == SPACE_DATA) {
        uint64_t ver = blk_version(b->data) + 1;
        set_blk_version(b->data, ver);
        // The record holds the whole new byte and the new free count, not the change, so replay
        // simply stores both.
        set_redo_pos(b, log_bmp(1, 32, ver, ts->number, free, area * j + k, bits[k], 0));
      }
      unlock_buff(b, 1, true);
      return chunk;
    }
    unlock_buff(b, 1, true);
  }
  // 0 can stand for none because chunk 0 is the bitmap and its own bit is set.
  return 0;
}

// The next usable space of a kind's table after the round-robin position
// `pos`. REQUIRES: the kind's mutex (not expressible: chosen by kind).
Tablespace *next_in(Tablespace **tab, int32_t n, int32_t *pos) {
  int32_t p = *pos;
  for (int32_t k = 0; k < n; ++k) {
    // Starts one past the last space used and tries that one last: with n = 3 and *pos = 1 the
    // order is 2, 0, 1. With n = 0 the loop, and so the modulo, is not reached.
    p = (p + 1) % n;
    if (tab[p] && !tab[p]->media_error) {
      *pos = p;
      return tab[p];
    }
  }
  return nullptr;
}

Tablespace *next_space(bool temp) {
  if (temp) {
    // The kind's mutex is released on return, before alloc_chunk takes the space's own, so the two
    // are not nested here.
    MutexLock lk(temp_cata_lock);
    return next_in(temp_spaces, temp_space_num, &temp_alloc_no);
  }
  MutexLock lk(data_cata_lock);
  return next_in(data_spaces, data_space_num, &data_alloc_no);
}

}  // namespace

int alloc_chunk(int mode, int *space) {
  bool temp = mode & 1;
  int asked = *space;
  int limit = asked >= 1 ? 1 : (temp ? temp_space_num.load() : data_space_num.load());
  int attempts = 0;
  bool scanned = false;
  for (;;) {
    Tablespace *ts = nullptr;
    if (asked >= 1)
      ts = asked < MAX_SPACES ? all_spaces[asked].load() : nullptr;
    else
      ts = next_space(temp);
    if (!ts) return 0;
    MutexLock lk(ts->mutex);
    if (!ts->bitmap_counts) return 0;
    // Up to 7 free chunks can sit in the tail that scan_chunks does not search, so more than 8
    // means a whole byte has one. After the first scan only a successful growth leads to another,
    // which keeps a fruitless scan from repeating without end.
    if ((!scanned && ts->free_chunks > 8) || append_data_space(ts)) {
      int c = scan_chunks(ts, space);
      lk.unlock();
      scanned = true;
      if (c > 0) return c;
      continue;
    }
    lk.unlock();
    // Only passes that neither scanned nor grew are counted. A named space has limit 1, so its
    // second failure returns 0.
    if (++attempts > limit) return 0;
  }
}

void free_chunk(int space, int chunk) {
  Tablespace *ts = space >= 0 && space < MAX_SPACES ? all_spaces[space].load() : nullptr;
  if (!ts) return;
  int32_t bpc = blks_per_chunk();
  int32_t area = g_blk_size - BMP_BITS_OFF;
  // Only data and temporary spaces have a bitmap; chunk 0 is the bitmap
  // itself, and a chunk past the bitmap's reach has no bit. Freeing any of
  // these would drop bitmap blocks unwritten or flip a bit of a block
  // that is no bitmap (a store control or data block).
  if ((ts->kind != SPACE_DATA && ts->kind != SPACE_TEMP) || chunk < 1 || chunk / 8 / area >= bpc) {
    reg_sys_trace("BmpErr", "free chunk %d of space %d: no such chunk", chunk, space);
    return;
  }
  // Done while the chunk's bit is still set: once it is clear, another thread may take the chunk,
  // and its new blocks must not be dropped from the pool.
  for (int32_t b = 0; b < bpc; ++b) yield_buff((uint32_t)space, (uint32_t)((int64_t)chunk * bpc + b));
  int32_t byte_ix = chunk / 8;
  // Chunk 65,395 with 8 KiB blocks has byte index 8,174, which is block 1, byte 2, and its bit is
  // 3.
  int32_t j = byte_ix / area;
  MutexLock lk(ts->mutex);
  ensure_bmp_counts(ts);
  Buffer *b = lock_bmp_blk(ts, j, 0);
  uint8_t *byte = blk_bytes(b->data) + BMP_BITS_OFF + byte_ix % area;
  uint8_t bit = (uint8_t)(1 << (chunk % 8));
  if (!(*byte & bit)) {
    // Counting a free chunk again would make the counters drift.
    unlock_buff(b, 1, false);
    reg_sys_trace("BmpErr", "free chunk %d of space %d: already free", chunk, space);
    return;
  }
  *byte = (uint8_t)(*byte & ~bit);
  int32_t free = bmp_free(b->data) + 1;
  bmp_set_free(b->data, free);
  ts->bitmap_counts[j].free_units = free;
  ++ts->free_chunks;
  if (ts->kind == SPACE_DATA) {
    uint64_t ver = blk_version(b->data) + 1;
    set_blk_version(b->data, ver);
    // Replay works from the byte index and the new byte; it does not read the chunk number.
    set_redo_pos(b, log_bmp(2, 36, ver, ts->number, chunk, free, byte_ix, *byte));
  }
  unlock_buff(b, 1, true);
}

// new_size is the full size after the growth, not the amount added, so replaying the record on a
// file already that large changes nothing.
uint64_t xlog_reg_append_space(int space, int kind, int64_t new_size) {
  RedoBody r(4, 32);
  r.put<int32_t>(16, space);
  r.put<int32_t>(20, kind);
  r.put<int64_t>(24, new_size);
  return r.reg();
}
