// The undo spaces' head and unit tables in the undo system space: building
// them at start-up, growing the undo spaces, and taking and giving back
// heads and units, each change redo-logged (kinds 86-93) before it is made.
// Head changes are serialised by the exclusive hold of head block 0, unit
// changes by that of unit block 514; growth by undo_append_mutex.
#include <time.h>

#include <vector>

#include "runtime/log.h"
#include "base/setup.h"
#include "base/thd.h"
#include "storage/log/xlog.h"
#include "storage/space/space.h"
#include "storage/sto_thd.h"
#include "storage/undo/undo_int.h"

std::atomic<int32_t> undo_unit_num{0};
std::atomic<bool> undo_log_ok{false};
Mutex undo_append_mutex = {PTHREAD_MUTEX_INITIALIZER};

uint8_t *UsysBlks::get(int32_t blk, bool fresh) {
  for (int i = 0; i < n_; ++i)
    if (blks_[i] == blk) return blk_bytes(bufs_[i]->data);
  Buffer *b = lock_space_buff((uint32_t)undo_sys_id, (uint32_t)blk, 2, fresh ? BUFF_NEW : 0);
  if (!b) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, undo_sys_id, blk);
  bufs_[n_] = BuffHandle(b, 1, true);
  blks_[n_++] = blk;
  return blk_bytes(b->data);
}

void UsysBlks::set_redo(uint64_t pos) {
  if (!pos) return;
  for (int i = 0; i < n_; ++i) bufs_[i]->redo_pos = pos;
}

void UsysBlks::release() {
  while (n_ > 0) bufs_[--n_].reset();
}

uint8_t *undo_head_rec(UsysBlks &bs, int32_t h) {
  int32_t hp = undo_heads_per_blk();
  return bs.get(h / hp) + 12 + (h % hp) * UH_LEN;
}

uint8_t *undo_unit_rec(UsysBlks &bs, int32_t u) {
  int32_t up = undo_units_per_blk();
  return bs.get(UNDO_UNIT_OFF + u / up) + 12 + (u % up) * UU_LEN;
}

