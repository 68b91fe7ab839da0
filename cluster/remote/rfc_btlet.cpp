// Remote B-tree tablet operations (rfc_btlet.h): stubs, the receivers of
// the storage-side codes, and the index layer's remote-piece door.
#include "cluster/remote/rfc_btlet.h"

#include <atomic>
#include <cstring>
#include <map>
#include <optional>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/mutex.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gsys_oper.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rpc_bt_build.h"
#include "cluster/setup/clu_setup.h"
#include "storage/bmp/bmp.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/ftidx/ft_list.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/lock.h"
#include "types/zm_var.h"

namespace {

// Runs B-tree tablet work on the node that holds the store. Stubs write a request and read its
// reply; receivers take the fields in the same order, check them, call the local tablet routine
// and answer, so both ends of a call must change together. Descriptors can also be fetched in
// batches: rbc_get_lets registers the caller's result table under a key, got_btlet fills it from
// the replies, and the table is taken out again before the caller goes on. That registry is shared
// between threads under desc_ctx_mu. init_rfc_btlet must run before a node can serve these calls.
constexpr uint32_t ENTRY = sizeof(GStore);
constexpr int CELL = (int)sizeof(ZMVar);

void bad() { zm_raise(ERROR, ERR_CALL_MSG_SHORT); }

// The offsets of a keyed row (fixed part `head`, k columns, n bytes) lie
// inside it, each key column starting behind the offsets.
void check_keyed(const uint8_t *p, uint32_t n, int head, int k) {
  // Guarantees that the two bytes at head can be read, which the next line does even when k is 0.
  if (k < 0 || k > RFC_KEY_MAX || n < (uint32_t)(head + 2) || n > (uint32_t)IDX_ROW_MAX_LEN + 64) bad();
  if (bt_rd16(p, head) == 0) return;   // the minimum row: no key
  if (n < (uint32_t)(head + 2 * k)) bad();
  // With head = 10, k = 2 and n = 30 the offsets end at 14, so a column may start from 14 to 30.
  // The pair 14, 22 passes and 22, 14 is refused. A start equal to n passes.
  int prev = head + 2 * k;
  for (int i = 0; i < k; ++i) {
    int off = bt_abs(bt_rd16(p, head + 2 * i));
    // A zero offset is skipped and leaves prev alone, so the next column is still compared with
    // the last one that had a place.
    if (off == 0) continue;
    if (off < head + 2 * k || off > (int)n || off < prev) bad();
    prev = off;
  }
}

// An empty run is written for a count of 0 or less, which rfc_read_key_desc accepts for k = 0 and
// returns as null.
void put_key_desc(MsgBuff **w, const uint8_t *desc, int k) { msg_put_data(w, desc, (uint32_t)(k > 0 ? k : 0)); }

// The 24-byte image without its pointer words, then the value when it
// lies out of line.
void put_cell(MsgBuff **w, const ZMVar &v) {
  ZMVar img = v;
  // A null is not followed by a value even if its length word has the flag set. get_cell makes the
  // same test; if the two differed, a value would be read as the next cell.
  bool out = !var_is_null(&v) && (v.len & VF_OUT_OF_LINE);
  // The pointer means nothing in another process. An inline value lies in these same 8 bytes and
  // has to stay.
  if (out) img.data.u64 = 0;
  img.buf = nullptr;
  img.cap &= ~VAR_CAP_MASK;
  msg_put_data(w, &img, CELL);
  if (out) msg_put_data(w, var_ptr(&v), var_len(&v));
}

// Fills a cell of the caller's from the one or two runs of put_cell, keeping the cell's own buffer
// where it is large enough.
void get_cell(MsgBuff *res, ZMVar *cell) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(res, &n);
  if (n != (uint32_t)CELL) bad();
  ZMVar img;
  memcpy(&img, p, CELL);
  // References and objects cannot be rebuilt from the image, so they are refused before the cell
  // is changed.
  if (img.len & (VF_REF | VF_OBJECT)) bad();
  if (cell->cap & CF_OWNS_OBJECT) var_release(cell);
  // Read after the release, so that buf and its capacity are those the cell has now.
  char *keep = cell->buf;
  uint32_t keep_cap = var_cap(cell);
  cell->len = img.len;
  // The capacity must go on describing the cell's own buffer, so the sender's cap is not taken
  // over. The ownership bit goes because the object has just been released.
  cell->cap = (cell->cap & ~(VAR_CAP_MASK | CF_OWNS_OBJECT)) | keep_cap;
  cell->data.u64 = img.data.u64;
  cell->buf = keep;
  if (var_is_null(&img) || !(img.len & VF_OUT_OF_LINE)) return;
  uint32_t m = 0;
  const uint8_t *v = msg_get_data(res, &m);
  // The run must be as long as the image says, since cell->len already carries that length.
  if (m != var_len(&img)) bad();
  // Up to 8 bytes fit into data itself. The flag is cleared so that data is not followed as a
  // pointer, and the zeroing leaves nothing of an old value behind a shorter one.
  if (m <= 8) {
    cell->data.u64 = 0;
    memcpy(cell->data.b, v, m);
    cell->len &= ~VF_OUT_OF_LINE;
    return;
  }
  // A 20-byte value reuses a buffer of 32 bytes; with one of 16, or none, a new buffer of exactly
  // 20 is taken from the current memory context and the capacity bits follow it.
  if (!cell->buf || keep_cap < m) {
    cell->buf = (char *)mc_alloc(curr_mem(), m);
    cell->cap = (cell->cap & ~VAR_CAP_MASK) | m;
  }
  memcpy(cell->buf, v, m);
  cell->data.ptr = cell->buf;
}

