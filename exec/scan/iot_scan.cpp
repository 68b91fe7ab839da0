// IotSeqScan and its store unit UIotScan (iot_scan.h).
#include "exec/scan/iot_scan.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/err.h"
#include "base/mutex.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/bt_pick.h"
#include "exec/scan/parti_walk.h"
#include "exec/scan/scan_rpc.h"
#include "exec/stages/data_ej.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/iot_scan_calls.h"
#include "cluster/pipe/rpc_pipe.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/btlet.h"
#include "storage/file/data_file.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_visible.h"

namespace {

constexpr int kIotNoStore = 847;
constexpr int kIotIdxGone = 1127;
constexpr int kIotBlkBad = 329;
constexpr int kIotHead = 24;  // BRow head before the SRow

// Whether partition `p` of a partitioned key index is stored here: the
// table's existence bitmap, when it has one, numbers its partitions as the
// index does.
bool iot_parti_exists(const Table *t, int32_t p) {
  // Without a partitioned table, without a bitmap, or for a number past the table's partitions,
  // the partition counts as present. Otherwise one bit decides: partition 10 is bit 2 of byte 1.
  if (t == nullptr || t->parti_type == 0 || t->parti_online == nullptr || p >= t->parti_num) return true;
  return (t->parti_online[p / 8] >> (p % 8)) & 1;
}

// Whether the row image in `cell` is a change of the statement itself,
// which its command snapshot leaves out.
bool own_row_changed(const ZMVar &cell) {
  // Outside a transaction nothing is held back. The writer id is compared first, so the undo
  // position and row position matter only for rows this transaction wrote itself.
  Thd *thd = curr_thd;
  TransCtl *t = thd && thd->sto ? sto_thd(thd)->curr_trans : nullptr;
  const uint8_t *r = (const uint8_t *)var_ptr(&cell);
  return t && iot_row_writer(r) == t->tid && own_change_hidden(t, iot_row_undo(r), iot_row_at(iot_rec_id(r)));
}

}  // namespace

UIotScan::UIotScan(Eval **tgts, int32_t tgt_num, Eval *flt, bool for_upd) {
  set_common(T_UIotScan, tgts, tgt_num, flt, 0, 0, sizeof(State));
  for_update = for_upd ? 1 : 0;
}

void UIotScan::init(char *frame) { init_state(frame, sizeof(State)); }

// Starts one store and can be called again for the next one, after stop. True does not promise a
// row: an empty store shows at the first next, and a missing local store raises instead of
// returning false.
bool UIotScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  s->done = 0;
  // A store on another node needs no lock or lookup at this end; the request carries for_update,
  // so the called end does both.
  if (s->node != (uint16_t)my_node_id) {
    begin_remote(frame);
    return true;
  }
  // The intent lock is taken before the store is looked up. The flag keeps a second begin without
  // a stop from taking it twice, and tells stop whether there is a lock to give back.
  if (for_update && !s->store_locked) {
    lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, -1);
    s->store_locked = 1;
  }
  s->store = get_store(s->store_no);
  if (!s->store) {
    // The lock is undone by hand and the flag cleared before the raise, so the stop that follows
    // does not unlock again. With done set, next gives no row either.
    if (s->store_locked) {
      unlock(LOCK_KIND_STORE | s->store_no, LOCK_IX);
      s->store_locked = 0;
    }
    s->done = 1;
    zm_raise(SYSEX, kIotNoStore);
  }
  // Block -1 means no leaf has been read yet; next_local then chooses the entry leaf itself.
  s->blk = -1;
  s->next_blk = -1;
  s->slot = -1;
  return true;
}

// Gives false so that both next paths can return its result directly. The done mark also tells
// end_pipe that a remote stream was read to its end.
bool UIotScan::end_store(char *frame) {
  st(frame)->done = 1;
  release_cells(frame);
  return false;
}

