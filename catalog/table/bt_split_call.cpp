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
#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_iot_split.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"

namespace {

constexpr uint32_t BTS_ENTRY = sizeof(GStore);

// A notice queued on a table being opened.
struct BtsPending {
  bool split;
  int32_t idx_id, list_no;
  uint32_t gsto_no;
  GStore first, second;
  std::vector<uint8_t> desc;
};
using BtsPendingList = std::vector<BtsPending>;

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

void bts_renew(const GStore &e) {
  if (e.gsto_no != 0 && e.gsto_no <= GSTO_MAX_NO) cache_renew_gstore(e);
}

// The cached table goes, so that its next use reloads the lists.
void bts_drop_cached(int32_t db, int32_t tab) {
  if (DdlNoticeFn fn = ddl_notice_handler_now()) fn(db, tab, NT_CHANGED, 0, nullptr);
}

template <class Fill>
void bts_notify(int32_t db, int32_t tab, int code, Fill fill) {
  std::vector<uint16_t> nodes;
  get_key_listeners(listen_key(db, tab), nodes);
  if (nodes.empty()) return;
  try {
    RmcCtl *ctl;
    MsgBuff *req = rmc_new_req(nodes.data(), (int)nodes.size(), &ctl);
    MsgHold hold(req);
    MsgBuff *w = req;
    fill(&w);
    rmc_call(ctl, (uint16_t)code, hold.release(), nullptr, 0, 0);
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    clear_error();
  }
}

// Queues a notice on the opening record of (db, tab), if there is one.
// REQUIRES op_mutex2[tab & 0x7f].
bool bts_queue_on_opening(int32_t db, int32_t tab, BtsPending &&p, int *num, const char **name) {
  Table *t = (Table *)cache_get_opening_tab(db, tab);
  if (!t) return false;
  auto *l = (BtsPendingList *)t->cached_idxlets;
  if (!l) {
    l = new BtsPendingList();
    t->cached_idxlets = l;
  }
  l->push_back(std::move(p));
  t->cached_idxlet_num = (int32_t)l->size();
  *num = t->cached_idxlet_num;
  *name = t->name ? t->name : "";
  return true;
}

const char *bts_cached_name(int32_t db, int32_t tab) {
  Table *t = (Table *)cache_get_obj(db, tab);
  return t && t->name ? t->name : "";
}

void bts_apply_split(const BtsPlace &p, uint32_t gsto, const uint8_t *desc, const GStore &first, const GStore &second) {
  bts_renew(first);
  bts_renew(second);
  bool found = false;
  (void)add_cached_split(p.db, p.tab, p.idx, p.list, gsto, desc, &found);
  if (found) return;
  BtsPending q{true, p.idx, p.list, gsto, first, second, std::vector<uint8_t>(desc, desc + bt_desc_len(desc))};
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
  (void)add_cached_split(p.db, p.tab, p.idx, p.list, gsto, desc, &found);
  reg_sys_trace("IDX_SPLIT", "add split btlet table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                bts_cached_name(p.db, p.tab), p.idx, p.list, (int)gsto, (int)first.gsto_no, (int)second.gsto_no);
}

void bts_apply_append(const BtsPlace &p, const uint8_t *desc) {
  if (add_cached_append(p.db, p.tab, p.idx, p.list, desc)) return;
  BtsPending q{false, p.idx, p.list, bt_desc_gsto(desc), GStore{}, GStore{},
            std::vector<uint8_t>(desc, desc + bt_desc_len(desc))};
  MutexLock g(op_mutex2[p.tab & 0x7f]);
  int num = 0;
  const char *name = "";
  if (bts_queue_on_opening(p.db, p.tab, std::move(q), &num, &name)) return;
  if (cache_get_obj(p.db, p.tab)) (void)add_cached_append(p.db, p.tab, p.idx, p.list, desc);
}

// Both forms of the split notice read the same fields.
void bts_read_split(MsgBuff *req, BtsPlace &p, uint32_t &gsto, const uint8_t *&desc, GStore &first, GStore &second) {
  p = bts_read_place(req);
  gsto = msg_get_ui4(req);
  desc = rfc_read_btlet(req);
  rfc_read_gstore(req, first);
  rfc_read_gstore(req, second);
}

// Runs a notice's change; one that fails drops the cached table.
template <class Fn>
void bts_guarded(const BtsPlace &p, Fn fn) {
  Thd *thd = curr_thd;
  int32_t depth = thd ? thd->latch_num : 0;
  try {
    fn();
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    if (thd) FreeRsTo(thd, depth);
    clear_error();
    bts_drop_cached(p.db, p.tab);
  }
}

void bts_rmc_split(MsgRmc *req) {
  BtsPlace p;
  uint32_t gsto;
  const uint8_t *desc;
  GStore first, second;
  bts_read_split(req, p, gsto, desc, first, second);
  bts_guarded(p, [&] { bts_apply_split(p, gsto, desc, first, second); });
  rmc_answer(req, nullptr, 0);
}

void bts_rmc_append(MsgRmc *req) {
  BtsPlace p = bts_read_place(req);
  const uint8_t *desc = rfc_read_btlet(req);
  bts_guarded(p, [&] { bts_apply_append(p, desc); });
  rmc_answer(req, nullptr, 0);
}

void bts_rfc_split(MsgRfc *req) {
  BtsPlace p;
  uint32_t gsto;
  const uint8_t *desc;
  GStore first, second;
  bts_read_split(req, p, gsto, desc, first, second);
  bts_renew(first);
  bts_renew(second);
  bts_guarded(p, [&] { (void)add_cached_split(p.db, p.tab, p.idx, p.list, gsto, desc); });
  rfc_answer_with(req, [](MsgBuff **) {});
}

void bts_rfc_append(MsgRfc *req) {
  BtsPlace p = bts_read_place(req);
  const uint8_t *desc = rfc_read_btlet(req);
  bts_guarded(p, [&] { (void)add_cached_append(p.db, p.tab, p.idx, p.list, desc); });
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

}  // namespace

void rnt_split_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                     const uint8_t *desc, const GStore &first, const GStore &second) {
  bts_notify(db, tab_id, RMC_NOTIFY_BTLET_SPLIT, [&](MsgBuff **w) {
    bts_put_place(w, db, tab_id, idx_id, list_no);
    msg_put_ui4(w, gsto_no);
    rfc_put_btlet(w, desc);
    msg_put_data(w, &first, BTS_ENTRY);
    msg_put_data(w, &second, BTS_ENTRY);
  });
}

void rnt_append_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const uint8_t *desc) {
  bts_notify(db, tab_id, RMC_NOTIFY_BTLET_APPEND, [&](MsgBuff **w) {
    bts_put_place(w, db, tab_id, idx_id, list_no);
    rfc_put_btlet(w, desc);
  });
  (void)add_cached_append(db, tab_id, idx_id, list_no, desc);
}

