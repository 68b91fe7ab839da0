// Bitmap index upkeep of table rows; see bmp_idx.h.
#include "storage/bmp/bmp_idx.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_list.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int MAX_SPLITS = 100;
constexpr int MAX_MOVES = 1000;
constexpr int MOVE_WAIT_US = 10000;
constexpr int ERR_NODE_DOWN = 1125;

// Set at start-up before any index opens, then only read.
BmpPieceIf g_piece{};
BmpRemoteIf g_remote{};

int key_num(const BmpIdx *b) { return b->base.def.field_num; }

// One chosen piece: its global store and version, its major copy's node
// and store, that store when it is here.
struct Piece {
  uint32_t gsto = 0;
  uint32_t version = 0;
  uint16_t node = 0;
  uint32_t store_no = 0;
  Store *sto = nullptr;
};

Piece resolve(uint32_t gsto, bool refresh) {
  const BtPieceIf &pif = bt_piece_if();
  if (!pif.major) zm_raise(ERROR, ERR_NO_SUPPORT);
  Piece p;
  p.gsto = gsto;
  pif.major(gsto, refresh, &p.node, &p.store_no, &p.version);
  if (p.node == (uint16_t)my_node_id) {
    p.sto = get_store(p.store_no);
    if (!p.sto) zm_raise(SYSEX, 847);
  }
  return p;
}

// The page operations rewrite the row they are given: each gets a copy.
struct RowCopy {
  std::vector<uint8_t> v;
  explicit RowCopy(const uint8_t *irow) : v(irow, irow + bmp_lrow_len(irow)) {}
  uint8_t *get() { return v.data(); }
};

int piece_insert(const BmpIdx *b, const Piece &p, const uint8_t *irow) {
  RowCopy c(irow);
  if (p.sto) return bmplet_insert(p.sto, c.get(), b->base.types, key_num(b));
  if (!g_remote.insert) zm_raise(ERROR, ERR_NO_SUPPORT);
  return g_remote.insert(p.node, p.store_no, c.get(), b->base.types, key_num(b));
}

int piece_delete(const BmpIdx *b, const Piece &p, const uint8_t *irow) {
  RowCopy c(irow);
  if (p.sto) return bmplet_delete(p.sto, c.get(), b->base.types, key_num(b));
  if (!g_remote.del || !g_remote.node_up) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (!g_remote.node_up(p.node)) zm_raise(ERROR, ERR_NODE_DOWN);
  return g_remote.del(p.node, p.store_no, c.get(), b->base.types, key_num(b));
}

// The lists held still for the scope (an index whose lists grow while it
// is open, bt_idx.h `hold_lists`).
class ListsHold {
 public:
  explicit ListsHold(const BtIdx *idx) : idx_(idx), held_(idx->hold_lists && idx->hold_lists(idx)) {}
  ~ListsHold() {
    if (held_) idx_->unhold_lists(idx_);
  }
  ListsHold(const ListsHold &) = delete;
  ListsHold &operator=(const ListsHold &) = delete;

 private:
  const BtIdx *idx_;
  bool held_;
};

int32_t slot_for(const BtIdx *idx, const Record *rec) { return idx->rec_list ? idx->rec_list(idx, rec) : 0; }
int32_t slot_for(const BtIdx *idx, const Row *row) { return idx->row_list ? idx->row_list(idx, row) : 0; }

BtParti *list_of(const BtIdx *idx, int slot) {
  if (slot < 0 || slot >= idx->list_num) zm_raise(ERROR, 1142);
  return &idx->lists[slot];
}

Piece choose_ins(const BmpIdx *b, int slot, const uint8_t *irow, bool refresh) {
  const BtIdx &x = b->base;
  if (!x.lists) {
    if (!x.sto) zm_raise(SYSEX, 847);
    return Piece{0, 0, (uint16_t)my_node_id, x.sto->store_no, x.sto};
  }
  BtParti *p = list_of(&x, slot);
  ReadLock lk(bt_list_lock(p));
  if (p->let_num <= 0) zm_raise(SYSEX, 847);
  int i = bmp_ins_piece(p, irow, x.types, key_num(b));
  return resolve(bmp_desc_gsto((const uint8_t *)p->lets[i]), refresh);
}