namespace {

int32_t ceil_div(int64_t a, int64_t b) { return (int32_t)((a + b - 1) / b); }

int32_t file_mb(const Tablespace *ts) { return ts->files ? (int32_t)(ts->files->size / MB) : 0; }

// MB the undo system space needs for `units` unit records, rounded up to 8.
int32_t usys_mb_for(int64_t units) {
  int32_t blks = UNDO_UNIT_OFF + ceil_div(units, undo_units_per_blk());
  int32_t mb = ceil_div(blks, undo_blks_per_mb());
  return (mb + 7) / 8 * 8;
}

bool usys_big_enough(int64_t units) {
  DataFile *f = undo_sys_space ? undo_sys_space->files : nullptr;
  return f && (int64_t)f->block_count >= UNDO_UNIT_OFF + ceil_div(units, undo_units_per_blk());
}

// Writes unit records [from, to) into b: own number, next u + 1 (0 for
// the last), their place; u ends at the first record past b's block.
void fill_units(uint8_t *b, int32_t &u, int32_t to) {
  int32_t n = undo_space_num.load();
  int32_t up = undo_units_per_blk();
  int32_t blk = UNDO_UNIT_OFF + u / up;
  for (; u < to && UNDO_UNIT_OFF + u / up == blk; ++u) {
    put_unit_rec(b + 12 + (u % up) * UU_LEN, u, to, n);
  }
}

// Rewrites unit records [from, to). `to` is the table's end, so a block
// whose first record is in the range is new as a whole (taken without a
// read). Unit block 514 is reached through `anchor`, which may already
// hold it.
void write_unit_range(int32_t from, int32_t to, UsysBlks &anchor) {
  int32_t up = undo_units_per_blk();
  for (int32_t u = from; u < to;) {
    UsysBlks bs;
    int32_t blk = UNDO_UNIT_OFF + u / up;
    bool fresh = u % up == 0;
    uint8_t *b = (blk == UNDO_UNIT_OFF ? anchor : bs).get(blk, fresh);
    if (fresh) memset(b, 0, (size_t)g_blk_size);
    fill_units(b, u, to);
  }
}

// The head block b of a fresh table: the free list threads the heads
// column by column, so heads taken one after another lie in different
// blocks.
void fill_heads(uint8_t *blk, int32_t b) {
  int32_t hp = undo_heads_per_blk();
  for (int32_t j = 0; j < hp; ++j) {
    int32_t next;
    if (b == 0)
      next = j == 1 ? 2 : j >= 2 ? hp + j - 2 : 0;
    else if (b < UNDO_UNIT_OFF - 1)
      next = (b + 1) * hp + j;
    else
      next = j < hp - 3 ? j + 3 : j < hp - 1 ? hp + 1 + j : 0;
    wr_i32(blk + 12 + j * UH_LEN, UH_NEXT, next);
  }
}

// True when block `blk` of the undo system space holds `img` already, on
// disk as in the pool: a clean buffer is what the file holds, and its
// stamp (bytes 8-9, which the check of a read zeroes) must prove the
// stored image whole when checksums are on; a dirty one is written anyway.
// The changed-since-backup mark (byte 10's high bit) is not compared: a
// block left as it was has nothing new to back up. Read shared and
// unchecked: a hold of the block for writing would make it dirty, and a
// damaged block simply differs.
bool usys_blk_holds(int32_t blk, const uint8_t *img) {
  Buffer *b = lock_space_buff((uint32_t)undo_sys_id, (uint32_t)blk, 1, BUFF_NO_CHECK);
  if (!b) return false;
  const uint8_t *p = blk_bytes(b->data);
  bool same = memcmp(p, img, 8) == 0 && (p[10] & 0x7F) == (img[10] & 0x7F) &&
              memcmp(p + 11, img + 11, (size_t)g_blk_size - 11) == 0;
  if (same && block_data_crc) {
    thread_local std::vector<uint8_t> copy;
    copy.assign(p, p + g_blk_size);
    same = check_blk((Block *)copy.data());
  }
  unlock_buff(b, 1, false);
  return same;
}

// Block `blk` built as `img`: written unless it holds it already.
void put_usys_blk(int32_t blk, const uint8_t *img, bool keep_equal) {
  if (keep_equal && usys_blk_holds(blk, img)) return;
  UsysBlks bs;
  memcpy(bs.get(blk, true), img, (size_t)g_blk_size);
}

// The thread's in-undo-write flag cleared for a scope, put back at its end.
class Unstaged {
 public:
  Unstaged() : st_(curr_thd ? curr_thd->sto : nullptr) {
    if (st_) {
      was_ = st_->in_undo_wrt;
      st_->in_undo_wrt = 0;
    }
  }
  ~Unstaged() {
    if (st_) st_->in_undo_wrt = was_;
  }
  Unstaged(const Unstaged &) = delete;
  Unstaged &operator=(const Unstaged &) = delete;

 private:
  StoThd *st_;
  uint8_t was_ = 0;
};

// A table record goes into the log at once, while its blocks are held,
// never staged by the undo writer (which holds a thread's records back
// until its next one): the tables are shared, and their replay writes the
// values the records carry, list links included, so the records must reach
// the log in the order of the changes. A staged record would follow another
// thread's later change of the same lists, and the replay would then drop
// a head from the in-use list (its transaction, unfinished at a crash,
// never rolled back) and put a taken head or unit back on the free list.
// The thread's staged records go in first, in their order.
void reg_redo(uint8_t *body, uint16_t len, UsysBlks &bs) {
  uint64_t pos;
  {
    Unstaged now;
    pos = reg_redo_item(body, len);
  }
  bs.set_redo(pos);
}

}  // namespace

