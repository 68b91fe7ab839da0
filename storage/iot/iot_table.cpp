// Row operations of an index-organised table: the iotlet that takes a row
// by its key, the insert with the split of a full iotlet and the check of
// the primary key after it, the update in place or, when a key column is
// assigned, as a delete and a new insert, the delete and the read by
// ROWID. An iotlet whose major copy is on another node is reached through
// the remote door, with the same answers.
#include <unistd.h>

#include <atomic>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_idx.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/iot/iot_int.h"
#include "types/zm_var.h"

namespace {

std::atomic<IotSplitFn> split_fn{nullptr};
IotRemoteIf g_remote{};

constexpr int MAX_SPLITS = 100;
constexpr int MAX_WAITS = 99;
constexpr int MAX_CHOICES = 1000;
constexpr int MAX_MOVES = 100;

// The row's key against a descriptor: negative, 0 or positive; the
// descriptor of the first iotlet (no key) is below every row.
int row_desc_cmp(const uint8_t *brow, const uint8_t *desc, const uint8_t *types, int k) {
  BtKeyRow d = bt_desc_key(desc);
  if (bt_is_min(d)) return 1;
  for (int i = 0; i < k; ++i) {
    int la = 0, lb = 0;
    const uint8_t *a = iot_row_col(brow, i, &la);
    const uint8_t *b = bt_key_col(d, i, k, &lb);
    int r = bt_col_cmp((uint8_t)(types[i] & 0x7F), a, la, b, lb);
    if (r) return r;
  }
  return 0;
}

int key_desc_cmp(const Key *key, const uint8_t *desc, const uint8_t *types, int k) {
  BtKeyRow d = bt_desc_key(desc);
  if (bt_is_min(d)) return 1;
  int n = key->count < k ? key->count : k;
  for (int i = 0; i < n; ++i) {
    const KeyEntry &e = key->ent[i];
    if (e.bound) return e.bound;
    int lb = 0;
    const uint8_t *b = bt_key_col(d, i, k, &lb);
    const void *v = var_is_null(&e.val) ? nullptr : var_ptr(&e.val);
    int r = bt_col_cmp((uint8_t)(types[i] & 0x7F), v, v ? (int)var_len(&e.val) : 0, b, lb);
    if (r) return r;
  }
  return 0;
}

// The last descriptor for which cmp(i) > 0 (the row above its low key).
template <typename Cmp>
int last_above(const BtParti *p, Cmp cmp) {
  int lo = 0, hi = p->let_num - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (cmp((const uint8_t *)p->lets[mid]) > 0)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

BtParti *list_of(IotTab *tab, int list_no) {
  if (list_no < 0 || list_no >= tab->list_num) zm_raise(ERROR, 1142);
  return &tab->lists[list_no];
}

// Where an iotlet's major copy is: a store here, or (sto null) a node
// and its local store number there.
struct IotAt {
  Store *sto;
  uint16_t node;
  uint32_t store_no;
};

IotAt major_of(uint32_t gsto, bool refresh, uint32_t *split) {
  const BtPieceIf &pif = bt_piece_if();
  if (!pif.major) zm_raise(ERROR, ERR_NO_SUPPORT);
  uint16_t node = 0;
  uint32_t store_no = 0, sp = 0;
  pif.major(gsto, refresh, &node, &store_no, &sp);
  if (split) *split = sp;
  if (node != (uint16_t)my_node_id) {
    if (!g_remote.insert) zm_raise(ERROR, ERR_NO_SUPPORT);
    return IotAt{nullptr, node, store_no};
  }
  Store *s = get_store(store_no);
  if (!s) zm_raise(SYSEX, IOT_NO_STORE);
  return IotAt{s, node, store_no};
}

IotAt here(Store *s) { return IotAt{s, (uint16_t)my_node_id, s->store_no}; }

uint32_t rowid_gsto(const ROWID &id) { return (uint32_t)((uint64_t)id.pos >> 32); }

// A change by ROWID, retried while the copy is not the major one.
template <typename Op>
int with_major(const ROWID &rowid, Op op) {
  bool refresh = false;
  for (int i = 1;; ++i) {
    int st = op(major_of(rowid_gsto(rowid), refresh, nullptr));
    if (st != IOT_NOT_MAJOR || i > MAX_WAITS) return st;
    usleep(10000);
    refresh = true;
  }
}

// A change or read by ROWID: op(copy, block, slot) on the major copy of
// the ROWID's iotlet; when the row is not there, on the store of the
// pieces chained after it that a piece split moved it into. Sought again
// when that store is no longer the major copy, or when the row is gone
// from it to another store (a split meanwhile).
template <typename Op>
int by_rowid(const ROWID &rowid, Op op) {
  const int16_t blk = iot_rowid_blk(rowid.pos), slot = iot_rowid_slot(rowid.pos);
  int st = with_major(rowid, [&](const IotAt &at) { return op(at, blk, slot); });
  Store *last = nullptr;
  for (int tries = 0; st == IOT_NOT_FOUND || st == IOT_NOT_MAJOR; ++tries) {
    if (tries >= MAX_MOVES) return st;
    int16_t b = blk, sl = slot;
    Store *m = iot_moved_row(rowid_gsto(rowid), &b, &sl, (uint64_t)rowid.rec_id);
    if (!m || (m == last && st == IOT_NOT_FOUND)) return st;
    if (st == IOT_NOT_MAJOR) usleep(10000);
    last = m;
    st = op(here(m), b, sl);
  }
  return st;
}

// Does a key column carry the changed mark?
bool key_changed(const Record *rec, int k) {
  for (int i = 0; i < k && i < rec->col_num; ++i)
    if (rec->vals[i].cap & CF_CHANGED) return true;
  return false;
}

// A cell holding a row image, freed with the scope.
struct ImgCell {
  ZMVar v{};
  ~ImgCell() { var_release(&v); }
};

struct MemImg {
  uint8_t *p = nullptr;
  ~MemImg() {
    if (p) mc_free(curr_mem(), p);
  }
};

ROWID insert_brow(IotTab *tab, int list_no, uint8_t *brow, int flags, bool import = false) {
  int splits = 0;
  bool refresh = false;
  for (int choice = 0;; ++choice) {
    if (choice >= MAX_CHOICES) zm_raise(ERROR, IOT_NOT_MAJOR);
    uint32_t split = 0;
    uint32_t gsto = get_iotlet(tab, list_no, brow, &split);
    if (gsto == 0) zm_raise(ERROR, IOT_NO_STORE);
    IotAt at = major_of(gsto, refresh, &split);
    ROWID id{};
    const uint8_t k = (uint8_t)tab->k;
    int st = at.sto ? (import ? import_iot_row(at.sto, brow, tab->types, tab->k, id)
                              : insert_iot_row(at.sto, brow, tab->types, tab->k, id, flags))
                    : (import ? g_remote.import(at.node, at.store_no, brow, tab->types, k, id)
                              : g_remote.insert(at.node, at.store_no, brow, tab->types, k, id, flags));
    if (st == 0) return id;
    if (st == IOT_NOT_MAJOR) {
      refresh = true;
      continue;
    }
    if (st != IOT_FULL) zm_raise(ERROR, st);
    IotSplitFn fn = split_fn.load(std::memory_order_acquire);
    if (!fn || splits++ >= MAX_SPLITS) zm_raise(ERROR, ERR_DISK_SPACE);
    fn(tab, list_no, gsto, split, tab->types, tab->k);
  }
}

// Stores a new row and checks its key after (see insert_iot_table).
ROWID store_new_row(IotTab *tab, int list_no, uint8_t *brow, int flags) {
  ROWID id = insert_brow(tab, list_no, brow, flags);
  // Two inserts of one key may each have found no other row; the check
  // after the insert sees both (an uncommitted row counts), so at most
  // one stands.
  std::vector<KeyEntry> ents((size_t)tab->k);
  for (int i = 0; i < tab->k; ++i) {
    ents[(size_t)i].type_id = tab->types[i];
    ents[(size_t)i].bound = 0;
    memset(&ents[(size_t)i].val, 0, sizeof(ZMVar));
    int len = 0;
    const uint8_t *c = iot_row_col(brow, i, &len);
    if (c) {
      ents[(size_t)i].val.data.ptr = (void *)c;
      ents[(size_t)i].val.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
    }
  }
  Key key{tab->k, ents.data()};
  if (iot_check_unique(tab, list_no, &key) > 1) {
    delete_iot_table_row(tab, id, 0);
    zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
  }
  return id;
}

}  // namespace

void set_iot_split_fn(IotSplitFn fn) { split_fn.store(fn, std::memory_order_release); }

uint32_t get_iotlet(IotTab *tab, int list_no, const uint8_t *brow, uint32_t *split) {
  BtParti *p = list_of(tab, list_no);
  ReadLock lk(bt_list_lock(p));
  if (p->let_num <= 0) return 0;
  int at = last_above(p, [&](const uint8_t *d) { return row_desc_cmp(brow, d, tab->types, tab->k); });
  if (split) *split = 0;
  return bt_desc_gsto((const uint8_t *)p->lets[at]);
}

ROWID insert_iot_table(IotTab *tab, int list_no, Record *rec, int flags) {
  MemImg img;
  img.p = (uint8_t *)make_iot_row(curr_mem(), rec);
  return store_new_row(tab, list_no, img.p, flags);
}

ROWID insert_iot_brow(IotTab *tab, int list_no, uint8_t *brow, int flags) {
  return store_new_row(tab, list_no, brow, flags);
}

void import_iot_table(IotTab *tab, int list_no, uint8_t *brow) { insert_brow(tab, list_no, brow, 0, true); }

namespace {

// One iotlet's check where its major copy is. A store there that is not in
// use (a copy switch) is sought again after a refresh of the copy map.
int check_iotlet(uint32_t gsto, const Key *key, int k, bool fkey) {
  for (int i = 1;; ++i) {
    IotAt at = major_of(gsto, i > 1, nullptr);
    if (at.sto) return fkey ? iot_check_fkey(at.sto, key, k) : iot_check_ukey(at.sto, key, k);
    try {
      return fkey ? g_remote.chk_fk(at.node, at.store_no, key, k) : g_remote.chk_uk(at.node, at.store_no, key, k);
    } catch (ZMEx &e) {
      if (e.level != SYSEX || e.no != IOT_NO_STORE || i > MAX_WAITS) throw;
      clear_error();
    }
    usleep(10000);
  }
}

// The live rows carrying the key over every iotlet that may hold it,
// summed: equal keys may span pieces, and a duplicate in the first of two
// candidates counts as much as one in the last.
int check_key(IotTab *tab, int list_no, const Key *key, bool fkey) {
  std::vector<uint32_t> gstos;
  {
    BtParti *p = list_of(tab, list_no);
    ReadLock lk(bt_list_lock(p));
    if (p->let_num <= 0) return 0;
    auto cmp = [&](const uint8_t *d) { return key_desc_cmp(key, d, tab->types, tab->k); };
    int from = last_above(p, cmp);
    int to = from;
    while (to + 1 < p->let_num && cmp((const uint8_t *)p->lets[to + 1]) >= 0) ++to;
    for (int i = from; i <= to; ++i) gstos.push_back(bt_desc_gsto((const uint8_t *)p->lets[i]));
  }
  int sum = 0;
  for (uint32_t g : gstos) {
    sum += check_iotlet(g, key, tab->k, fkey);
    if (sum >= 2) return 2;
  }
  return sum;
}

}  // namespace

int iot_check_unique(IotTab *tab, int list_no, const Key *key) { return check_key(tab, list_no, key, false); }
int iot_check_fkey(IotTab *tab, int list_no, const Key *key) { return check_key(tab, list_no, key, true); }

ROWID update_iot_table_row(IotTab *tab, int list_no, const ROWID &rowid, Record *rec, int flags) {
  uint64_t rec_id = (uint64_t)rowid.rec_id;
  if (!key_changed(rec, tab->k)) {
    int st = by_rowid(rowid, [&](const IotAt &at, int16_t blk, int16_t slot) {
      return at.sto ? update_iot_row(at.sto, blk, slot, rec_id, rec, flags)
                    : g_remote.update(at.node, at.store_no, blk, slot, rec_id, rec, flags);
    });
    if (st) zm_raise(ERROR, st);
    return rowid;
  }
  // A new key: the old image read and the row deleted, the record
  // completed from the image and stored as a new row.
  ImgCell old;
  int st = by_rowid(rowid, [&](const IotAt &at, int16_t blk, int16_t slot) {
    if (!at.sto) {
      // There the image comes with the delete; a row already marked is
      // left as it was.
      int r = g_remote.copy_del(at.node, at.store_no, blk, slot, rec_id, &old.v, flags);
      if (r == 0 && (var_len(&old.v) < IOT_MIN_ROW_LEN || iot_row_deleted((const uint8_t *)var_ptr(&old.v))))
        return IOT_NOT_FOUND;
      return r;
    }
    copy_ai_brow(at.sto, blk, slot, rec_id, &old.v);
    if (var_is_null(&old.v) || iot_row_deleted((const uint8_t *)var_ptr(&old.v))) return IOT_NOT_FOUND;
    return delete_iot_row(at.sto, blk, slot, rec_id, flags);
  });
  if (st) zm_raise(ERROR, st);
  // The cells the old image completes are given back NULL, as they came.
  std::vector<bool> filled((size_t)rec->col_num);
  for (int i = 0; i < rec->col_num; ++i)
    filled[(size_t)i] = var_is_null(&rec->vals[i]) && !(rec->vals[i].cap & CF_CHANGED);
  MemImg img;
  img.p = (uint8_t *)make_iot_row(curr_mem(), (BRow *)var_ptr(&old.v), rec);
  for (int i = 0; i < rec->col_num; ++i)
    if (filled[(size_t)i]) var_set_null(&rec->vals[i]);
  if (tab->list_of_row) list_no = tab->list_of_row(tab, img.p);
  return store_new_row(tab, list_no, img.p, flags);
}

void delete_iot_table_row(IotTab *, const ROWID &rowid, int flags) {
  int st = by_rowid(rowid, [&](const IotAt &at, int16_t blk, int16_t slot) {
    return at.sto ? delete_iot_row(at.sto, blk, slot, (uint64_t)rowid.rec_id, flags)
                  : g_remote.del(at.node, at.store_no, blk, slot, (uint64_t)rowid.rec_id, flags);
  });
  if (st) zm_raise(ERROR, st);
}

void load_iot_vi_row(IotTab *, const ROWID &rowid, ZMVar *out) {
  (void)by_rowid(rowid, [&](const IotAt &at, int16_t blk, int16_t slot) {
    if (at.sto)
      copy_vi_brow(at.sto, blk, slot, (uint64_t)rowid.rec_id, out);
    else
      g_remote.copy_vi(at.node, at.store_no, blk, slot, (uint64_t)rowid.rec_id, out);
    return var_is_null(out) ? IOT_NOT_FOUND : 0;
  });
}

void set_iot_remote_if(const IotRemoteIf &rif) { g_remote = rif; }
IotRemoteIf iot_remote_if_now() { return g_remote; }

IotSplitFn iot_split_fn_now() { return split_fn.load(std::memory_order_acquire); }
