// Remote full-text piece operations (rfc_ftlet.h): stubs, the receivers of
// the storage-side codes, and the full-text index's remote door.
#include "cluster/remote/rfc_ftlet.h"

#include <cstring>
#include <optional>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gsys_oper.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rpc_ft_build.h"
#include "cluster/setup/clu_setup.h"
#include "storage/ftidx/ft_idx.h"
#include "storage/ftidx/ft_list.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

// Carries full-text piece work to the node that holds the store: stubs pack arguments into a
// request and unpack the reply, and receivers read the fields back in the same order and run the
// local storage routine. A split runs at the full piece's major copy, in place when both new
// majors are local and over pipes otherwise. Descriptors travel as data runs whose length must
// match the one they declare, and stubs return copies in the caller's memory context. Split
// registration goes to the mirror master under an operation number that the caller gets back. The
// init routine has to run first, since it installs the receivers, the batched handler and the
// index layer's remote functions.
constexpr uint32_t FT_ENTRY = sizeof(GStore);

void ft_bad() { zm_raise(ERROR, ERR_CALL_MSG_SHORT); }

// The copy belongs to the caller's current memory context, so it outlives the message that p
// points into.
uint8_t *ft_copy(const uint8_t *p, uint32_t n) {
  uint8_t *d = (uint8_t *)mc_alloc(curr_mem(), n);
  memcpy(d, p, n);
  return d;
}

void ft_put_place(MsgBuff **w, int db, int tab, int idx, int parti) {
  msg_put_i4(w, db);
  msg_put_i4(w, tab);
  msg_put_i4(w, idx);
  msg_put_i4(w, parti);
}

// Owns a descriptor until the receiver has written its reply. It is freed through the context that
// owns it, which need not be the current one; null is allowed.
struct FtDescHold {
  uint8_t *d;
  ~FtDescHold() {
    if (d) mc_free(mc_owner(d), d);
  }
};

// Finds the local store of an entry's major copy, looking at no more than three copies. With
// copies on nodes 2, 5 and 7 and the major on 5, node 5 gets the store numbered store_no[1] and
// node 2 gets null. Null sends the split over pipes.
Store *ft_major_here(const GStore &e) {
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR && e.node_id[i] == (uint16_t)my_node_id) return get_store(e.store_no[i]);
  return nullptr;
}

// ---- receivers ----------------------------------------------------------

void recv_ft_info(MsgRfc *req) {
  uint32_t sto = msg_get_ui4(req);
  FtDescHold d{get_ftlet_info((uint16_t)my_node_id, sto)};
  rfc_answer_with(req, [&](MsgBuff **w) { rfc_put_ftlet(w, d.d); });
}

void recv_ft_split(MsgRfc *req) {
  uint32_t sto = msg_get_ui4(req);
  GStore first, second;
  // The two entries are read raw, without a length, because the split stub writes them raw; the
  // registration call sends them as data runs instead.
  msg_get_any(req, &first, FT_ENTRY);
  msg_get_any(req, &second, FT_ENTRY);
  FtDescHold d{split_ftlet_at_major(sto, first, second, true)};
  rfc_answer_with(req, [&](MsgBuff **w) { rfc_put_ftlet(w, d.d); });
}

void recv_ft_insert(MsgRfc *req) {
  rfc_read_charset(req);
  Store *s = rfc_get_store(req);
  int16_t wlen = msg_get_i2(req);
  uint32_t n = 0;
  const uint8_t *text = msg_get_data(req, &n);
  // The length arrives twice, as a field and as the run's own length, and both must agree: a field
  // of 5 with a run of 4 bytes is refused.
  if (wlen < 1 || wlen > FT_MAX_WORD || n != (uint32_t)wlen) ft_bad();
  int64_t pos = msg_get_i8(req);
  Word w{};
  // The word borrows its text from the request, so the request must stay alive until the insert
  // returns.
  w.text = text;
  w.len = (uint16_t)wlen;
  w.count = 1;
  int r = ftlet_insert_item(s, &w, pos);
  rfc_answer_with(req, [&](MsgBuff **o) { msg_put_i4(o, r); });
}