// Points the thread's current row at the image in row_cell, past the record head, for the filter
// and the targets to read. It has to run again whenever row_cell is refilled: the address, the
// writer and the record id may all differ from the previous version.
void UIotScan::publish(char *frame) {
  State *s = st(frame);
  const uint8_t *img = (const uint8_t *)var_ptr(&s->row_cell);
  ExecThd *ex = exec_thd();
  ex->cur_row = img + kIotHead;
  ex->row_pos = (uint64_t)iot_rowid_pos(s->gsto_no, s->blk, (int)s->slot);
  ex->row_ver = iot_row_writer(img);
  ex->rec_id = iot_rec_id(img);
}

bool UIotScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  // The pipe alone chooses the path, so a pipe left from an earlier store would divert a local
  // scan. stop and clean both end it.
  return s->pipe ? next_remote(frame) : next_local(frame);
}

// Ends any pipe still open, then sends the whole request: bounds, targets and filter. The called
// end therefore filters and evaluates, and this end just unpacks finished cells.
void UIotScan::begin_remote(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  s->done = 0;
  s->pipe = rpc_uiot_scan(frame, s->node, s->store_no, key_num, targets, target_num, s->low, s->high, filter,
                          for_update != 0);
}

bool UIotScan::next_remote(char *frame) {
  State *s = st(frame);
  // Each row comes as a 16-bit length and that many bytes; length 0 closes the stream.
  uint16_t n = rpc_read_val<uint16_t>(s->pipe);
  if (n == 0) return end_store(frame);
  char *img = var_reserve(&s->row_cell, n);
  rpc_read(s->pipe, img, n);
  var_set_buf_len(&s->row_cell, n);
  // The cells may point into row_cell's buffer, so they hold good until the next row is read or
  // the pipe is ended. A row with fewer columns than target_num raises.
  unpack_srow_cells(img, n, head(frame)->cells, target_num);
  ++head(frame)->rows;
  return true;
}

void UIotScan::end_pipe(char *frame) {
  State *s = st(frame);
  RpcPipe *p = s->pipe;
  if (!p) return;
  // Cleared before anything that can raise, so a second call, as from clean after stop, finds
  // nothing to end.
  s->pipe = nullptr;
  // Cells may point into the last remote row.
  release_cells(frame);
  // done is set here when the zero length has been read, and such a stream gets the normal ending.
  // An unread remainder needs the abort below.
  if (s->done) {
    rpc_stop(p);
    return;
  }
  // Stopped before the stream ended (or after an error): the called end
  // is told to give up; this stop may run while an error unwinds.
  try {
    rpc_abort(p);
  } catch (ZMEx &) {
  }
}

