// The creation calls of the join stages (codes in ej_calls.h): the hash
// join (rfc 138 / rmc 12), the index join (139 / 13) and the nested-loop
// join (143 / 17). Both forms of a kind carry the same fields after the
// common header (exec/ship/ej_head.h):
//
//   hash join    expr condition, i4 k, k exprs of the inner keys (input 2),
//                k exprs of the outer keys (input 1), i4 JType, i4 inner
//                producers, i4 outer producers; no transaction header
//   nested loop  expr condition, i4 JType, i4 inner producers, i4 outer
//                producers; no transaction header
//   index join   single-node: plan of the index scan before the common
//                header, the 36-byte transaction header after its filter;
//                multi-node: the transaction header first, the common
//                header up to its PE list, the plan, then keys, outs and
//                filter; then in both: i4 m, m lookup-key exprs, i4 j, j
//                exprs of the streamed side's join keys, j of the index
//                side's, expr condition, i4 JType, i4 streamed producers
//
// Receivers check every count against the payload and every producer
// count (570 at level 3). The index join is created only for the forms
// that keep no index row alone (inner, and right: the streamed rows kept);
// a receiver refuses the others with 570.
#pragma once

#include <cstdint>

#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "cluster/pe/clu_pe.h"

struct Eval;
class BtIdxScan;

void rfc_cre_hashjoin_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, Eval *cond, int join_key_num, Eval **inner_keys,
                         Eval **outer_keys, int32_t jtype, int32_t inner_src, int32_t outer_src);
void rmc_cre_hashjoin_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, Eval *cond, int join_key_num, Eval **inner_keys,
                         Eval **outer_keys, int32_t jtype, int32_t inner_src, int32_t outer_src);

void rfc_cre_nestjoin_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, Eval *cond, int32_t jtype, int32_t inner_src,
                         int32_t outer_src);
void rmc_cre_nestjoin_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, Eval *cond, int32_t jtype, int32_t inner_src,
                         int32_t outer_src);

// The index join senders take the calling thread's transaction header
// and join every remote node of the call to that transaction.
void rfc_cre_idxjoin_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, BtIdxScan *scan, int lookup_num,
                        Eval **lookup_keys, int join_key_num, Eval **stream_keys, Eval **idx_keys, Eval *cond,
                        int32_t jtype, int32_t stream_src);
void rmc_cre_idxjoin_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, BtIdxScan *scan, int lookup_num,
                        Eval **lookup_keys, int join_key_num, Eval **stream_keys, Eval **idx_keys, Eval *cond,
                        int32_t jtype, int32_t stream_src);

void _rfc_cre_hashjoin_ej(MsgRfc *req);
void _rmc_cre_hashjoin_ej(MsgRmc *req);
void _rfc_cre_idxjoin_ej(MsgRfc *req);
void _rmc_cre_idxjoin_ej(MsgRmc *req);
void _rfc_cre_nestjoin_ej(MsgRfc *req);
void _rmc_cre_nestjoin_ej(MsgRmc *req);

// Registers the receivers of this file's codes (init_ej_calls).
void init_join_ej_calls();
