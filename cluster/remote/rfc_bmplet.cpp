// Remote bitmap piece operations (rfc_bmplet.h): stubs, the receivers of
// the storage-side codes, and the bitmap index's remote door.
#include "cluster/remote/rfc_bmplet.h"

#include <cstring>
#include <optional>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gsys_oper.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rpc_bmp_build.h"
#include "cluster/setup/clu_setup.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/bmp/bmp_psplit.h"
#include "storage/btree/btlet.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

// Moves bitmap piece work to the node that holds the piece's store. A stub writes its arguments
// into a request and waits for the reply; the matching receiver reads the fields in the same
// order, calls the local bitmap routine and answers, so the two ends must change together. Rows
// and records are checked as they arrive, and a record handed back to a caller is copied out of
// the reply first. Splits run at the full piece's store, in place or over pipes. init_rfc_bmplet
// must run before a node can serve these calls.
constexpr uint32_t BMP_ENTRY = sizeof(GStore);

// The checks go on to use the value they have just tested, so they rely on this call not
// returning.
void bmp_bad() { zm_raise(ERROR, ERR_CALL_MSG_SHORT); }

// A leaf row of k key fields: its length field is the run's count, not
// below the smallest row nor above the largest, and its key offsets lie
// inside it in order.
void check_bmp_lrow(const uint8_t *r, uint32_t n, int k) {
  // The size comes first: the reads after it touch byte 16 and beyond of a run whose size the
  // sender chose.
  if (k < 1 || k > RFC_KEY_MAX || n < (uint32_t)BMP_SENTINEL_LEN || n > (uint32_t)BMP_MAX_ROW) bmp_bad();
  if (bmp_rd16(r, 16) != (int)n) bmp_bad();
  if (bmp_rd16(r, BMP_LROW_HEAD) == 0) return;   // below every key
  int start = BMP_LROW_HEAD + 2 * k;
  if (n < (uint32_t)start) bmp_bad();
  // No key may start inside the k two-byte offsets. With k = 2 and n = start + 10, the offsets
  // start and start + 6 pass, while start + 6 followed by start is refused, and so is start + 11.
  // An offset equal to n or to the one before it passes.
  int prev = start;
  for (int i = 0; i < k; ++i) {
    int off = bmp_abs(bmp_rd16(r, BMP_LROW_HEAD + 2 * i));
    if (off < prev || off > (int)n) bmp_bad();
    prev = off;
  }
}

// Takes a record out of a reply into the current memory context, because the stub's MsgHold lets
// go of the reply when the stub returns.
uint8_t *bmp_copy(const uint8_t *p, uint32_t n) {
  uint8_t *d = (uint8_t *)mc_alloc(curr_mem(), n);
  memcpy(d, p, n);
  return d;
}

// Opens the requests of codes 59, 93, 94 and 95; recv_bmp_reg_split reads the four fields back in
// this order.
void bmp_put_place(MsgBuff **w, int db, int tab, int idx, int parti) {
  msg_put_i4(w, db);
  msg_put_i4(w, tab);
  msg_put_i4(w, idx);
  msg_put_i4(w, parti);
}

// One byte for each key column. A count of 0 or less still writes an empty run, so the reader
// finds a field here; without the clamp, -1 would turn into a length of 4294967295.
void bmp_put_key_desc(MsgBuff **w, const uint8_t *desc, int k) {
  msg_put_data(w, desc, (uint32_t)(k > 0 ? k : 0));
}

// A record of the current memory context, freed at scope end.
struct BmpDescHold {
  uint8_t *d;
  ~BmpDescHold() {
    // The context is looked up from the record, not taken from curr_mem(), which may have changed
    // since the record was made.
    if (d) mc_free(mc_owner(d), d);
  }
};

// The local store of e's major copy, or null when that copy is on another node. The limit of 3
// keeps the index inside the entry's copy arrays whatever store_num() says.
Store *bmp_major_here(const GStore &e) {
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR && e.node_id[i] == (uint16_t)my_node_id) return get_store(e.store_no[i]);
  return nullptr;
}

// ---- receivers ----------------------------------------------------------

void recv_bmp_info(MsgRfc *req) {
  uint32_t sto = msg_get_ui4(req);
  int32_t k = msg_get_i4(req);
  if (k < 0 || k > RFC_KEY_MAX) bmp_bad();
  // The holder has to outlive the answer, whose callback reads the record.
  BmpDescHold d{get_bmplet_info((uint16_t)my_node_id, sto, k)};
  rfc_answer_with(req, [&](MsgBuff **w) { rfc_put_bmplet(w, d.d); });
}

void recv_bmp_split(MsgRfc *req) {
  uint32_t sto = msg_get_ui4(req);
  GStore first, second;
  msg_get_any(req, &first, BMP_ENTRY);
  msg_get_any(req, &second, BMP_ENTRY);
  int32_t k = msg_get_i4(req);
  // A split needs at least one key column, where recv_bmp_info also takes 0. The key description
  // is read though its value is not used, since the charset lies behind it.
  if (k < 1 || k > RFC_KEY_MAX) bmp_bad();
  (void)rfc_read_key_desc(req, k);
  rfc_read_charset(req);   // last on this call
  BmpDescHold d{split_bmplet_at_major(sto, first, second, k, true)};
  rfc_answer_with(req, [&](MsgBuff **w) { rfc_put_bmplet(w, d.d); });
}