// Walks the leaf chain from the entry leaf, one leaf image at a time. A row passes the cheap tests
// on the stored record first (slot, bounds), then the snapshot version and the filter, and for an
// update read the lock and a second round on the current version.
bool UIotScan::next_local(char *frame) {
  State *s = st(frame);
  for (;;) {
    const Block *b = s->blk < 0 ? nullptr : (const Block *)var_ptr(&s->blk_cell);
    if (!b || s->slot + 1 >= (int)blk_slot_num(b)) {
      // The store has no root yet: no row.
      if (!b && (s->store->root_blk_no < 0 || s->store->hot_blk_no < 0)) return end_store(frame);
      // Block 0 is the start of the chain when there is no lower bound, yet as a follow link 0
      // means the end. Hence the two tests below: after a leaf, 0 or less ends the store; at the
      // start, just a negative number does.
      int16_t nb = b ? s->next_blk : 0;
      if (!b && s->low) nb = iot_find_leaf(s->store, s->low, key_num);
      if ((b && nb <= 0) || nb < 0) return end_store(frame);
      {
        // The handle lives only within these braces. Rows are read through blk_cell in later
        // calls, so no block is held while a filter runs, a row lock is awaited or the caller
        // works on a row.
        BuffHandle h(iot_lock_blk(s->store, nb, 1), 1, false);
        if (blk_type(h.blk()) != IOT_LEAF) zm_raise(SYSEX, kIotBlkBad);
        SetData(&s->blk_cell, h.blk(), (uint32_t)g_blk_size);
      }
      s->blk = nb;
      // The link is taken from the same image as the rows, so that both belong to one state of the
      // leaf.
      s->next_blk = blk_next((const Block *)var_ptr(&s->blk_cell));
      s->slot = -1;
      continue;
    }
    ++s->slot;
    int len = 0;
    const uint8_t *r = blk_get_tup(b, s->slot, &len);
    // A slot may hold no record, and the leaf's minimum entry is not a row; both are stepped over.
    if (!r || iot_row_is_min(r)) continue;
    // Rows equal to a bound are kept. With bounds 10 and 20 and keys 8, 10, 20, 21, the scan skips
    // 8, gives 10 and 20, and ends at 21. Ending there relies on the leaves being in key order; a
    // row below the lower bound merely moves on, since later ones may fit.
    if (s->low && key_cmp_brow(s->low, r) > 0) continue;
    if (s->high && key_cmp_brow(s->high, r) < 0) return end_store(frame);
    SetData(&s->row_cell, r, (uint32_t)GetRowLen(r));
    // From here row_cell holds the version this reader's snapshot sees. A null cell means there is
    // none, and the row is passed over.
    iot_snap_image(&s->row_cell);
    if (var_is_null(&s->row_cell)) continue;
    publish(frame);
    if (!filter_passes(frame)) continue;
    // The filter has already passed on the snapshot version, so rows it rejects are not locked.
    // Example: the filter wants more than 5, the snapshot shows 7 and the row now holds 3. The row
    // is locked, read again and rejected by the second test.
    if (for_update) {
      // The row lock, then the version as it stands now, tested again; a
      // row this statement changed already is passed over.
      uint64_t rec_id = iot_rec_id((const uint8_t *)var_ptr(&s->row_cell));
      // Block and slot come from the leaf image read earlier, so the record id goes with them to
      // name the row. It was saved in a local because the next call overwrites row_cell.
      lock_iot_row(s->store, s->blk, (int16_t)s->slot, rec_id, lock_wait);
      copy_vi_brow(s->store, s->blk, (int16_t)s->slot, rec_id, &s->row_cell);
      if (var_is_null(&s->row_cell)) continue;
      if (own_row_changed(s->row_cell)) continue;
      publish(frame);
      if (!filter_passes(frame)) continue;
    }
    // Targets are evaluated last, against the version published just above: the current one for an
    // update read, the snapshot one otherwise.
    eval_targets(frame);
    ++head(frame)->rows;
    return true;
  }
}

// The pipe is ended before done is set: the other order would make end_pipe treat a half-read
// stream as finished.
void UIotScan::stop(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  // The store lock is given back here only if this store returned no row since begin. Otherwise it
  // stays with the transaction, and just the flag is cleared.
  if (s->store_locked && head(frame)->rows == 0) unlock(LOCK_KIND_STORE | s->store_no, LOCK_IX);
  s->store_locked = 0;
  s->done = 1;
}

// end_pipe comes first because it lets go of cells that may point into row_cell, which is released
// after it.
void UIotScan::clean(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  var_release(&s->blk_cell);
  var_release(&s->row_cell);
  free_cells(frame);
}

IotScan::IotScan(int32_t kind, uint32_t own, Table *tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high,
                 int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *flt, Eval *local_flt,
                 bool for_upd, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd) {
  set_common(kind, tgts, tgt_num, flt, step, side, own);
  for_update = for_upd ? 1 : 0;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
  set_parti_ranges(p_low, p_high, p_num, sp_low, sp_high, sp_num);
  local_filter = local_flt;
}

// This form knows the table by its ids alone; open_iot opens it. Its unit is built for plain
// reading, not for update.
IotScan::IotScan(int32_t kind, uint32_t own, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **p_low,
                 IKey **p_high, int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *flt,
                 Eval *local_flt, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, false) {
  set_common(kind, tgts, tgt_num, flt, step, side, own);
  db_id = db;
  tab_id = tab;
  set_parti_ranges(p_low, p_high, p_num, sp_low, sp_high, sp_num);
  local_filter = local_flt;
}

