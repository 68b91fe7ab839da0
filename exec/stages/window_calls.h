// The creation calls of the window, hierarchical and WITH stages (frame:
// ej_calls.h), none with a transaction header.
//
//   kind         codes    fields after the common header
//   window       145/19   i4 n, n exprs, i4 g, g window groups
//                         (wingrp_msg.h), i4 src_num
//   hierarchy    146/20   i4 m, m exprs, i4 k, k pairs (parent-side then
//                         child-side expr), expr connect, expr start
//                         (null allowed), expr result filter (null
//                         allowed), u8 NOCYCLE, i4 src_num
//   WITH ref     -/26     u16 step of the WITH query
//
// The WITH query calls have no common header:
//   create  23  i4 p, u16 4p, p PEs (u16 node, u8 lpu, u8 0), u64 tid,
//               u16 step, i4 n, n exprs, i4 src_num; one copy per
//               distinct node, which builds a WithQryEj for each of its
//               PEs, in list order
//   prepare 24  u64 tid, u16 step; one copy per PE (several to a node
//   clean   25  that holds several), each copy taking one stage of that
//               (tid, step) on its node not yet taken by another copy
// The prepare answers once its stage's whole input is in, or with the
// error that reading or evaluating raised; prepare and clean for a stage
// that is not there answer normally. The clean goes to the live nodes of
// the list only, so that a lost node leaves no stage on the others. A
// malformed request raises 570.
#pragma once

#include <cstdint>

#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "cluster/pe/clu_pe.h"

struct Eval;
struct WindGrp;

void rfc_cre_window_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, Eval **exprs, int n, int g, WindGrp *grps,
                       int src_num);
void rmc_cre_window_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, Eval **exprs, int n, int g, WindGrp *grps,
                       int src_num);
void rfc_cre_ltree_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                      uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                      Eval **outs, Eval *filter, Eval **cols, int m, Eval **prior_keys, Eval **row_keys, int k,
                      Eval *connect, Eval *start, Eval *result_filter, bool nocycle, int src_num);
void rmc_cre_ltree_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                      uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                      Eval **outs, Eval *filter, Eval **cols, int m, Eval **prior_keys, Eval **row_keys, int k,
                      Eval *connect, Eval *start, Eval *result_filter, bool nocycle, int src_num);
void rmc_cre_with_ref_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, uint16_t with_step);
void rmc_cre_with_qry_ej(char *frame, int p, const PE *pes, uint64_t tid, uint16_t with_step, int n, Eval **exprs,
                         int src_num);
void rmc_prepare_with_qry_ej(int p, const PE *pes, uint64_t tid, uint16_t with_step);
void rmc_clean_with_qry_ej(int p, const PE *pes, uint64_t tid, uint16_t with_step);

void _rfc_cre_window_ej(MsgRfc *req);
void _rmc_cre_window_ej(MsgRmc *req);
void _rfc_cre_ltree_ej(MsgRfc *req);
void _rmc_cre_ltree_ej(MsgRmc *req);
void _rmc_cre_with_ref_ej(MsgRmc *req);
void _rmc_cre_with_qry_ej(MsgRmc *req);
void _rmc_prepare_with_qry_ej(MsgRmc *req);
void _rmc_clean_with_qry_ej(MsgRmc *req);

// The window kind's fields after the common header, and the stage built
// back from them (ej_make_local uses both for a stage of this node).
struct EjHead;
struct DataEj;
void window_ej_put(char *frame, MsgBuff **w, Eval **exprs, int n, int g, WindGrp *grps, int src_num);
DataEj *window_ej_make(MsgBuff *r, const EjHead &h, uint8_t lpu);
// The same for the hierarchical kind.
void ltree_ej_put(char *frame, MsgBuff **w, Eval **cols, int m, Eval **prior_keys, Eval **row_keys, int k,
                  Eval *connect, Eval *start, Eval *result_filter, bool nocycle, int src_num);
DataEj *ltree_ej_make(MsgBuff *r, const EjHead &h, uint8_t lpu);
// The same for the WITH reference kind.
void with_ref_ej_put(MsgBuff **w, uint16_t with_step);
DataEj *with_ref_ej_make(MsgBuff *r, const EjHead &h, uint8_t lpu);

// Registers the receivers above (init_ej_calls).
void init_window_calls();