// Shared by codes 97 and 98, whose requests are alike. The key count follows the row, so the row
// can be checked only after both have been read.
void recv_bmp_entry(MsgRfc *req, bool ins) {
  rfc_read_charset(req);
  Store *s = rfc_get_store(req);
  uint32_t n = 0;
  const uint8_t *row = msg_get_data(req, &n);
  uint8_t k8 = 0;
  msg_get_any(req, &k8, 1);
  int k = k8;
  const uint8_t *types = rfc_read_key_desc(req, k);
  check_bmp_lrow(row, n, k);
  // The page routines rewrite the row's first 8 bytes.
  std::vector<uint8_t> copy(row, row + n);
  int r = ins ? bmplet_insert(s, copy.data(), types, k) : bmplet_delete(s, copy.data(), types, k);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, r); });
}

void recv_bmp_insert(MsgRfc *req) { recv_bmp_entry(req, true); }
void recv_bmp_delete(MsgRfc *req) { recv_bmp_entry(req, false); }

// Code 95 on the partner master: queued until the acting master
// unregisters it. Only the partner may register.
void recv_bmp_reg_split(MsgRfc *req) {
  if (mirror_nid < 1 || req->head.src != (uint16_t)mirror_nid) zm_raise2(ERROR, 1125);
  // Declarators are evaluated from left to right, so the four reads follow the order of
  // bmp_put_place; as arguments of one call they would have no fixed order.
  int db = msg_get_i4(req), tab = msg_get_i4(req), idx = msg_get_i4(req), parti = msg_get_i4(req);
  (void)msg_get_ui4(req);   // the full piece's number: the first entry keeps it
  const uint8_t *desc = rfc_read_bmplet(req);
  GStore first, second;
  rfc_read_gstore(req, first);
  rfc_read_gstore(req, second);
  uint32_t op_id = msg_get_ui4(req);
  on_reg_split_tablet(SYS_OP_SPLIT_BMP, op_id, db, tab, idx, parti, desc, (uint32_t)bmp_desc_len(desc), first,
                      second);
  rfc_answer_with(req, [](MsgBuff **) {});
}

int bmp_entry_call(int code, uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *types, int k) {
  // The run's length comes from the row itself, the same field the receiver compares with the run.
  int len = bmp_rd16(lrow, 16);
  if (len < BMP_SENTINEL_LEN) bmp_bad();
  MsgHold res(rfc_call_with(node, code, [&](MsgBuff **w) {
    rfc_put_charset(w);
    msg_put_ui4(w, sto_no);
    msg_put_data(w, lrow, (uint32_t)len);
    uint8_t k8 = (uint8_t)k;
    msg_put_any(w, &k8, 1);
    bmp_put_key_desc(w, types, k);
  }));
  return msg_get_i4(res.b);
}

bool bmp_node_up(uint16_t node) { return clu_node_alive(node); }

}  // namespace

// Returns the record of the split. The pipe path is handed take_lock and does its own locking; the
// in-place path locks below.
uint8_t *split_bmplet_at_major(uint32_t sto_no, const GStore &first, const GStore &second, int k, bool take_lock) {
  Store *from = get_store(sto_no);
  if (!from) zm_raise(SYSEX, 847);
  Store *lo = bmp_major_here(first), *hi = bmp_major_here(second);
  if (!lo || !hi) return split_bmplet_pipes(sto_no, first, second, k, take_lock);
  // Optional, so that a lock taken under the condition lasts to the end of the function. Declared
  // inside the if, it would be released before the split ran.
  std::optional<BtStoreLock> x;
  if (take_lock) x.emplace(sto_no, LOCK_X);
  uint8_t *d = split_bmplet(from, lo, hi, k);
  // Set while the exclusive lock is still held. Without take_lock the state is left as it is.
  if (take_lock) set_store_state(sto_no, STO_MIRROR);
  return d;
}

const uint8_t *rfc_read_bmplet(MsgBuff *req) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  // The smallest size is tested first, so bmp_desc_len does not look for its fields in a run too
  // short to hold them.
  if (n < (uint32_t)BMP_MIN_DESC_LEN || (uint32_t)bmp_desc_len(p) != n) bmp_bad();
  return p;
}

void rfc_put_bmplet(MsgBuff **w, const uint8_t *desc) { msg_put_data(w, desc, (uint32_t)bmp_desc_len(desc)); }

// ---- stubs --------------------------------------------------------------

uint8_t *rfc_get_bmplet_info(uint16_t node, uint32_t sto_no, int key_num) {
  MsgHold res(rfc_call_with(node, RFC_GET_BMPLET_INFO, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i4(w, key_num);
  }));
  const uint8_t *p = rfc_read_bmplet(res.b);
  return bmp_copy(p, (uint32_t)bmp_desc_len(p));
}