void IotScan::open_iot(char *frame, uint32_t own) {
  // Clears the head and the whole derived state, whose size the caller passes in as `own`; later
  // code relies on zero counts and null pointers there.
  memset(frame + state_off, 0, sizeof(ScanHead) + own);
  unit.init(frame);
  // The scan has no cells of its own but shows the unit's. That is why the clean methods set this
  // pointer to null rather than free it.
  head(frame)->cells = unit.head(frame)->cells;
  Table *t = scan_open_table(this);
  Index *x = t->iot_index;
  if (!x || !x->idx_partis) zm_raise(ERROR, kIotIdxGone);
  Run *r = state<Run>(frame);
  r->tab = t;
  r->index = x;
}

// Index of the piece list for the current pair, partition by partition. With 4 sub-partitions,
// partition 2 and sub-partition 1 give 2 * 4 + 1 = 9. Valid once switch_parti has returned true.
int32_t IotScan::cur_slot(char *frame) const {
  const Run *r = state<Run>(frame);
  const int32_t sn = r->index->subparti_num > 1 ? r->index->subparti_num : 1;
  return r->parti * sn + r->subparti;
}

// Steps to the next partition pair that exists and passes the key conditions. With 2 partitions of
// 3 it goes from (-1, -1) through (0, 0), (0, 1), (0, 2) to (1, 0) and on to (1, 2). After that it
// gives false, and does so again if called again.
bool IotScan::switch_parti(char *frame) {
  Run *r = state<Run>(frame);
  const Index *x = r->index;
  // The piece lists are laid out as the row routing lays them out: a
  // level of one partition has a single list.
  const int32_t pn = x->parti_num > 1 ? x->parti_num : 1;
  const int32_t sn = x->subparti_num > 1 ? x->subparti_num : 1;
  // Pruning needs a real partitioning and at least one evaluated range; with no ranges, all
  // existing partitions are taken.
  const bool by_parti = pn > 1 && x->parti_type != 0 && r->pkeys.num > 0;
  const bool by_sub = sn > 1 && x->subparti_type != 0 && r->spkeys.num > 0;
  for (;;) {
    if (sn > 1 && r->parti >= 0 && r->subparti + 1 < sn) {
      ++r->subparti;
      if (by_sub && !test_subparti_cond(x, r->spkeys.lows, r->spkeys.highs, r->spkeys.num, r->subparti)) continue;
      return true;
    }
    if (r->parti + 1 >= pn) return false;
    ++r->parti;
    // None of a passed-over partition's sub-partitions is taken.
    r->subparti = sn - 1;
    if (pn > 1 && !iot_parti_exists(r->tab, r->parti)) continue;
    if (by_parti && !test_parti_cond(x, r->pkeys.lows, r->pkeys.highs, r->pkeys.num, r->parti)) continue;
    if (sn == 1) {
      r->subparti = 0;
      return true;
    }
    // Lets the next turn of the loop begin at sub-partition 0, with its own test.
    r->subparti = -1;
  }
}

bool IotScan::begin(char *frame) {
  Run *r = state<Run>(frame);
  head(frame)->rows = 0;
  r->done = 0;
  // A filter that fails whatever the row ends the scan before any key is evaluated or store
  // opened.
  if (const_filter_fails(frame)) {
    r->done = 1;
    return false;
  }
  // Before the first partition; the first switch_parti tests it as any.
  r->parti = -1;
  r->subparti = -1;
  r->pkeys = PartiKeys{};
  r->spkeys = PartiKeys{};
  init_parti_keys(this, frame, r->pkeys, r->spkeys);
  // start_walk resets the derived class's position and, for a key scan, builds its ranges, so it
  // must come before the first switch_iotlet.
  start_walk(frame);
  if (!switch_iotlet(frame)) {
    r->done = 1;
    return false;
  }
  return true;
}

