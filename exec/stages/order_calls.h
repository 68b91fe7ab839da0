// The creation calls of the order (869), distinct (870) and sort grouping
// (867) stages, single-node and multi-node (ej_calls.h gives the frame).
// None carries a transaction header. Fields after the common header:
//
//   order (142 / 16)      i4 n, u16 n x 48, the n sort items; u8 distinct,
//                         u8 sort_opt, i4 ties_limit, i4 src_num, i4 type
//   distinct (137 / 11)   i4 src_num, i4 bucket_num
//   sort grouping (134/8) i4 g, i4 a, u16 g x 48, the g sort items;
//                         u16 a x 4, a x i4 aggregate ordinals; u16 a,
//                         a distinct bytes; i4 src_num
//
// A sort item travels as a 48-byte image: i4 column at 8, i4 direction at
// 12, i4 type id at 16, u8 NULLs first at 44, zeros elsewhere; the
// receiver links the items in order and takes each compare routine from
// its type.
//
// Receivers refuse with level 3 error 570 what no sound sender writes: a
// count or length that disagrees, a sort item of a type without a compare
// routine or over a column the stage's rows lack, an aggregate ordinal
// outside the built-in table, a sender count below 0, an order type other
// than 1 or 2 (such a stage would never end its output), and a sort
// grouping whose output count is not g + a.
#pragma once

#include <cstdint>

#include "exec/stages/ej_calls.h"

struct CmpItem;

void rfc_cre_order_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                      uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                      Eval **outs, Eval *filter, CmpItem *sort_items, bool distinct, bool sort_opt,
                      int32_t ties_limit, int32_t src_num, int32_t type);
void rmc_cre_order_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                      uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                      Eval **outs, Eval *filter, CmpItem *sort_items, bool distinct, bool sort_opt,
                      int32_t ties_limit, int32_t src_num, int32_t type);
void rfc_cre_distinct_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t src_num, uint32_t bucket_num);
void rmc_cre_distinct_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, int32_t src_num, uint32_t bucket_num);
void rfc_cre_sort_grp_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t grp_key_num,
                         int32_t aggr_num, CmpItem *sort_items, const int32_t *aggr_ids,
                         const uint8_t *aggr_distinct, int32_t src_num);
void rmc_cre_sort_grp_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, int32_t grp_key_num, int32_t aggr_num,
                         CmpItem *sort_items, const int32_t *aggr_ids, const uint8_t *aggr_distinct,
                         int32_t src_num);

void _rfc_cre_order_ej(MsgRfc *req);
void _rmc_cre_order_ej(MsgRmc *req);
void _rfc_cre_distinct_ej(MsgRfc *req);
void _rmc_cre_distinct_ej(MsgRmc *req);
void _rfc_cre_sort_grp_ej(MsgRfc *req);
void _rmc_cre_sort_grp_ej(MsgRmc *req);

// Registers this file's receivers (init_ej_calls).
void init_order_calls();
