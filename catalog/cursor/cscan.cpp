#include "catalog/cursor/cscan.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/cursor/cscan_remote.h"
#include "catalog/cursor/row_op_if.h"
#include "cluster/remote/rfc_heap.h"
#include "storage/btree/bt_idx.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_search.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_compress.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_visible.h"
#include "types/str_type.h"
#include "types/ttype.h"

int CScan::retry_pause_ms = 3000;

namespace {

constexpr int kNoColumn = 654;
constexpr int kLockTimeout = 874;
constexpr int kSerialize = 372;
constexpr int kSerializable = 4;

// A cell that releases its own buffer at scope end.
struct TmpCell {
  ZMVar v{};
  ~TmpCell() { var_release(&v); }
};

// Where the copy of global store n to read is: its node and store number
// there; the local store, or null when the copy is on another node.
struct StoreAt {
  uint16_t node = 0;
  uint32_t store_no = 0;
  Store *local = nullptr;
};
// A copy here takes the transaction's own changes from their major on
// another node through the data sync, after the call that made them has
// returned: a statement that reads back what it has just written (CREATE
// TABLE opening its new table from the catalog rows) waits until every
// copy acknowledged them. 1125 when a copy's node was lost meanwhile.
int local_state(const Store *local) {
  MutexLock lk(store_latch(local->store_no));
  return store_state(local);
}

// The thread's transaction when it is rooted here (only the root counts
// the acknowledgements its calls reported) and active; else null.
TransCtl *root_trans() {
  Thd *thd = curr_thd;
  TransCtl *t = thd && thd->sto ? thd->sto->curr_trans : nullptr;
  return t != nullptr && t->active && t->root_node == (uint16_t)my_node_id ? t : nullptr;
}

void wait_own_changes(const Store *local) {
  if (local_state(local) != STO_MIRROR) return;
  TransCtl *t = root_trans();
  if (t == nullptr) return;
  bool pending;
  {
    MutexLock g(trans_op_mutex(t));
    pending = t->sync_done < t->sync_want;
  }
  if (pending && wait_sync_finish(t) != 0) zm_raise(ERROR, 1125);
}

StoreAt store_at(uint32_t n) {
  StoreAt a;
  get_copy_info2(n, a.node, a.store_no, 0);
  if (a.node == 0) zm_raise(SYSEX, 847);
  if (a.node != (uint16_t)my_node_id) return a;
  a.local = get_store(a.store_no);
  if (a.local == nullptr) zm_raise(SYSEX, 847);
  wait_own_changes(a.local);
  return a;
}

// B-tree copies take their major's changes unacknowledged, so a writing
// transaction reads an index kept here only as a copy at its major, where
// its own entries are.
StoreAt index_at(uint32_t n) {
  StoreAt a = store_at(n);
  TransCtl *t = a.local ? root_trans() : nullptr;
  if (t == nullptr || t->no_write || local_state(a.local) != STO_MIRROR) return a;
  uint8_t num = 0, sta = 0;
  uint16_t nodes[3] = {0, 0, 0};
  uint32_t stores[3] = {0, 0, 0};
  uint32_t split = 0;
  cache_pick_copy_info(n, num, sta, nodes, stores, split);
  for (int i = 0; i < 3; ++i) {
    if (nodes[i] == 0 || nodes[i] == (uint16_t)my_node_id || ((sta >> (2 * i)) & 3) != GSTO_MAJOR) continue;
    CluNode *cn = clu_node(nodes[i]);
    if (cn != nullptr && cn->state.load() == NODE_ALIVE) return StoreAt{nodes[i], stores[i], nullptr};
  }
  return a;
}

void keep_remote_row(void *arg, const uint8_t *srow, int) { static_cast<CScan *>(arg)->keep_srow(srow); }

// The cell `v` set to the bytes at p (inline up to 8, else referenced).
void ref_bytes(ZMVar *v, const uint8_t *p, int len) {
  v->data.u64 = 0;
  if (len <= 8) {
    memcpy(v->data.b, p, (size_t)len);
    v->len = VF_NOT_NULL | (uint32_t)len;
  } else {
    v->data.ptr = (void *)p;
    v->len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
  }
}

// Stored row header (row_image.h): writer id bytes 8-13, lid bytes 14-16.
uint64_t row_writer_id(const uint8_t *r) {
  uint64_t v = 0;
  for (int i = 8; i < 14; ++i) v = v << 8 | r[i];
  return v;
}
uint32_t row_lock_id(const uint8_t *r) { return (uint32_t)r[14] << 16 | (uint32_t)r[15] << 8 | r[16]; }
void set_row_lock_id(uint8_t *r, uint32_t lid) {
  r[14] = (uint8_t)(lid >> 16);
  r[15] = (uint8_t)(lid >> 8);
  r[16] = (uint8_t)lid;
}

TransCtl *cursor_trans() {
  Thd *t = curr_thd;
  return t && t->sto ? sto_thd(t)->curr_trans : nullptr;
}

// A writer still running: above the oldest active id, its bit set and its
// record in the transaction hash (a 24-bit lid alone may name a newer
// transaction that reused the low bits).
bool writer_running(uint64_t w) {
  return w >= min_act_trans_id.load(std::memory_order_acquire) && trans_id_active(w) && get_trans_ctl(w) != nullptr;
}

}  // namespace

