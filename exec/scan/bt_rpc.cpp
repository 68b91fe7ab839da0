// Row positions of B-tree pieces over pipes: codes 9 and 12, both ends,
// and the key images they carry (scan_rpc.h).
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/scan_rpc.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/btlet.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "text/charset.h"

namespace {

// Raised by both ends when a value read from the pipe breaks the agreed form: a negative count, a
// bound outside -1 to 1, an index row shorter than its own header.
constexpr int kBtRpcBad = 570;
constexpr int kBtRpcNoStore = 847;
// Upper limit for a key's entry count and for key_num. It is tested before the count is used to
// size an allocation.
constexpr int kBtRpcMaxKeyVals = 64;

// 0 stands for no character set. The worker then keeps the one its thread already has.
int32_t bt_rpc_charset_id() {
  const CharSet *cs = curr_thd ? curr_thd->client_cs : nullptr;
  return cs ? (int32_t)cs->registry_index : 0;
}

// The worker compares keys under the caller's character set while the
// call runs.
class BtRpcCharset {
 public:
  // The raise for an unknown id comes before client_cs is touched. A constructor that throws gets
  // no destructor call, so nothing would put the old set back.
  explicit BtRpcCharset(int32_t id) : thd_(curr_thd), saved_(thd_->client_cs) {
    const CharSet *cs = id > 0 ? charset_by_index((uint32_t)id) : nullptr;
    if (id > 0 && !cs) zm_raise(ERROR, kBtRpcBad);
    if (cs) thd_->client_cs = cs;
  }
  ~BtRpcCharset() { thd_->client_cs = saved_; }
  BtRpcCharset(const BtRpcCharset &) = delete;
  BtRpcCharset &operator=(const BtRpcCharset &) = delete;

 private:
  Thd *thd_;
  const CharSet *saved_;
};

Store *bt_rpc_store(uint32_t sto_no) {
  Store *s = get_store(sto_no);
  if (!s) zm_raise(SYSEX, kBtRpcNoStore);
  return s;
}

// Wire form of a position list: an int32 count, then that many int64 values. bt_rpc_read_pos is
// its mirror, and the two must change together.
void bt_rpc_send_pos(RpcPipe *p, const XVector1K &v) {
  rpc_send_val<int32_t>(p, (int32_t)v.size());
  for (int64_t i = 0; i < v.size(); ++i) rpc_send_val<int64_t>(p, v[i]);
}

// Appends to `out` without clearing it, so one list can gather the answers of several calls. If
// the pipe fails midway, the positions already read stay in `out`.
void bt_rpc_read_pos(RpcPipe *p, XVector1K &out) {
  int32_t n = rpc_read_val<int32_t>(p);
  if (n < 0) zm_raise(ERROR, kBtRpcBad);
  for (int32_t i = 0; i < n; ++i) out.push_back(rpc_read_val<int64_t>(p));
}

// Ends a caller's pipe that failed (or whose request could not be
// written) before the error goes on: no end is left behind.
void bt_rpc_drop(RpcPipe *p) {
  // An error from the abort itself is swallowed, because the callers are about to rethrow the
  // first error and that is the one to report.
  try {
    rpc_abort(p);
  } catch (ZMEx &) {
  }
}

// Owns a key being read from a pipe. Its entries are released on every way out, also when
// rpc_read_key raises halfway.
struct BtRpcKey {
  Key k{};
  ~BtRpcKey() { bt_release_key(k); }
};

}  // namespace

// The filter finds the index row through the thread's idx_key, so that is set for this one
// evaluation. The previous value comes back even if the condition raises, which keeps an
// evaluation already under way on its own row.
bool bt_idx_row_passes(void *arg, const uint8_t *lrow) {
  auto *a = (IdxFilterArg *)arg;
  ExecThd *ex = exec_thd();
  const uint8_t *saved = ex->idx_key;
  ex->idx_key = lrow;
  struct Restore {
    ExecThd *ex;
    const uint8_t *saved;
    ~Restore() { ex->idx_key = saved; }
  } restore{ex, saved};
  return Scan::cond_passes(a->flt, a->frame);
}