// Drains the unit, then moves it to the next iotlet until the walk has no more. The local filter
// is tested here, on rows the unit has already let through.
bool IotScan::next(char *frame) {
  Run *r = state<Run>(frame);
  if (r->done) return false;
  check_cancel(frame);
  ++head(frame)->rows;
  for (;;) {
    if (unit.next(frame)) {
      head(frame)->cells = unit.head(frame)->cells;
      if (cond_passes(local_filter, frame)) return true;
      continue;
    }
    // The unit must be stopped before it is pointed at another store: its pipe and store lock
    // belong to the old one.
    unit.stop(frame);
    if (!switch_iotlet(frame)) {
      r->done = 1;
      return false;
    }
    check_cancel(frame);
  }
}

IotSeqScan::IotSeqScan(Table *tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num,
                       IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *flt, Eval *local_flt, bool for_upd,
                       uint16_t step, uint8_t side)
    : IotScan(T_IotSeqScan, sizeof(State), tab, tgts, tgt_num, p_low, p_high, p_num, sp_low, sp_high, sp_num, flt,
              local_flt, for_upd, step, side) {}

IotSeqScan::IotSeqScan(MemCtx *, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high,
                       int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *flt, Eval *local_flt,
                       bool major, uint16_t step, uint8_t side)
    : IotScan(T_IotSeqScan, sizeof(State), db, tab, tgts, tgt_num, p_low, p_high, p_num, sp_low, sp_high, sp_num, flt,
              local_flt, step, side) {
  major_copy = major ? 1 : 0;
}

void IotSeqScan::init(char *frame) { open_iot(frame, sizeof(State)); }

bool IotSeqScan::switch_iotlet(char *frame) {
  State *s = st(frame);
  Index *x = s->index;
  // The list is read again at every step: a piece split while the scan
  // runs puts the new piece right after its parent, where the walk still
  // comes.
  uint32_t gsto = 0;
  for (;;) {
    if (s->parti >= 0) {
      BtParti *p = &x->idx_partis[cur_slot(frame)];
      ReadLock lk(bt_list_lock(p));
      // Taking the next piece and counting up happen under the list lock. The break leaves the
      // lock's scope, so it is not held while the copy is looked up and the unit begins.
      if (s->let + 1 < p->let_num) {
        gsto = bt_desc_gsto((const uint8_t *)p->lets[++s->let]);
        break;
      }
    }
    if (!switch_parti(frame)) return false;
    s->let = -1;
  }
  UIotScan::State *u = unit.st(frame);
  uint32_t split = 0;
  get_major_info(gsto, u->node, u->store_no, split);
  if (u->node == 0) zm_raise(ERROR, kIotNoStore);  // no live major copy
  u->gsto_no = gsto;
  // The unit's begin gives true or raises, so false from this method means the walk is over, not
  // that one store was empty.
  return unit.begin(frame);
}

void IotSeqScan::start_walk(char *frame) { st(frame)->let = -1; }

void IotSeqScan::stop(char *frame) { unit.stop(frame); }

void IotSeqScan::clean(char *frame) {
  unit.clean(frame);
  head(frame)->cells = nullptr;
  st(frame)->tab = nullptr;
  st(frame)->index = nullptr;
}

IotIdxScan::IotIdxScan(Table *tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num,
                       IKey **sp_low, IKey **sp_high, int32_t sp_num, IKey **k_low, IKey **k_high, int32_t k_num,
                       Eval *flt, Eval *local_flt, bool for_upd, uint16_t step, uint8_t side)
    : IotScan(T_IotIdxScan, sizeof(State), tab, tgts, tgt_num, p_low, p_high, p_num, sp_low, sp_high, sp_num, flt,
              local_flt, for_upd, step, side) {
  plain_read = for_upd ? 0 : 1;
  key_lows = k_low;
  key_highs = k_high;
  key_range_num = k_num;
}