// Needed because the stubs' descriptors lie in a reply that is let go when the stub returns.
uint8_t *copy_desc(const uint8_t *p, uint32_t n) {
  uint8_t *d = (uint8_t *)mc_alloc(curr_mem(), n);
  memcpy(d, p, n);
  return d;
}

void put_entry(MsgBuff **w, const GStore &e) { msg_put_data(w, &e, ENTRY); }

// The four numbers that say which index partition is meant; recv_reg_split reads them back in this
// order.
void put_place(MsgBuff **w, int db, int tab, int idx, int parti) {
  msg_put_i4(w, db);
  msg_put_i4(w, tab);
  msg_put_i4(w, idx);
  msg_put_i4(w, parti);
}

// The local store of e's major copy when it is on this node, else null.
Store *major_here(const GStore &e) {
  // The limit of 3 keeps the index inside the entry's copy arrays whatever store_num() says.
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR && e.node_id[i] == (uint16_t)my_node_id) return get_store(e.store_no[i]);
  return nullptr;
}

// The split of a full tablet on its major copy's node: into the new
// major copies in place when both are on this node, else over build pipes.
}  // namespace

// Splits the full tablet in local store sto_no and returns the resulting descriptor. Raises 847
// when there is no such store here. The pipe path is handed take_lock and does its own locking.
uint8_t *split_btlet_at_major(uint32_t sto_no, const GStore &first, const GStore &second, int k, bool take_lock) {
  Store *from = get_store(sto_no);
  if (!from) zm_raise(SYSEX, 847);
  Store *lo = major_here(first), *hi = major_here(second);
  if (!lo || !hi) return split_btlet_pipes(sto_no, first, second, k, take_lock);
  // Optional, so that the lock outlives the if and covers both the split and the change of state.
  std::optional<BtStoreLock> x;
  if (take_lock) x.emplace(sto_no, LOCK_X);
  uint8_t *d = split_btlet(from, lo, hi, k);
  // Still under the exclusive lock, so whoever gets the lock next finds the new state. Without
  // take_lock neither the lock nor the state is touched.
  if (take_lock) set_store_state(sto_no, STO_MIRROR);
  return d;
}

