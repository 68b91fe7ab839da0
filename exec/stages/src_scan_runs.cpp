// The runs of the scans over text files, virtual tables, database links
// and collections: their stages, made on the coordinator as a creation
// call's receiver makes them (ej_make_local), and for a cluster-wide
// virtual table on every other live node by code 42.
#include "base/err.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_doors.h"
#include "exec/expr/compute_expr.h"
#include "exec/ship/ej_head.h"
#include "exec/scan/func_tscan.h"
#include "exec/scan/remote_scan.h"
#include "exec/scan/text_scan.h"
#include "exec/scan/vt_scan.h"
#include "exec/scan/vtab_rows.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/scan_calls.h"
#include "exec/stages/src_scan_ej.h"
#include "runtime/sys_state.h"

namespace {

// The header every source stage of `s` gets: the consumer's PE (this
// node when none), the join side it feeds.
EjHead src_head(Scan *s, uint64_t tid, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                int dist_kind, int dist_opt, Eval **dist_keys) {
  // A row of no columns does not travel in a data message.
  if (s->target_num <= 0) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  uint16_t aim_input = s->input_side == 2 ? 2 : 1;
  EjHead h = ej_head_of(tid, s->step_no, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind, dest_num, dests,
                        to, dist_keys ? dist_opt : 0, dist_keys, s->target_num, s->targets, s->filter);
  h.lpu = 0;
  return h;
}

DataEj *make_text(MsgBuff *, const EjHead &h, void *arg) {
  auto *t = (const TextTable *)arg;
  return new TextScanEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, t);
}

DataEj *make_vt(MsgBuff *, const EjHead &h, void *arg) {
  return ej_new_vtscan_stage(h, h.lpu, *(const int32_t *)arg, VTSCAN_KIND_VIRTUAL);
}

DataEj *make_rmt(MsgBuff *, const EjHead &h, void *arg) {
  auto *r = (const RemoteTable *)arg;
  return new RmtScanEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, r->host,
                       r->port, r->db, r->table, r->user, r->password, nullptr, nullptr, r->kind);
}

struct CollArg {
  ZMVar *val;      // the evaluated collection, NULL for none
  bool composite;
};

DataEj *make_coll(MsgBuff *, const EjHead &h, void *arg) {
  auto *a = (CollArg *)arg;
  // Copied into the stage's own context: the statement's value may be
  // gone while a cancelled stage still winds down.
  ZMVar copy{};
  struct Drop {
    ZMVar *v;
    ~Drop() { var_release(v); }
  } drop{&copy};
  if (!var_is_null(a->val)) var_copy(&copy, a->val);
  auto *s = new FuncTEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, nullptr,
                        a->composite);
  s->held = copy;
  copy = ZMVar{};
  s->coll = var_is_null(&s->held) ? nullptr : s->held.data.ptr;
  return s;
}

}  // namespace

int TextScan::run(char *frame, uint64_t tid, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                  int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  EjHead h = src_head(this, tid, dest_num, dests, consumer_step, consumer, dist_kind, dist_opt, dist_keys);
  // The reader's right, as begin tests it: a kept plan may run for another user.
  if (tab.tab_id) vtab_check_read(tab.tab_id);
  ej_make_local(frame, h, nullptr, make_text, &tab, stages);
  return 1;
}

int VTScan::run(char *frame, uint64_t tid, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  EjHead h = src_head(this, tid, dest_num, dests, consumer_step, consumer, dist_kind, dist_opt, dist_keys);
  if (!local_only) vtab_check_read(tab_id);
  int32_t id = tab_id;
  if (!remote()) {
    ej_make_local(frame, h, nullptr, make_vt, &id, stages);
    return 1;
  }
  // Every live node's rows, as the serial scan asks for them.
  int total = 0;
  for (int32_t n = 1; n <= max_node_num; ++n) {
    if (!clu_node_alive(n)) continue;
    if (n == my_node_id) {
      ej_make_local(frame, h, nullptr, make_vt, &id, stages);
    } else {
      // Listed before the call: a failure on the way cancels on that node
      // what it built before it.
      stages->add(EjeNode{(uint16_t)n, step_no, 0});
      rpc_cre_vtscan_ej(frame, (uint16_t)n, tid, h.step, h.aim_step, h.aim_input, (uint8_t)h.eje_mode, h.dest_num,
                        h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, id,
                        VTSCAN_KIND_VIRTUAL);
    }
    ++total;
  }
  if (total == 0) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  return total;
}

int RemoteScan::run(char *frame, uint64_t tid, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                    int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  EjHead h = src_head(this, tid, dest_num, dests, consumer_step, consumer, dist_kind, dist_opt, dist_keys);
  ej_make_local(frame, h, nullptr, make_rmt, &rt, stages);
  return 1;
}

int FuncTScan::run(char *frame, uint64_t tid, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                   int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  EjHead h = src_head(this, tid, dest_num, dests, consumer_step, consumer, dist_kind, dist_opt, dist_keys);
  ZMVar v{};
  struct Drop {
    ZMVar *v;
    ~Drop() { var_release(v); }
  } drop{&v};
  compute_expr(coll_eval, &v, frame);
  // A packed image the runtime did not rebuild is no collection to walk.
  if (!var_is_null(&v) && !(v.len & VF_OBJECT)) exec_door_closed();
  CollArg a{&v, member_rows != 0};
  ej_make_local(frame, h, nullptr, make_coll, &a, stages);
  return 1;
}