IotIdxScan::IotIdxScan(MemCtx *, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high,
                       int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, IKey **k_low, IKey **k_high,
                       int32_t k_num, Eval *flt, Eval *local_flt, bool major, uint16_t step, uint8_t side)
    : IotScan(T_IotIdxScan, sizeof(State), db, tab, tgts, tgt_num, p_low, p_high, p_num, sp_low, sp_high, sp_num, flt,
              local_flt, step, side) {
  major_copy = major ? 1 : 0;
  plain_read = 1;
  key_lows = k_low;
  key_highs = k_high;
  key_range_num = k_num;
}

void IotIdxScan::init(char *frame) {
  open_iot(frame, sizeof(State));
  // The key width is known only once open_iot has found the index. The unit uses it to find the
  // first leaf and sends it with a remote request.
  unit.key_num = (int16_t)st(frame)->index->key_num;
}

// Runs before ranges are rebuilt, at stop and at clean. The count goes back to 0, so a repeated
// call has no ranges left to release.
void IotIdxScan::free_ranges(State *s) {
  bt_release_ranges(s->lows, s->highs, s->range_num);
  s->range_num = 0;
  s->lets.release();
}

// Evaluates the key ranges and merges them, so that no row is returned twice. From [10,20],
// [30,40] and then [15,35], the third stretches the first to [10,35], which then absorbs [30,40]
// and leaves [10,40]. With no ranges given, the walk reads nothing.
void IotIdxScan::init_scan_key(char *frame) {
  State *s = st(frame);
  free_ranges(s);
  MemCtx *mem = curr_mem();
  s->lows = (Key *)mc_alloc0(mem, (uint32_t)(sizeof(Key) * (size_t)(key_range_num + 1)));
  s->highs = (Key *)mc_alloc0(mem, (uint32_t)(sizeof(Key) * (size_t)(key_range_num + 1)));
  for (int32_t r = 0; r < key_range_num; ++r) {
    Key lo{}, hi{};
    bt_eval_range(s->index, s->tab, key_lows[r], key_highs[r], lo, hi, curr_thd->client_cs, frame);
    // Kept sorted by lower bound, no two ranges overlapping or touching.
    int32_t j = 0;
    while (j < s->range_num && key_cmp(&lo, &s->lows[j]) >= 0 && key_cmp(&lo, &s->highs[j]) > 0) ++j;
    // The search above stopped at the first range that lo does not lie beyond. A lower bound equal
    // to that range's upper bound counts as overlap: [10,20] and [20,30] become [10,30], or key 20
    // would come twice.
    if (j < s->range_num && key_cmp(&lo, &s->lows[j]) >= 0) {
      // Overlaps range j: j reaches the farther upper bound.
      bt_release_key(lo);
      // After the swap hi holds the smaller bound, so the release that follows is right in either
      // case.
      if (key_cmp(&hi, &s->highs[j]) > 0) std::swap(hi, s->highs[j]);
      bt_release_key(hi);
    } else {
      for (int32_t m = s->range_num; m > j; --m) {
        s->lows[m] = s->lows[m - 1];
        s->highs[m] = s->highs[m - 1];
      }
      // The array takes over both keys, so they are not released here. The count grows with each
      // stored range, which lets free_ranges find them if a later evaluation raises.
      s->lows[j] = lo;
      s->highs[j] = hi;
      ++s->range_num;
    }
    // The ranges after j that now overlap it are absorbed.
    while (j + 1 < s->range_num && key_cmp(&s->lows[j + 1], &s->highs[j]) <= 0) {
      if (key_cmp(&s->highs[j + 1], &s->highs[j]) > 0) std::swap(s->highs[j + 1], s->highs[j]);
      bt_release_key(s->lows[j + 1]);
      bt_release_key(s->highs[j + 1]);
      // Closes the gap by plain copying. The old last entry still names keys now owned by its
      // neighbour; it lies past range_num and must not be released.
      for (int32_t m = j + 1; m + 1 < s->range_num; ++m) {
        s->lows[m] = s->lows[m + 1];
        s->highs[m] = s->highs[m + 1];
      }
      --s->range_num;
    }
  }
}