// Each entry travels as type, bound and value. Bounds are reduced to -1, 0 or 1, so a bound of 5
// is sent as 1, and the reader refuses anything else. A bound entry sends an empty value in place
// of its own, so the reader can read three items for every entry.
void rpc_send_key(RpcPipe *p, const Key *k) {
  rpc_send_i2(p, (int16_t)k->count);
  for (int i = 0; i < k->count; ++i) {
    const KeyEntry &e = k->ent[i];
    rpc_send_i2(p, (int16_t)e.type_id);
    rpc_send_i2(p, (int16_t)(e.bound < 0 ? -1 : e.bound > 0 ? 1 : 0));
    ZMVar none{};
    rpc_send_var(p, e.bound ? &none : &e.val);
  }
}

void rpc_read_key(RpcPipe *p, Key &k) {
  int n = rpc_read_i2(p);
  if (n < 0 || n > kBtRpcMaxKeyVals) zm_raise(ERROR, kBtRpcBad);
  // count grows only after an entry's value has been read in full. If the pipe fails on the third
  // entry, count is 2 and the release sees just the two finished ones.
  k.count = 0;
  // One entry more than needed, so a key of no values still gets an allocation of non-zero size.
  k.ent = (KeyEntry *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(KeyEntry) * (size_t)(n + 1)));
  for (int i = 0; i < n; ++i) {
    KeyEntry &e = k.ent[i];
    e.type_id = (uint8_t)rpc_read_i2(p);
    e.bound = rpc_read_i2(p);
    if (e.bound < -1 || e.bound > 1) zm_raise(ERROR, kBtRpcBad);
    rpc_read_var(p, &e.val);
    k.count = i + 1;
    if (e.bound) var_release(&e.val);
  }
}

namespace {

// Sends the request `send` writes, reads the row positions answered and
// ends the pipe; an error on the way aborts it.
template <class Send, class After = void (*)()>
void bt_rpc_ask(RpcPipe *p, XVector1K &out, Send send, After after = [] {}) {
  // `after` runs inside the try as well, so an error while reading what follows the positions also
  // aborts the pipe. rpc_stop stays outside: it is reached only after a complete exchange.
  try {
    send();
    rpc_flush(p);
    bt_rpc_read_pos(p, out);
    after();
  } catch (ZMEx &) {
    bt_rpc_drop(p);
    throw;
  }
  rpc_stop(p);
}

}  // namespace

void rpc_get_bt_rowposs(uint16_t node, uint32_t sto_no, const Key *low, const Key *high, int key_num,
                        Eval *filter, char *frame, XVector1K &out, MemCtx *row_mem,
                        std::vector<const uint8_t *> *rows) {
  // The caller's end sits on this thread's held resources: an error
  // aborts it when they are released.
  RpcPipe *p = rpc_begin(node, RPC_GET_BT_ROWPOSS);
  // `out` may already hold positions of other pieces. With 5 there before and 3 answered, rows are
  // read for indexes 5 to 7 only.
  const int64_t had = out.size();
  bt_rpc_ask(p, out, [&] {
    rpc_send_val<int32_t>(p, bt_rpc_charset_id());
    rpc_send_val<uint32_t>(p, sto_no);
    rpc_send_key(p, low);
    rpc_send_key(p, high);
    rpc_send_i2(p, (int16_t)key_num);
    rpc_send_eval(frame, p, filter, true);
    rpc_send_val<uint8_t>(p, rows ? 1 : 0);
  }, [&] {
    if (!rows) return;
    // One index row per position answered, in the same order.
    for (int64_t i = had; i < out.size(); ++i) {
      uint16_t n = rpc_read_val<uint16_t>(p);
      // The length must cover the row header before bt_lrow_len may read it. The second check then
      // makes sure that the length the row claims for itself lies within the bytes received.
      if (n < BT_LROW_HEAD) zm_raise(ERROR, kBtRpcBad);
      auto *r = (uint8_t *)mc_alloc(row_mem, n);
      rpc_read(p, (char *)r, n);
      if (bt_lrow_len(r) > n) zm_raise(ERROR, kBtRpcBad);
      rows->push_back(r);
    }
  });
}

