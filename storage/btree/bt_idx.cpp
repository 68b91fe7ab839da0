// Index upkeep of table rows and the unique and foreign-key checks
// (bt_idx.h).
#include "storage/btree/bt_idx.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_read.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace {

// Filled once at start-up, read by every check: acquire/release.
std::atomic<MajorStoreFn> g_major{nullptr};

// Waits for the writer of one candidate row before it counts as carrying
// the key.
constexpr int MAX_WRITER_WAITS = 100;
constexpr int WRITER_WAIT_MS = 100;

// The index row of one table row, built in the current memory context and
// freed however the caller ends; null when the row has no entry.
class TmpIrow {
 public:
  template <typename Src>
  TmpIrow(const BtIdx *idx, Src *src, int64_t row_pos) : mc_(curr_mem()), p_(make_bt_irow(&idx->def, src, row_pos, mc_)) {}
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

struct DelayDel {
  BtIdx *idx;
  uint8_t *irow;
  int32_t list_no;
  void *parti_key;  // saved partition key of interval-partitioned tables
};

int idx_k(const BtIdx *idx) { return idx->def.field_num; }

Store *piece_store(const BtIdx *idx) {
  if (!idx->sto) zm_raise(SYSEX, 847);
  return idx->sto;
}

TransCtl *own_trans() { return curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr; }

// Key entries over the key columns of an index row (no copies: the cells
// point into the row).
void irow_key(const BtIdx *idx, const uint8_t *irow, std::vector<KeyEntry> &ents) {
  int k = idx_k(idx);
  ents.assign((size_t)k, KeyEntry{});
  for (int i = 0; i < k; ++i) {
    ents[(size_t)i].type_id = idx->types[i];
    int len = 0;
    const uint8_t *c = bt_key_col(bt_leaf_key(irow), i, k, &len);
    if (!c) continue;
    ZMVar &v = ents[(size_t)i].val;
    v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
    v.data.ptr = (void *)c;
  }
}

// Does the stored row's key under the index equal the key's leading
// columns. Expression columns are computed from the stored row.
bool row_has_key(const BtIdx *idx, Row *row, int64_t pos, const Key *key) {
  TmpIrow tmp(idx, row, pos);
  uint8_t *ir = tmp.get();
  if (!ir) return false;  // leading column NULL: the row has no such key
  bool eq = true;
  int k = idx_k(idx);
  for (int i = 0; i < key->count && i < k && eq; ++i) {
    int len = 0;
    const uint8_t *c = bt_key_col(bt_leaf_key(ir), i, k, &len);
    const ZMVar &v = key->ent[i].val;
    bool vn = var_is_null(&v);
    if (!c || vn)
      eq = !c && vn;
    else
      eq = bt_col_cmp((uint8_t)(key->ent[i].type_id & 0x7F), c, len, var_ptr(&v), (int)var_len(&v)) == 0;
  }
  return eq;
}

// 1 when the row at `pos` of the local store is visible and carries the
// key. A row whose writer is still active is waited for; after the last
// wait it counts as carrying the key.
int heap_check_ukey(const BtIdx *idx, Store *sto, int64_t pos, const Key *key) {
  int16_t blk = (int16_t)((uint64_t)pos >> 16), slot = (int16_t)pos;
  TransCtl *me = own_trans();
  ZMVar cell{};
  struct Rel {
    ZMVar *c;
    ~Rel() { var_release(c); }
  } rel{&cell};
  for (int tries = 0;; ++tries) {
    copy_ai_row(sto, blk, slot, &cell);
    if (var_is_null(&cell)) return 0;
    uint64_t writer = heap_row_writer((const uint8_t *)var_ptr(&cell));
    if (writer == 0 || (me && writer == me->tid) || !trans_id_active(writer)) break;
    if (tries >= MAX_WRITER_WAITS) return 1;
    (void)wait_unlock(trans_own_lock_id(writer), WRITER_WAIT_MS);
  }
  copy_vi_row(sto, blk, slot, &cell);
  if (var_is_null(&cell)) return 0;
  Row *row = (Row *)var_ptr(&cell);
  if (row_srow(row)[0] & ROW_DELETED) return 0;
  return row_has_key(idx, row, pos, key) ? 1 : 0;
}

// Candidates of the key in the index's pieces; stops at the own row.
void collect_candidates(BtIdx *idx, const Key *key, int64_t own_pos, XVector1K &out) {
  (void)btlet_get_rowposs(piece_store(idx), key, idx_k(idx), own_pos, out);
}

// Sum of the heap checks over the candidates, sorted and made distinct;
// with `first` the sum stops at the first visible row.
uint32_t check_candidates(const BtIdx *idx, const Key *key, XVector1K &cand, bool first, XVector1K *keep) {
  std::vector<int64_t> v((size_t)cand.size());
  for (int64_t i = 0; i < cand.size(); ++i) v[(size_t)i] = cand[i];
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  if (keep) {
    keep->clear();
    for (int64_t p : v) keep->push_back(p);
  }
  uint32_t n = 0;
  Store *sto = nullptr;
  uint32_t sto_g = 0;
  for (int64_t p : v) {
    uint32_t g = (uint32_t)((uint64_t)p >> 32);
    if (!sto || g != sto_g) {
      sto = major_store(g);
      sto_g = g;
    }
    n += (uint32_t)heap_check_ukey(idx, sto, p, key);
    if (first && n) break;
  }
  return n;
}

void check_usable(const BtIdx *idx) {
  if (!idx->usable) zm_raise(ERROR, 56, idx->name ? idx->name : "");
}

}  // namespace

