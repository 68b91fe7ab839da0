// Table scan stages created over streaming pipes (cluster/pipe/): one
// request per node that holds stores of the table builds the scan
// stage(s) there, registered and idle until started.
//
// Common header (codes 37 and 39), little-endian:
//   PE dest_pe (u16 node, u8 lpu, u8 0), u64 tid, u16 step, u16 aim_step,
//   u16 aim_input, u16 charset id, i32 eje_mode, i32 d, i32 d x 4, d PEs,
//   i32 o and o expressions, i32 k and k expressions, the filter
//   (expressions as eval_pipe.h writes them; a null filter is i2 0).
// Then, per code:
//   37 seq scan   transaction block, i32 t, t x u32 local store numbers;
//                 answer i32 the stages built
//   39 idx scan   transaction block, i32 m, m x u64 local row positions;
//                 answer u8 1
//   42 vt scan    i32 table id, i32 scan kind (no transaction block);
//                 answer i32 1. Kind 1 is a heap-format file table, 2 a
//                 text-file table, both opened by id in database 1 with no
//                 lock (1126 when it does not open, 570 when it is not of
//                 that kind); any other kind is a virtual table of that id
//                 (570 for an id that names none)
// The transaction block is rpc_touch_rtrans's (a lone u64 0 outside a
// transaction); the stage runs inside that transaction when started,
// bound for the node that sent the request.
//
// Code 37 splits the stores over min(t, para_eje_seqscan_num) stages
// (one when the setting is below 2 or t is 0), lpu 0, 1, ...: t / n
// stores each, the last the rest; every stage gets its own copies of the
// expressions (dup_eval). A stage that fails to build leaves the earlier
// ones registered (the caller cancels the query).
//
// Receivers refuse with 3/570 a count or length no sound sender writes
// (negative, a list length that disagrees, a PE of node 0, a transaction
// root outside the cluster).
#pragma once

#include <cstdint>

#include "exec/ship/ej_head.h"
#include "exec/scan/rowpos.h"

struct RpcPipe;
struct Eval;

inline constexpr int RPC_CRE_SEQSCAN_EJ = 37;
inline constexpr int RPC_CRE_IDXSCAN_EJ = 39;
inline constexpr int RPC_CRE_VTSCAN_EJ = 42;
// Scan kinds of code 42.
inline constexpr int VTSCAN_KIND_VIRTUAL = 0;
inline constexpr int VTSCAN_KIND_HEAP_FILE = 1;
inline constexpr int VTSCAN_KIND_TEXT_FILE = 2;
// A table opened by id that is gone.
inline constexpr int ERR_EJ_TAB_GONE = 1126;
// A request or an answer no sound peer writes.
inline constexpr int ERR_EJ_BAD_ANSWER = 570;

// The number of stages built on `node`.
int rpc_cre_seqscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                       uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                       Eval **keys, int out_num, Eval **outs, Eval *filter, const uint32_t *stores, int store_num);
// Positions [first, first + count) of `pos`.
void rpc_cre_idxscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                        uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                        Eval **keys, int out_num, Eval **outs, Eval *filter, const LPosTab &pos, int64_t first,
                        int64_t count);

// The receiver's answer (1).
int rpc_cre_vtscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                      uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                      Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t tab_id, int32_t kind);

// The IdxScanEj stages of a position scan (row ids, unique-key lookups)
// under a collector: one per node named by `pos` (sorted by node), built
// here or over code 39, each reading that node's run of positions and
// sending to `dests` as the scan's `run` was asked; `step` is the scan's.
// With no position, one stage here that ends at once. The stages built.
struct EjeList;
int ej_make_idxscans(char *frame, const LPosTab &pos, uint64_t tid, uint16_t step, uint16_t aim_step,
                     uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, EjeList *stages);

void _rpc_cre_seqscan_ej(RpcPipe *p);
void _rpc_cre_idxscan_ej(RpcPipe *p);
void _rpc_cre_vtscan_ej(RpcPipe *p);

struct DataEj;
// The stage of code 42 for `h` (lpu `lpu`), constructed in the current
// memory context, with the receiver's checks; the coordinator's own
// stage is made by it too.
DataEj *ej_new_vtscan_stage(const EjHead &h, uint8_t lpu, int32_t tab_id, int32_t kind);

// The header over a pipe; read into the current memory context.
void rpc_put_ej_head(char *frame, RpcPipe *p, const EjHead &h);
void rpc_get_ej_head(RpcPipe *p, EjHead *h);
// The transaction block (zeros when the lone 0 came).
EjTransHead rpc_get_ej_trans(RpcPipe *p);

// Registers the receivers (init_ej_calls).
void init_scan_ej_calls();