void *CScan::operator new(size_t n) { return mc_alloc0(curr_mem(), (uint32_t)n); }
void CScan::operator delete(void *p) {
  if (p) mc_free(mc_owner(p), p);
}

CScan::CScan(int db_id, Table *tab, const char *key_col, const ZMVar *key_val, bool modify)
    : mem_(nullptr), tab_(tab), modify_(modify), cells_(nullptr) {
  if (db_id >= 1 && (tab->field_num < 1 || !cata_name_eq(tab->fields[0].name, "DB_ID")))
    zm_raise(ERROR, kNoColumn, tab->name, "DB_ID");
  int kc = -1;
  if (key_col) {
    kc = table_col_no(tab, key_col);
    if (kc < 0) zm_raise(ERROR, kNoColumn, tab->name, key_col);
  }
  mem_ = create_link_mem(curr_mem(), false);
  cells_ = (ZMVar *)mc_alloc0(mem_, (uint32_t)(sizeof(ZMVar) * (size_t)(tab->field_num + 2)));
  keys_.reserve(4);
  if (db_id >= 1) {
    ZMVar v{};
    var_set_scalar<int32_t>(&v, db_id);
    push_key(0, &v);
  }
  if (kc >= 0) push_key(kc, key_val);

  // The index whose leading key columns match the most leading keys; on
  // equal counts the first met stays.
  if (keys_.empty()) return;
  bool name_idx = enable_sys_name_idx != 0;
  for (int i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (x->key_num < 1 || x->key_cols[0] != keys_[0].col) continue;
    if (!name_idx && x->index_id < SYS_NAME_IDX_ID_LIMIT && x->key_num == 2 &&
        tab->fields[x->key_cols[1]].type_id == TID_CHAR)
      continue;
    int m = 1;
    for (int j = 1; j < (int)keys_.size() && j < x->key_num && x->key_cols[j] == keys_[j].col; ++j) ++m;
    if (m > search_num_) {
      search_num_ = m;
      idx_ = x;
    }
  }
}

CScan::~CScan() {
  free_rows();
  MemCtx *m = mem_;
  m->clear(m);
  mc_free(mc_owner(m), m);
}

void CScan::push_key(int col, const ZMVar *val) {
  CKey k{col, {}, 0};
  if (val && !var_is_null(val)) {
    k.val.len = val->len & ~(VF_OUT_OF_LINE | VF_OBJECT | VF_REF);
    uint32_t n = var_len(val);
    if (n <= 8) {
      memcpy(k.val.data.b, var_ptr(val), n);
    } else {
      void *p = mc_alloc(mem_, n);
      memcpy(p, var_ptr(val), n);
      k.val.data.ptr = p;
      k.val.len |= VF_OUT_OF_LINE;
    }
  }
  if (tab_->fields[col].type_id == TID_CHAR) k.cmp = tab_->obj_id < SYS_CASELESS_TAB_ID ? 1 : 2;
  keys_.push_back(k);
}

