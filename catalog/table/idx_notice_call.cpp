// Index-build notices 48 and 49 (idx_notice_call.h).
#include "catalog/table/idx_notice_call.h"

#include "base/err.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/listen/listen_calls.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/setup/clu_setup.h"

namespace {

constexpr int IBN_NODE_LOST = 1125;

template <class Fill>
void ibn_notify(const std::vector<uint16_t> &nodes, int code, Fill fill) {
  for (uint16_t n : nodes)
    if (n == 0 || !clu_node_alive(n)) zm_raise(ERROR, IBN_NODE_LOST);
  if (nodes.empty()) return;
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(nodes.data(), (int)nodes.size(), &ctl);
  MsgHold hold(req);
  MsgBuff *w = req;
  fill(&w);
  rmc_call(ctl, (uint16_t)code, hold.release(), nullptr, 0, 0);
}

struct IbnTarget {
  int32_t db, tab, idx;
};

// The charset and the table fields; the worker works in the database.
IbnTarget ibn_read_target(MsgBuff *req) {
  rfc_read_charset(req);
  IbnTarget t;
  t.db = msg_get_i4(req);
  t.tab = msg_get_i4(req);
  t.idx = msg_get_i4(req);
  curr_thd->db_id = t.db;
  return t;
}

// The index of a cached table, loaded when the table lacks it.
Index *ibn_loaded_index(Table *tab, int32_t idx_id) {
  Index *x = get_index(tab, idx_id);
  if (!x) {
    open_table_index(tab, idx_id);
    x = get_index(tab, idx_id);
  }
  return x;
}

// A notice that fails half way leaves no half-changed copy: the cached
// table goes (its next use reloads it) and the error reaches the build.
template <class Fn>
void ibn_or_drop(const IbnTarget &t, Fn fn) {
  try {
    fn();
  } catch (ZMEx &e) {
    if (e.level <= ERROR) close_cached_obj(t.db, t.tab);
    throw;
  }
}

void _rmc_nlock_open_table(MsgRmc *req) {
  IbnTarget t = ibn_read_target(req);
  bool modifying = msg_get_bool(req);
  ibn_or_drop(t, [&] {
    // The cached table goes the way a DDL notice closes it (users of the
    // record keep it until they let go).
    if (modifying && cache_get_obj(t.db, t.tab))
      if (DdlNoticeFn fn = ddl_notice_handler_now()) fn(t.db, t.tab, NT_CHANGED, 0, nullptr);
    if (Table *tab = open_table(t.db, t.tab, LOCK_NONE)) {
      (void)ibn_loaded_index(tab, t.idx);
      if (modifying) tab->cache_invalid = 1;
    }
  });
  rmc_answer(req, nullptr, 0);
}

void _rmc_set_index_valid(MsgRmc *req) {
  IbnTarget t = ibn_read_target(req);
  bool valid = msg_get_bool(req);
  ibn_or_drop(t, [&] {
    if (Table *tab = (Table *)cache_get_obj(t.db, t.tab))
      if (Index *x = ibn_loaded_index(tab, t.idx)) x->usable = valid ? 1 : 0;
  });
  rmc_answer(req, nullptr, 0);
}

void ibn_put_target(MsgBuff **w, int32_t db, int32_t tab, int32_t idx) {
  rfc_put_charset(w);
  msg_put_i4(w, db);
  msg_put_i4(w, tab);
  msg_put_i4(w, idx);
}

}  // namespace

void rmc_nlock_open_table(const std::vector<uint16_t> &nodes, int32_t db, int32_t tab_id, int32_t idx_id,
                          bool modifying) {
  ibn_notify(nodes, RMC_NLOCK_OPEN_TABLE, [&](MsgBuff **w) {
    ibn_put_target(w, db, tab_id, idx_id);
    msg_put_bool(w, modifying);
  });
}

void rmc_set_index_valid(const std::vector<uint16_t> &nodes, int32_t db, int32_t tab_id, int32_t idx_id,
                         bool valid) {
  ibn_notify(nodes, RMC_SET_INDEX_VALID, [&](MsgBuff **w) {
    ibn_put_target(w, db, tab_id, idx_id);
    msg_put_bool(w, valid);
  });
}

void init_idx_notice_calls() {
  set_rmc_fn(RMC_NLOCK_OPEN_TABLE, _rmc_nlock_open_table);
  set_rmc_fn(RMC_SET_INDEX_VALID, _rmc_set_index_valid);
}