namespace {

// ---- receivers ----------------------------------------------------------

void recv_info(MsgRfc *req) {
  uint32_t sto = msg_get_ui4(req);
  int32_t k = msg_get_i4(req);
  if (k < 0 || k > RFC_KEY_MAX) bad();
  uint8_t *d = get_btlet_info((uint16_t)my_node_id, sto, k);
  struct Free {
    uint8_t *d;
    ~Free() {
      if (d) mc_free(mc_owner(d), d);
    }
  } fr{d};
  rfc_answer_with(req, [&](MsgBuff **w) { rfc_put_btlet(w, d); });
}

void recv_bound(MsgRfc *req, bool max) {
  uint32_t sto = msg_get_ui4(req);
  int32_t n = msg_get_i4(req);
  if (n < 0 || n > RFC_KEY_MAX) bad();
  ZMVar cells[RFC_KEY_MAX];
  // Zeroed before Rel takes charge, so that releasing a cell that was never filled does no harm.
  memset(cells, 0, sizeof cells);
  struct Rel {
    ZMVar *c;
    int n;
    ~Rel() {
      for (int i = 0; i < n; ++i) var_release(&c[i]);
    }
  } rel{cells, n};
  if (max)
    btlet_get_max_val(sto, cells, n);
  else
    btlet_get_min_val(sto, cells, n);
  // One cell for each column in column order, with no count in front: bound_call knows n, as it
  // sent it.
  rfc_answer_with(req, [&](MsgBuff **w) {
    for (int i = 0; i < n; ++i) put_cell(w, cells[i]);
  });
}

void recv_max(MsgRfc *req) { recv_bound(req, true); }
void recv_min(MsgRfc *req) { recv_bound(req, false); }

void recv_check(MsgRfc *req) {
  rfc_read_charset(req);
  Store *s = rfc_get_store(req);
  int32_t k = msg_get_i4(req);
  if (k < 0 || k > RFC_KEY_MAX) bad();
  const uint8_t *desc = rfc_read_key_desc(req, k);
  int n = btlet_check_irows(s, desc, k);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, n); });
}

void recv_split(MsgRfc *req) {
  rfc_read_charset(req);
  uint32_t sto = msg_get_ui4(req);
  GStore first, second;
  msg_get_any(req, &first, ENTRY);
  msg_get_any(req, &second, ENTRY);
  int32_t k = msg_get_i4(req);
  if (k < 0 || k > RFC_KEY_MAX) bad();
  // Read for its check that the run is exactly k bytes long; the split itself does not take it.
  const uint8_t *desc = rfc_read_key_desc(req, k);
  (void)desc;
  uint8_t *d = split_btlet_at_major(sto, first, second, k, true);
  struct Free {
    uint8_t *d;
    ~Free() {
      if (d) mc_free(mc_owner(d), d);
    }
  } fr{d};
  rfc_answer_with(req, [&](MsgBuff **w) {
    // The length goes ahead of the descriptor so that 0 can stand for none; rfc_split_btlet turns
    // that into null.
    msg_put_i4(w, d ? bt_desc_len(d) : 0);
    if (d) rfc_put_btlet(w, d);
  });
}

void recv_entry(MsgRfc *req, bool ins) {
  // A deferred delete comes inside the caller's transaction, which takes
  // the entry back when it does not commit.
  TransCtl *undo = nullptr;
  // Only a delete's request starts with a transaction head, and the test of ins comes first so
  // that an insert's bytes are not taken for one. undo stays null when the head names no
  // transaction to work in.
  if (!ins && rfc_touch_trans_head(req)) undo = sto_thd(curr_thd)->curr_trans;
  rfc_read_charset(req);
  Store *s = rfc_get_store(req);
  // The row first, its key count after it: read the count ahead.
  uint32_t n = 0;
  const uint8_t *row = msg_get_data(req, &n);
  uint8_t k8 = 0;
  msg_get_any(req, &k8, 1);
  int k = k8;
  const uint8_t *desc = rfc_read_key_desc(req, k);
  // The smallest size is tested before bt_lrow_len looks at the row, and the row's own length must
  // then be that of the run.
  if (n < (uint32_t)BT_MIN_LROW_LEN || (uint32_t)bt_lrow_len(row) != n) bad();
  check_keyed(row, n, BT_LROW_HEAD, k);
  // Only the delete takes undo. The result number goes back to the caller as it is.
  int r = ins ? btlet_insert(s, row, desc, k) : btlet_delete(s, row, desc, k, undo);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, r); });
}

void recv_insert(MsgRfc *req) { recv_entry(req, true); }
void recv_delete(MsgRfc *req) { recv_entry(req, false); }

