// The stage-creation calls: one stage on one PE (single-node calls, reply
// kind 47 of 48 bytes) or one stage on each PE of a list (multi-node
// calls, reply kind 50 of 56 bytes). Every call returns once each
// addressed node has built and registered its stages; they stay idle
// until fire_ejectors or their first rows start them.
//
// Payload: the common header of exec/ship/ej_head.h, then the kind's
// fields; the kinds that run in the caller's transaction carry its
// 36-byte header too (single-node: after the common header's filter;
// multi-node: before the common header).
//
//   kind      fields after the common header
//   filter    single: trans header, i4 src_num; multi: i4 src_num
//   subquery  expr stop condition, i4 src_num
//   chain     none; single-node: before the common header u64 tid,
//             u16 step, u8 lpu of the stage to chain onto; multi-node:
//             before the common header u16 step, u8 lpu
//   cancel    (multi-node 27, ej_registry.h) u64 tid, u64 token
//
// The frame below (EjStageBuild, ej_rfc_call, ej_rmc_call, ej_pe_nodes,
// ej_rmc_entries) is what every kind's sender and receiver is made of.
//
// Receivers build each stage in a link memory context of its own under
// the task pool; what fails while it is built is freed with it and goes
// back as the error answer (48 or 51). A multi-node call goes once to
// every distinct node of the PE list, which builds one stage per entry
// naming it, with that entry's lpu; an error in one entry leaves the
// earlier entries' stages registered (the caller cancels the query).
//
// The transaction header binds the stage, when it runs, under the rule
// of remote requests: a header naming this node as the root binds only
// from one of the transaction's participants.
#pragma once

#include <cstdint>
#include <vector>

#include "base/xvector.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "exec/ship/ej_head.h"
#include "exec/stages/data_ej.h"
#include "exec/stages/ej_registry.h"

struct LinkMem;

// Single-node codes.
enum EjRfcCode : int {
  RFC_CRE_BT_SCAN_EJ = 131,
  RFC_CRE_FILT_EJ = 132,
  RFC_CRE_HASHGRP_EJ = 133,
  RFC_CRE_SORT_GRP_EJ = 134,
  RFC_CRE_GRPING_EJ = 135,
  RFC_CRE_AGGR_EJ = 136,
  RFC_CRE_DISTINCT_EJ = 137,
  RFC_CRE_HASHJOIN_EJ = 138,
  RFC_CRE_IDXJOIN_EJ = 139,
  RFC_CRE_HASHLINK_EJ = 140,
  RFC_CRE_IDXLINK_EJ = 141,
  RFC_CRE_ORDER_EJ = 142,
  RFC_CRE_NESTJOIN_EJ = 143,
  RFC_CRE_SETOPER_EJ = 144,
  RFC_CRE_WINDOW_EJ = 145,
  RFC_CRE_LTREE_EJ = 146,
  RFC_CRE_SUBQRY_EJ = 147,
  RFC_CRE_SUBQRY_CHAIN = 148,
};

// Multi-node codes (27, the cancel, is RMC_CANCEL_EJECTOR).
enum EjRmcCode : int {
  RMC_CRE_BT_SCAN_EJ = 5,
  RMC_CRE_FILT_EJ = 6,
  RMC_CRE_HASHGRP_EJ = 7,
  RMC_CRE_SORT_GRP_EJ = 8,
  RMC_CRE_GRPING_EJ = 9,
  RMC_CRE_AGGR_EJ = 10,
  RMC_CRE_DISTINCT_EJ = 11,
  RMC_CRE_HASHJOIN_EJ = 12,
  RMC_CRE_IDXJOIN_EJ = 13,
  RMC_CRE_HASHLINK_EJ = 14,
  RMC_CRE_IDXLINK_EJ = 15,
  RMC_CRE_ORDER_EJ = 16,
  RMC_CRE_NESTJOIN_EJ = 17,
  RMC_CRE_SETOPER_EJ = 18,
  RMC_CRE_WINDOW_EJ = 19,
  RMC_CRE_LTREE_EJ = 20,
  RMC_CRE_SUBQRY_EJ = 21,
  RMC_CRE_SUBQRY_CHAIN = 22,
  RMC_CRE_WITH_QRY_EJ = 23,
  RMC_PREPARE_WITH_QRY_EJ = 24,
  RMC_CLEAN_WITH_QRY_EJ = 25,
  RMC_CRE_WITH_REF_EJ = 26,
};

// Building a chained stage onto one that is missing, running or chained.
inline constexpr int ERR_EJ_CHAIN_MISSING = 1155;

// --- The frame ---------------------------------------------------------------

// The common header of a sender's arguments; charset_id is the calling
// session's.
EjHead ej_head_of(uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input, uint8_t eje_mode,
                  int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num, Eval **outs,
                  Eval *filter);

// The distinct node ids of a PE list, in list order; a PE of node 0
// raises 3/1125.
std::vector<uint16_t> ej_pe_nodes(int n, const PE *pes);

// Single-node call: `fill(MsgBuff **w)` writes the payload; the thread's
// object numbering is reset around it. `trans`: the target joins the
// caller's transaction first. Raises what rfc_call raises (3/1125 for a
// node 0 or not alive, before anything is sent).
template <class Fill>
void ej_rfc_call(uint16_t node, int code, bool trans, Fill fill);

// Multi-node call to the distinct nodes of `nodes` (3/1125 before
// anything is sent when one is not alive).
template <class Fill>
void ej_rmc_call(const std::vector<uint16_t> &nodes, int code, bool trans, Fill fill);

