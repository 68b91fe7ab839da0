// Notice 51 (parti_notice.h).
#include "catalog/parti/parti_notice.h"

#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/listen/listen_calls.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/table/table.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/call/rmc.h"
#include "runtime/sys_state.h"

namespace {

void _rmc_extend_parti(MsgRmc *req) {
  int32_t db = msg_get_i4(req);
  int32_t tab_id = msg_get_i4(req);
  // Closed, not opened again here: the sender holds the table's
  // partition-extension lock, which an opening may wait for. A message
  // that does not read to its end still closes it: the extension is made.
  try {
    (void)msg_get_i4(req);  // position
    (void)msg_get_i4(req);  // count it was made from
    (void)msg_get_text(req);
    (void)msg_get_text(req);
    // The lists are read through the length checks: a forged count stops
    // at the message's end (570).
    int32_t n = msg_get_i4(req);
    for (int32_t i = 0; i < n; ++i) (void)msg_get_i4(req);
    int32_t m = msg_get_i4(req);
    for (int32_t i = 0; i < m; ++i) (void)msg_get_ui4(req);
  } catch (ZMEx &e) {
    if (e.level <= ERROR) close_cached_obj(db, tab_id);
    throw;
  }
  curr_thd->db_id = db;
  close_cached_obj(db, tab_id);
  rmc_answer(req, nullptr, 0);
}

}  // namespace

void rmc_extend_parti(const Table *tab, int32_t pos, int32_t old_num, const char *name, const char *bound,
                      uint32_t gsto_no) {
  try {
    std::vector<uint16_t> nodes;
    other_listeners(tab->db_id, tab->obj_id, nodes);
    if (nodes.empty()) return;
    RmcCtl *ctl;
    MsgBuff *req = rmc_new_req(nodes.data(), (int)nodes.size(), &ctl);
    MsgHold hold(req);
    MsgBuff *w = req;
    msg_put_i4(&w, tab->db_id);
    msg_put_i4(&w, tab->obj_id);
    msg_put_i4(&w, pos);
    msg_put_i4(&w, old_num);
    msg_put_text(&w, name);
    msg_put_text(&w, bound);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < tab->idx_num; ++i) {
      const Index *x = tab->indexes[i];
      if (x != nullptr && x->is_local && x->parti_type != PARTI_NONE) ids.push_back(x->index_id);
    }
    msg_put_i4(&w, (int32_t)ids.size());
    for (int32_t id : ids) msg_put_i4(&w, id);
    msg_put_i4(&w, 1);
    msg_put_ui4(&w, gsto_no);
    rmc_call(ctl, RMC_EXTEND_PARTI, hold.release(), nullptr, 0, 0);
  } catch (ZMEx &e) {
    if (e.level > 3) throw;
    clear_error();
  }
}

void init_parti_notice() { set_rmc_fn(RMC_EXTEND_PARTI, _rmc_extend_parti); }
