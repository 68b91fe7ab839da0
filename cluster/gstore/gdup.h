// Read duplicates: temporary full copies of a gstore's major store on a
// node that reads it, built by the major's node (pipe 4) and kept in step
// through the store's duplicate mask; recorded on the acting master in the
// entry's `dup_mask` (bit x - 1 for node x, repeated on the mirror master,
// call 36) and on the reading node in its cached `dup_sto_no`.
//
// Calls: 31 build and 32 remove (u32 gstore, u16 node; reply u8) and 27
// drop a chain's (u32 head; reply none) on the acting master; 50 drop the
// local duplicate (u32 gstore; reply none; errors swallowed).
// Requests of readers (read mode 3) queue on this node and are sent by the
// store maintenance thread (process_gstore_dup).
//
// Locks: the master's group lock (IX) and the entry's gstore lock (X)
// while a build changes the entry; `dup_task_spin` guards the queue (a
// leaf); a dropped duplicate's store is dropped under its store lock.
#pragma once

#include <cstdint>

// On the acting master: 1 when a duplicate of n was built on node x, 0
// when x has one already, the build failed or n has no live major.
int sys_build_gstore_dup(uint32_t n, uint16_t x);
// On the acting master: 1 when node x's bit was set and the major's store
// existed; the bit and the store's mask bit cleared. The duplicate itself
// stays on x until dropped.
int sys_remove_gstore_dup(uint32_t n, uint16_t x);
// On the acting master: every duplicate of the chain from head dropped on
// its node, the masks cleared (cache, major stores, mirror, listeners).
// Before every drop, truncation and re-encryption of a chain, and call 27.
void sys_drop_gstores_dups(uint32_t head);
struct GStore;
// Each node of e's mask drops its duplicate; the masks are left alone.
void sys_drop_gstore_dups(const GStore &e);
// On the node holding it: drops the duplicate of n (dup_sto_no back to 0).
void sys_drop_dup_store(uint32_t n);
void rfc_drop_dup_store(uint16_t node, uint32_t n);

// Queues a reader's request (the copy choice's door); run by
// process_gstore_dup on the maintenance thread.
void build_gstore_dup(uint32_t n);
void process_gstore_dup();

// Registers calls 27, 31, 32 and 50, the copy choice's door (read mode 3)
// and the chain doors' duplicate members. At start-up with the gstore calls.
void init_gdup();
