// ISyncScan and its unit UISyncScan: an index-organised table's rows
// changed within the window (isync_scan.h).
#include "exec/scan/isync_scan.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/scan/parti_walk.h"
#include "exec/scan/scan_cols.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/btlet.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"

namespace {

// Returns the rows of an index-organised table written inside a window of writer ids, piece by
// piece. ISyncScan::next_store chooses the piece, writes its node and store number into the unit's
// state and begins the unit, which reads locally or through a pipe depending on the node. Locally,
// next_local hands out rows from a batch and calls take_leaf to refill it when it runs out. The
// outer scan shares the unit's cells, and isdel reads the deleted flag from the unit's state, so
// it speaks of the row last returned.
constexpr int kISyncNoStore = 847;
constexpr int kISyncIdxGone = 1127;
constexpr int kISyncBlkBad = 329;
constexpr int kIsyncIotHead = 24;      // BRow head before the SRow
constexpr uint32_t kEntHead = 11; // u16 length, u64 writer, u8 deleted

// Bits run from the lowest up: partition 10 is bit 2 of byte 1. A table without partitions or
// without a bitmap, or a number past parti_num, counts as stored.
bool parti_stored(const Table *t, int32_t p) {
  if (t == nullptr || t->parti_type == 0 || t->parti_online == nullptr || p >= t->parti_num) return true;
  return (t->parti_online[p / 8] >> (p % 8)) & 1;
}

// Entries lie back to back without alignment, hence the memcpy for each number. A 40-byte image
// adds 51 bytes: length at 0, writer at 2, flag at 10, image from 11. The length has 16 bits, so
// an image may not exceed 65535 bytes.
void put_entry(std::vector<uint8_t> &out, const uint8_t *img, int len, uint64_t w, bool del) {
  size_t at = out.size();
  out.resize(at + kEntHead + (size_t)len);
  uint16_t n = (uint16_t)len;
  memcpy(&out[at], &n, 2);
  memcpy(&out[at + 2], &w, 8);
  out[at + 10] = del ? 1 : 0;
  memcpy(&out[at + kEntHead], img, (size_t)len);
}

}  // namespace

UISyncScan::UISyncScan(Eval **tgts, int32_t tgt_num, uint64_t lo, uint64_t hi) : low(lo), high(hi) {
  set_common(T_UISyncScan, tgts, tgt_num, nullptr, 0, 0, sizeof(State));
  plain_read = 1;
}

void UISyncScan::init(char *frame) { init_state(frame, sizeof(State)); }

bool UISyncScan::begin(char *frame) {
  State *s = st(frame);
  s->done = 0;
  s->deleted = 0;
  s->started = 0;
  s->next_blk = -1;
  s->at = 0;
  // With an empty batch and at = 0, the first next_local finds nothing left to read and takes the
  // first leaf.
  var_set_buf_len(&s->batch, 0);
  head(frame)->rows = 0;
  if (s->node != (uint16_t)my_node_id) return begin_remote(frame);
  s->store = get_store(s->store_no);
  if (!s->store) {
    // Set before the raise, so a later next returns false instead of using the null store.
    s->done = 1;
    zm_raise(SYSEX, kISyncNoStore);
  }
  return true;
}

bool UISyncScan::end(char *frame) {
  State *s = st(frame);
  s->done = 1;
  s->deleted = 0;
  release_cells(frame);
  return false;
}

bool UISyncScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  return s->pipe ? next_remote(frame) : next_local(frame);
}

