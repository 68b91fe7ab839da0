// The copies of one gstore entry, on the acting master of its group: the
// mirror lists every copy's local store carries, delayed and immediate
// drops of all copies, a replacement copy, the batched call that clears
// read-duplicate bits, and the media-error and invalid-copy notices
// (message kind 25).
//
// Batched call 3 argument (24 bytes): 16 zero bytes, u16 operation at 16
// (1 drop this node's read duplicate of gstore N; 2 clear node bits in the copy mask of local store N; 3 clear node bits
// in the cached dup_mask of gstore N), u16 node at 18 (0: all bits), u32 N
// at 20. Reply: the 16-byte head.
//
// Kind-25 notice (MsgGStoNot): u32 type at 24, u32 read position at 28,
// then by type:
//   4  u32 gstore at 32, u16 failing node at 36, u32 its store at 40;
//      length 44; accepted only from the failing node itself
//   6  pairs {u32 gstore, u32 store} from 32 up to the length; the sender
//      is the failing node
// Types 1, 2, 3 and 5 have no sender in this system and are dropped.
//
// Locks: the notice handler takes, per item, the group lock (IX) and the
// gstore lock (X) for the worker's transaction, released after the item.
// Mirror lists are sent holding whatever the caller holds; remote sends
// wait on the target with no lock of this folder's own.
#pragma once

#include <cstdint>

struct GStore;
struct MsgBuff;

// Repairs e's copy states (dead nodes to 3, a copy promoted when no major
// is left, dup_mask bits of dead nodes and of the major cleared) and sends
// every copy its mirror list, the major last; starts again when a node
// died meanwhile.
void sys_set_mirror_info(GStore &e);
// Every copy of e (state 1 or 2) scheduled for a delayed drop; errors up
// to level 3 end that copy only.
void sys_delay_drop_gstore_copys(GStore &e);
// Drops every copy of e and clears the slots' nodes and stores.
void sys_drop_gstore_copys(GStore *e);
// A new ordinary copy of e on a node holding none of its copies: node and
// store, both 0 when none was made (3 tries). 847 at level 3 when e has no
// major. The entry is not changed.
void sys_recreate_gstore_copy(GStore &e, int slot, uint16_t &node, uint32_t &store);

// Batched call 3 (operations 1, 2 and 3).
int on_rbc_drop_dup(int node, const uint8_t *arg, uint8_t *reply);
// Kind 25, task side.
void on_msg_gsto_not(MsgBuff *b);

// Registers batched call 3 and kind 25 and fills the set_mirror_info door.
// At start-up with the gstore calls.
void init_gcopy();
