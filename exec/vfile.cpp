// VFile: byte I/O over the temporary store chain and the record framings
// (vfile.h).
#include "exec/vfile.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/stmt_cancel.h"
#include "runtime/held_res.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/block/lbuff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/row_image.h"
#include "storage/space/encryptor.h"
#include "storage/store/media_err.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "types/zm_var.h"

namespace {

// Maps a byte position to a chunk, a unit and an offset, and moves bytes through at most one
// locked unit at a time. vf_read and vf_write lock the unit under the position with lock_unit,
// copy up to its end, unlock it and carry on, stepping to the next chunk after a chunk's last
// unit. vf_seek drops the hold only when the position leaves the unit. The record functions are
// built on these three and add the length words and the damage checks.
constexpr int TMP_FILE_STORE = 5;

// With units of 8192 and chunks of 65536 bytes, say, offset 80000 is chunk 1 with 14464 left over,
// which is unit 1 at offset 6272.
inline int64_t chunk_of(int64_t o) { return o / g_chunk_size; }
inline int unit_of(int64_t o) { return (int)((o % g_chunk_size) / g_lblk_size); }
inline int64_t unit_off(int64_t o) { return (o % g_chunk_size) % g_lblk_size; }
inline int units_per_chunk() { return (int)(g_chunk_size / g_lblk_size); }

void release_held(VFile *f) {
  if (!f->held) return;
  unlock_lbuff(f->held, 1);
  f->held = nullptr;
  f->held_mode = 0;
}

// Locks unit `u` of the current chunk in `mode`; `fresh` takes it as a new
// block (no read from disk, zeroed). Every loop over a spill file passes
// here once per unit, which is where a cancelled statement stops it.
void lock_unit(VFile *f, int u, int mode, bool fresh) {
  // The check stands before the lock, and callers come here with no unit held, so a raise leaves
  // no buffer hold behind.
  stmt_cancel_check();
  Store *s = f->chunk;
  Buffer *b = lock_space_lbuff(s->space_id, lbuff_blk_no(s, u), fresh ? 2 : mode, fresh ? BUFF_NEW : 0);
  if (!b) {
    // Its last write found the disk full: the statement ran out of
    // temporary space.
    if (space_ran_full(s->space_id)) zm_raise(ERROR, 974);
    on_block_error(s->space_id, (int)lbuff_blk_no(s, u));
    zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)f->store_no, u);
  }
  if (fresh) memset(b->data, 0, (size_t)g_lblk_size);
  f->held = b;
  f->held_mode = (uint8_t)(fresh ? 2 : mode);
}

// `n` counts from the current chunk: vf_seek passes a difference that is negative when going back,
// the I/O loops pass 1. The held unit must be released first, since it belongs to the chunk being
// left.
void step_chunk(VFile *f, int n) {
  Store *s = seek_store(f->chunk, n);
  if (!s) zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)f->store_no, 0);
  f->chunk = s;
}

// Appends behind the chain's last store, which need not be the current one: after a seek back, or
// when one write needs several chunks, f->chunk lies further forward in the chain. f->chunk itself
// does not move here.
void add_chunk(VFile *f) {
  Store *last = f->chunk;
  while (last->next_no) {
    Store *n = get_store(last->next_no);
    if (!n) break;
    last = n;
  }
  Store *ns = nullptr;
  try {
    ns = append_store(last, -1);
  } catch (ZMEx &e) {
    // Errors above level ERROR pass on unchanged; the others are reported as 974, like a null
    // result.
    if (e.level > ERROR) throw;
    ns = nullptr;
  }
  if (!ns) zm_raise(ERROR, 974);
  f->capacity += g_chunk_size;
}

[[noreturn]] void damaged() {
  zm_raise(ERROR, ERR_TUP_DATA);
  __builtin_unreachable();
}

// Into `v` as a record's bytes: inline up to 8, else the cell's own buffer
// (exactly L when it has none, twice L when it is too small).
char *cell_room(ZMVar *v, uint32_t l) {
  if (l <= 8) {
    // Clears all eight bytes, so a 3-byte record is followed by five zero bytes rather than
    // remains of the last value.
    v->data.u64 = 0;
    return v->data.c;
  }
  if (!v->buf) {
    v->buf = (char *)mc_alloc(curr_mem(), l);
    v->cap = (v->cap & ~VAR_CAP_MASK) | l;
  } else if (var_cap(v) < l) {
    // Grows the buffer in the context that owns it, which may differ from the current one if an
    // earlier call allocated it.
    v->buf = (char *)mc_realloc(mc_owner(v->buf), v->buf, 2 * l);
    v->cap = (v->cap & ~VAR_CAP_MASK) | (2 * l);
  }
  v->data.ptr = v->buf;
  return v->buf;
}