void init_undo_spaces(bool keep_equal) {
  undo_log_ok.store(false, std::memory_order_release);
  int32_t n = undo_space_num.load();
  if (n <= 0 || !undo_sys_space) return;
  // Every undo space to the set size; when one cannot be set, all go back
  // to the first one's old size, and the units count what the files hold.
  int32_t old_mb = file_mb(undo_spaces[0]);
  bool ok = true;
  for (int32_t i = 0; i < n && ok; ++i) {
    try {
      ok = trunc_undo_space(undo_spaces[i], def_undo_space_size);
    } catch (ZMEx &e) {
      if (e.level > ERROR) throw;
      ok = false;
    }
  }
  int32_t mb = def_undo_space_size;
  if (!ok) {
    for (int32_t i = 0; i < n; ++i) trunc_undo_space(undo_spaces[i], old_mb);
    mb = old_mb;
  }
  int64_t units = (int64_t)n * mb * undo_blks_per_mb();
  trunc_undo_space(undo_sys_space, usys_mb_for(units));
  // A system space that cannot hold the tables would hand out units
  // whose records cannot be written: refuse instead.
  if (!usys_big_enough(units)) zm_raise(ERROR, 826);
  undo_unit_num.store((int32_t)units, std::memory_order_relaxed);

  // Each block is built whole, without a read of what it held.
  std::vector<uint8_t> img((size_t)g_blk_size);
  for (int32_t b = 0; b < UNDO_UNIT_OFF; ++b) {
    memset(img.data(), 0, img.size());
    fill_heads(img.data(), b);
    put_usys_blk(b, img.data(), keep_equal);
  }
  int32_t up = undo_units_per_blk();
  for (int32_t u = 0; u < (int32_t)units;) {
    int32_t blk = UNDO_UNIT_OFF + u / up;
    memset(img.data(), 0, img.size());
    fill_units(img.data(), u, (int32_t)units);
    put_usys_blk(blk, img.data(), keep_equal);
  }
  undo_log_ok.store(true, std::memory_order_release);
}

void append_undo_spaces() {
  MutexLock ak(undo_append_mutex);
  UsysBlks bs;
  uint8_t *u0 = undo_unit_rec(bs, 0);
  if (rd_i32(u0, UU_NEXT) > 0) return;   // grown meanwhile
  int32_t n = undo_space_num.load();
  int32_t old_mb = file_mb(undo_spaces[0]);
  int32_t new_mb = old_mb + def_file_step_size;
  int64_t k = (int64_t)undo_blks_per_mb() * n * new_mb;
  if (k > INT32_MAX) zm_raise(ERROR, 826);
  if (file_mb(undo_sys_space) < usys_mb_for(k)) {
    trunc_undo_space(undo_sys_space, usys_mb_for(k));
    if (!usys_big_enough(k)) zm_raise(ERROR, 826);
  }
  for (int32_t i = 0; i < n; ++i) {
    bool ok;
    try {
      ok = trunc_undo_space(undo_spaces[i], new_mb);
    } catch (ZMEx &) {
      ok = false;
    }
    if (!ok) {
      for (int32_t j = 0; j < n; ++j) trunc_undo_space(undo_spaces[j], old_mb);
      zm_raise(ERROR, 826);
    }
  }
  int32_t old_k = undo_unit_num.load(std::memory_order_relaxed);
  uint8_t body[24] = {};
  xwr16(body, 0, 90);
  wr_i32(body, 16, old_k);
  wr_i32(body, 20, (int32_t)k);
  reg_redo(body, sizeof body, bs);
  // Block 514 stays held, so no unit change runs meanwhile: unit 0's next
  // is still 0 when the new units become the free list.
  write_unit_range(old_k, (int32_t)k, bs);
  wr_i32(u0, UU_NEXT, old_k);
  undo_unit_num.store((int32_t)k, std::memory_order_relaxed);
}

