// The creation calls of the aggregation, hash grouping and grouping-sets
// stages (ej_calls.h has the frame). None carries a transaction header:
// the stages read only rows sent to them.
//
//   kind          rfc / rmc   fields after the common header
//   hash grouping 133 / 7     i4 grp_key_num, i4 aggr_num, u16 L + L bytes
//                             aggr_ids (i4 each), i4 src_num,
//                             i4 bucket_num, i4 grp_mode
//   grouping sets 135 / 9     i4 grp_key_num, i4 aggr_num, u16 L + key
//                             type ids, u16 L + aggr_ids, i4 K, K times
//                             (i4 col_num, u16 L + cols, i4 set count,
//                             u16 L + set widths), i4 bucket_num,
//                             i4 src_num
//   aggregation   136 / 10    u16 L + aggr_ids, u16 L + one DISTINCT byte
//                             per aggregate, i4 src_num, i4 aggr_mode
//
// Receivers check every length against its count (3/570 otherwise), as
// they check ordinals, type ids and set widths.
#pragma once

#include <cstdint>

#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "exec/ops/hash_grouping.h"
#include "exec/stages/data_ej.h"

void rfc_cre_hashgrp_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, int grp_key_num, int aggr_num,
                        const int32_t *aggr_ids, int src_num, int32_t bucket_num, int grp_mode);
void rmc_cre_hashgrp_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, int grp_key_num, int aggr_num,
                        const int32_t *aggr_ids, int src_num, int32_t bucket_num, int grp_mode);
void rfc_cre_grping_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, int grp_key_num, int aggr_num,
                       const int32_t *key_types, const int32_t *aggr_ids, int core_num, const GroupingCore *cores,
                       int src_num, uint32_t bucket_num);
void rmc_cre_grping_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, int grp_key_num, int aggr_num,
                       const int32_t *key_types, const int32_t *aggr_ids, int core_num, const GroupingCore *cores,
                       int src_num, uint32_t bucket_num);
void rfc_cre_aggr_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                     uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                     Eval **outs, Eval *filter, const int32_t *aggr_ids, const uint8_t *aggr_distinct, int src_num,
                     int aggr_mode);
void rmc_cre_aggr_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                     uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                     Eval **outs, Eval *filter, const int32_t *aggr_ids, const uint8_t *aggr_distinct, int src_num,
                     int aggr_mode);

void _rfc_cre_hashgrp_ej(MsgRfc *req);
void _rmc_cre_hashgrp_ej(MsgRmc *req);
void _rfc_cre_grping_ej(MsgRfc *req);
void _rmc_cre_grping_ej(MsgRmc *req);
void _rfc_cre_aggr_ej(MsgRfc *req);
void _rmc_cre_aggr_ej(MsgRmc *req);

// Stages of this node built as the receivers build them (ej_make_local),
// one per PE of `pes` with the PE's lpu, each added to `stages`.
struct EjHead;
struct EjeList;
void local_cre_hashgrp_ej(char *frame, EjHead h, int n, const PE *pes, int grp_key_num, int aggr_num,
                          const int32_t *aggr_ids, int src_num, int32_t bucket_num, int grp_mode, EjeList *stages);
void local_cre_grping_ej(char *frame, EjHead h, PE pe, int grp_key_num, int aggr_num, const int32_t *key_types,
                         const int32_t *aggr_ids, int core_num, const GroupingCore *cores, int src_num,
                         uint32_t bucket_num, EjeList *stages);
void local_cre_aggr_ej(char *frame, EjHead h, int n, const PE *pes, int out_num, const int32_t *aggr_ids,
                       const uint8_t *aggr_distinct, int src_num, int aggr_mode, EjeList *stages);

// Registers the six receivers (init_ej_calls).
void init_grp_calls();