std::vector<Piece> del_candidates(const BmpIdx *b, int slot, const uint8_t *irow, bool refresh) {
  const BtIdx &x = b->base;
  std::vector<Piece> out;
  if (!x.lists) {
    if (!x.sto) zm_raise(SYSEX, 847);
    out.push_back(Piece{0, 0, (uint16_t)my_node_id, x.sto->store_no, x.sto});
    return out;
  }
  BtParti *p = list_of(&x, slot);
  ReadLock lk(bt_list_lock(p));
  if (p->let_num <= 0) return out;
  int start = 0, end = -1;
  bmp_del_pieces(p, irow, x.types, key_num(b), &start, &end);
  for (int i = start; i <= end; ++i) out.push_back(resolve(bmp_desc_gsto((const uint8_t *)p->lets[i]), refresh));
  return out;
}

void moved(int &moves) {
  if (++moves >= MAX_MOVES) zm_raise(ERROR, 1132);
  if (moves > 1) usleep(MOVE_WAIT_US);
}

TransCtl *own_trans() { return curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr; }

// The B-tree image of the same key turned into a bitmap leaf row: 8 more
// bytes of head (the bit array), offsets moved by 8.
uint8_t *from_bt_irow(uint8_t *bt, int n, MemCtx *ctx) {
  if (!bt) return nullptr;
  struct Free {
    uint8_t *p;
    MemCtx *c;
    ~Free() { mc_free(c, p); }
  } f{bt, ctx};
  int blen = bt_lrow_len(bt);
  int len = blen + 8;
  if (len > BMP_MAX_ROW) zm_raise(ERROR, ERR_IDX_DATA);
  auto *r = (uint8_t *)mc_alloc0(ctx, (uint32_t)len);
  memcpy(r, bt, 8);
  bmp_wr16(r, 16, len);
  for (int i = 0; i < n; ++i) {
    int off = bt_rd16(bt, BT_LROW_HEAD + 2 * i);
    int moved = bmp_abs(off) + 8;
    bmp_wr16(r, BMP_LROW_HEAD + 2 * i, off < 0 ? -moved : moved);
  }
  memcpy(r + BMP_LROW_HEAD + 2 * n, bt + BT_LROW_HEAD + 2 * n, (size_t)(blen - BT_LROW_HEAD - 2 * n));
  return r;
}

// The index row of one table row in the current memory context, freed at
// the end of the scope; null when the row has no entry.
class TmpIrow {
 public:
  template <typename Src>
  TmpIrow(const BmpIdx *b, Src *src, int64_t pos) : mc_(curr_mem()), p_(make_bmp_irow(b, src, pos, mc_)) {}
  ~TmpIrow() {
    if (p_) mc_free(mc_, p_);
  }
  TmpIrow(const TmpIrow &) = delete;
  TmpIrow &operator=(const TmpIrow &) = delete;
  uint8_t *get() const { return p_; }

 private:
  MemCtx *mc_;
  uint8_t *p_;
};

void put_irow(BmpIdx *b, int slot, const uint8_t *irow) {
  Piece pc = choose_ins(b, slot, irow, false);
  int splits = 0, moves = 0;
  for (;;) {
    int r = piece_insert(b, pc, irow);
    if (r == 0) return;
    if (r == ERR_DISK_SPACE) {
      if (splits >= MAX_SPLITS || !b->base.lists || !g_piece.split) zm_raise(ERROR, ERR_DISK_SPACE);
      g_piece.split(b, slot, pc.gsto, pc.version);
      ++splits;
      pc = choose_ins(b, slot, irow, false);
      continue;
    }
    if (r == 1132) {
      if (!b->base.lists) zm_raise(ERROR, 1132);
      moved(moves);
      pc = choose_ins(b, slot, irow, true);
      continue;
    }
    printf("ERR_NO=%d\r\n", r);
    zm_raise(ERROR, r);
  }
}

template <typename Src>
void insert_any(BmpIdx *b, Src *src, int64_t pos) {
  ListsHold hold(&b->base);
  TmpIrow tmp(b, src, pos);
  if (!tmp.get()) return;
  put_irow(b, slot_for(&b->base, src), tmp.get());
}

