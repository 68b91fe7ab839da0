// The B-tree range scan's stages created on their nodes.
//
// Pipe code 38 builds a BtRowposEj on the node that holds index pieces:
// the common header of scan_calls.h, then
//   i32 index id, i32 the index's key-column count (the range search
//   reads index rows by it), the key ranges: i32 r, i32 stride
//   (8 + 32 x slots of the first low bound), r low bounds then r high
//   bounds (each i16 slots, per slot i16 type, i16 open-bound marker, the
//   value cell as eval_pipe.h writes it), the index filter, i32 t and
//   t x u32 local store numbers; no transaction block (index rows carry
//   no versions). Answer i32 1.
//
// rfc 131 / rmc 5 build a BtreeScanEj on one PE / on every PE of a list
// (ej_calls.h frame): after the common header (single-node: after its
// filter) the row filter, the 36-byte transaction header (single-node;
// the multi-node form carries it first), i4 db id, i4 table id, i4 index
// id, i4 senders. 1126 when the table does not open there, 1127 when it
// has no such index.
#pragma once

#include <cstdint>

#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "exec/ship/ej_head.h"

struct RpcPipe;
struct Eval;
struct Key;
struct MsgBuff;
struct EjeList;

inline constexpr int RPC_CRE_BT_RPOS_EJ = 38;

// The key ranges as the requests above carry them (codes 38 and 40). The
// reader allocates both arrays (one entry at least) and the values in the
// current memory context; a bound of more slots than `ikey_num` is
// refused with 570. Returns the range count.
void rpc_send_key_ranges(RpcPipe *p, int range_num, const Key *lows, const Key *highs);
int32_t rpc_read_key_ranges(RpcPipe *p, int ikey_num, Key **lows, Key **highs);

// The same ranges in a call message, for this node's own stages.
void msg_put_key_ranges(MsgBuff **w, int range_num, const Key *lows, const Key *highs);
int32_t msg_get_key_ranges(MsgBuff *r, int ikey_num, Key **lows, Key **highs);

// The answer (1).
int rpc_cre_bt_rpos_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                       uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                       Eval **keys, int out_num, Eval **outs, Eval *filter, int index_id, int ikey_num,
                       int range_num, const Key *lows, const Key *highs, Eval *idx_filter, const uint32_t *stores,
                       int store_num);
void _rpc_cre_bt_rpos_ej(RpcPipe *p);

void rfc_cre_bt_scan_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                        uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                        Eval **keys, int out_num, Eval **outs, Eval *filter, Eval *row_filter, int db_id,
                        int table_id, int index_id, int src_num);
void rmc_cre_bt_scan_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, Eval *row_filter, int db_id, int table_id,
                        int index_id, int src_num);
void _rfc_cre_bt_scan_ej(MsgRfc *req);
void _rmc_cre_bt_scan_ej(MsgRmc *req);

// The same two stages built on this node for the statement's thread
// (ej_make_local), appended to `stages`.
void bt_rpos_ej_local(char *frame, const EjHead &h, int ikey_num, int range_num, const Key *lows,
                      const Key *highs, Eval *idx_filter, const uint32_t *stores, int store_num, EjeList *stages);
void bt_scan_ej_local(char *frame, const EjHead &h, Eval *row_filter, int db_id, int table_id, int index_id,
                      int src_num, EjeList *stages);

// Registers the receivers (init_scan_ej_calls).
void init_bt_scan_ej_calls();