// One stage under construction on a receiver: its own link memory context
// made current, the frame length and object numbering cleared. finish()
// hands the context to the stage, takes the frame length and the owner
// node, and restores the thread; a build left unfinished frees what it
// made (the stage, or its context).
struct EjStageBuild {
  EjStageBuild();
  ~EjStageBuild();
  EjStageBuild(const EjStageBuild &) = delete;
  EjStageBuild &operator=(const EjStageBuild &) = delete;

  // REQUIRES: s was constructed in this build's context.
  void finish(DataEj *s, const MsgBuff *req, const EjTransHead *trans);
  // The same for a request that came over a pipe from node `src`.
  void finish(DataEj *s, uint16_t src, const EjTransHead *trans);

  LinkMem *mem;
  MemCtx *saved;
  DataEj *stage = nullptr;
};

// The receivers of the common kinds: the common header, then
// `make(req, head, lpu, trans, has_trans)`, which reads the kind's fields
// (a single-node kind with a transaction header reads it into `trans` and
// sets `has_trans`) and constructs the stage in the build's context, as
// its last step (a stage is freed on failure only from finish on); the
// stage is registered and the call answered (47; 50 after every entry of
// a multi-node request). ej_rmc_recv reads the transaction header first
// when `trans`.
template <class Make>
void ej_rfc_recv(MsgRfc *req, Make make);
template <class Make>
void ej_rmc_recv(MsgRmc *req, bool trans, Make make);

// The lpus of the entries of a multi-node request's PE list that name
// this node, in list order; reads the header at the cursor (restored).
std::vector<uint8_t> ej_rmc_entries(MsgRmc *req);

// Binds the ROWNUM nodes of an expression to a stage (traver_check_eval
// visitor; the walk always goes on).
int8_t set_rownum_ej(Eval *e, void *stage, void *);

// --- Filter, subquery, chain ---------------------------------------------------

void rfc_cre_filt_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                     uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                     Eval **outs, Eval *filter, int src_num);
void rmc_cre_filt_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                     uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                     Eval **outs, Eval *filter, int src_num);
void rfc_cre_subqry_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, Eval *stop, int src_num);
void rmc_cre_subqry_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, Eval *stop, int src_num);
void rfc_cre_subqry_chain(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                          uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                          Eval **keys, int out_num, Eval **outs, Eval *filter, uint16_t chain_step);
// One message per PE of `targets` (one call per distinct lpu).
void rmc_cre_subqry_chain(XVector<PE> &targets, char *frame, uint64_t tid, uint16_t step, uint16_t aim_step,
                          uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                          Eval **keys, int out_num, Eval **outs, Eval *filter, uint16_t chain_step);

void _rfc_cre_filt_ej(MsgRfc *req);
void _rmc_cre_filt_ej(MsgRmc *req);
void _rfc_cre_subqry_ej(MsgRfc *req);
void _rmc_cre_subqry_ej(MsgRmc *req);
void _rfc_cre_subqry_chain(MsgRfc *req);
void _rmc_cre_subqry_chain(MsgRmc *req);

// Registers the receivers of this file's codes (init_eject_system).
void init_ej_calls();

// --- Templates -------------------------------------------------------------------

// Sender scratch: the object numbering of one message.
struct EjSendScratch {
  EjSendScratch();
  ~EjSendScratch();
};
void ej_join_trans(uint16_t node);

template <class Fill>
void ej_rfc_call(uint16_t node, int code, bool trans, Fill fill) {
  if (trans) ej_join_trans(node);
  MsgBuff *res;
  {
    EjSendScratch scratch;
    res = rfc_call_with(node, code, fill);
  }
  MsgHold hold(res);
}

template <class Fill>
void ej_rmc_call(const std::vector<uint16_t> &nodes, int code, bool trans, Fill fill) {
  if (nodes.empty()) return;
  if (trans)
    for (uint16_t n : nodes) ej_join_trans(n);
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(nodes.data(), (int)nodes.size(), &ctl);
  MsgHold hold(req);
  {
    EjSendScratch scratch;
    MsgBuff *w = req;
    fill(&w);
  }
  rmc_call(ctl, (uint16_t)code, hold.release(), nullptr, 0, 0);
}

template <class Make>
void ej_rfc_recv(MsgRfc *req, Make make) {
  MsgBuff *res = rfc_new_res(req);
  MsgHold hold(res);
  EjStageBuild b;
  EjHead h{};
  ej_get_head_fixed(req, &h, false);
  ej_get_head_exprs(req, &h);
  EjTransHead t{};
  bool has_trans = false;
  DataEj *s = make(req, h, h.lpu, t, has_trans);
  b.finish(s, req, has_trans ? &t : nullptr);
  reg_ejector(s);
  rfc_post_res(req, hold.release());
}

template <class Make>
void ej_rmc_recv(MsgRmc *req, bool trans, Make make) {
  EjTransHead t{};
  if (trans) ej_get_trans(req, &t);
  int32_t at = call_cursor(req);
  for (uint8_t lpu : ej_rmc_entries(req)) {
    set_call_cursor(req, at);
    EjStageBuild b;
    EjHead h{};
    ej_get_head_fixed(req, &h, true);
    ej_get_head_exprs(req, &h);
    EjTransHead unused{};
    bool has = false;
    DataEj *s = make(req, h, lpu, unused, has);
    b.finish(s, req, trans ? &t : nullptr);
    reg_ejector(s);
  }
  rmc_answer(req, nullptr, 0);
}