// The transaction a deferred delete runs in there: the thread's own root
// transaction. A proxy's deletes run when its root has decided, too late
// for its other participants to take one in; they go without.
bool delete_in_trans() {
  // The thread and its storage part are tested before sto_thd follows them, so a thread without
  // either simply counts as having no transaction.
  TransCtl *t = curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr;
  return t != nullptr && t->active && t->root_node == (uint16_t)my_node_id;
}

// Common to insert and delete. The field order is the one recv_entry reads, and only a delete has
// the head in front.
int entry_call(int code, uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *key_desc, int k,
               bool in_trans = false) {
  // The node is joined to the transaction before the request that carries its head is built.
  if (in_trans) rfc_trans_join(node);
  MsgHold res(rfc_call_with(node, code, [&](MsgBuff **w) {
    if (code == RFC_BTLET_DELETE) {
      if (in_trans) {
        rfc_put_trans_head(w);
      } else {
        // The head has a fixed size and is sent as zeros outside a transaction, so the fields
        // behind it keep their places.
        const uint8_t none[RFC_TRANS_HEAD_LEN] = {};
        msg_put_any(w, none, sizeof none);
      }
    }
    rfc_put_charset(w);
    msg_put_ui4(w, sto_no);
    msg_put_data(w, lrow, (uint32_t)bt_lrow_len(lrow));
    uint8_t k8 = (uint8_t)k;
    msg_put_any(w, &k8, 1);
    put_key_desc(w, key_desc, k);
  }));
  return msg_get_i4(res.b);
}

void bound_call(int code, uint16_t node, uint32_t sto_no, ZMVar *cells, int n) {
  MsgHold res(rfc_call_with(node, code, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i4(w, n);
  }));
  // Cells are filled one after another, so when a later one is refused the earlier ones have
  // already been changed.
  for (int i = 0; i < n; ++i) get_cell(res.b, &cells[i]);
}

}  // namespace

// ---- shared readers -----------------------------------------------------

const uint8_t *rfc_read_lrow(MsgBuff *req, int k) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  if (n < (uint32_t)BT_MIN_LROW_LEN || (uint32_t)bt_lrow_len(p) != n) bad();
  check_keyed(p, n, BT_LROW_HEAD, k);
  return p;
}

// Returns a pointer into the message, not a copy: it must not be used once the message is gone.
const uint8_t *rfc_read_btlet(MsgBuff *req) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  if (n < (uint32_t)BT_MIN_DESC_LEN || (uint32_t)bt_desc_len(p) != n) bad();
  return p;
}

// The run must hold exactly k bytes, one for each key column. For k = 0 the result is null, not a
// pointer to an empty run.
const uint8_t *rfc_read_key_desc(MsgBuff *req, int k) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  if (k < 0 || k > RFC_KEY_MAX || n != (uint32_t)k) bad();
  return n ? p : nullptr;
}

// Copied out, so the entry does not depend on the message's lifetime or on how the run is aligned.
void rfc_read_gstore(MsgBuff *req, GStore &out) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  if (n != ENTRY) bad();
  memcpy(&out, p, ENTRY);
}

void rfc_put_btlet(MsgBuff **w, const uint8_t *desc) { msg_put_data(w, desc, (uint32_t)bt_desc_len(desc)); }

uint32_t next_sys_op_id() { return take_sys_op_id(); }

// ---- tablet descriptors in batches --------------------------------------