void CScan::add_key(const char *col, const ZMVar *val) {
  int c = table_col_no(tab_, col);
  if (c < 0) zm_raise(ERROR, kNoColumn, tab_->name, col);
  push_key(c, val);
}

bool CScan::test_row(ZMVar *vals) const {
  for (const CKey &k : keys_) {
    ZMVar *c = &vals[k.col];
    if (var_is_null(c) || var_is_null(&k.val)) return false;
    if (k.cmp) {
      ZMVar args[2] = {*c, k.val};
      ZMVar r{};
      if (k.cmp == 1)
        cata_istr_e_cmp(args, &r);
      else
        cata_str_e_cmp(args, &r);
      if (r.data.b[0] != 1) return false;
      continue;
    }
    const TType *t = tab_->fields[k.col].type;
    const char *a = var_ptr(c), *b = var_ptr(&k.val);
    int la = (int)var_len(c), lb = (int)var_len(&k.val);
    if (t && t->cmp_func) {
      if (t->cmp_func(a, la, b, lb) != 0) return false;
    } else if (la != lb || memcmp(a, b, (size_t)la) != 0) {
      return false;
    }
  }
  return true;
}

// The row of slot `slot` as the transaction sees it; with the modify flag
// a row that passes the filter is then locked and taken as it stands.
void CScan::take_visible(Store *s, int16_t blk, int16_t slot, int64_t pos, ZMVar &cell) {
  copy_vi_row(s, blk, slot, &cell);
  if (var_is_null(&cell)) return;
  const uint8_t *row = (const uint8_t *)var_ptr(&cell);
  TransCtl *t = modify_ ? cursor_trans() : nullptr;
  if (t == nullptr || t->tid == 0) {
    keep_row(row, pos, true);
    return;
  }
  if (!keep_row(row, pos, false)) return;
  if (lock_row(t, s, blk, slot, cell)) keep_row((const uint8_t *)var_ptr(&cell), pos, true);
}

// Waits until no other running transaction holds the row, stamps it with
// this transaction's lid (under the block's exclusive latch, as every
// row-locking reader does) and copies its current image into `cell`.
// False when the row went or is deleted meanwhile. Raises 874 when the
// wait fails and 372 when a serializable reader meets a writer it does
// not see.
bool CScan::lock_row(TransCtl *t, Store *s, int16_t blk, int16_t slot, ZMVar &cell) {
  uint32_t me = (uint32_t)(t->tid & 0xFFFFFF);
  for (;;) {
    BuffHandle h(lock_store_buff(s, blk, 2), 1, false);
    int len = 0;
    uint8_t *cur = (uint8_t *)blk_get_tup(h.blk(), slot, &len);
    if (cur == nullptr) return false;
    uint32_t owner = row_lock_id(cur);
    uint64_t writer = row_writer_id(cur);
    bool finished_writer = owner == (uint32_t)(writer & 0xFFFFFF) && !writer_running(writer);
    if (owner != me && owner != 0 && trans_id_active(owner) && !finished_writer) {
      // Wait with no block held, then look again.
      h.release(1, false);
      if (wait_unlock(LOCK_KIND_TRANS | owner, -1) == 0) zm_raise(ERROR, kLockTimeout);
      continue;
    }
    if (t->iso_level == kSerializable && !is_visible_trans(writer)) zm_raise(ERROR, kSerialize);
    if (cur[ROW_HEAD_LEN] & ROW_DELETED) return false;
    set_row_lock_id(cur, me);
    // copy_ai_row releases the buffer itself when it raises.
    Buffer *b = h.give();
    copy_ai_row(s, b, slot, &cell);
    unlock_buff(b, 1, false);
    return !var_is_null(&cell);
  }
}

// Whether the stored row image (Row) at `pos` is live and passes the
// filter; when `keep`, it is buffered: its columns, then ROWID and ROWVER,
// as one SRow in mem_.
bool CScan::keep_row(const uint8_t *row, int64_t pos, bool keep) {
  const uint8_t *s = row + ROW_HEAD_LEN;
  if (s[0] & ROW_DELETED) return false;
  TmpCell plain;
  if (s[0] & SR_COMPRESSED) {
    row_decompress((Row *)row, &plain.v);
    s = (const uint8_t *)var_ptr(&plain.v);
  }
  int64_t ver = 0;
  for (int i = 8; i < 14; ++i) ver = ver << 8 | row[i];
  return keep_vals(s, pos, ver, keep);
}

