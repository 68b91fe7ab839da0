// The index-organised table stages created over pipes on the node that
// holds the stores: the common header of scan_calls.h, the transaction
// block, then
//   40 range scan  i32 the primary key's column count (the walk finds a
//                  range's first leaf by it), the key ranges
//                  (bt_scan_calls.h), i32 t, t x u32 local store numbers
//   41 full scan   i32 t, t x u32 local store numbers
// Answer u8 1. The stage runs inside the sender's transaction when
// started, bound for the node that sent the request.
#pragma once

#include <cstdint>

#include "exec/ship/ej_head.h"

struct RpcPipe;
struct Eval;
struct Key;
struct EjeList;

inline constexpr int RPC_CRE_IOTISCAN_EJ = 40;
inline constexpr int RPC_CRE_IOTSSCAN_EJ = 41;

void rpc_cre_iotiscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, int pkey_num, int range_num,
                         const Key *lows, const Key *highs, const uint32_t *stores, int store_num);
void rpc_cre_iotsscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, const uint32_t *stores, int store_num);
void _rpc_cre_iotiscan_ej(RpcPipe *p);
void _rpc_cre_iotsscan_ej(RpcPipe *p);

// The same stages built on this node for the statement's thread
// (ej_make_local), appended to `stages`.
void iot_iscan_ej_local(char *frame, const EjHead &h, int pkey_num, int range_num, const Key *lows, const Key *highs,
                        const uint32_t *stores, int store_num, EjeList *stages);
void iot_sscan_ej_local(char *frame, const EjHead &h, const uint32_t *stores, int store_num, EjeList *stages);

// Registers the receivers (init_scan_ej_calls).
void init_iot_scan_ej_calls();