void set_major_store_fn(MajorStoreFn fn) { g_major.store(fn, std::memory_order_release); }

Store *major_store(uint32_t gsto_no) {
  MajorStoreFn f = g_major.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  Store *s = f(gsto_no);
  if (!s) zm_raise(SYSEX, 847);
  return s;
}

// One index row into the piece; the answers other than 0 raise.
static void put_irow(BtIdx *idx, const uint8_t *irow, const char *fmt) {
  for (int splits = 0;; ++splits) {
    int r = btlet_insert(piece_store(idx), irow, idx->types, idx_k(idx));
    if (r == 0) return;
    if (r == HEAP_FULL) {
      // No piece split yet: a full piece stays full.
      zm_raise(ERROR, ERR_DISK_SPACE);
    }
    if (r == HEAP_NOT_MAJOR) zm_raise(ERROR, 1132);
    printf(fmt, r);
    zm_raise(ERROR, r);
  }
}

void insert_btidx(BtIdx *idx, Record *rec, int64_t row_pos) {
  TmpIrow tmp(idx, rec, row_pos);
  uint8_t *irow = tmp.get();
  if (!irow) return;
  put_irow(idx, irow, "insert_btidx err_no=%d\r\n");
  if (!idx->unique || !idx->usable) return;
  // The key of the row as stored in the index: expression columns are
  // compared by their computed values.
  std::vector<KeyEntry> ents;
  irow_key(idx, irow, ents);
  Key key{idx_k(idx), ents.data()};
  if (btidx_check_unique(idx, &key, row_pos) != 0) {
    (void)btidx_del_irow(idx, 0, irow);
    zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
  }
}

void insert_btidx(BtIdx *idx, Row *row, int64_t row_pos) {
  TmpIrow tmp(idx, row, row_pos);
  uint8_t *irow = tmp.get();
  if (!irow) return;
  put_irow(idx, irow, "ERR_NO=%d\r\n");
}

int btidx_del_irow(BtIdx *idx, int list_no, const uint8_t *irow) {
  (void)list_no;  // one piece list
  int r = btlet_delete(piece_store(idx), irow, idx->types, idx_k(idx));
  if (r == HEAP_NOT_MAJOR) zm_raise(ERROR, 1132);
  return r;
}

void delete_btidx_immediate(BtIdx *idx, Record *rec, int64_t row_pos) {
  TmpIrow tmp(idx, rec, row_pos);
  uint8_t *irow = tmp.get();
  if (!irow) return;
  (void)btidx_del_irow(idx, 0, irow);
}

// Both forms of the deferred delete: `Src` a Record or a stored Row.
template <typename Src>
static void delay_delete(BtIdx *idx, Src *src, int64_t row_pos) {
  TransCtl *t = own_trans();
  if (idx->temp || !t) {
    TmpIrow tmp(idx, src, row_pos);
    uint8_t *irow = tmp.get();
    if (!irow) return;
    (void)btidx_del_irow(idx, 0, irow);
    return;
  }
  MutexLock g(trans_op_mutex(t));
  auto *d = (DelayDel *)mc_alloc0(&t->mem, sizeof(DelayDel));
  d->idx = idx;
  d->list_no = 0;
  d->irow = make_bt_irow(&idx->def, src, row_pos, &t->mem);
  on_cmd_idx_delay(delay_del_btidx, d);
}

void delete_btidx(BtIdx *idx, Record *rec, int64_t row_pos) { delay_delete(idx, rec, row_pos); }
void delete_btidx(BtIdx *idx, Row *row, int64_t row_pos) { delay_delete(idx, row, row_pos); }

void delay_del_btidx(void *rec, bool /*ok*/) {
  auto *d = (DelayDel *)rec;
  if (!d || !d->idx || !d->irow) return;
  (void)btidx_del_irow(d->idx, d->list_no, d->irow);
}

uint32_t btidx_check_unique(BtIdx *idx, const Key *key, int64_t own_pos) {
  check_usable(idx);
  XVector1K cand;
  collect_candidates(idx, key, own_pos, cand);
  if (cand.empty()) return 0;
  return check_candidates(idx, key, cand, false, nullptr);
}

uint32_t btidx_check_unique(BtIdx *idx, Record *rec, int64_t own_pos) {
  TmpIrow tmp(idx, rec, own_pos < 0 ? 0 : own_pos);
  uint8_t *irow = tmp.get();
  if (!irow) return 0;
  std::vector<KeyEntry> ents;
  irow_key(idx, irow, ents);
  Key key{idx_k(idx), ents.data()};
  return btidx_check_unique(idx, &key, own_pos);
}

uint32_t btidx_check_fkey(BtIdx *idx, const Key *key) {
  check_usable(idx);
  XVector1K cand;
  collect_candidates(idx, key, -1, cand);
  if (cand.empty()) return 0;
  return check_candidates(idx, key, cand, true, nullptr) ? 1 : 0;
}

uint32_t get_uk_conflict_rowid(BtIdx *idx, Record *rec, XVector1K &out) {
  check_usable(idx);
  TmpIrow tmp(idx, rec, 0);
  uint8_t *irow = tmp.get();
  if (!irow) return 0;
  std::vector<KeyEntry> ents;
  irow_key(idx, irow, ents);
  Key key{idx_k(idx), ents.data()};
  XVector1K cand;
  collect_candidates(idx, &key, -1, cand);
  if (cand.empty()) {
    out.clear();
    return 0;
  }
  return check_candidates(idx, &key, cand, false, &out);
}
