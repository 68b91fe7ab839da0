// Before images: rebuilding the version of a heap or index-organised row
// that the reader may see, from the undo chain of the row. See row_bi.h
// for the item fields read here.
#include "storage/heap/row_bi.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/heap/row_image.h"
#include "storage/log/xlog.h"
#include "storage/log/xrec.h"
#include "storage/txn/trans_visible.h"
#include "storage/undo/undo.h"
#include "types/zm_var.h"

namespace {

// A 48-bit big-endian writer id.
uint64_t rd48be(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | p[i];
  return v;
}

uint16_t rd16be(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// What "visible" means for one walk: writer ids in [low, high) (`on`), or
// the reader's view; with `at` (the row's place) its own versions go by
// its command snapshot.
struct Bounds {
  bool on;
  uint64_t low, high;
  const RowAt *at;
};

TransCtl *reader_trans() {
  Thd *t = curr_thd;
  return t && t->sto ? sto_thd(t)->curr_trans : nullptr;
}

// One walk down a row's chain. A transaction judged unseen stays unseen
// for the rest of the walk: it may commit between two looks, and seeing
// its older version then (its own insert under its own delete) would show
// a row no moment ever held. The walk starts from the current writer,
// which the caller has judged unseen. The reader's own versions are judged
// one by one under a snapshot: an earlier command's may lie under the
// statement's own.
struct Walk {
  const Bounds &bd;
  uint64_t unseen;
  TransCtl *me = bd.at ? reader_trans() : nullptr;
  // The version of writer `tid` whose own undo address is `a`.
  bool seen(uint64_t tid, int64_t a) {
    if (bd.on) return tid >= bd.low && tid < bd.high;
    if (me && tid == me->tid) return !own_change_hidden(me, a, *bd.at);
    if (tid == unseen) return false;
    if (is_visible_trans(tid)) return true;
    unseen = tid;
    return false;
  }
  // The row's insert, by the inserter of item `p`.
  bool seen_insert(const uint8_t *p) {
    uint64_t tid = xrd64(p, UI_TID);
    if (!bd.on && me && tid == me->tid) return !own_cmd_hidden(me, undo_cmd_no(p));
    return seen(tid, UNDO_NONE);
  }
};

// Frees the item when the scope ends.
struct ItemHold {
  uint8_t *p;
  ~ItemHold() {
    if (p) mc_free(curr_mem(), p);
  }
};

// Places an image in the cell (out of line from 9 bytes on, in the cell's
// own buffer).
void put_image(ZMVar *v, const uint8_t *img, uint32_t len) { SetData(v, img, len); }

// Field i of a row image: its start and length; false when it lies outside
// the image.
bool row_field(const uint8_t *row, uint32_t row_len, int i, uint32_t *start, uint32_t *len) {
  if (row_len < (uint32_t)ROW_HEAD_LEN + 2) return false;
  const uint8_t *s = row + ROW_HEAD_LEN;
  int n = srow_col_num(s);
  if (i < 0 || i >= n) return false;
  int w = srow_off_width(s);
  uint32_t area = (uint32_t)ROW_HEAD_LEN + 2 + (uint32_t)srow_null_len(n) + (uint32_t)(n * w);
  if (area > row_len) return false;
  auto entry = [&](int k) -> uint32_t {
    const uint8_t *e = s + 2 + srow_null_len(n) + k * w;
    return w == 2 ? rd16be(e) : *e;
  };
  uint32_t from = i == 0 ? 0 : entry(i);
  uint32_t to = i + 1 < n ? entry(i + 1) : entry(0);
  if (to < from || area + to > row_len) return false;
  *start = area + from;
  *len = to - from;
  return true;
}

void set_null_bit(uint8_t *row, int i, bool null) {
  uint8_t &b = row[ROW_HEAD_LEN + 2 + i / 8];
  b = null ? (uint8_t)(b | 1 << (i % 8)) : (uint8_t)(b & ~(1 << (i % 8)));
}

int read_bi_row(int64_t a, uint64_t t, const Bounds &bd, ZMVar *v) {
  if (a == UNDO_NONE) return 0;
  Walk w{bd, t};
  while (a != UNDO_NONE) {
    if (a == UNDO_NO_OLDER) return -1;
    uint32_t len = 0;
    ItemHold it{load_undo_item(a, t, &len)};
    if (!it.p) return -1;
    const uint8_t *p = it.p;
    uint16_t kind = undo_kind(p);
    if (kind == UK_HEAP_INSERT) return w.seen_insert(p) ? 1 : 0;
    if (kind == UK_HEAP_REPLACE) {
      if (len < 46) return -1;
      uint32_t n = xrd16(p, 44);
      if (n < ROW_HEAD_LEN || 46 + n > len) return -1;
      put_image(v, p + 46, n);
      a = (int64_t)xrd64(p, 46);
      t = rd48be(p + 46 + 8);
    } else if (kind == UK_PART_UPDATE) {
      if (len < 62) return -1;
      a = (int64_t)xrd64(p, 44);
      t = xrd64(p, 52);
      if (!var_is_null(v)) restore_part_bi((Row *)var_ptr(v), var_len(v), p, len);
    } else if (kind == UK_HEAP_DEL) {
      if (len < 60) return -1;
      a = (int64_t)xrd64(p, 52);
      t = xrd64(p, 36);
    } else {
      // Not a row version: follow the transaction's chain.
      a = undo_prev(p);
      t = undo_tid(p);
      if (bd.on && a == UNDO_NONE) return 0;
      continue;
    }
    if (w.seen(t, a)) return 1;
    if (bd.on && t < bd.low) return 0;
  }
  return 0;
}

int read_bi_brow(int64_t a, uint64_t t, const Bounds &bd, ZMVar *v) {
  if (a == UNDO_NONE) return 0;
  Walk w{bd, t};
  while (a != UNDO_NONE) {
    if (a == UNDO_NO_OLDER) return -1;
    uint32_t len = 0;
    ItemHold it{load_undo_item(a, t, &len)};
    if (!it.p) return -1;
    const uint8_t *p = it.p;
    uint16_t kind = undo_kind(p);
    if (kind == UK_IOT_INSERT) return w.seen_insert(p) ? 1 : 0;
    if (kind == UK_IOT_UPDATE) {
      if (len < 54) return -1;
      uint32_t n = xrd16(p, 52);
      if (n < BROW_HEAD_LEN || 54 + n > len) return -1;
      put_image(v, p + 54, n);
      a = (int64_t)xrd64(p, 54 + 6);
      t = rd48be(p + 54 + 14);
    } else if (kind == UK_IOT_DEL) {
      if (len < 52) return -1;
      a = (int64_t)xrd64(p, 44);
      t = xrd64(p, 36);
    } else {
      return 0;
    }
    if (w.seen(t, a)) return 1;
    if (bd.on && t < bd.low) return 0;
  }
  return 0;
}

}  // namespace

int undo_read_bi_row(int64_t pos, uint64_t tid, ZMVar *v) { return read_bi_row(pos, tid, {false, 0, 0, nullptr}, v); }
int undo_read_bi_row(int64_t pos, uint64_t tid, uint64_t low, uint64_t high, ZMVar *v) {
  return read_bi_row(pos, tid, {true, low, high, nullptr}, v);
}
int undo_read_bi_row(int64_t pos, uint64_t tid, const RowAt &at, ZMVar *v) {
  return read_bi_row(pos, tid, {false, 0, 0, &at}, v);
}
int undo_read_bi_brow(int64_t pos, uint64_t tid, ZMVar *v) {
  return read_bi_brow(pos, tid, {false, 0, 0, nullptr}, v);
}
int undo_read_bi_brow(int64_t pos, uint64_t tid, uint64_t low, uint64_t high, ZMVar *v) {
  return read_bi_brow(pos, tid, {true, low, high, nullptr}, v);
}
int undo_read_bi_brow(int64_t pos, uint64_t tid, const RowAt &at, ZMVar *v) {
  return read_bi_brow(pos, tid, {false, 0, 0, &at}, v);
}

void restore_part_bi(Row *row, uint32_t row_len, const uint8_t *item, uint32_t item_len) {
  uint8_t *r = (uint8_t *)row;
  if (row_len < (uint32_t)ROW_HEAD_LEN + 2 || item_len < 62) return;
  memcpy(r, item + 44, 8);
  // A compressed image has no offset table to restore into.
  if (r[ROW_HEAD_LEN] & SR_COMPRESSED) return;
  int c = (int16_t)xrd16(item, 60);
  if (c <= 0 || 62u + 4u * (uint32_t)c > item_len) return;
  uint32_t val = 62 + 4 * (uint32_t)c;
  for (int k = 0; k < c; ++k) {
    int col = xrd16(item, 62 + 4 * k);
    uint16_t old = xrd16(item, 62 + 4 * k + 2);
    uint32_t start = 0, cur = 0;
    bool in_row = row_field(r, row_len, col, &start, &cur);
    if (old == 0xFFFF) {
      if (in_row) set_null_bit(r, col, true);
      continue;
    }
    if (val + old > item_len) return;
    if (in_row) {
      memset(r + start, 0, cur);
      memcpy(r + start, item + val, old < cur ? old : cur);
      set_null_bit(r, col, false);
    }
    val += old;
  }
}

std::vector<uint8_t *> undo_read_iot_bis(int64_t pos, uint64_t tid) {
  std::vector<uint8_t *> out;
  if (pos == UNDO_NONE || pos == UNDO_NO_OLDER) return out;
  int64_t a = pos;
  uint64_t t = tid;
  Bounds off{false, 0, 0, nullptr};
  Walk w{off, tid};
  while (a != UNDO_NONE && a != UNDO_NO_OLDER) {
    uint8_t *f;
    if (use_undo_space) {
      f = read_undo_data(a, t);
    } else {
      uint64_t p = (uint64_t)a;
      f = read_xdata(1, p);
    }
    if (!f) break;
    const uint8_t *p = f + 4;
    uint16_t len = xrd16(f, 0);
    uint16_t kind = len >= UNDO_HEAD_LEN ? undo_kind(p) : 0;
    if (kind == UK_IOT_INSERT) {
      if (w.seen(xrd64(p, UI_TID), UNDO_NONE))
        out.insert(out.begin(), f);
      else
        mc_free(curr_mem(), f);
      break;
    }
    int64_t older;
    uint64_t older_tid;
    if (kind == UK_IOT_UPDATE && len >= 54 + BROW_HEAD_LEN) {
      older = (int64_t)xrd64(p, 54 + 6);
      older_tid = rd48be(p + 54 + 14);
    } else if (kind == UK_IOT_DEL && len >= 52) {
      older = (int64_t)xrd64(p, 44);
      older_tid = xrd64(p, 36);
    } else {
      mc_free(curr_mem(), f);
      break;
    }
    if (!w.seen(older_tid, older)) {
      mc_free(curr_mem(), f);
      break;
    }
    out.insert(out.begin(), f);
    a = older;
    t = older_tid;
  }
  return out;
}