// Readers call this after the bytes and any closing length have been checked, so the cell's length
// word never describes a record that failed its check. Only the VF_REF and VF_OBJECT bits survive
// from the old value.
void cell_done(ZMVar *v, uint32_t l) {
  uint32_t keep = v->len & (VF_REF | VF_OBJECT);
  v->len = keep | VF_NOT_NULL | (l > 8 ? VF_OUT_OF_LINE : 0) | l;
}

// A short read counts as damage here, so readers that accept the end of the file test for two
// remaining bytes before they call it.
uint16_t read_len(VFile *f) {
  uint16_t l = 0;
  if (vf_read(f, &l, 2) != 2) damaged();
  return l;
}

// The length must fit its two-byte word, so images of 1 to 65535 bytes are accepted. A 100-byte
// image takes 102 bytes in the file, or 104 when `twice` adds the closing length that backward
// reading needs.
int64_t write_framed(VFile *f, const void *img, int len, bool twice) {
  if (len <= 0 || len > 0xFFFF) damaged();
  int64_t at = f->pos;
  uint16_t l = (uint16_t)len;
  vf_write(f, &l, 2);
  vf_write(f, img, len);
  if (twice) vf_write(f, &l, 2);
  return at;
}

int srow_image_len(const SRow *r) { return srow_len((const uint8_t *)r); }

// A file its owner left to the request's end. After an error the
// thread's latches went first (FreeAllRs), its unit's hold with them.
void vfile_cleanup(HeldRes *res) {
  // The cast holds because `res` is the first member of VFile; it must stay first.
  auto *f = (VFile *)res;
  unlock_lbuff_if_held(f->held, 1);
  f->held = nullptr;
  delete_vfile(f);
}

}  // namespace

VFile *create_vfile(bool keep_locked) {
  // Zeroed memory gives position 0, length 0 and no held unit. It comes from g_mem, so the record
  // does not depend on the current memory context.
  auto *f = (VFile *)mc_alloc0(g_mem, sizeof(VFile));
  Store *s = nullptr;
  try {
    s = create_store(0, TMP_FILE_STORE, STO_MAJOR, sys_encry_id, 0, 0, -1);
  } catch (...) {
    mc_free(g_mem, f);
    throw;
  }
  if (!s) {
    mc_free(g_mem, f);
    zm_raise(ERROR, 974);
  }
  f->capacity = g_chunk_size;
  f->store_no = s->store_no;
  f->chunk = s;
  f->keep_locked = keep_locked;
  f->res.release = vfile_cleanup;
  // Linked last, so a failure above has only the record to free and never leaves a dead entry in
  // the list.
  add_held_res(curr_thd, &f->res);
  return f;
}

// The order matters: unlinking keeps the request's end from deleting the file again, and the held
// unit is unlocked before its store is dropped.
void delete_vfile(VFile *f) {
  if (!f) return;
  if (f->res.prev) del_held_res(&f->res);
  f->res.next = f->res.prev = nullptr;
  release_held(f);
  if (f->store_no) drop_stores(f->store_no);
  mc_free(mc_owner(f), f);
}

void vf_release_buff(VFile *f) {
  if (f) release_held(f);
}

int64_t vf_seek(VFile *f, int64_t off, int whence) {
  int64_t p;
  switch (whence) {
    case 0: p = off; break;
    case 1: p = f->pos + off; break;
    case 2: p = f->length + off; break;
    default: return f->pos;
  }
  if (p < 0) p = 0;
  if (p > f->length) p = f->length;
  // A seek within the same unit keeps the lock. The position is stored only after the chunk step
  // has succeeded, so a raise there leaves position and chunk in agreement.
  int64_t dc = chunk_of(p) - chunk_of(f->pos);
  if (dc != 0) {
    release_held(f);
    step_chunk(f, (int)dc);
  } else if (unit_of(p) != unit_of(f->pos)) {
    release_held(f);
  }
  f->pos = p;
  return p;
}

int64_t vf_write(VFile *f, const void *bytes, int64_t n) {
  while (f->pos + n >= f->capacity) add_chunk(f);
  const auto *src = (const char *)bytes;
  int64_t left = n;
  while (left > 0) {
    int u = unit_of(f->pos);
    int64_t off = unit_off(f->pos);
    // A unit is taken as fresh only when the write starts at its first byte and at or past the
    // file's length. In any other case it already holds bytes of the file, which zeroing would
    // lose.
    if (!f->held)
      lock_unit(f, u, 2, off == 0 && f->pos >= f->length);
    else if (f->held_mode == 1) {
      // The unit may still be locked shared from a read under keep_locked; writing needs it
      // exclusive.
      chg_lbuff_lock(f->held, 2);
      f->held_mode = 2;
    }
    int64_t k = g_lblk_size - off;
    if (k > left) k = left;
    memcpy((char *)f->held->data + off, src, (size_t)k);
    src += k;
    left -= k;
    f->pos += k;
    if (f->pos > f->length) f->length = f->pos;
    // A full unit is unlocked even with keep_locked, because the position now lies in the next
    // one.
    if (off + k == g_lblk_size) {
      unlock_lbuff(f->held, 3);
      f->held = nullptr;
      f->held_mode = 0;
      if (u + 1 == units_per_chunk()) step_chunk(f, 1);
    }
  }
  if (!f->keep_locked) release_held(f);
  return n;
}

