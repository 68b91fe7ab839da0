/*
 * Runs queued table and index analyses on a thread of their own. Each request is carried out
 * through the analysis door here, or sent by remote call to the node it names, where the receiver
 * uses that node's door and sends an empty answer when done. A ZMEx raised by an analysis is
 * traced and dropped in run_analyze_task, so one failed table does not end the loop.
 */
#include "catalog/statis/statis_daem.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/statis/statis_ana_if.h"
#include "catalog/statis/statis_reg.h"
#include "cluster/call/rfc.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"

namespace {

// An analysis that raised may leave another transaction bound to the thread; this returns to the
// thread's own, and does nothing when it has none.
void bind_own_trans() {
  Thd *thd = curr_thd;
  StoThd *st = thd ? thd->sto : nullptr;
  if (st && st->own_trans && st->curr_trans != st->own_trans) bind_trans(st->own_trans);
}

// The analysis runs as the caller's: the worker does not count as serving
// another node meanwhile.
class NotServing {
 public:
  NotServing() : thd_(curr_thd), was_(thd_->rcall) { thd_->rcall = 0; }
  // Runs on an exception too, so a failed analysis cannot leave the worker with its serving mark
  // cleared.
  ~NotServing() {
    thd_->rcall = was_;
    bind_own_trans();
  }
  NotServing(const NotServing &) = delete;
  NotServing &operator=(const NotServing &) = delete;

 private:
  Thd *thd_;
  uint8_t was_;
};

void statis_thd_body(Thd *) { analyze_table_daem(nullptr); }

}  // namespace

void rfc_auto_analyze_table(uint16_t node, int db_id, int tab_id, int col_mode, int interval, bool auto_adj,
                            bool b_threshold) {
  MsgHold res(rfc_call_with(node, RFC_AUTO_ANALYZE_TABLE, [&](MsgBuff **w) {
    msg_put_i4(w, db_id);
    msg_put_i4(w, tab_id);
    msg_put_i4(w, col_mode);
    msg_put_i4(w, interval);
    msg_put_bool(w, auto_adj);
    msg_put_bool(w, b_threshold);
  }));
}

void _rfc_auto_analyze_table(MsgRfc *req) {
  // Each initializer is complete before the next starts, so the fields are read in the order the
  // sender wrote them; a change to one side needs the same change on the other.
  int32_t db = msg_get_i4(req), tab = msg_get_i4(req), mode = msg_get_i4(req), interval = msg_get_i4(req);
  bool auto_adj = msg_get_bool(req), b_threshold = msg_get_bool(req);
  {
    // The inner block ends before the answer is built, so the serving mark is back by then.
    NotServing ns;
    statis_ana_if().auto_analyze_table(db, tab, mode, interval, auto_adj, b_threshold);
  }
  rfc_answer_with(req, [](MsgBuff **) {});
}

void rfc_fast_analyze_indexes(uint16_t node, int db_id, int tab_id, int opt_mode, int interval, bool b_all) {
  MsgHold res(rfc_call_with(node, RFC_FAST_ANALYZE_INDEXES, [&](MsgBuff **w) {
    msg_put_i4(w, db_id);
    msg_put_i4(w, tab_id);
    msg_put_i4(w, opt_mode);
    msg_put_i4(w, interval);
    msg_put_bool(w, b_all);
  }));
}

void _rfc_fast_analyze_indexes(MsgRfc *req) {
  int32_t db = msg_get_i4(req), tab = msg_get_i4(req), mode = msg_get_i4(req), interval = msg_get_i4(req);
  bool b_all = msg_get_bool(req);
  {
    NotServing ns;
    statis_ana_if().fast_analyze_indexes(db, tab, mode, interval, b_all);
  }
  rfc_answer_with(req, [](MsgBuff **) {});
}

void run_analyze_task(AnaReq *r) {
  Thd *thd = curr_thd;
  clear_error();
  thd->run_state = 1;
  bool here = r->node_id == (uint16_t)my_node_id;
  try {
    if (r->fast) {
      if (here)
        statis_ana_if().fast_analyze_indexes(r->db_id, r->tab_id, r->mode, r->interval, false);
      else
        rfc_fast_analyze_indexes(r->node_id, r->db_id, r->tab_id, r->mode, r->interval, false);
    } else {
      if (g_debug_print.load(std::memory_order_relaxed))
        debug_printf("analyze_table_daem", "node_id=%d  db_id=%d  tab_id=%d", (int)r->node_id, r->db_id, r->tab_id);
      if (here)
        statis_ana_if().auto_analyze_table(r->db_id, r->tab_id, r->mode, r->interval, true, r->b_threshold != 0);
      else
        rfc_auto_analyze_table(r->node_id, r->db_id, r->tab_id, r->mode, r->interval, true, r->b_threshold != 0);
    }
  } catch (ZMEx &e) {
    reg_sys_trace("ANALYZE_ERR", "n_id=%d db_id=%d tab_id=%d errno=%d", (int)r->node_id, r->db_id, r->tab_id, e.no);
    clear_error();
    bind_own_trans();
  }
  // Reached after success and after a caught error alike. It reads the request, so it has to come
  // before the free.
  statis_ent_done(r->db_id, r->tab_id);
  free_analyze_task(r);
  thd->run_state = 0;
}

void analyze_table_daem(void *) {
  Thd *thd = curr_thd;
  while (!g_b_exiting.load(std::memory_order_relaxed)) {
    wait_analyze_task();
    AnaReq *r = take_analyze_task();
    // A wake-up can bring no request; going round again tests the exit flag.
    if (r == nullptr) continue;
    thd->curr_mem = &thd->own_mem;
    run_analyze_task(r);
    // The analysis may have left another memory context current, so the thread's own is selected
    // again before it is emptied. Emptying it per request keeps allocations from piling up.
    thd->curr_mem = &thd->own_mem;
    thd->own_mem.reset(&thd->own_mem);
  }
}

void init_statis_analyze_mgr(int buckets) {
  init_statis_registry(buckets);
  install_statis_reg_calls();
  set_rfc_fn(RFC_AUTO_ANALYZE_TABLE, _rfc_auto_analyze_table);
  set_rfc_fn(RFC_FAST_ANALYZE_INDEXES, _rfc_fast_analyze_indexes);
  set_thd_body(THD_ANALYZE, statis_thd_body);
  // The thread is made last, since it relies on the registry and the body set above.
  make_imme_ana_thd();
}