// Worker end of the range lookup. The reads must follow the order in which rpc_get_bt_rowposs
// writes: character set, store, low key, high key, key_num, filter, rows flag.
void _rpc_get_bt_rowposs(RpcPipe *p) {
  ScanCallMem call_mem;
  BtRpcCharset cs(rpc_read_val<int32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  BtRpcKey lo, hi;
  rpc_read_key(p, lo.k);
  rpc_read_key(p, hi.k);
  int key_num = rpc_read_i2(p);
  if (key_num < 0 || key_num > kBtRpcMaxKeyVals) zm_raise(ERROR, kBtRpcBad);
  // A key of more slots than the index has columns would read past its rows.
  if (lo.k.count > key_num || hi.k.count > key_num) zm_raise(ERROR, kBtRpcBad);
  Eval *flt = rpc_read_eval(p);
  bool with_rows = rpc_read_val<uint8_t>(p) != 0;
  // The caller's frame does not exist here, so the filter runs with a null frame and takes the
  // index row from idx_key.
  IdxFilterArg arg{flt, nullptr};
  BtFilter bf{bt_idx_row_passes, &arg};
  // The index rows taken, end to end, when the caller asks for them.
  struct Kept {
    IdxFilterArg *flt;
    std::vector<uint8_t> bytes;
    // End offsets into `bytes`. Rows of 20 and 28 bytes give ends 20 and 48, so the second row is
    // the 28 bytes from offset 20.
    std::vector<uint32_t> ends;
  } kept{flt ? &arg : nullptr, {}, {}};
  // Takes the place of the plain filter when rows are wanted: it applies the condition first and
  // copies just the rows that pass, in the order they are offered.
  BtFilter kf{[](void *a, const uint8_t *lrow) {
                auto *k = (Kept *)a;
                if (k->flt && !bt_idx_row_passes(k->flt, lrow)) return false;
                k->bytes.insert(k->bytes.end(), lrow, lrow + bt_lrow_len(lrow));
                k->ends.push_back((uint32_t)k->bytes.size());
                return true;
              },
              &kept};
  XVector1K found;
  btlet_get_rowposs(bt_rpc_store(sto_no), &lo.k, &hi.k, key_num, with_rows ? &kf : flt ? &bf : nullptr, found);
  // The caller pairs rows with positions by index alone, so unequal counts would attach rows to
  // the wrong positions.
  if (with_rows && kept.ends.size() != (size_t)found.size()) zm_raise(ERROR, kBtRpcBad);
  bt_rpc_send_pos(p, found);
  for (size_t i = 0, from = 0; with_rows && i < kept.ends.size(); from = kept.ends[i++]) {
    rpc_send_val<uint16_t>(p, (uint16_t)(kept.ends[i] - from));
    rpc_send(p, (const char *)kept.bytes.data() + from, (int)(kept.ends[i] - from));
  }
}

// Handles the records of one node, starting at `cursor`, and leaves `cursor` at the first record
// of another node. Neighbouring records of one store share a search: stores 7, 7, 9 make two
// calls, with 2 keys and 1 key. Records of a store that are not adjacent are searched separately,
// so the caller should group them.
void collect_bt_rowposs(KeyEx *const *recs, int n, int key_num, int &cursor, XVector1K &out) {
  if (cursor >= n) return;
  int16_t node = recs[cursor]->node;
  while (cursor < n && recs[cursor]->node == node) {
    int end = cursor + 1;
    while (end < n && recs[end]->node == node && recs[end]->store_no == recs[cursor]->store_no) ++end;
    btlet_get_rowposs(bt_rpc_store((uint32_t)recs[cursor]->store_no), recs, key_num, cursor, end - cursor, out);
    cursor = end;
  }
}

// Sends the whole run of one node in one call. `cursor` moves while the request is being written,
// so after an error it no longer marks the start of the run.
void rpc_get_bt_rowposs(KeyEx *const *recs, int n, int key_num, int &cursor, XVector1K &out) {
  if (cursor >= n) return;
  int16_t node = recs[cursor]->node;
  RpcPipe *p = rpc_begin((uint16_t)node, RPC_GET_BT_ROWPOSS3);
  bt_rpc_ask(p, out, [&] {
    rpc_send_val<int32_t>(p, bt_rpc_charset_id());
    rpc_send_i2(p, (int16_t)key_num);
    for (; cursor < n && recs[cursor]->node == node; ++cursor) {
      rpc_send_val<uint32_t>(p, (uint32_t)recs[cursor]->store_no);
      rpc_send_key(p, recs[cursor]->key);
    }
    // Store number 0 ends the list, so no record may carry it.
    rpc_send_val<uint32_t>(p, 0);
  });
}

void _rpc_get_bt_rowposs3(RpcPipe *p) {
  ScanCallMem call_mem;
  BtRpcCharset cs(rpc_read_val<int32_t>(p));
  int key_num = rpc_read_i2(p);
  if (key_num < 0 || key_num > kBtRpcMaxKeyVals) zm_raise(ERROR, kBtRpcBad);
  struct Recs {
    std::vector<KeyEx> recs;
    std::vector<Key> keys;
    ~Recs() {
      for (Key &k : keys) bt_release_key(k);
    }
  } r;
  for (;;) {
    uint32_t sto_no = rpc_read_val<uint32_t>(p);
    if (sto_no == 0) break;
    // The key joins the vector before it is read, so ~Recs also releases one that was read only in
    // part.
    r.keys.emplace_back();
    rpc_read_key(p, r.keys.back());
    if (r.keys.back().count > key_num) zm_raise(ERROR, kBtRpcBad);
    r.recs.push_back(KeyEx{(int16_t)my_node_id, (int32_t)sto_no, nullptr});
  }
  std::vector<KeyEx *> ptrs;
  for (size_t i = 0; i < r.recs.size(); ++i) {
    // Key pointers are set only now, because `keys` may move its elements each time it grows.
    r.recs[i].key = &r.keys[i];
    ptrs.push_back(&r.recs[i]);
  }
  XVector1K found;
  int cursor = 0;
  collect_bt_rowposs(ptrs.data(), (int)ptrs.size(), key_num, cursor, found);
  bt_rpc_send_pos(p, found);
}

// One key, with `row_pos` handed on to btlet_get_rowposs. Its result comes back as one byte after
// the positions and is returned as 0 or 1.
int rpc_get_bt_rowposs(uint16_t node, uint32_t sto_no, const Key *key, int key_num, int64_t row_pos,
                       XVector1K &out) {
  RpcPipe *p = rpc_begin(node, RPC_GET_BT_ROWPOSS1);
  uint8_t found = 0;
  try {
    rpc_send_val<int32_t>(p, bt_rpc_charset_id());
    rpc_send_val<uint32_t>(p, sto_no);
    rpc_send_key(p, key);
    rpc_send_i2(p, (int16_t)key_num);
    rpc_send_val<int64_t>(p, row_pos);
    rpc_flush(p);
    bt_rpc_read_pos(p, out);
    found = rpc_read_val<uint8_t>(p);
  } catch (ZMEx &) {
    bt_rpc_drop(p);
    throw;
  }
  rpc_stop(p);
  return found ? 1 : 0;
}

void _rpc_get_bt_rowposs1(RpcPipe *p) {
  ScanCallMem call_mem;
  BtRpcCharset cs(rpc_read_val<int32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  BtRpcKey key;
  rpc_read_key(p, key.k);
  int key_num = rpc_read_i2(p);
  int64_t row_pos = rpc_read_val<int64_t>(p);
  if (key_num < 0 || key_num > kBtRpcMaxKeyVals || key.k.count > key_num) zm_raise(ERROR, kBtRpcBad);
  XVector1K found;
  int r = btlet_get_rowposs(bt_rpc_store(sto_no), &key.k, key_num, row_pos, found);
  bt_rpc_send_pos(p, found);
  rpc_send_val<uint8_t>(p, r ? 1 : 0);
}

void rpc_get_bt_rowposs(uint16_t node, uint32_t sto_no, const Key *const *keys, int from, int to, int key_num,
                        XVector1K &out) {
  RpcPipe *p = rpc_begin(node, RPC_GET_BT_ROWPOSS2);
  bt_rpc_ask(p, out, [&] {
    rpc_send_val<int32_t>(p, bt_rpc_charset_id());
    rpc_send_val<uint32_t>(p, sto_no);
    rpc_send_i2(p, (int16_t)key_num);
    // An empty or reversed span is sent as count 0, and the answer is then an empty list.
    int m = to > from ? to - from : 0;
    rpc_send_val<int32_t>(p, m);
    for (int i = from; i < from + m; ++i) rpc_send_key(p, keys[i]);
  });
}

void _rpc_get_bt_rowposs2(RpcPipe *p) {
  ScanCallMem call_mem;
  BtRpcCharset cs(rpc_read_val<int32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  int key_num = rpc_read_i2(p);
  int32_t m = rpc_read_val<int32_t>(p);
  if (key_num < 0 || key_num > kBtRpcMaxKeyVals || m < 0) zm_raise(ERROR, kBtRpcBad);
  XVector1K found;
  // With no keys the store is not looked up, so a missing one raises nothing.
  Store *s = m > 0 ? bt_rpc_store(sto_no) : nullptr;
  for (int32_t i = 0; i < m; ++i) {
    // Declared inside the loop, so each key is released before the next is read. The answer waits
    // until the last key has been read and searched.
    BtRpcKey key;
    rpc_read_key(p, key.k);
    if (key.k.count > key_num) zm_raise(ERROR, kBtRpcBad);
    (void)btlet_get_rowposs(s, &key.k, key_num, -1, found);
  }
  bt_rpc_send_pos(p, found);
}

void _rpc_load_btlets(RpcPipe *p) {
  int32_t kind = rpc_read_val<int32_t>(p);
  int32_t key_num = rpc_read_val<int32_t>(p);
  int32_t m = rpc_read_val<int32_t>(p);
  if (key_num < 0 || key_num > kBtRpcMaxKeyVals || m < 0) zm_raise(ERROR, kBtRpcBad);
  for (int32_t i = 0; i < m; ++i) {
    uint32_t sto_no = rpc_read_val<uint32_t>(p);
    uint8_t *d = kind == 1 ? get_iotlet_info((uint16_t)my_node_id, sto_no, key_num)
                           : get_btlet_info((uint16_t)my_node_id, sto_no, key_num);
    int32_t len = bt_desc_len(d);
    rpc_send_val<int32_t>(p, len);
    rpc_send(p, d, (uint32_t)len);
    mc_free(mc_owner(d), d);
  }
  // Each descriptor goes out as its length and then its bytes, in request order. A length of 0
  // marks the end.
  rpc_send_val<int32_t>(p, 0);
}

void init_scan_rpc_calls() {
  set_rpc_code_fn(RPC_GET_BT_ROWPOSS1, _rpc_get_bt_rowposs1);
  set_rpc_code_fn(RPC_GET_BT_ROWPOSS2, _rpc_get_bt_rowposs2);
  set_rpc_code_fn(RPC_LOAD_BTLETS, _rpc_load_btlets);
  // rpc_get_bt_rowposs is overloaded, so the parameter type of set_bt_rowposs_fn selects which
  // form is registered.
  set_bt_rowposs_fn(rpc_get_bt_rowposs);
  set_rpc_code_fn(RPC_GET_BT_ROWPOSS, _rpc_get_bt_rowposs);
  set_rpc_code_fn(RPC_GET_BT_ROWPOSS3, _rpc_get_bt_rowposs3);
  set_rpc_code_fn(RPC_UIOT_SCAN, _rpc_uiot_scan);
  set_rpc_code_fn(RPC_UIOT_ISCAN, _rpc_uiot_iscan);
}