// Three nested walks: pieces within a range, ranges within a partition slot, slots within the
// index. The loop runs until the list has an unread piece, so ranges or slots that pick no piece
// are passed over. A piece that spans two ranges is read once for each, with that range's bounds.
bool IotIdxScan::switch_iotlet(char *frame) {
  State *s = st(frame);
  Index *x = s->index;
  while (s->let + 1 >= s->lets.size()) {
    if (s->parti >= 0 && s->range + 1 < s->range_num) {
      ++s->range;
      s->lets.release();
      s->let = -1;
      pick_btlets(x, cur_slot(frame), &s->lows[s->range], &s->highs[s->range], 0, s->lets);
      continue;
    }
    // This slot's ranges are done: every range again in the next one.
    if (!switch_parti(frame)) return false;
    s->range = -1;
    s->lets.release();
    s->let = -1;
  }
  const Tablet &t = s->lets[++s->let];
  UIotScan::State *u = unit.st(frame);
  u->node = t.node;
  u->store_no = t.store_no;
  // The global number is needed just for row positions, which this node builds for its own stores,
  // so 0 does for a remote one. A local store that is missing also gets 0, and the unit's begin
  // raises for it.
  Store *sto = t.node == (uint16_t)my_node_id ? get_store(t.store_no) : nullptr;
  u->gsto_no = sto ? sto->gsto_no : 0;
  // The unit borrows these bounds from the scan's arrays, so the ranges must outlive its work on
  // the store.
  u->low = &s->lows[s->range];
  u->high = &s->highs[s->range];
  return unit.begin(frame);
}

void IotIdxScan::start_walk(char *frame) {
  // This also empties the piece list, so that with let at -1 the first switch_iotlet goes straight
  // to a partition.
  init_scan_key(frame);
  st(frame)->range = -1;
  st(frame)->let = -1;
}

void IotIdxScan::stop(char *frame) {
  // The unit stops before the ranges its bounds point into are released.
  unit.stop(frame);
  free_ranges(st(frame));
}

void IotIdxScan::clean(char *frame) {
  unit.clean(frame);
  free_ranges(st(frame));
  head(frame)->cells = nullptr;
  st(frame)->tab = nullptr;
  st(frame)->index = nullptr;
}

// --- Stages ------------------------------------------------------------------------

namespace {

// nodes and stores run in parallel: entry k of one belongs to entry k of the other. A store is
// listed once per node even if several ranges picked it, since a repeat would have its rows sent
// twice.
void add_store(std::vector<uint16_t> &nodes, std::vector<std::vector<uint32_t>> &stores, uint16_t node,
               uint32_t store_no) {
  size_t k = (size_t)(std::find(nodes.begin(), nodes.end(), node) - nodes.begin());
  if (k == nodes.size()) {
    nodes.push_back(node);
    stores.emplace_back();
  }
  std::vector<uint32_t> &v = stores[k];
  if (std::find(v.begin(), v.end(), store_no) == v.end()) v.push_back(store_no);
}

}  // namespace

// Places one scan stage on each node that holds pieces and returns the number of nodes. It does
// not go through begin, so it sets up the partition walk itself; init must have run, as the index
// comes from there.
int IotScan::run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                 int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  if (!stage_fits() || !state<Run>(frame)->index) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  Run *r = state<Run>(frame);
  r->parti = -1;
  r->subparti = -1;
  r->pkeys = PartiKeys{};
  r->spkeys = PartiKeys{};
  init_parti_keys(this, frame, r->pkeys, r->spkeys);
  std::vector<uint16_t> nodes;
  std::vector<std::vector<uint32_t>> by_node;
  stores_by_node(frame, nodes, by_node);
  const uint16_t me = (uint16_t)my_node_id;
  // A walk that reads no iotlet still gives its consumer one sender that
  // ends at once.
  if (nodes.empty()) {
    nodes.push_back(me);
    by_node.emplace_back();
  }
  PE to = consumer ? *consumer : PE{me, 0, 0};
  // A join's second input reads the rows of its side 2.
  uint16_t aim_input = input_side == 2 ? 2 : 1;
  EjHead h = ej_head_of(query_id, step_no, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind, dest_num, dests,
                        to, dist_keys ? dist_opt : 0, dist_keys, target_num, targets, filter);
  h.lpu = 0;
  for (size_t k = 0; k < nodes.size(); ++k) {
    // Listed before the call: a failure on the way cancels on that node
    // what it built before it.
    if (nodes[k] != me) stages->add(EjeNode{nodes[k], step_no, 0});
    place(frame, nodes[k], h, by_node[k], stages);
  }
  return (int)nodes.size();
}