namespace {

// The callers' result tables, by the context id's high word; a reply
// writes into one only while its caller waits for the batch.
struct DescCtx {
  // Belongs to the caller of rbc_get_lets; it may be written only under desc_ctx_mu and while its
  // key is registered.
  std::vector<std::vector<uint8_t>> *out;
  int n;
};
Mutex desc_ctx_mu = {PTHREAD_MUTEX_INITIALIZER};
std::map<uint32_t, DescCtx> desc_ctxs GUARDED_BY(desc_ctx_mu);
// The last key given out. It may wrap, so a new key is checked against 0 and against those in use.
uint32_t desc_ctx_next GUARDED_BY(desc_ctx_mu) = 0;

// Whether d holds one whole descriptor of n bytes of the call's kind.
bool whole_desc(int id, const uint8_t *d, int n) {
  switch (id) {
    // In each case the smallest size is tested first, so the length function does not read fields
    // that have not arrived.
    case RBC_GET_BMPLET: return n >= BMP_MIN_DESC_LEN && bmp_desc_len(d) == n;
    case RBC_GET_FTLET: return n >= 6 && ft_desc_len(d) == n;   // store number, word length
    default: return n >= BT_MIN_DESC_LEN && bt_desc_len(d) == n;
  }
}

// Takes the replies of all three kinds of descriptor call. One that is not a whole descriptor is
// dropped, its place stays empty, and rbc_get_lets raises for it.
void got_btlet(int, const uint8_t *reply, int len, int id) {
  RbcHead h;
  memcpy(&h, reply, sizeof h);
  const uint8_t *d = reply + RBC_HEAD_SIZE;
  int n = len - RBC_HEAD_SIZE;
  if (!whole_desc(id, d, n)) return;
  MutexLock g(desc_ctx_mu);
  // For ctx 0x0000000700000002 the high word gives key 7 and the low word place 2. A reply that
  // comes after its caller has left finds no key and is ignored.
  auto it = desc_ctxs.find((uint32_t)(h.ctx >> 32));
  uint32_t i = (uint32_t)h.ctx;
  if (it == desc_ctxs.end() || i >= (uint32_t)it->second.n) return;
  (*it->second.out)[i].assign(d, d + n);
}

}  // namespace

int on_rbc_get_btlet(int, const uint8_t *arg, uint8_t *reply) {
  uint32_t sto;
  int32_t k;
  memcpy(&sto, arg + 16, 4);
  memcpy(&k, arg + 20, 4);
  if (k < 0 || k > RFC_KEY_MAX) bad();
  uint8_t *d = get_btlet_info((uint16_t)my_node_id, sto, k);
  struct Free {
    uint8_t *d;
    ~Free() { mc_free(mc_owner(d), d); }
  } hold{d};
  return rbc_reply_desc(reply, d, bt_desc_len(d));
}

// Puts a descriptor behind the reply's head, which is not written here, and returns the length
// with the head included: a descriptor of 40 bytes gives RBC_HEAD_SIZE + 40. One too long for a
// reply raises and is not cut.
int rbc_reply_desc(uint8_t *reply, const uint8_t *desc, int n) {
  if (n < 0 || n + RBC_HEAD_SIZE > RBC_REPLY_MAX) zm_raise(ERROR, ERR_LEN_CONVER);
  memcpy(reply + RBC_HEAD_SIZE, desc, (size_t)n);
  return RBC_HEAD_SIZE + n;
}

// Asks nodes[i] for the descriptor of stores[i] and puts it in out[i]. Returns only when every
// place is filled and raises otherwise; with n = 0 it leaves out empty.
void rbc_get_lets(RbcID id, const uint16_t *nodes, const uint32_t *stores, int n, int key_num,
                  std::vector<std::vector<uint8_t>> &out) {
  out.assign((size_t)n, {});
  uint32_t key;
  {
    MutexLock g(desc_ctx_mu);
    do key = ++desc_ctx_next;
    while (key == 0 || desc_ctxs.count(key));
    desc_ctxs[key] = DescCtx{&out, n};
  }
  // Takes the key out under the mutex at scope end, so no reply can write into out once the caller
  // has it back.
  struct Unreg {
    uint32_t key;
    ~Unreg() {
      MutexLock g(desc_ctx_mu);
      desc_ctxs.erase(key);
    }
  } unreg{key};
  {
    RbcCtl ctl(false, false);
    for (int i = 0; i < n; ++i) {
      uint8_t arg[24] = {};
      // The reply code is the same for every kind of descriptor; got_btlet tells them apart by the
      // call's id.
      RbcHead h{RBC_REPLY_GET_BTLET, (uint64_t)key << 32 | (uint32_t)i};
      memcpy(arg, &h, sizeof h);
      memcpy(arg + 16, &stores[i], 4);
      int32_t k = key_num;
      memcpy(arg + 20, &k, 4);
      // A full-text piece's call carries no key count.
      rbc_add_call(ctl, nodes[i], id, arg, id == RBC_GET_FTLET ? 20 : (int)sizeof arg);
    }
    rbc_call_end(ctl);
  }
  // The key is still registered, so out is read under the mutex. g is declared after unreg and
  // therefore destroyed first, which frees the mutex before unreg locks it.
  MutexLock g(desc_ctx_mu);
  for (const auto &d : out)
    if (d.empty()) zm_raise(ERROR, ERR_CALL_MSG_SHORT);   // a node answered without it
}