int32_t alloc_undo_head(uint64_t tid, uint16_t node, uint64_t root_tid, int32_t unit) {
  xlog_wait_room(64);
  UsysBlks bs;
  uint8_t *h1 = undo_head_rec(bs, 1);
  int32_t h = rd_i32(h1, UH_NEXT);
  if (h <= 0) zm_raise(ERROR, 24);
  uint8_t *hr = undo_head_rec(bs, h);
  uint8_t *h0 = undo_head_rec(bs, 0);
  int32_t free_next = rd_i32(hr, UH_NEXT);
  int32_t old_use = rd_i32(h0, UH_NEXT);
  uint8_t *oldr = old_use ? undo_head_rec(bs, old_use) : nullptr;
  uint8_t body[56] = {};
  xwr16(body, 0, 86);
  xwr64(body, 16, tid);
  xwr64(body, 24, root_tid);
  xwr16(body, 32, node);
  wr_i32(body, 36, h);
  wr_i32(body, 40, free_next);
  wr_i32(body, 44, old_use);
  wr_i32(body, 48, unit);
  reg_redo(body, sizeof body, bs);
  wr_i32(h1, UH_NEXT, free_next);
  memset(hr, 0, UH_LEN);
  xwr64(hr, UH_TID, tid);
  xwr64(hr, UH_ROOT_TID, root_tid);
  xwr16(hr, UH_ROOT_NODE, node);
  wr_i32(hr, UH_NEXT, old_use);
  wr_i32(hr, UH_UNIT, unit);
  wr_i32(h0, UH_NEXT, h);
  if (oldr) wr_i32(oldr, UH_PREV, h);
  return h;
}

void free_undo_head(int32_t h) {
  xlog_wait_room(64);
  UsysBlks bs;
  uint8_t *h0 = undo_head_rec(bs, 0);
  uint8_t *h1 = undo_head_rec(bs, 1);
  uint8_t *hr = undo_head_rec(bs, h);
  int32_t prev = rd_i32(hr, UH_PREV), next = rd_i32(hr, UH_NEXT);
  int32_t old_free = rd_i32(h1, UH_NEXT);
  uint8_t *pr = prev ? undo_head_rec(bs, prev) : h0;
  uint8_t *nr = next ? undo_head_rec(bs, next) : nullptr;
  uint8_t body[32] = {};
  xwr16(body, 0, 87);
  wr_i32(body, 16, h);
  wr_i32(body, 20, prev);
  wr_i32(body, 24, next);
  wr_i32(body, 28, old_free);
  reg_redo(body, sizeof body, bs);
  wr_i32(pr, UH_NEXT, next);
  if (nr) wr_i32(nr, UH_PREV, prev);
  memset(hr, 0, UH_LEN);
  wr_i32(hr, UH_NEXT, old_free);
  wr_i32(h1, UH_NEXT, h);
}

void set_undo_head(int32_t h, uint64_t tid, uint16_t node, uint64_t root_tid, int32_t unit) {
  xlog_wait_room(64);
  UsysBlks bs;
  undo_head_rec(bs, 0);   // block 0 first: it serialises head changes
  uint8_t *hr = undo_head_rec(bs, h);
  xwr64(hr, UH_TID, tid);
  xwr64(hr, UH_ROOT_TID, root_tid);
  xwr16(hr, UH_ROOT_NODE, node);
  wr_i32(hr, UH_UNIT, unit);
  uint8_t body[56] = {};
  xwr16(body, 0, 88);
  wr_i32(body, 16, h);
  memcpy(body + 20, hr, UH_LEN);
  reg_redo(body, sizeof body, bs);
}

void reset_undo_head(int32_t h) {
  xlog_wait_room(64);
  UsysBlks bs;
  undo_head_rec(bs, 0);
  uint8_t *hr = undo_head_rec(bs, h);
  uint8_t body[24] = {};
  xwr16(body, 0, 89);
  wr_i32(body, 16, h);
  reg_redo(body, sizeof body, bs);
  xwr64(hr, UH_TID, 0);
  xwr64(hr, UH_ROOT_TID, 0);
  xwr16(hr, UH_ROOT_NODE, 0);
}