void recv_ft_delete(MsgRfc *req) {
  rfc_read_charset(req);
  Store *s = rfc_get_store(req);
  uint32_t n = 0;
  const uint8_t *row = msg_get_data(req, &n);
  // The row's own length must equal the run's, so the delete does not work on a row that claims
  // more bytes than were sent.
  if (n < 2 || ft_lrow_wlen(row) < 1 || ft_lrow_items(row) > FT_MAX_ITEMS || (uint32_t)ft_lrow_len(row) != n)
    ft_bad();
  int r = ftlet_delete(s, row);
  rfc_answer_with(req, [&](MsgBuff **o) { msg_put_i4(o, r); });
}

// Code 105 on the partner master: queued until the acting master
// unregisters it. Only the partner may register.
void recv_ft_reg_split(MsgRfc *req) {
  if (mirror_nid < 1 || req->head.src != (uint16_t)mirror_nid) zm_raise2(ERROR, 1125);
  // Separate initializers run left to right, which keeps the four reads in the order ft_put_place
  // wrote them. As arguments of one call their order would be unspecified.
  int db = msg_get_i4(req), tab = msg_get_i4(req), idx = msg_get_i4(req), parti = msg_get_i4(req);
  (void)msg_get_ui4(req);   // the full ftlet's number: the first entry keeps it
  const uint8_t *desc = rfc_read_ftlet(req);
  GStore first, second;
  rfc_read_gstore(req, first);
  rfc_read_gstore(req, second);
  uint32_t op_id = msg_get_ui4(req);
  on_reg_split_tablet(SYS_OP_SPLIT_FT, op_id, db, tab, idx, parti, desc, (uint32_t)ft_desc_len(desc), first,
                      second);
  // The empty reply is sent only after the split is queued, so a stub that returns normally knows
  // the registration was taken.
  rfc_answer_with(req, [](MsgBuff **) {});
}

bool ft_node_up(uint16_t node) { return clu_node_alive(node); }

}  // namespace

// Returns the descriptor the split produces. Raises 847 when the full piece's store is not in use.
uint8_t *split_ftlet_at_major(uint32_t sto_no, const GStore &first, const GStore &second, bool take_lock) {
  Store *from = get_store(sto_no);
  if (!from) zm_raise(SYSEX, 847);
  Store *lo = ft_major_here(first), *hi = ft_major_here(second);
  // One new major on another node is enough to choose pipes. This comes before the lock is taken
  // here, because the pipe routine receives take_lock itself.
  if (!lo || !hi) return split_ftlet_pipes(sto_no, first, second, take_lock);
  std::optional<BtStoreLock> x;
  if (take_lock) x.emplace(sto_no, LOCK_X);
  uint8_t *d = split_ftlet(from, lo, hi);
  // The state changes while x still holds the exclusive lock, which is released on return. Others
  // therefore cannot lock the full piece between the split and its loss of the major role.
  if (take_lock) set_store_state(sto_no, STO_MIRROR);
  return d;
}

const uint8_t *rfc_read_ftlet(MsgBuff *req) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  // The run must hold a whole descriptor head before ft_desc_len reads the length from it; the
  // order of the two tests matters. The pointer returned lies inside the message.
  if (n < (uint32_t)FT_DESC_HEAD || (uint32_t)ft_desc_len(p) != n) ft_bad();
  return p;
}

void rfc_put_ftlet(MsgBuff **w, const uint8_t *desc) { msg_put_data(w, desc, (uint32_t)ft_desc_len(desc)); }

// ---- stubs --------------------------------------------------------------

uint8_t *rfc_get_ftlet_info(uint16_t node, uint32_t sto_no) {
  MsgHold res(rfc_call_with(node, RFC_GET_FTLET_INFO, [&](MsgBuff **w) { msg_put_ui4(w, sto_no); }));
  const uint8_t *p = rfc_read_ftlet(res.b);
  return ft_copy(p, (uint32_t)ft_desc_len(p));
}

void rfc_notify_ftlet_split(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                            const uint8_t *desc, const GStore &first, const GStore &second) {
  MsgHold res(rfc_call_with(node, RFC_NOTIFY_FTLET_SPLIT, [&](MsgBuff **w) {
    ft_put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, gsto_no);
    rfc_put_ftlet(w, desc);
    msg_put_data(w, &first, FT_ENTRY);
    msg_put_data(w, &second, FT_ENTRY);
  }));
}

