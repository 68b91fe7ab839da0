// The creation calls of the hash link (rfc 140 / rmc 14), index link
// (rfc 141 / rmc 15) and set-operation (rfc 144 / rmc 18) stages on the
// frame of ej_calls.h. Only the index link carries the caller's
// transaction header (its local plan reads the table), and its sender
// adds the target nodes to the transaction; the others read only
// streamed rows.
//
//   hash link   expr pair condition; i4 link kind; i4 comparison;
//               i4 n_link, n_link link expressions; when n_link > 0:
//               u16 4 * n_link then the sub-row column numbers (i4 each),
//               u16 4 * n_link then the comparisons' type ids (i4 each);
//               i4 n_key, n_key hash-key expressions (n_key null ones:
//               the link expressions are the keys); i4 arg 11, i4 arg
//               12, i4 main senders, i4 sub senders, i4 dir
//   index link  single-node: the transaction header first; i4 link kind;
//               i4 comparison; plan the local plan; i4 n_ikey, n_ikey
//               index-key expressions; i4 n_link, links, the column and
//               type-id blocks as the hash link's; i4 n_key, hash-key
//               expressions; i4 arg 10, i4 senders, i4 dir
//   set oper    i4 SetOpT; u8 ALL; i4 left senders; i4 right senders
//
// Receivers turn type ids into compare functions (570 for an id that
// names no comparable type) and refuse counts, columns, modes and
// operations no sender writes (570).
#pragma once

#include <cstdint>

#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "cluster/pe/clu_pe.h"
#include "types/ttype.h"

class Scan;
struct Eval;

struct HashLinkArgs {
  Eval *pair;
  int32_t link_kind, rop;
  int32_t n_link;
  Eval **links;
  int32_t *cols;
  TypeID *types;
  int32_t n_key;
  Eval **hkeys;
  int32_t arg11, arg12, main_num, sub_num, dir;
};

void rfc_cre_hashlink_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, const HashLinkArgs &a);
void rmc_cre_hashlink_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, const HashLinkArgs &a);
struct IdxLinkArgs {
  int32_t link_kind, rop;
  int32_t n_link;
  Eval **links;
  int32_t *cols;
  TypeID *types;
  int32_t n_key;
  Eval **hkeys;
  int32_t arg10, src_num, dir;
  Scan *plan;
  int32_t n_ikey;
  Eval **ikeys;
};

void rfc_cre_idxlink_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                        uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                        Eval **keys, int out_num, Eval **outs, Eval *filter, const IdxLinkArgs &a);
void rmc_cre_idxlink_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, const IdxLinkArgs &a);
void rfc_cre_setoper_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                        uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                        Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t op, bool all,
                        int32_t left_num, int32_t right_num);
void rmc_cre_setoper_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, int32_t op, bool all, int32_t left_num,
                        int32_t right_num);

void _rfc_cre_hashlink_ej(MsgRfc *req);
void _rmc_cre_hashlink_ej(MsgRmc *req);
void _rfc_cre_idxlink_ej(MsgRfc *req);
void _rmc_cre_idxlink_ej(MsgRmc *req);
void _rfc_cre_setoper_ej(MsgRfc *req);
void _rmc_cre_setoper_ej(MsgRmc *req);

// A stage of this node built through its call's payload (ej_make_local):
// `arg` is the kind's argument block (HashLinkArgs, SetOperArgs).
struct SetOperArgs {
  int32_t op;
  bool all;
  int32_t left_num, right_num;
};
struct DataEj;
struct EjHead;
struct MsgBuff;
void ej_put_hashlink_local(char *frame, MsgBuff **w, void *arg);
DataEj *ej_make_hashlink_local(MsgBuff *r, const EjHead &h, void *arg);
void ej_put_setoper_local(char *frame, MsgBuff **w, void *arg);
DataEj *ej_make_setoper_local(MsgBuff *r, const EjHead &h, void *arg);

// Registers this file's receivers (init_ej_calls).
void init_link_ej_calls();