int64_t vf_read(VFile *f, void *buf, int64_t n) {
  if (n > f->length - f->pos) n = f->length - f->pos;
  if (n <= 0) return 0;
  auto *dst = (char *)buf;
  int64_t left = n;
  while (left > 0) {
    int u = unit_of(f->pos);
    int64_t off = unit_off(f->pos);
    // A unit still held exclusively from a write serves for reading as it is.
    if (!f->held) lock_unit(f, u, 1, false);
    int64_t k = g_lblk_size - off;
    if (k > left) k = left;
    memcpy(dst, (const char *)f->held->data + off, (size_t)k);
    dst += k;
    left -= k;
    f->pos += k;
    if (off + k == g_lblk_size) {
      unlock_lbuff(f->held, 3);
      f->held = nullptr;
      f->held_mode = 0;
      // The capacity invariant keeps a next chunk behind a full one.
      if (u + 1 == units_per_chunk()) step_chunk(f, 1);
    }
  }
  if (!f->keep_locked) release_held(f);
  return n;
}

int64_t vf_write_srow(VFile *f, const SRow *r) { return write_framed(f, r, srow_image_len(r), true); }
int64_t vf_write_row(VFile *f, const Row *r) { return write_framed(f, r, row_len(r), true); }
int64_t vf_write_srow1(VFile *f, const SRow *r) { return write_framed(f, r, srow_image_len(r), false); }
int64_t vf_write_row1(VFile *f, const Row *r) { return write_framed(f, r, row_len(r), false); }

int vf_read_row1(VFile *f, ZMVar *v) {
  if (f->length - f->pos < 2) return 0;
  uint16_t l = read_len(f);
  if (l == 0) return 0;
  if (f->length - f->pos < l) damaged();
  vf_read(f, cell_room(v, l), l);
  cell_done(v, l);
  return 1;
}

// Leaves the position behind the record, so vf_read_row1 can carry on from there.
int vf_pread_row(VFile *f, int64_t pos, ZMVar *v) {
  vf_seek(f, pos, 0);
  return vf_read_row1(f, v);
}

int vf_read_row(VFile *f, ZMVar *v) {
  if (f->length - f->pos < 2) return 0;
  uint16_t l = read_len(f);
  if (l == 0) return 0;
  if (f->length - f->pos < (int64_t)l + 2) damaged();
  vf_read(f, cell_room(v, l), l);
  if (read_len(f) != l) damaged();
  cell_done(v, l);
  return 1;
}

// Takes the closing length first and finds the start from it. With images of 100 and 50 bytes the
// records span 0 to 104 and 104 to 158: from 158 the length 50 gives start 104, the next call
// gives 0, and the one after returns 0.
int vf_back_read_row(VFile *f, ZMVar *v) {
  int64_t end = f->pos;
  if (end <= 4) return 0;
  vf_seek(f, end - 2, 0);
  uint16_t l = read_len(f);
  if (l == 0) {
    vf_seek(f, end, 0);
    return 0;
  }
  if (end < (int64_t)l + 4) damaged();
  int64_t start = end - l - 4;
  vf_seek(f, start, 0);
  if (read_len(f) != l) damaged();
  vf_read(f, cell_room(v, l), l);
  cell_done(v, l);
  vf_seek(f, start, 0);
  return 1;
}

// Reads just one length word and no image; going forward, the closing length is not compared. At
// either end it returns -1 without moving the file's position.
int64_t vf_skip_row(VFile *f, int64_t pos, int dir) {
  if (dir > 0) {
    if (pos >= f->length) return -1;
    vf_seek(f, pos, 0);
    uint16_t l = read_len(f);
    if (pos + l + 4 > f->length) damaged();
    return vf_seek(f, pos + l + 4, 0);
  }
  if (pos <= 0) return -1;
  vf_seek(f, pos - 2, 0);
  uint16_t l = read_len(f);
  if (pos < (int64_t)l + 4) damaged();
  return vf_seek(f, pos - l - 4, 0);
}

// Single-length records have no closing length to step back by, so a backward request gets -1.
int64_t vf_skip_row1(VFile *f, int64_t pos, int dir) {
  if (dir <= 0 || pos >= f->length) return -1;
  vf_seek(f, pos, 0);
  uint16_t l = read_len(f);
  if (pos + l + 2 > f->length) damaged();
  return vf_seek(f, pos + l + 2, 0);
}