void rfc_sys_split_ftlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                         uint32_t gsto_no, uint32_t split_num, int copy_num) {
  MsgHold res(rfc_call_with(node, RFC_SYS_SPLIT_FTLET, [&](MsgBuff **w) {
    ft_put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, head_no);
    msg_put_ui4(w, gsto_no);
    msg_put_ui4(w, split_num);
    msg_put_i4(w, copy_num);
  }));
}

// Returns 0 when there is no live mirror, before a request is built; otherwise the operation
// number sent with the split.
uint32_t rfc_reg_split_ftlet(int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                             const uint8_t *desc, const GStore &first, const GStore &second) {
  if (gstore_live_mirror() == 0) return 0;
  MsgBuff *req = rfc_new_req();
  MsgHold hold(req);
  MsgBuff *w = req;
  ft_put_place(&w, db_id, tab_id, idx_id, parti_no);
  msg_put_ui4(&w, gsto_no);
  rfc_put_ftlet(&w, desc);
  msg_put_data(&w, &first, FT_ENTRY);
  msg_put_data(&w, &second, FT_ENTRY);
  uint32_t op_id = next_sys_op_id();
  msg_put_ui4(&w, op_id);
  // The mirror is looked up again because it may have gone while the request was built. The call
  // goes to the node found now, and a lost mirror raises 1125 instead of returning 0.
  int m = gstore_live_mirror();
  if (m == 0) zm_raise(ERROR, 1125);
  // release hands the request over to the call, so hold does not free it a second time.
  MsgHold res(rfc_call((uint16_t)m, RFC_REG_SPLIT_FTLET, hold.release()));
  return op_id;
}

void rfc_sys_append_ftlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                          const uint8_t *desc) {
  MsgHold res(rfc_call_with(node, RFC_SYS_APPEND_FTLET, [&](MsgBuff **w) {
    ft_put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, gsto_no);
    rfc_put_ftlet(w, desc);
  }));
}

uint8_t *rfc_split_ftlet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second) {
  MsgHold res(rfc_call_with(node, RFC_SPLIT_FTLET, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_any(w, &first, FT_ENTRY);
    msg_put_any(w, &second, FT_ENTRY);
  }));
  const uint8_t *p = rfc_read_ftlet(res.b);
  return ft_copy(p, (uint32_t)ft_desc_len(p));
}

int rfc_ftlet_insert_item(uint16_t node, uint32_t sto_no, const Word *w, int64_t pos) {
  MsgHold res(rfc_call_with(node, RFC_FTLET_INSERT_ITEM, [&](MsgBuff **o) {
    // The character set goes first because the receiver must make it the worker's own before it
    // touches the word.
    rfc_put_charset(o);
    msg_put_ui4(o, sto_no);
    msg_put_i2(o, (int16_t)w->len);
    msg_put_data(o, w->text, w->len);
    msg_put_i8(o, pos);
  }));
  return msg_get_i4(res.b);
}

int rfc_ftlet_delete(uint16_t node, uint32_t sto_no, const uint8_t *lrow) {
  MsgHold res(rfc_call_with(node, RFC_FTLET_DELETE, [&](MsgBuff **o) {
    rfc_put_charset(o);
    msg_put_ui4(o, sto_no);
    msg_put_data(o, lrow, (uint32_t)ft_lrow_len(lrow));
  }));
  return msg_get_i4(res.b);
}

int on_rbc_get_ftlet(int, const uint8_t *arg, uint8_t *reply) {
  uint32_t sto;
  memcpy(&sto, arg + 16, 4);
  FtDescHold d{get_ftlet_info((uint16_t)my_node_id, sto)};
  return rbc_reply_desc(reply, d.d, ft_desc_len(d.d));
}

void init_rfc_ftlet() {
  // The 20 bytes cover the store number, four bytes at offset 16, which is the last field the
  // handler reads.
  set_rbc_fn(RBC_GET_FTLET, on_rbc_get_ftlet, 20);
  set_rfc_fn(RFC_GET_FTLET_INFO, recv_ft_info);
  set_rfc_fn(RFC_REG_SPLIT_FTLET, recv_ft_reg_split);
  set_rfc_fn(RFC_SPLIT_FTLET, recv_ft_split);
  set_rfc_fn(RFC_FTLET_INSERT_ITEM, recv_ft_insert);
  set_rfc_fn(RFC_FTLET_DELETE, recv_ft_delete);
  set_ft_remote_if(FtRemoteIf{ft_node_up, rfc_ftlet_insert_item, rfc_ftlet_delete});
}