void CScan::keep_srow(const uint8_t *srow) {
  int n = tab_->field_num;
  std::vector<ZMVar> vals((size_t)n + 2);
  for (int i = 0; i < n + 2; ++i) {
    const uint8_t *d;
    int len;
    if (srow_field(srow, i, &d, &len)) ref_bytes(&vals[(size_t)i], d, len);
  }
  if (!test_row(vals.data())) return;
  int len = srow_len(srow);
  uint8_t *copy = (uint8_t *)mc_alloc(mem_, (uint32_t)len);
  memcpy(copy, srow, (size_t)len);
  rows_.push_back(copy);
}

bool CScan::keep_vals(const uint8_t *s, int64_t pos, int64_t ver, bool keep) {
  int n = tab_->field_num;
  std::vector<ZMVar> vals((size_t)n + 2);
  int have = srow_col_num(s);
  for (int i = 0; i < n; ++i) {
    const uint8_t *d;
    int len;
    if (i < have && srow_field(s, i, &d, &len)) ref_bytes(&vals[(size_t)i], d, len);
  }
  ROWID rid{pos, 0};
  SetData(&vals[(size_t)n], &rid, sizeof rid);
  var_set_scalar<int64_t>(&vals[(size_t)n + 1], ver);
  bool match = test_row(vals.data());
  if (match && keep) {
    int len = 0;
    SRow *img = make_srow(vals.data(), n + 2, len);
    uint8_t *copy = (uint8_t *)mc_alloc(mem_, (uint32_t)len);
    memcpy(copy, img, (size_t)len);
    mc_free(mc_owner(img), img);
    rows_.push_back(copy);
  }
  var_release(&vals[(size_t)n]);
  return match;
}

// Writers append blocks meanwhile (heap_append_blk raises the number under
// the record's latch): read it under that latch, afresh for every block so
// the walk also reaches blocks appended behind it.
static int16_t hot_blk_now(const Store *s) {
  MutexLock lk(store_latch(s->store_no));
  return s->hot_blk_no;
}

void CScan::collect_heap() {
  if (tab_->gsto_no == 0) zm_raise(ERROR, ERR_NO_SUPPORT);  // no stored rows here
  StoreAt at = store_at(tab_->gsto_no);
  if (!at.local) {
    // Read there, unlocked: a change made through this cursor takes the
    // row's lock where the row is.
    CScanRemoteSeqFn fn = cscan_remote_seq_fn_now();
    if (!fn) zm_raise(ERROR, ERR_NO_SUPPORT);
    fn(at.node, at.store_no, tab_, keep_remote_row, this);
    return;
  }
  Store *s = at.local;
  TmpCell cell;
  std::vector<int16_t> slots;
  for (int blk = 0; blk <= hot_blk_now(s); ++blk) {
    // The slots holding rows, under a short shared latch; each row's
    // visible version is then read on its own (copy_vi_row latches again,
    // and finds NULL where a row went meanwhile).
    slots.clear();
    {
      BuffHandle h(lock_store_buff(s, blk, 1), 1, false);
      int n = blk_slot_num(h.blk());
      for (int i = 0; i < n; ++i) {
        uint32_t w = blk_slot_word(h.blk(), i);
        if (!(w & SLOT_EMPTY) && !(w & SLOT_OV)) slots.push_back((int16_t)i);
      }
    }
    for (int16_t i : slots) take_visible(s, (int16_t)blk, i, heap_row_pos(tab_->gsto_no, blk, i), cell.v);
  }
}

