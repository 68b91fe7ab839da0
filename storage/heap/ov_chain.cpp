// Chains of overflow pieces: writing a new chain, rewriting an old one in
// place, reading one back and deleting one (layouts in ov_store.h).
#include <cstring>
#include <utility>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/ov_int.h"
#include "storage/heap/ov_store.h"
#include "storage/redo_if.h"
#include "storage/store/store.h"

namespace {

constexpr int PIECE_LINK = 8;

// The caller's 8 bytes after a piece's data, holding the next position
// while the piece is written.
class LinkSlot {
 public:
  LinkSlot(char *at, int64_t next) : at_(at) {
    memcpy(saved_, at, PIECE_LINK);
    memcpy(at, &next, PIECE_LINK);
  }
  ~LinkSlot() { memcpy(at_, saved_, PIECE_LINK); }

 private:
  char *at_;
  char saved_[PIECE_LINK];
};

// Puts the block's free size back when alloc_ov is done with it.
class FreeSizeHold {
 public:
  explicit FreeSizeHold(Block *b) : b_(b), free_(blk_free_size(b)) { set_blk_free_size(b, 0); }
  ~FreeSizeHold() { set_blk_free_size(b_, free_); }

 private:
  Block *b_;
  uint16_t free_;
};

// The next block version of a piece change, under the store's operation
// mutex: pieces in the data store itself follow its change counter.
uint64_t next_piece_version(Store *data, Store *bs, Block *b) {
  uint64_t v;
  if (bs == data) {
    MutexLock lk(store_latch(data->store_no));
    data->store_flags |= STO_F_CHANGED;
    v = ++data->lsn;
  } else {
    v = blk_version(b) + 1;
  }
  set_blk_version(b, v);
  return v;
}

// The hold of a piece's block b, released (changed) when done with it:
// none when b is the caller's row block, which the caller keeps.
BuffHandle piece_hold(Buffer *b, Buffer *row_buf) { return BuffHandle(b != row_buf ? b : nullptr, 1, true); }

// The hold of the next piece's block nb: taken over from `own`, the hold
// of the current block cur, when nb is that same block.
BuffHandle next_hold(Buffer *nb, Buffer *cur, BuffHandle &own, Buffer *row_buf) {
  return nb == cur ? std::move(own) : piece_hold(nb, row_buf);
}

// Writes r bytes as new pieces from pos, whose block `cur` is locked.
// Releases cur and the blocks it takes, also when it fails; the caller's
// row block stays held.
void write_chain(Store *data, Buffer *row_buf, Buffer *cur, int64_t pos, char *bytes, int r) {
  BuffHandle own = piece_hold(cur, row_buf);
  bool temp = ov_is_temp(data);
  while (r > 0) {
    Store *bs = ov_pos_store_of(data, ov_pos_store(pos));
    int f = blk_free_size(cur->data);
    int64_t next = 0;
    Buffer *nb = nullptr;
    BuffHandle next_own;
    int plen, carry;
    if (f - 12 < r) {
      {
        FreeSizeHold hold(cur->data);
        nb = alloc_ov(data, cur, next);
        next_own = next_hold(nb, cur, own, row_buf);
      }
      plen = f - 4;
      carry = f - 12;
    } else {
      plen = r + PIECE_LINK;
      carry = r;
    }
    {
      LinkSlot link(bytes + carry, next);
      {
        MutexLock g(op_mutex1[data->store_no % 128]);
        if (!temp) {
          uint64_t v = next_piece_version(data, bs, cur->data);
          uint64_t xpos = xlog_reg_insert_ov(v, data->store_no, bs->store_no, ov_pos_blk(pos), ov_pos_slot(pos),
                                             bytes, plen);
          if (xpos > cur->redo_pos) cur->redo_pos = xpos;
        }
      }
      blk_insert_ov_tup(cur->data, ov_pos_slot(pos), bytes, (int16_t)plen);
    }
    own = std::move(next_own);
    bytes += carry;
    r -= carry;
    cur = nb;
    pos = next;
  }
}

// Replaces the piece at `slot` of the locked block by plen bytes.
void put_piece(Store *data, Store *bs, Buffer *cur, int64_t pos, const char *piece, int plen) {
  {
    MutexLock g(op_mutex1[data->store_no % 128]);
    uint64_t v = next_piece_version(data, bs, cur->data);
    if (!ov_is_temp(data)) {
      uint64_t xpos = xlog_reg_replace_ov(v, data->store_no, bs->store_no, ov_pos_blk(pos), ov_pos_slot(pos),
                                          piece, plen);
      if (xpos > cur->redo_pos) cur->redo_pos = xpos;
    }
  }
  blk_replace_nth_tup(cur->data, ov_pos_slot(pos), piece, (int16_t)plen);
}

// The piece at a slot: its bytes and length, or null for a missing slot,
// an empty one or one that does not lie inside the block's rows.
const uint8_t *piece_at(const Block *b, int slot, int *len) {
  if (slot < 0 || slot >= blk_slot_num(b)) return nullptr;
  uint32_t w = blk_slot_word(b, slot);
  if (w & SLOT_EMPTY) return nullptr;
  int off = (int)(w & SLOT_OFF_MASK), n = (int)((w >> 16) & 0x7FFF);
  if (off < SLOT_HEAD_SIZE || off + n > blk_used_end(b)) return nullptr;
  *len = n;
  return blk_bytes(b) + off;
}

// Whether a missing piece at pos is where a crash cut a chain write: the
// block's next slot, in an overflow block with the room alloc_ov gave it
// (nothing else went into the block while the writer held it).
bool cut_chain_end(const Block *b, int64_t pos) {
  return blk_type(b) == BLK_T_HEAP && ov_pos_slot(pos) == blk_slot_num(b) && blk_free_size(b) >= OV_MIN_FREE;
}

int64_t piece_next(const uint8_t *p, int n) {
  int64_t next;
  memcpy(&next, p + n - PIECE_LINK, PIECE_LINK);
  return next;
}

}  // namespace