void rfc_notify_bmplet_split(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                             const uint8_t *desc, const GStore &first, const GStore &second) {
  MsgHold res(rfc_call_with(node, RFC_NOTIFY_BMPLET_SPLIT, [&](MsgBuff **w) {
    bmp_put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, gsto_no);
    rfc_put_bmplet(w, desc);
    msg_put_data(w, &first, BMP_ENTRY);
    msg_put_data(w, &second, BMP_ENTRY);
  }));
}

void rfc_sys_split_bmplet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                          uint32_t gsto_no, uint32_t split_num, int copy_num, int key_num, const uint8_t *key_desc) {
  MsgHold res(rfc_call_with(node, RFC_SYS_SPLIT_BMPLET, [&](MsgBuff **w) {
    bmp_put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, head_no);
    msg_put_ui4(w, gsto_no);
    msg_put_ui4(w, split_num);
    msg_put_i4(w, copy_num);
    msg_put_i4(w, key_num);
    bmp_put_key_desc(w, key_desc, key_num);
  }));
}

void rfc_sys_append_bmplet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                           const uint8_t *desc) {
  MsgHold res(rfc_call_with(node, RFC_SYS_APPEND_BMPLET, [&](MsgBuff **w) {
    bmp_put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, gsto_no);
    rfc_put_bmplet(w, desc);
  }));
}

uint32_t rfc_reg_split_bmplet(int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                              const uint8_t *desc, const GStore &first, const GStore &second) {
  if (gstore_live_mirror() == 0) return 0;
  MsgBuff *req = rfc_new_req();
  MsgHold hold(req);
  // The put calls take the address of w and may move it, so hold keeps the request's first buffer
  // apart from it.
  MsgBuff *w = req;
  bmp_put_place(&w, db_id, tab_id, idx_id, parti_no);
  msg_put_ui4(&w, gsto_no);
  rfc_put_bmplet(&w, desc);
  msg_put_data(&w, &first, BMP_ENTRY);
  msg_put_data(&w, &second, BMP_ENTRY);
  uint32_t op_id = next_sys_op_id();
  msg_put_ui4(&w, op_id);
  // Asked again because the mirror may have gone while the request was being built; the node that
  // is called is the one found now.
  int m = gstore_live_mirror();
  if (m == 0) zm_raise(ERROR, 1125);
  // release() hands the request over to rfc_call, so hold no longer frees it.
  MsgHold res(rfc_call((uint16_t)m, RFC_REG_SPLIT_BMPLET, hold.release()));
  return op_id;
}

uint8_t *rfc_split_bmplet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                          const uint8_t *key_desc) {
  MsgHold res(rfc_call_with(node, RFC_SPLIT_BMPLET, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    // Written without a length, as recv_bmp_split reads them with msg_get_any; the entries of
    // codes 59 and 95 go as data runs instead.
    msg_put_any(w, &first, BMP_ENTRY);
    msg_put_any(w, &second, BMP_ENTRY);
    msg_put_i4(w, key_num);
    bmp_put_key_desc(w, key_desc, key_num);
    rfc_put_charset(w);
  }));
  const uint8_t *p = rfc_read_bmplet(res.b);
  return bmp_copy(p, (uint32_t)bmp_desc_len(p));
}

int rfc_bmplet_insert(uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *key_desc, int key_num) {
  return bmp_entry_call(RFC_BMPLET_INSERT, node, sto_no, lrow, key_desc, key_num);
}

int rfc_bmplet_delete(uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *key_desc, int key_num) {
  return bmp_entry_call(RFC_BMPLET_DELETE, node, sto_no, lrow, key_desc, key_num);
}

int on_rbc_get_bmplet(int, const uint8_t *arg, uint8_t *reply) {
  uint32_t sto;
  int32_t k;
  // The arguments start behind a 16-byte head: the store at 16 and the key count at 20 make up the
  // 24 bytes registered for this call.
  memcpy(&sto, arg + 16, 4);
  memcpy(&k, arg + 20, 4);
  if (k < 0 || k > RFC_KEY_MAX) bmp_bad();
  BmpDescHold d{get_bmplet_info((uint16_t)my_node_id, sto, k)};
  return rbc_reply_desc(reply, d.d, bmp_desc_len(d.d));
}

void init_rfc_bmplet() {
  set_rbc_fn(RBC_GET_BMPLET, on_rbc_get_bmplet, 24);
  set_rfc_fn(RFC_GET_BMPLET_INFO, recv_bmp_info);
  set_rfc_fn(RFC_REG_SPLIT_BMPLET, recv_bmp_reg_split);
  set_rfc_fn(RFC_SPLIT_BMPLET, recv_bmp_split);
  set_rfc_fn(RFC_BMPLET_INSERT, recv_bmp_insert);
  set_rfc_fn(RFC_BMPLET_DELETE, recv_bmp_delete);
  // Sets the whole door in one go: the liveness test and the two entry stubs.
  set_bmp_remote_if(BmpRemoteIf{bmp_node_up, rfc_bmplet_insert, rfc_bmplet_delete});
}