// ---- stubs --------------------------------------------------------------

uint8_t *rfc_get_btlet_info(uint16_t node, uint32_t sto_no, int key_num) {
  MsgHold res(rfc_call_with(node, RFC_GET_BTLET_INFO, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i4(w, key_num);
  }));
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(res.b, &n);
  if (n < (uint32_t)BT_MIN_DESC_LEN || (uint32_t)bt_desc_len(p) != n) bad();
  return copy_desc(p, n);
}

void rfc_btlet_get_max_val(uint16_t node, uint32_t sto_no, ZMVar *cells, int n) {
  bound_call(RFC_BTLET_MAX_VAL, node, sto_no, cells, n);
}

void rfc_btlet_get_min_val(uint16_t node, uint32_t sto_no, ZMVar *cells, int n) {
  bound_call(RFC_BTLET_MIN_VAL, node, sto_no, cells, n);
}

int rfc_check_btlet(uint16_t node, uint32_t sto_no, const uint8_t *key_desc, int key_num) {
  MsgHold res(rfc_call_with(node, RFC_CHECK_BTLET, [&](MsgBuff **w) {
    rfc_put_charset(w);
    msg_put_ui4(w, sto_no);
    msg_put_i4(w, key_num);
    put_key_desc(w, key_desc, key_num);
  }));
  return msg_get_i4(res.b);
}

void rfc_notify_btlet_split(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                            const uint8_t *desc, const GStore &first, const GStore &second) {
  MsgHold res(rfc_call_with(node, RFC_NOTIFY_BTLET_SPLIT, [&](MsgBuff **w) {
    put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, gsto_no);
    rfc_put_btlet(w, desc);
    put_entry(w, first);
    put_entry(w, second);
  }));
}

void rfc_notify_btlet_append(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, const uint8_t *desc) {
  MsgHold res(rfc_call_with(node, RFC_NOTIFY_BTLET_APPEND, [&](MsgBuff **w) {
    put_place(w, db_id, tab_id, idx_id, parti_no);
    rfc_put_btlet(w, desc);
  }));
}

void rfc_sys_split_btlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                         uint32_t gsto_no, uint32_t split_num, int copy_num, int key_num, const uint8_t *key_desc) {
  MsgHold res(rfc_call_with(node, RFC_SYS_SPLIT_BTLET, [&](MsgBuff **w) {
    put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, head_no);
    msg_put_ui4(w, gsto_no);
    msg_put_ui4(w, split_num);
    msg_put_i4(w, copy_num);
    msg_put_i4(w, key_num);
    put_key_desc(w, key_desc, key_num);
  }));
}

// Files the split with the mirror master and returns the id it was filed under, or 0 with nothing
// sent when no mirror is live.
uint32_t rfc_reg_split_btlet(int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                             const uint8_t *desc, const GStore &first, const GStore &second) {
  if (gstore_live_mirror() == 0) return 0;
  uint32_t op_id = 0;
  MsgBuff *req = rfc_new_req();
  MsgHold hold(req);
  // The put calls may move w, so the request's first buffer is kept by hold.
  MsgBuff *w = req;
  put_place(&w, db_id, tab_id, idx_id, parti_no);
  msg_put_ui4(&w, gsto_no);
  rfc_put_btlet(&w, desc);
  put_entry(&w, first);
  put_entry(&w, second);
  op_id = next_sys_op_id();
  msg_put_ui4(&w, op_id);
  // The mirror may have gone while the request was being built. This second answer is the node
  // called, and 0 now raises instead of returning 0.
  int m = gstore_live_mirror();
  if (m == 0) zm_raise(ERROR, 1125);
  MsgHold res(rfc_call((uint16_t)m, RFC_REG_SPLIT_BTLET, hold.release()));
  return op_id;
}