void IotSeqScan::stores_by_node(char *frame, std::vector<uint16_t> &nodes,
                                std::vector<std::vector<uint32_t>> &stores) {
  State *s = st(frame);
  std::vector<uint32_t> gstos;
  while (switch_parti(frame)) {
    BtParti *p = &s->index->idx_partis[cur_slot(frame)];
    ReadLock lk(bt_list_lock(p));
    // The numbers are only gathered under the list lock; where each copy lives is looked up after
    // the lock is gone.
    for (int32_t i = 0; i < p->let_num; ++i) gstos.push_back(bt_desc_gsto((const uint8_t *)p->lets[i]));
  }
  for (uint32_t gsto : gstos) {
    uint16_t node = 0;
    uint32_t store_no = 0, split = 0;
    get_major_info(gsto, node, store_no, split);
    // One piece without a live major copy fails the whole stage, as leaving it out would lose rows
    // silently.
    if (node == 0) zm_raise(ERROR, ERR_EJ_NODE_LOST);
    add_store(nodes, stores, node, store_no);
  }
}

void IotSeqScan::place(char *frame, uint16_t node, const EjHead &h, const std::vector<uint32_t> &stores,
                       EjeList *stages) {
  // The local call takes the head as it is and records into `stages` itself; for a remote node the
  // head is spread into arguments, and run has already listed the node.
  if (node == (uint16_t)my_node_id) {
    iot_sscan_ej_local(frame, h, stores.data(), (int)stores.size(), stages);
    return;
  }
  rpc_cre_iotsscan_ej(frame, node, h.tid, h.step, h.aim_step, h.aim_input, (uint8_t)h.eje_mode, h.dest_num,
                      h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, stores.data(),
                      (int)stores.size());
}

void IotIdxScan::stores_by_node(char *frame, std::vector<uint16_t> &nodes,
                                std::vector<std::vector<uint32_t>> &stores) {
  State *s = st(frame);
  // The ranges must exist before pieces can be picked, and they stay in the state because place
  // passes them on afterwards.
  init_scan_key(frame);
  TabletTab lets;
  while (switch_parti(frame)) {
    for (int32_t r = 0; r < s->range_num; ++r) {
      lets.release();
      pick_btlets(s->index, cur_slot(frame), &s->lows[r], &s->highs[r], 0, lets);
      // A piece touched by two ranges is picked twice here; add_store keeps one entry.
      for (int64_t i = 0; i < lets.size(); ++i) add_store(nodes, stores, lets[i].node, lets[i].store_no);
    }
  }
  lets.release();
}

void IotIdxScan::place(char *frame, uint16_t node, const EjHead &h, const std::vector<uint32_t> &stores,
                       EjeList *stages) {
  State *s = st(frame);
  const int pkey_num = s->index->key_num;
  if (node == (uint16_t)my_node_id) {
    // All ranges go to each node along with its stores, not just the ranges that picked them.
    iot_iscan_ej_local(frame, h, pkey_num, s->range_num, s->lows, s->highs, stores.data(), (int)stores.size(),
                       stages);
    return;
  }
  rpc_cre_iotiscan_ej(frame, node, h.tid, h.step, h.aim_step, h.aim_input, (uint8_t)h.eje_mode, h.dest_num,
                      h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, pkey_num,
                      s->range_num, s->lows, s->highs, stores.data(), (int)stores.size());
}