struct DelayDel {
  BmpIdx *idx;
  uint8_t *irow;
  int32_t slot;
  uint32_t head;  // the slot's chain head: found again after a renumbering
};

template <typename Src>
void delete_any(BmpIdx *b, Src *src, int64_t pos) {
  TransCtl *t = own_trans();
  ListsHold hold(&b->base);
  if (b->base.temp || !t) {
    TmpIrow tmp(b, src, pos);
    if (tmp.get()) (void)bmpidx_del_irow(b, slot_for(&b->base, src), tmp.get());
    return;
  }
  // The slot now, as for an insert: a later route could pick another one
  // once partitions were added.
  int32_t slot = slot_for(&b->base, src);
  MutexLock g(trans_op_mutex(t));
  uint8_t *irow = make_bmp_irow(b, src, pos, &t->mem);
  if (!irow) return;
  auto *d = (DelayDel *)mc_alloc0(&t->mem, sizeof(DelayDel));
  d->idx = b;
  d->irow = irow;
  d->slot = slot;
  d->head = b->base.lists ? list_of(&b->base, slot)->head_gsto_no : 0;
  on_cmd_idx_delay(delay_del_bmpidx, d);
}

// The recorded slot, or the one its chain head now starts; -1 when the
// partition is gone, its rows with it.
int32_t delay_slot(const DelayDel *d) {
  const BtIdx &x = d->idx->base;
  if (!x.lists || d->head == 0) return d->slot;
  if (d->slot < x.list_num && x.lists[d->slot].head_gsto_no == d->head) return d->slot;
  for (int32_t s = 0; s < x.list_num; ++s)
    if (x.lists[s].head_gsto_no == d->head) return s;
  return -1;
}

void ops_insert_rec(BtIdx *b, Record *rec, int64_t pos) { insert_bmpidx(bmp_idx_of(b), rec, pos); }
void ops_insert_row(BtIdx *b, Row *row, int64_t pos) { insert_bmpidx(bmp_idx_of(b), row, pos); }
void ops_delete_rec(BtIdx *b, Record *rec, int64_t pos) { delete_bmpidx(bmp_idx_of(b), rec, pos); }
void ops_delete_row(BtIdx *b, Row *row, int64_t pos) { delete_bmpidx(bmp_idx_of(b), row, pos); }
void ops_delete_now(BtIdx *b, Record *rec, int64_t pos) {
  BmpIdx *x = bmp_idx_of(b);
  ListsHold hold(b);
  TmpIrow tmp(x, rec, pos);
  if (tmp.get()) (void)bmpidx_del_irow(x, slot_for(b, rec), tmp.get());
}

}  // namespace

const BtIdxOps bmp_idx_ops{ops_insert_rec, ops_insert_row, ops_delete_rec, ops_delete_row, ops_delete_now};

void set_bmp_piece_if(const BmpPieceIf &pif) { g_piece = pif; }
void set_bmp_remote_if(const BmpRemoteIf &rif) { g_remote = rif; }

uint8_t *make_bmp_irow(const BmpIdx *b, Record *rec, int64_t pos, MemCtx *ctx) {
  return from_bt_irow(make_bt_irow(&b->base.def, rec, pos, ctx), key_num(b), ctx);
}

uint8_t *make_bmp_irow(const BmpIdx *b, Row *row, int64_t pos, MemCtx *ctx) {
  return from_bt_irow(make_bt_irow(&b->base.def, row, pos, ctx), key_num(b), ctx);
}

void insert_bmpidx(BmpIdx *b, Record *rec, int64_t pos) { insert_any(b, rec, pos); }
void insert_bmpidx(BmpIdx *b, Row *row, int64_t pos) { insert_any(b, row, pos); }
void delete_bmpidx(BmpIdx *b, Record *rec, int64_t pos) { delete_any(b, rec, pos); }
void delete_bmpidx(BmpIdx *b, Row *row, int64_t pos) { delete_any(b, row, pos); }

BmpTablet get_ins_bmplet(BmpIdx *b, int slot, const uint8_t *irow, uint32_t *gsto, uint32_t *version,
                         bool refresh) {
  Piece p = choose_ins(b, slot, irow, refresh);
  if (gsto) *gsto = p.gsto;
  if (version) *version = p.version;
  return BmpTablet{p.node, p.store_no};
}