void CScan::collect_index() {
  StoreAt ia = index_at(idx_->gsto_no);
  std::vector<KeyEntry> ent((size_t)search_num_);
  for (int j = 0; j < search_num_; ++j) {
    ent[(size_t)j].type_id = idx_->key_types[j];
    ent[(size_t)j].bound = 0;
    ent[(size_t)j].val = keys_[(size_t)j].val;
  }
  Key low{search_num_, ent.data()}, high{search_num_, ent.data()};
  XVector1K poss;
  if (ia.local) {
    btlet_get_rowposs(ia.local, &low, &high, idx_->key_num, nullptr, poss);
  } else {
    BtRowpossFn fn = bt_rowposs_fn_now();
    if (!fn) zm_raise(ERROR, ERR_NO_SUPPORT);
    fn(ia.node, ia.store_no, &low, idx_->key_num, -1, poss);  // no position to stop at
  }
  TmpCell cell;
  for (int64_t i = 0; i < poss.size(); ++i) {
    int64_t pos = poss[i];
    StoreAt ra = store_at(heap_pos_store(pos));
    if (ra.local) {
      take_visible(ra.local, heap_pos_blk(pos), heap_pos_slot(pos), pos, cell.v);
      continue;
    }
    // The version the transaction sees, read where the row is.
    var_release(&cell.v);
    rfc_copy_heap_vi(ra.node, ra.store_no, heap_pos_blk(pos), heap_pos_slot(pos), &cell.v);
    if (!var_is_null(&cell.v)) keep_row((const uint8_t *)var_ptr(&cell.v), pos, true);
  }
}

void CScan::free_rows() {
  for (uint8_t *r : rows_) mc_free(mem_, r);
  rows_.clear();
}

bool CScan::begin() {
  for (;;) {
    free_rows();
    pos_ = -1;
    try {
      if (idx_)
        collect_index();
      else
        collect_heap();
      break;
    } catch (ZMEx1 &e) {
      // Only a lock wait that timed out or a serialization failure is
      // worth scanning again; the caller sees every other error at once.
      if (e.no != kLockTimeout && e.no != kSerialize) throw;
      clear_error();
      std::this_thread::sleep_for(std::chrono::milliseconds(retry_pause_ms));
    }
  }
  return !rows_.empty();
}

bool CScan::next() {
  if (pos_ >= (int)rows_.size() - 1) return false;
  ++pos_;
  const uint8_t *s = rows_[(size_t)pos_];
  int n = tab_->field_num + 2;
  for (int i = 0; i < n; ++i) {
    ZMVar *c = &cells_[i];
    const uint8_t *d;
    int len;
    c->len = 0;
    c->cap &= VAR_CAP_MASK;
    c->data.u64 = 0;
    if (srow_field(s, i, &d, &len)) ref_bytes(c, d, len);
  }
  return true;
}

void CScan::before_image(Record *before, ZMVar *cells) {
  int n = tab_->field_num;
  memcpy(cells, cells_, sizeof(ZMVar) * (size_t)n);
  before->col_num = (uint16_t)n;
  before->vals = cells;
}

void CScan::update(Record *rec) {
  int n = tab_->field_num;
  std::vector<ZMVar> bi((size_t)n);
  Record before{};
  before_image(&before, bi.data());
  ROWID rid;
  memcpy(&rid, var_ptr(&cells_[n]), sizeof rid);
  // An unmarked NULL keeps the stored value; the value stays the
  // buffered row's, so the field never owns it.
  for (int i = 0; i < rec->col_num && i < n; ++i) {
    ZMVar *f = &rec->vals[i];
    if ((f->len & VF_NOT_NULL) || (f->cap & CF_CHANGED)) continue;
    f->len = bi[(size_t)i].len;
    f->cap = (f->cap & VAR_CAP_MASK) | (bi[(size_t)i].cap & ~VAR_CAP_MASK & ~CF_OWNS_OBJECT);
    f->data = bi[(size_t)i].data;
  }
  update_table_row(tab_, &rid, &before, rec, false, 0);
}

void CScan::remove() {
  int n = tab_->field_num;
  ROWID rid;
  memcpy(&rid, var_ptr(&cells_[n]), sizeof rid);
  if (rid.pos == 0) return;
  std::vector<ZMVar> bi((size_t)n);
  Record before{};
  before_image(&before, bi.data());
  delete_table_row(tab_, &rid, &before, 0);
}
