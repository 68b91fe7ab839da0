// Read duplicates: temporary full copies of a gstore's major store on a
// node that reads it, built by the major's node (pipe 4) and kept in step
// through the store's duplicate mask; recorded on the acting master in the
// entry's `dup_mask` (bit x - 1 for node x, repeated on the mirror master,
// call 36) and on the reading node in its cached `dup_sto_no`.
//
// Calls: 31 build (u32 gstore, u16 node; reply u8) on the acting master;
// 50 drop the local duplicate (u32 gstore; reply none; errors swallowed).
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
// On the node holding it: drops the duplicate of n (dup_sto_no back to 0).
void sys_drop_dup_store(uint32_t n);
void rfc_drop_dup_store(uint16_t node, uint32_t n);

// Queues a reader's request (the copy choice's door); run by
// process_gstore_dup on the maintenance thread.
void build_gstore_dup(uint32_t n);
void process_gstore_dup();

// Registers calls 31 and 50 and the copy choice's door (read mode 3). At
// start-up with the gstore calls.
void init_gdup();