UndoHead load_undo_head(int32_t h) {
  int32_t hp = undo_heads_per_blk();
  Buffer *b = lock_space_buff((uint32_t)undo_sys_id, (uint32_t)(h / hp), 1, 0);
  if (!b) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, undo_sys_id, h / hp);
  const uint8_t *r = blk_bytes(b->data) + 12 + (h % hp) * UH_LEN;
  UndoHead out{xrd64(r, UH_TID), xrd64(r, UH_ROOT_TID), xrd16(r, UH_ROOT_NODE),
               rd_i32(r, UH_PREV), rd_i32(r, UH_NEXT), rd_i32(r, UH_UNIT)};
  unlock_buff(b, 1, false);
  return out;
}

int32_t alloc_undo_unit(int32_t next, UndoUnit *out) {
  while (!undo_log_ok.load(std::memory_order_acquire)) {
    struct timespec ts = {0, 10000000};
    nanosleep(&ts, nullptr);
  }
  xlog_wait_room(64);
  for (;;) {
    UsysBlks bs;
    uint8_t *u0 = undo_unit_rec(bs, 0);
    int32_t u = rd_i32(u0, UU_NEXT);
    if (u <= 0) {
      bs.release();
      append_undo_spaces();
      continue;
    }
    uint8_t *ur = undo_unit_rec(bs, u);
    int32_t free_next = rd_i32(ur, UU_NEXT);
    uint8_t body[32] = {};
    xwr16(body, 0, 91);
    wr_i32(body, 16, u);
    wr_i32(body, 20, free_next);
    wr_i32(body, 24, next);
    reg_redo(body, sizeof body, bs);
    wr_i32(u0, UU_NEXT, free_next);
    wr_i32(ur, UU_NEXT, next);
    if (out) *out = {rd_i32(ur, UU_NO), next, rd_i32(ur, UU_SPACE), rd_i32(ur, UU_BLK)};
    return u;
  }
}

int32_t free_undo_unit(int32_t u, bool drop) {
  xlog_wait_room(64);
  int32_t r, sp, bk;
  {
    UsysBlks bs;
    uint8_t *u0 = undo_unit_rec(bs, 0);
    uint8_t *ur = undo_unit_rec(bs, u);
    int32_t old_free = rd_i32(u0, UU_NEXT);
    uint8_t body[24] = {};
    xwr16(body, 0, 92);
    wr_i32(body, 16, u);
    wr_i32(body, 20, old_free);
    reg_redo(body, sizeof body, bs);
    r = rd_i32(ur, UU_NEXT);
    sp = rd_i32(ur, UU_SPACE);
    bk = rd_i32(ur, UU_BLK);
    wr_i32(ur, UU_NEXT, old_free);
    wr_i32(u0, UU_NEXT, u);
  }
  // Outside the table locks: dropping a block's pending changes takes its
  // buffer's group.
  if (drop && sp > 0) clr_buff_dirty((uint32_t)sp, (uint32_t)bk);
  return r;
}

int32_t trunc_undo_unit(int32_t u) {
  xlog_wait_room(64);
  UsysBlks bs;
  undo_unit_rec(bs, 0);
  uint8_t *ur = undo_unit_rec(bs, u);
  uint8_t body[32] = {};
  xwr16(body, 0, 93);
  wr_i32(body, 16, u);
  wr_i32(body, 20, rd_i32(ur, UU_SPACE));
  wr_i32(body, 24, rd_i32(ur, UU_BLK));
  reg_redo(body, sizeof body, bs);
  int32_t r = rd_i32(ur, UU_NEXT);
  wr_i32(ur, UU_NEXT, 0);
  return r;
}

UndoUnit load_undo_unit(int32_t u) {
  int32_t up = undo_units_per_blk();
  int32_t blk = UNDO_UNIT_OFF + u / up;
  Buffer *b = lock_space_buff((uint32_t)undo_sys_id, (uint32_t)blk, 1, 0);
  if (!b) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, undo_sys_id, blk);
  const uint8_t *r = blk_bytes(b->data) + 12 + (u % up) * UU_LEN;
  UndoUnit out{rd_i32(r, UU_NO), rd_i32(r, UU_NEXT), rd_i32(r, UU_SPACE), rd_i32(r, UU_BLK)};
  unlock_buff(b, 1, false);
  return out;
}
