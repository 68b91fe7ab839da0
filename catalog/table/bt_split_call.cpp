// Splits and appends of B-tree pieces between nodes: notices 35 and 38,
// calls 60, 61, 87 and 89, and the queue of a table being opened
// (bt_split_call.h).
#include "catalog/table/bt_split_call.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/listen/listen_calls.h"
#include "catalog/listen/listener.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/table/bt_split.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gsys_oper.h"
#include "cluster/remote/rfc_bmplet.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_ftlet.h"
#include "cluster/remote/rfc_rtlet.h"
#include "cluster/remote/rfc_iot_split.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"

namespace {

// Global-store records travel as the raw bytes of the struct, so sender and receiver must agree on
// its size and layout.
constexpr uint32_t BTS_ENTRY = sizeof(GStore);

// A notice queued on a table being opened.
struct BtsPending {
  // True for a split, false for an append. merge_cached_idxlets chooses the call to replay by it,
  // and remove_cached_idxlets drops only entries that have it set.
  bool split;
  LetKind kind;
  int32_t idx_id, list_no;
  // For a split, the number of the piece that split; for an append, the first four bytes of the
  // descriptor, used only in the trace.
  uint32_t gsto_no;
  // Filled for a split and left empty for an append. They serve the trace and the chain test in
  // remove_cached_idxlets; the merge does not pass them to add_cached_split.
  GStore first, second;
  // An owned copy, since the descriptor a receiver hands over points into its request and the
  // entry outlives that call.
  std::vector<uint8_t> desc;
};
using BtsPendingList = std::vector<BtsPending>;

// The four integers that open every request read here, in wire order. bts_put_place and
// bts_read_place must keep the same order.
struct BtsPlace {
  int32_t db, tab, idx, list;
};

BtsPlace bts_read_place(MsgBuff *req) {
  BtsPlace p;
  p.db = msg_get_i4(req);
  p.tab = msg_get_i4(req);
  p.idx = msg_get_i4(req);
  p.list = msg_get_i4(req);
  return p;
}

void bts_put_place(MsgBuff **w, int32_t db, int32_t tab, int32_t idx, int32_t list) {
  msg_put_i4(w, db);
  msg_put_i4(w, tab);
  msg_put_i4(w, idx);
  msg_put_i4(w, list);
}

// The cached table goes, so that its next use reloads the lists.
void bts_drop_cached(int32_t db, int32_t tab) {
  if (DdlNoticeFn fn = ddl_notice_handler_now()) fn(db, tab, NT_CHANGED, 0, nullptr);
}

// fill gets the address of the write position, as the msg_put calls take it that way, while req
// keeps pointing at the start of the message. Without listeners no request is built and fill never
// runs.
template <class Fill>
void bts_notify(int32_t db, int32_t tab, int code, Fill fill) {
  std::vector<uint16_t> nodes;
  get_key_listeners(listen_key(db, tab), nodes);
  if (nodes.empty()) return;
  try {
    RmcCtl *ctl;
    MsgBuff *req = rmc_new_req(nodes.data(), (int)nodes.size(), &ctl);
    // Owns the request while fill runs, so that an error there does not leak it; release then
    // hands it over to rmc_call.
    MsgHold hold(req);
    MsgBuff *w = req;
    fill(&w);
    rmc_call(ctl, (uint16_t)code, hold.release(), nullptr, 0, 0);
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    clear_error();
  }
}

// A descriptor of `kind` in place in the request, checked (570).
const uint8_t *bts_read_desc(MsgBuff *req, LetKind kind) {
  if (kind == LET_BT) return rfc_read_btlet(req);
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  // The shortest run taken for each kind, tested before let_desc_len because that works from the
  // descriptor's own bytes. A full-text run of 5 bytes fails here and let_desc_len is not called;
  // a run of 20 bytes whose descriptor comes to 24 fails the second test.
  uint32_t least = kind == LET_RT ? 40 : kind == LET_FT ? 6 : 8;
  if (n < least || (uint32_t)let_desc_len(kind, p) != n) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return p;
}

// Queues a notice on the opening record of (db, tab), if there is one.
// REQUIRES op_mutex2[tab & 0x7f].
bool bts_queue_on_opening(int32_t db, int32_t tab, BtsPending &&p, int *num, const char **name) {
  // Without an opening record p, num and name stay untouched, and the caller can go on to the
  // cached table.
  Table *t = (Table *)cache_get_opening_tab(db, tab);
  if (!t) return false;
  auto *l = (BtsPendingList *)t->cached_idxlets;
  if (!l) {
    // Made with the first notice and held by the table until merge_cached_idxlets or
    // free_cached_idxlets deletes it.
    l = new BtsPendingList();
    t->cached_idxlets = l;
  }
  l->push_back(std::move(p));
  // Kept equal to the list's size. The name handed back points into the table, so callers use it
  // while they still hold the mutex.
  t->cached_idxlet_num = (int32_t)l->size();
  *num = t->cached_idxlet_num;
  *name = t->name ? t->name : "";
  return true;
}

const char *bts_cached_name(int32_t db, int32_t tab) {
  Table *t = (Table *)cache_get_obj(db, tab);
  return t && t->name ? t->name : "";
}

// Tries the cached table without the mutex, then under it the opening record, then the cached
// table again. The last look catches a table whose opening ended between the first try and the
// lock; without it the notice would be lost. A table neither open nor opening needs nothing, as
// its next use loads the lists.
void bts_apply_split(const BtsPlace &p, uint32_t gsto, const uint8_t *desc, const GStore &first, const GStore &second,
                     LetKind kind) {
  bool found = false;
  (void)add_cached_split(p.db, p.tab, p.idx, p.list, gsto, desc, &found, kind, &first, &second);
  if (found) return;
  // Built before the mutex is taken, so the descriptor is copied outside it.
  BtsPending q{true, kind, p.idx, p.list, gsto, first, second,
               std::vector<uint8_t>(desc, desc + let_desc_len(kind, desc))};
  // The low seven bits of the table id choose one of 128 mutexes: table 300 takes number 44,
  // shared with tables 44 and 172. It is held from the look-up to the push, since otherwise the
  // opening could merge its queue in between and the entry would come too late.
  MutexLock g(op_mutex2[p.tab & 0x7f]);
  int num = 0;
  const char *name = "";
  if (bts_queue_on_opening(p.db, p.tab, std::move(q), &num, &name)) {
    reg_sys_trace("IDX_SPLIT",
                  "cache split btlet num=%d table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d", num,
                  name, p.idx, p.list, (int)gsto, (int)first.gsto_no, (int)second.gsto_no);
    return;
  }
  // It may have finished opening meanwhile.
  if (!cache_get_obj(p.db, p.tab)) return;
  (void)add_cached_split(p.db, p.tab, p.idx, p.list, gsto, desc, &found, kind, &first, &second);
  reg_sys_trace("IDX_SPLIT", "add split btlet table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                bts_cached_name(p.db, p.tab), p.idx, p.list, (int)gsto, (int)first.gsto_no, (int)second.gsto_no);
}

// Takes the same three steps as bts_apply_split, but goes by the return value of add_cached_append
// instead of a found flag.
void bts_apply_append(const BtsPlace &p, const uint8_t *desc, LetKind kind) {
  if (add_cached_append(p.db, p.tab, p.idx, p.list, desc, kind)) return;
  uint32_t gsto;
  // Copied bytewise because desc may lie at any address in the request.
  memcpy(&gsto, desc, 4);
  BtsPending q{false, kind, p.idx, p.list, gsto, GStore{}, GStore{},
               std::vector<uint8_t>(desc, desc + let_desc_len(kind, desc))};
  MutexLock g(op_mutex2[p.tab & 0x7f]);
  int num = 0;
  const char *name = "";
  if (bts_queue_on_opening(p.db, p.tab, std::move(q), &num, &name)) return;
  if (cache_get_obj(p.db, p.tab)) (void)add_cached_append(p.db, p.tab, p.idx, p.list, desc, kind);
}

// Both forms of the split notice read the same fields.
void bts_read_split(MsgBuff *req, BtsPlace &p, uint32_t &gsto, const uint8_t *&desc, GStore &first, GStore &second,
                    LetKind kind = LET_BT) {
  // The order must match what rnt_split_let writes: place, piece number, descriptor, first record,
  // second record. desc is left pointing into req.
  p = bts_read_place(req);
  gsto = msg_get_ui4(req);
  desc = bts_read_desc(req, kind);
  rfc_read_gstore(req, first);
  rfc_read_gstore(req, second);
}

// Runs a notice's change; one that fails drops the cached table, whatever
// the error: the change is the master's already, and lists left without
// the new piece would send its keys to the wrong one. An error above
// level 3 (memory exhausted, say) still reaches the sender.
template <class Fn>
void bts_guarded(const BtsPlace &p, Fn fn) {
  Thd *thd = curr_thd;
  // The latch count on entry. After an error the latches taken beyond it are released before the
  // table is dropped, and those the caller already held stay: entered with 2 and failing with 5,
  // the thread goes back to 2.
  int32_t depth = thd ? thd->latch_num : 0;
  try {
    fn();
  } catch (ZMEx &e) {
    if (thd) FreeRsTo(thd, depth);
    if (e.level > ERROR) {
      // An error from the drop itself is swallowed here, so that the throw below passes on the
      // first one.
      try {
        bts_drop_cached(p.db, p.tab);
      } catch (ZMEx &) {
      }
      throw;
    }
    clear_error();
    bts_drop_cached(p.db, p.tab);
  }
}

// Reading stays outside bts_guarded: a malformed request raises before any list is touched, and
// the cached table is kept. K comes from the code the instance is registered under, as the request
// carries no kind.
template <LetKind K>
void bts_rmc_split_k(MsgRmc *req) {
  BtsPlace p;
  uint32_t gsto;
  const uint8_t *desc;
  GStore first, second;
  bts_read_split(req, p, gsto, desc, first, second, K);
  bts_guarded(p, [&] { bts_apply_split(p, gsto, desc, first, second, K); });
  rmc_answer(req, nullptr, 0);
}

// The descriptor follows straight after the place, as rnt_append_let writes it; an append carries
// no piece number and no records.
template <LetKind K>
void bts_rmc_append_k(MsgRmc *req) {
  BtsPlace p = bts_read_place(req);
  const uint8_t *desc = bts_read_desc(req, K);
  bts_guarded(p, [&] { bts_apply_append(p, desc, K); });
  rmc_answer(req, nullptr, 0);
}

// The single-node split notices: applied to the cached lists only, no
// queue for a table being opened.
template <LetKind K>
void bts_rfc_split_k(MsgRfc *req) {
  BtsPlace p;
  uint32_t gsto;
  const uint8_t *desc;
  GStore first, second;
  bts_read_split(req, p, gsto, desc, first, second, K);
  // The result is ignored and no found flag is asked for, so the answer does not tell the sender
  // whether a cached list took the piece.
  bts_guarded(p, [&] { (void)add_cached_split(p.db, p.tab, p.idx, p.list, gsto, desc, nullptr, K, &first, &second); });
  rfc_answer_with(req, [](MsgBuff **) {});
}

void bts_rfc_append(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  const uint8_t *desc = rfc_read_btlet(req);
  bts_guarded(p, [&] { (void)add_cached_append(p.db, p.tab, p.idx, p.list, desc); });
  rfc_answer_with(req, [](MsgBuff **) {});
}

// Calls 93 (bitmap split on the acting master) and 94 (its append).
void bts_rfc_sys_split_bmp(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  // Declarators are evaluated one after another, which keeps the reads in wire order. As arguments
  // of a single call the same reads could run in any order and mix up the fields.
  uint32_t head = msg_get_ui4(req), gsto = msg_get_ui4(req), split_num = msg_get_ui4(req);
  int32_t copy_num = msg_get_i4(req), k = msg_get_i4(req);
  const uint8_t *types = rfc_read_key_desc(req, k);
  if (!types) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  // Not wrapped in bts_guarded, like the other sys_ receivers: this is the change itself and not
  // news of one, so an error leaves before any answer is made.
  sys_split_bmplet(p.db, p.tab, p.idx, p.list, head, gsto, split_num, copy_num, k, types);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void bts_rfc_sys_append_bmp(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  uint32_t gsto = msg_get_ui4(req);
  const uint8_t *desc = bts_read_desc(req, LET_BMP);
  sys_append_bmplet(p.db, p.tab, p.idx, p.list, gsto, desc);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void bts_rfc_sys_split(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  uint32_t head = msg_get_ui4(req), gsto = msg_get_ui4(req), split_num = msg_get_ui4(req);
  int32_t copy_num = msg_get_i4(req), k = msg_get_i4(req);
  const uint8_t *types = rfc_read_key_desc(req, k);
  sys_split_btlet(p.db, p.tab, p.idx, p.list, head, gsto, split_num, copy_num, k, types);
  rfc_answer_with(req, [](MsgBuff **) {});
}

// The same for an iotlet (call 84); the key types checked.
void bts_rfc_sys_split_iot(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  uint32_t head = msg_get_ui4(req), gsto = msg_get_ui4(req), split_num = msg_get_ui4(req);
  int32_t copy_num = msg_get_i4(req), k = msg_get_i4(req);
  const uint8_t *types = rfc_read_key_desc(req, k);
  if (!types) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  sys_split_iotlet(p.db, p.tab, p.idx, p.list, head, gsto, split_num, copy_num, k, types);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void bts_rfc_sys_append(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  uint32_t gsto = msg_get_ui4(req);
  const uint8_t *desc = rfc_read_btlet(req);
  sys_append_btlet(p.db, p.tab, p.idx, p.list, gsto, desc);
  rfc_answer_with(req, [](MsgBuff **) {});
}

// Calls 104 (ftlet split on the acting master) and 106 (its append).
void bts_rfc_sys_split_ft(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  uint32_t head = msg_get_ui4(req), gsto = msg_get_ui4(req), split_num = msg_get_ui4(req);
  // The request ends here: full-text and R-tree splits carry no key count and no key types, unlike
  // the B-tree, bitmap and iotlet ones.
  int32_t copy_num = msg_get_i4(req);
  sys_split_ftlet(p.db, p.tab, p.idx, p.list, head, gsto, split_num, copy_num);
  rfc_answer_with(req, [](MsgBuff **) {});
}

// Call 99: an rtlet split on the acting master.
void bts_rfc_sys_split_rt(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  uint32_t head = msg_get_ui4(req), gsto = msg_get_ui4(req), split_num = msg_get_ui4(req);
  int32_t copy_num = msg_get_i4(req);
  sys_split_rtlet(p.db, p.tab, p.idx, p.list, head, gsto, split_num, copy_num);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void bts_rfc_sys_append_ft(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  uint32_t gsto = msg_get_ui4(req);
  const uint8_t *desc = bts_read_desc(req, LET_FT);
  sys_append_ftlet(p.db, p.tab, p.idx, p.list, gsto, desc);
  rfc_answer_with(req, [](MsgBuff **) {});
}

// A split the takeover of a dead master finished (cluster/gstore/
// gsys_oper.h): entered here as a notice would enter it, then told to the
// nodes caching the table.
void bts_announce_split(const SysOper &o) {
  // The range test also keeps the index into kinds between 0 and 3.
  if (!o.tablet || o.kind < SYS_OP_SPLIT_BT || o.kind > SYS_OP_SPLIT_RT) return;
  // Follows the order of the SYS_OP_SPLIT codes, which have to be consecutive: SYS_OP_SPLIT_BT + 2
  // gives LET_FT.
  static constexpr LetKind kinds[] = {LET_BT, LET_BMP, LET_FT, LET_RT};
  const LetKind kind = kinds[o.kind - SYS_OP_SPLIT_BT];
  const BtsPlace p{o.db_id, o.tab_id, o.idx_id, o.parti_no};
  const uint32_t gsto = o.first.gsto_no;   // the split piece keeps its number
  // This node's lists come first. An error above ERROR leaves here and the other nodes are not
  // told; a lesser one is cleared and the notice still goes out.
  bts_guarded(p, [&] { bts_apply_split(p, gsto, o.tablet, o.first, o.second, kind); });
  rnt_split_let(kind, o.db_id, o.tab_id, o.idx_id, o.parti_no, gsto, o.tablet, o.first, o.second);
}

}  // namespace

void rnt_split_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                     const uint8_t *desc, const GStore &first, const GStore &second) {
  rnt_split_let(LET_BT, db, tab_id, idx_id, list_no, gsto_no, desc, first, second);
}

// Only tells the listeners, in contrast to rnt_append_let, which also adds the piece here. The
// caller sees to its own lists, as bts_announce_split does before calling.
void rnt_split_let(LetKind kind, int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                   const uint8_t *desc, const GStore &first, const GStore &second) {
  // Indexed by LetKind, so the entries have to follow that enum's order.
  static constexpr int codes[] = {RMC_NOTIFY_BTLET_SPLIT, RMC_NOTIFY_BMPLET_SPLIT, RMC_NOTIFY_FTLET_SPLIT,
                                  RMC_NOTIFY_RTLET_SPLIT};
  bts_notify(db, tab_id, codes[kind], [&](MsgBuff **w) {
    bts_put_place(w, db, tab_id, idx_id, list_no);
    msg_put_ui4(w, gsto_no);
    msg_put_data(w, desc, (uint32_t)let_desc_len(kind, desc));
    msg_put_data(w, &first, BTS_ENTRY);
    msg_put_data(w, &second, BTS_ENTRY);
  });
}

void rnt_append_let(LetKind kind, int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no,
                    const uint8_t *desc) {
  // The 0 only fills the R-tree slot; the test below raises before it could be sent.
  static constexpr int codes[] = {RMC_NOTIFY_BTLET_APPEND, RMC_NOTIFY_BMPLET_APPEND, RMC_NOTIFY_FTLET_APPEND, 0};
  if (kind == LET_RT) zm_raise(ERROR, ERR_NO_SUPPORT);   // R-tree pieces are never appended
  // The listeners are told before this node's own lists change. Since bts_notify clears errors up
  // to ERROR, a failing listener does not keep the piece out of the lists here.
  bts_notify(db, tab_id, codes[kind], [&](MsgBuff **w) {
    bts_put_place(w, db, tab_id, idx_id, list_no);
    msg_put_data(w, desc, (uint32_t)let_desc_len(kind, desc));
  });
  (void)add_cached_append(db, tab_id, idx_id, list_no, desc, kind);
}

void rnt_append_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const uint8_t *desc) {
  rnt_append_let(LET_BT, db, tab_id, idx_id, list_no, desc);
}

void sys_append_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t,
                      const uint8_t *desc) {
  rnt_append_btlet(db, tab_id, idx_id, list_no, desc);
}

void merge_cached_idxlets(Table *t) {
  auto *l = (BtsPendingList *)t->cached_idxlets;
  if (!l) return;
  const int num = t->cached_idxlet_num;
  const char *name = t->name ? t->name : "";
  // Taken off the table before the loop, so the table shows no queue while entries are applied,
  // and l is the pointer that frees the list at the end.
  t->cached_idxlets = nullptr;
  t->cached_idxlet_num = 0;
  for (const BtsPending &q : *l) {
    // An index the opening did not load has nothing to merge into.
    if (get_index(t, q.idx_id) == nullptr) continue;
    reg_sys_trace("IDX_SPLIT", "merge_cached_idxlets table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                  name, q.idx_id, q.list_no, (int)q.gsto_no, (int)q.first.gsto_no, (int)q.second.gsto_no);
    try {
      if (q.split)
        (void)add_cached_split(t->db_id, t->obj_id, q.idx_id, q.list_no, q.gsto_no, q.desc.data(), nullptr, q.kind);
      else
        (void)add_cached_append(t->db_id, t->obj_id, q.idx_id, q.list_no, q.desc.data(), q.kind);
    } catch (ZMEx &) {
      clear_error();
    }
  }
  // num counts what was queued, skipped entries too: three notices, one of them for an index not
  // loaded, give num=3.
  if (num != 0) reg_sys_trace("IDX_SPLIT", "merge_cached_idxlets table=%s num=%d", name, num);
  delete l;
}

void remove_cached_idxlets(Table *t, uint32_t head) {
  MutexLock g(op_mutex2[t->obj_id & 0x7f]);
  auto *l = (BtsPendingList *)t->cached_idxlets;
  if (!l) return;
  const char *name = t->name ? t->name : "";
  // A chain member names its head; the head itself names the tail.
  std::erase_if(*l, [&](const BtsPending &q) {
    // For head 12, a split whose first record has 12 as gsto_no or head_no goes; one with gsto_no
    // 15 and head_no 20 stays.
    if (!q.split || (q.first.gsto_no != head && q.first.head_no != head)) return false;
    reg_sys_trace("IDX_SPLIT",
                  "remove_cached_idxlets table=%s,idx_head_no=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d", name,
                  (int)head, q.list_no, (int)q.gsto_no, (int)q.first.gsto_no, (int)q.second.gsto_no);
    return true;
  });
  // An emptied list stays on the table; merge_cached_idxlets later frees it without the count
  // trace.
  t->cached_idxlet_num = (int32_t)l->size();
}

void free_cached_idxlets(Table *t) {
  // The cast back to the list type makes delete destroy the entries and their descriptor copies.
  // Deleting null does nothing, so a table with no queue needs no test.
  delete (BtsPendingList *)t->cached_idxlets;
  t->cached_idxlets = nullptr;
  t->cached_idxlet_num = 0;
}

void init_bt_split_calls() {
  set_split_announce_if(SplitAnnounceIf{bts_announce_split});
  set_rmc_fn(RMC_NOTIFY_BTLET_SPLIT, bts_rmc_split_k<LET_BT>);
  set_rmc_fn(RMC_NOTIFY_BTLET_APPEND, bts_rmc_append_k<LET_BT>);
  set_rmc_fn(RMC_NOTIFY_BMPLET_SPLIT, bts_rmc_split_k<LET_BMP>);
  set_rmc_fn(RMC_NOTIFY_BMPLET_APPEND, bts_rmc_append_k<LET_BMP>);
  set_rfc_fn(RFC_NOTIFY_BTLET_SPLIT, bts_rfc_split_k<LET_BT>);
  set_rfc_fn(RFC_NOTIFY_BMPLET_SPLIT, bts_rfc_split_k<LET_BMP>);
  set_rfc_fn(RFC_SYS_SPLIT_BMPLET, bts_rfc_sys_split_bmp);
  set_rfc_fn(RFC_SYS_APPEND_BMPLET, bts_rfc_sys_append_bmp);
  set_rmc_fn(RMC_NOTIFY_FTLET_SPLIT, bts_rmc_split_k<LET_FT>);
  set_rmc_fn(RMC_NOTIFY_FTLET_APPEND, bts_rmc_append_k<LET_FT>);
  set_rfc_fn(RFC_NOTIFY_FTLET_SPLIT, bts_rfc_split_k<LET_FT>);
  set_rfc_fn(RFC_SYS_SPLIT_FTLET, bts_rfc_sys_split_ft);
  set_rfc_fn(RFC_SYS_APPEND_FTLET, bts_rfc_sys_append_ft);
  // R-tree pieces get split receivers only, in line with the error rnt_append_let raises for them.
  set_rmc_fn(RMC_NOTIFY_RTLET_SPLIT, bts_rmc_split_k<LET_RT>);
  set_rfc_fn(RFC_NOTIFY_RTLET_SPLIT, bts_rfc_split_k<LET_RT>);
  set_rfc_fn(RFC_SYS_SPLIT_RTLET, bts_rfc_sys_split_rt);
  set_rfc_fn(RFC_NOTIFY_BTLET_APPEND, bts_rfc_append);
  set_rfc_fn(RFC_SYS_SPLIT_BTLET, bts_rfc_sys_split);
  set_rfc_fn(RFC_SYS_SPLIT_IOTLET, bts_rfc_sys_split_iot);
  set_rfc_fn(RFC_SYS_APPEND_BTLET, bts_rfc_sys_append);
}