void rfc_sys_append_btlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                          const uint8_t *desc) {
  MsgHold res(rfc_call_with(node, RFC_SYS_APPEND_BTLET, [&](MsgBuff **w) {
    put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, gsto_no);
    rfc_put_btlet(w, desc);
  }));
}

uint8_t *rfc_split_btlet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                         const uint8_t *key_desc) {
  MsgHold res(rfc_call_with(node, RFC_SPLIT_BTLET, [&](MsgBuff **w) {
    rfc_put_charset(w);
    msg_put_ui4(w, sto_no);
    msg_put_any(w, &first, ENTRY);
    msg_put_any(w, &second, ENTRY);
    msg_put_i4(w, key_num);
    put_key_desc(w, key_desc, key_num);
  }));
  int32_t len = msg_get_i4(res.b);
  if (len == 0) return nullptr;
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(res.b, &n);
  // The announced length, the run and the descriptor's own length must all agree.
  if (len < 0 || n != (uint32_t)len || n < (uint32_t)BT_MIN_DESC_LEN || (uint32_t)bt_desc_len(p) != n) bad();
  return copy_desc(p, n);
}

int rfc_btlet_insert(uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *key_desc, int key_num) {
  return entry_call(RFC_BTLET_INSERT, node, sto_no, lrow, key_desc, key_num);
}

// in_trans is only a wish: without an active transaction rooted at this node the delete goes out
// with an empty head.
int rfc_btlet_delete(uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *key_desc, int key_num,
                     bool in_trans) {
  return entry_call(RFC_BTLET_DELETE, node, sto_no, lrow, key_desc, key_num, in_trans && delete_in_trans());
}

namespace {

// Code 88 on the partner master: the split is queued until the acting
// master unregisters it. Only the partner may register.
void recv_reg_split(MsgRfc *req) {
  if (mirror_nid < 1 || req->head.src != (uint16_t)mirror_nid) zm_raise2(ERROR, 1125);
  // Separate declarators are evaluated from left to right, so the reads keep the order in which
  // put_place wrote the fields.
  int db = msg_get_i4(req), tab = msg_get_i4(req), idx = msg_get_i4(req), parti = msg_get_i4(req);
  (void)msg_get_ui4(req);   // the full tablet's number: the first entry keeps it
  const uint8_t *desc = rfc_read_btlet(req);
  GStore first, second;
  rfc_read_gstore(req, first);
  rfc_read_gstore(req, second);
  uint32_t op_id = msg_get_ui4(req);
  on_reg_split_tablet(SYS_OP_SPLIT_BT, op_id, db, tab, idx, parti, desc, (uint32_t)bt_desc_len(desc), first,
                      second);
  rfc_answer_with(req, [](MsgBuff **) {});
}

}  // namespace

void init_rfc_btlet() {
  set_rfc_fn(RFC_GET_BTLET_INFO, recv_info);
  set_rfc_fn(RFC_BTLET_MAX_VAL, recv_max);
  set_rfc_fn(RFC_BTLET_MIN_VAL, recv_min);
  set_rfc_fn(RFC_CHECK_BTLET, recv_check);
  set_rfc_fn(RFC_SPLIT_BTLET, recv_split);
  set_rfc_fn(RFC_BTLET_INSERT, recv_insert);
  set_rfc_fn(RFC_BTLET_DELETE, recv_delete);
  set_rfc_fn(RFC_REG_SPLIT_BTLET, recv_reg_split);
  set_rbc_fn(RBC_GET_BTLET, on_rbc_get_btlet, 24);
  init_rpc_bt_build();
  set_rbc_reply_fn((int)RBC_REPLY_GET_BTLET, got_btlet);
  // The door is read, changed and written back, so that its other members keep what was set
  // before.
  BtRemoteIf rif = bt_remote_if();
  rif.insert = rfc_btlet_insert;
  rif.del = rfc_btlet_delete;
  set_bt_remote_if(rif);
}