// The next leaf's rows into the batch, under its shared latch: each row
// in its state at the end of the window, or none. False past the last
// leaf.
bool UISyncScan::take_leaf(char *frame) {
  State *s = st(frame);
  int16_t nb = 0;
  if (!s->started) {
    if (s->store->root_blk_no < 0 || s->store->hot_blk_no < 0) return false;  // no root yet: no row
  } else {
    nb = s->next_blk;
    // The chain is entered at block 0, so no successor can be 0; that value ends the walk just as
    // -1 does.
    if (nb <= 0) return false;
  }
  s->started = 1;
  std::vector<uint8_t> out;
  ZMVar prev{};
  struct Rel {
    ZMVar *v;
    ~Rel() { var_release(v); }
  } rel{&prev};
  {
    BuffHandle h(iot_lock_blk(s->store, nb, 1), 1, false);
    const Block *b = h.blk();
    if (blk_type(b) != IOT_LEAF) zm_raise(SYSEX, kISyncBlkBad);
    // Read under the same latch as the rows. Read after a later split, it would name the new
    // block, and the rows moved there would come twice.
    s->next_blk = blk_next(b);
    for (int slot = 0; slot < (int)blk_slot_num(b); ++slot) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, slot, &len);
      if (!r || iot_row_is_min(r)) continue;
      uint64_t w = iot_row_writer(r);
      // With the window [100, 200), writer 150 is taken as it stands, deletion included, 90 is
      // skipped, and 250 sends the search to the before images for a version written from 100 to
      // 199.
      if (w >= low && w < high) {
        put_entry(out, r, GetRowLen(r), w, iot_row_deleted(r));
      } else if (w < low && w < high) {
        continue;  // unchanged since before the window
      } else {
        // Changed after the window: its newest version written inside it.
        if (copy_bi_brow(h.get(), slot, &prev, low, high) != 1 || var_is_null(&prev)) continue;
        const uint8_t *v = (const uint8_t *)var_ptr(&prev);
        put_entry(out, v, (int)var_len(&prev), iot_row_writer(v), false);
      }
    }
  }
  char *dst = var_reserve(&s->batch, (uint32_t)out.size());
  if (!out.empty()) memcpy(dst, out.data(), out.size());
  var_set_buf_len(&s->batch, (uint32_t)out.size());
  s->at = 0;
  // True means a leaf was read, not that it gave rows; next_local loops over empty batches until a
  // leaf yields one or the chain ends.
  return true;
}

bool UISyncScan::next_local(char *frame) {
  State *s = st(frame);
  for (;;) {
    if (s->at >= var_len(&s->batch)) {
      if (!take_leaf(frame)) return end(frame);
      continue;
    }
    const uint8_t *e = (const uint8_t *)var_ptr(&s->batch) + s->at;
    uint16_t n = 0;
    memcpy(&n, e, 2);
    memcpy(&s->writer, e + 2, 8);
    s->deleted = e[10];
    s->at += kEntHead + n;
    SetData(&s->row_cell, e + kEntHead, n);
    const uint8_t *img = (const uint8_t *)var_ptr(&s->row_cell);
    ExecThd *ex = exec_thd();
    // Published before eval_targets, because the column expressions read the current row from the
    // thread. cur_row skips the BRow head, while iot_rec_id needs the whole image.
    ex->cur_row = img + kIsyncIotHead;
    ex->row_pos = iot_rec_id(img);
    ex->row_ver = s->writer;
    ex->rec_id = iot_rec_id(img);
    eval_targets(frame);
    ++head(frame)->rows;
    return true;
  }
}

void UISyncScan::stop(char *frame) {
  end_pipe(frame);
  st(frame)->done = 1;
}

void UISyncScan::clean(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  var_release(&s->batch);
  var_release(&s->row_cell);
  free_cells(frame);
}