int64_t insert_ov(Store *data, char *bytes, int len) {
  // Room in the redo log for the pieces before any block is held.
  sto_redo_room((uint32_t)len + 1024);
  int64_t pos = 0;
  Buffer *b = alloc_ov(data, nullptr, pos);
  write_chain(data, nullptr, b, pos, bytes, len);
  return pos;
}

void replace_ov(Store *data, Buffer *row_buf, Buffer *first_buf, int64_t pos, char *bytes, int len, bool fresh) {
  if (fresh) {
    write_chain(data, row_buf, first_buf, pos, bytes, len);
    return;
  }
  Buffer *cur = first_buf;
  BuffHandle own = piece_hold(cur, row_buf);
  int r = len;
  while (true) {
    Store *bs = ov_pos_store_of(data, ov_pos_store(pos));
    int g;
    const uint8_t *old = piece_at(cur->data, ov_pos_slot(pos), &g);
    if (!old && cut_chain_end(cur->data, pos)) {
      // A link is logged before the piece it names goes in; a crash
      // between them leaves the chain ending in a link to the block's
      // next slot. The rest goes in as new pieces from there.
      reg_sys_trace("OV", "MSTO=%d, OSTO=%d BLK=%d ROW=%d chain cut, rewritten", (int)data->store_no,
                    (int)bs->store_no, (int)ov_pos_blk(pos), (int)ov_pos_slot(pos));
      own.give();  // write_chain releases it, also when it fails
      write_chain(data, row_buf, cur, pos, bytes, r);
      return;
    }
    if (!old || g < PIECE_LINK) zm_raise(SYSEX, 23);
    if (g - PIECE_LINK >= r) {
      // The last piece: r bytes and a zero link, padded with zeros to the
      // old length so no stale link stays where a reader would look.
      int plen = g > r + PIECE_LINK ? g : r + PIECE_LINK;
      MemCtx *mem = curr_mem();
      auto *piece = (char *)mc_alloc0(mem, (uint32_t)plen);
      memcpy(piece, bytes, r);
      put_piece(data, bs, cur, pos, piece, plen);
      mc_free(mem, piece);
      return;
    }
    int64_t next = piece_next(old, g);
    bool was_new = next == 0;
    Buffer *nb = nullptr;
    BuffHandle next_own;
    if (next == 0) {
      FreeSizeHold hold(cur->data);
      nb = alloc_ov(data, cur, next);
      next_own = next_hold(nb, cur, own, row_buf);
    } else {
      Store *ns = ov_pos_store_of(data, ov_pos_store(next));
      nb = ov_same_blk(cur, ns, ov_pos_blk(next)) ? cur : lock_ov_blk(ns, ov_pos_blk(next), 2);
      next_own = next_hold(nb, cur, own, row_buf);
    }
    {
      LinkSlot link(bytes + g - PIECE_LINK, next);
      put_piece(data, bs, cur, pos, bytes, g);
    }
    own = std::move(next_own);
    cur = nb;
    bytes += g - PIECE_LINK;
    r -= g - PIECE_LINK;
    pos = next;
    if (was_new) {
      own.give();  // write_chain releases it, also when it fails
      write_chain(data, row_buf, cur, pos, bytes, r);
      return;
    }
  }
}

int copy_ov_data(Store *data, int64_t pos, char *dst, int len) {
  if (len <= 0 || pos == 0) return 0;
  int got = 0;
  while (pos && got < len) {
    uint32_t psno = ov_pos_store(pos);
    Store *s = ov_pos_store_of(data, psno);
    int blk = ov_pos_blk(pos), slot = ov_pos_slot(pos);
    BuffHandle b(lock_ov_blk(s, blk, 1), 1, true);
    int n = 0;
    const uint8_t *p = piece_at(b.blk(), slot, &n);
    if (!p) {
      reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d TUP=%d notup", (int)data->store_no, (int)psno, blk,
                    slot, (int)blk_slot_num(b.blk()));
      break;
    }
    if (n <= PIECE_LINK) {
      reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d LEN=%d nodata", (int)data->store_no, (int)psno,
                    blk, slot, n);
      break;
    }
    int take = n - PIECE_LINK < len - got ? n - PIECE_LINK : len - got;
    memcpy(dst + got, p, take);
    got += take;
    pos = piece_next(p, n);
  }
  return got;
}

void delete_ov(Store *data, int64_t pos) {
  while (pos) {
    Store *s = ov_pos_store_of(data, ov_pos_store(pos));
    int blk = ov_pos_blk(pos), slot = ov_pos_slot(pos);
    BuffHandle b(lock_ov_blk(s, blk, 2), 1, true);
    int n = 0;
    const uint8_t *p = piece_at(b.blk(), slot, &n);
    if (!p || n < PIECE_LINK) return;  // already gone: nothing further to free
    int64_t next = piece_next(p, n);
    if (!ov_is_temp(data)) {
      MutexLock g(op_mutex1[data->store_no % 128]);
      uint64_t v = next_piece_version(data, s, b.blk());
      uint64_t xpos = xlog_reg_del_ov(v, s->store_no, (int16_t)blk, (int16_t)slot);
      if (xpos > b.get()->redo_pos) b.get()->redo_pos = xpos;
    }
    blk_delete_nth_tup(b.blk(), slot);
    pos = next;
  }
}
