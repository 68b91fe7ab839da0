// Piece lists of a bitmap index: per partition slot the descriptors
// (Bmplet, bmp.h) of its pieces in chain order, which is key order. The
// list entry, its lock (op_rwlock1 by address), its growth by 128 and the
// additions after an append or a split are the B-tree lists' (bt_list.h):
// a Bmplet has the Btlet's layout. Element 0 has no key and holds the keys
// below every other piece; equal keys may lie on both sides of a boundary.
//
// The searches below read a list under its lock held shared by the caller
// (bisections with mid = (lo + hi + 1) / 2, element 0 never compared):
//   bmp_ins_piece   the last piece whose key is below the row's key;
//   bmp_del_pieces  from that piece to the last whose key is not above it;
//   bmp_key_pieces  the pieces a key range [low, high] touches (bound
//                   flags: +1 above, -1 below every value; a value slot
//                   that is NULL stops a comparison, counting as below for
//                   the start and as above for the end, so no piece that may
//                   hold a row in the range is left out).
// Keys compare field by field with the type ids' sort compare (NULL above
// every value), descriptor key as the second operand.
#pragma once

#include <cstdint>

#include "storage/btree/bt_list.h"

struct Key;
struct MemCtx;

int bmp_ins_piece(const BtParti *p, const uint8_t *irow, const uint8_t *types, int n);
void bmp_del_pieces(const BtParti *p, const uint8_t *irow, const uint8_t *types, int n, int *start, int *end);
// *end < *start when no piece is touched.
void bmp_key_pieces(const BtParti *p, const Key *low, const Key *high, const uint8_t *types, int n, int *start,
                    int *end);

// The list changes, under the list's exclusive lock (taken here): the
// second half of a split after its first (once, however often announced),
// a piece at the end (nothing when it is the head or already last).
bool add_new_split_bmplet(BtParti *p, MemCtx *mem, uint32_t split_gsto, const uint8_t *desc);
bool append_new_bmplet(BtParti *p, MemCtx *mem, const uint8_t *desc);