void sys_append_btlet(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t,
                      const uint8_t *desc) {
  rnt_append_btlet(db, tab_id, idx_id, list_no, desc);
}

void merge_cached_idxlets(Table *t) {
  auto *l = (BtsPendingList *)t->cached_idxlets;
  if (!l) return;
  t->cached_idxlets = nullptr;
  t->cached_idxlet_num = 0;
  for (const BtsPending &q : *l) {
    try {
      if (q.split)
        (void)add_cached_split(t->db_id, t->obj_id, q.idx_id, q.list_no, q.gsto_no, q.desc.data());
      else
        (void)add_cached_append(t->db_id, t->obj_id, q.idx_id, q.list_no, q.desc.data());
    } catch (ZMEx &) {
      clear_error();
    }
  }
  delete l;
}

void free_cached_idxlets(Table *t) {
  delete (BtsPendingList *)t->cached_idxlets;
  t->cached_idxlets = nullptr;
  t->cached_idxlet_num = 0;
}

void init_bt_split_calls() {
  set_rmc_fn(RMC_NOTIFY_BTLET_SPLIT, bts_rmc_split);
  set_rmc_fn(RMC_NOTIFY_BTLET_APPEND, bts_rmc_append);
  set_rfc_fn(RFC_NOTIFY_BTLET_SPLIT, bts_rfc_split);
  set_rfc_fn(RFC_NOTIFY_BTLET_APPEND, bts_rfc_append);
  set_rfc_fn(RFC_SYS_SPLIT_BTLET, bts_rfc_sys_split);
  set_rfc_fn(RFC_SYS_SPLIT_IOTLET, bts_rfc_sys_split_iot);
  set_rfc_fn(RFC_SYS_APPEND_BTLET, bts_rfc_sys_append);
}