std::vector<BmpTablet> get_del_bmplets(BmpIdx *b, int slot, const uint8_t *irow, bool refresh) {
  std::vector<BmpTablet> out;
  for (const Piece &p : del_candidates(b, slot, irow, refresh)) out.push_back(BmpTablet{p.node, p.store_no});
  return out;
}

std::vector<BmpTablet> pick_bmplets(BmpIdx *b, int slot, const Key *low, const Key *high) {
  const BtIdx &x = b->base;
  std::vector<BmpTablet> out;
  if (!x.lists) {
    if (!x.sto) zm_raise(SYSEX, 847);
    out.push_back(BmpTablet{(uint16_t)my_node_id, x.sto->store_no});
    return out;
  }
  BtParti *p = list_of(&x, slot);
  ReadLock lk(bt_list_lock(p));
  int start = 0, end = -1;
  if (p->let_num > 0) bmp_key_pieces(p, low, high, x.types, key_num(b), &start, &end);
  for (int i = start; i <= end; ++i) {
    Piece pc = resolve(bmp_desc_gsto((const uint8_t *)p->lets[i]), false);
    out.push_back(BmpTablet{pc.node, pc.store_no});
  }
  return out;
}

int bmpidx_del_irow(BmpIdx *b, int slot, const uint8_t *irow) {
  std::vector<Piece> ps = del_candidates(b, slot, irow, false);
  for (int moves = 0;;) {
    bool again = false, found = false;
    for (const Piece &pc : ps) {
      int r = piece_delete(b, pc, irow);
      if (r == 0) found = true;
      if (r == 1132) {
        again = true;
        break;
      }
    }
    if (!again) {
      if (found) return 0;
      reg_sys_trace("BMPIDX", "delete found no entry: index %d row position %lld", b->base.index_id,
                    (long long)bmp_row_pos(irow));
      return 802;
    }
    if (!b->base.lists) zm_raise(ERROR, 1132);
    moved(moves);
    ps = del_candidates(b, slot, irow, true);
  }
}

namespace {

// Does the row at the index row's position still carry its key? A bit is
// one per key and position, unlike a B-tree entry: a transaction that set
// the key back (an UPDATE assigning the same value, or A to B to A) has
// deferred the delete of a bit its own insert found already set. Read from
// the row's current image where its heap store is here; false when it is
// not, or when the row is gone.
bool stored_row_keeps_key(const BmpIdx *b, const uint8_t *irow, Store *heap, int64_t pos);
bool row_keeps_key(const BmpIdx *b, const uint8_t *irow) {
  MajorStoreFn f = major_store_fn_now();
  int64_t pos = bmp_row_pos(irow);
  uint32_t g = (uint32_t)((uint64_t)pos >> 32);
  if (!f || g == 0) return false;
  // A row that cannot be read here is not known to keep its key: the
  // delete goes ahead.
  try {
    return stored_row_keeps_key(b, irow, f(g), pos);
  } catch (ZMEx &) {
    clear_error();
    return false;
  }
}

bool stored_row_keeps_key(const BmpIdx *b, const uint8_t *irow, Store *heap, int64_t pos) {
  if (!heap) return false;
  ZMVar cell{};
  struct Rel {
    ZMVar *c;
    ~Rel() { var_release(c); }
  } rel{&cell};
  copy_ai_row(heap, (int16_t)((uint64_t)pos >> 16), (int16_t)pos, &cell);
  if (var_is_null(&cell)) return false;
  Row *row = (Row *)var_ptr(&cell);
  if (row_srow(row)[0] & ROW_DELETED) return false;
  TmpIrow now(b, row, pos);
  return now.get() && bmp_key_cmp(bmp_leaf_key(now.get()), bmp_leaf_key(irow), b->base.types, key_num(b)) == 0;
}

}  // namespace

void delay_del_bmpidx(void *rec, bool) {
  auto *d = (DelayDel *)rec;
  if (!d || !d->idx || !d->irow) return;
  if (row_keeps_key(d->idx, d->irow)) return;
  ListsHold hold(&d->idx->base);
  int32_t slot = delay_slot(d);
  if (slot >= 0) (void)bmpidx_del_irow(d->idx, slot, d->irow);
}