ISyncScan::ISyncScan(MemCtx *mem, Table *tab, const SyncCtl &ctl) : unit(nullptr, 0, ctl.low, ctl.high), win(ctl) {
  int32_t n = 1;
  // Counts with the same test as the fill loop below, which would otherwise overrun the array.
  // Five fields, one of them deleted, give n = 5 with ROWPOS.
  for (int32_t i = 0; i < tab->field_num; ++i) n += tab->fields[i].deleted ? 0 : 1;
  Eval **tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)n));
  int32_t k = 0;
  tgts[k++] = scan_field(mem, tab, COL_ROWPOS);
  for (int32_t i = 0; i < tab->field_num; ++i)
    if (!tab->fields[i].deleted) tgts[k++] = scan_field(mem, tab, i);
  unit.targets = tgts;
  unit.target_num = n;
  // It carries its unit's kind tag, as SyncScan does.
  set_common(T_UISyncScan, tgts, n, nullptr, 0, 0, sizeof(State));
  plain_read = 1;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
}

void ISyncScan::init(char *frame) {
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  // The window is copied from win again at init, so a change made to win after construction still
  // reaches the unit.
  unit.low = win.low;
  unit.high = win.high;
  unit.init(frame);
  head(frame)->cells = unit.head(frame)->cells;
  State *s = st(frame);
  s->tab = scan_open_table(this);
  s->index = s->tab->iot_index;
  if (!s->index || !s->index->idx_partis) zm_raise(ERROR, kISyncIdxGone);
}

// The next piece of the walk begun in the unit; false, the scan done,
// when none is left. The list is read again at every step, so a piece
// split meanwhile is met after its parent.
bool ISyncScan::next_store(char *frame) {
  State *s = st(frame);
  const Index *x = s->index;
  // A count of 0 or 1 becomes 1, so an unpartitioned index is the single slot 0. With sn = 3,
  // partition 1 and sub-partition 2 use slot 1 * 3 + 2 = 5.
  const int32_t pn = x->parti_num > 1 ? x->parti_num : 1;
  const int32_t sn = x->subparti_num > 1 ? x->subparti_num : 1;
  uint32_t gsto = 0;
  for (;;) {
    if (s->parti >= 0) {
      BtParti *p = &x->idx_partis[s->parti * sn + s->subparti];
      // Guards the count and the descriptor read; the lock goes when the block is left, before the
      // store is looked up and begun.
      ReadLock lk(bt_list_lock(p));
      if (s->let + 1 < p->let_num) {
        gsto = bt_desc_gsto((const uint8_t *)p->lets[++s->let]);
        break;
      }
    }
    // This list is used up, or none was open yet: go to the next sub-partition, then to the next
    // stored partition, starting before its first piece.
    s->let = -1;
    if (s->parti >= 0 && s->subparti + 1 < sn) {
      ++s->subparti;
      continue;
    }
    do {
      if (s->parti + 1 >= pn) {
        s->done = 1;
        return false;
      }
      ++s->parti;
    } while (pn > 1 && !parti_stored(s->tab, s->parti));
    s->subparti = 0;
  }
  UISyncScan::State *u = unit.st(frame);
  uint32_t split = 0;
  get_major_info(gsto, u->node, u->store_no, split);
  if (u->node == 0) zm_raise(SYSEX, kISyncNoStore);  // no live major copy
  return unit.begin(frame);
}

bool ISyncScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  s->done = 0;
  s->parti = -1;
  s->subparti = 0;
  s->let = -1;
  return next_store(frame);
}

bool ISyncScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  check_cancel(frame);
  for (;;) {
    if (unit.next(frame)) {
      if (!filter_passes(frame)) continue;
      ++head(frame)->rows;
      head(frame)->cells = unit.head(frame)->cells;
      return true;
    }
    // Ends the finished store's pipe, if it had one, before next_store puts another store into the
    // same unit state.
    unit.stop(frame);
    if (!next_store(frame)) return false;
  }
}

bool ISyncScan::isdel(char *frame) { return unit.st(frame)->deleted != 0; }

void ISyncScan::stop(char *frame) { unit.stop(frame); }

void ISyncScan::clean(char *frame) {
  unit.clean(frame);
  // The cells belong to the unit, which has just freed them, so only the pointer is dropped.
  head(frame)->cells = nullptr;
  st(frame)->tab = nullptr;
  st(frame)->index = nullptr;
}
