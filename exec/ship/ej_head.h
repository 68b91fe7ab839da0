// The common header of the stage-creation calls: the fields every stage
// is constructed from, written before the kind's own fields, and the
// 36-byte transaction header of the kinds that run in the caller's
// transaction.
//
// Single-node form (payload offsets):
//    0 4  dest_pe (u16 node, u8 lpu, u8 0)     17 2  aim_input
//    4 8  tid                                  19 2  charset_id
//   12 2  step                                 21 4  eje_mode (i4)
//   14 2  aim_step                             25 4  dest_num (i4)
//   16 1  lpu of the call's target PE           29 2  L = dest_num x 4
//   31 L  dests (4 bytes each, as dest_pe)
//   then i4 key_num and that many exprs (a null key array: null exprs),
//   i4 out_num and that many exprs, expr filter.
// Multi-node form: the same without the lpu byte (aim_input at 16, the
// PE list at 30); the list names the new stages' places as well as their
// destinations.
//
// Transaction header (36 bytes):
//    0 8 transaction id       20 4 command number
//    8 8 main transaction id  24 2 attribute (16-bit)
//   16 2 root node            26 1 transaction-begin mode
//   18 2 attribute (16-bit)   27 1 command-begin mode
//                             28 8 attribute (64-bit)
//
// Readers check every count and length against the payload and every PE
// (node not 0, spare byte 0) with 570; the writer refuses a list or count
// its field cannot carry with 230.
#pragma once

#include <cstdint>

#include "cluster/call/rfc_msg.h"
#include "cluster/pe/clu_pe.h"

struct Eval;

struct EjHead {
  PE dest_pe;
  uint64_t tid;
  uint16_t step;
  uint16_t aim_step;
  uint8_t lpu;            // single-node form only
  uint16_t aim_input;
  uint16_t charset_id;
  int32_t eje_mode;
  int32_t dest_num;
  PE *dests;
  int32_t key_num;
  Eval **keys;
  int32_t out_num;
  Eval **outs;
  Eval *filter;
};

// What a creation call hands over of the caller's transaction, read from
// its TransCtl (ej_trans_of) and given to touch_proxy_trans when the
// stage runs; trans_id 0: the stage runs without a transaction.
struct EjTransHead {
  uint64_t trans_id;   // the id on its root node
  uint64_t main_id;    // the enclosing transaction's, 0 when none
  uint16_t root;       // the transaction's root node
  int32_t attr1;       // savepoint level (16-bit on the wire)
  int32_t cmd_no;
  int32_t attr2;       // isolation level (16-bit on the wire)
  uint8_t begin_mode;  // read-only transaction
  uint8_t cmd_mode;    // a command that changes nothing, at every level
  uint64_t attr64;     // the command's snapshot clock
};

inline constexpr uint32_t EJ_TRANS_HEAD_SIZE = 36;

// `multi`: the multi-node form (no lpu byte).
void ej_put_head(char *frame, MsgBuff **b, const EjHead &h, bool multi);
// The same in two parts, for a kind that puts a field between the PE
// list and the expressions (the index join's plan).
void ej_put_head_fixed(MsgBuff **b, const EjHead &h, bool multi);
void ej_put_head_exprs(char *frame, MsgBuff **b, const EjHead &h);
// The fields up to the PE list (the list's array in the current memory
// context); the expressions follow with ej_get_head_exprs, which a
// multi-node receiver calls again, from just after the list, for every
// stage it builds.
void ej_get_head_fixed(MsgBuff *b, EjHead *h, bool multi);
void ej_get_head_exprs(MsgBuff *b, EjHead *h);

struct TransCtl;
// The header of the calling thread's active transaction (zeros: none).
EjTransHead ej_trans_of(const TransCtl *t);
EjTransHead ej_curr_trans();
void ej_put_trans(MsgBuff **b, const EjTransHead &t);
// Refuses with 570 a header of a transaction whose root node, isolation
// or savepoint level cannot be.
void ej_get_trans(MsgBuff *b, EjTransHead *t);
