// Copy states of gstore entries made true again: at start on the acting
// master (mounting) and on the masters after a node's death, both from
// the log sequence numbers (LSNs) the copies' stores report; the hand-over
// of the major role between two stores; two consistency checks.
//
// LSN table (StoLsn, 32 bytes; 65536 of them cover one cache page, entry k
// for slot k):
//   0 u8  affected      node death: the entry had a copy on the dead node
//   1 3*u8 state        per copy: its store's state (1 major, 2 copy,
//                       3 failed), 127 missing or not this gstore's
//   4 u8  answered      bit i: copy i was read (the table's own, never sent)
//   8 3*u64 lsn         per copy, 0 when not read or missing
//
// Batched calls (after the 16-byte head, little-endian):
//   1 get LSN    request i32 gstore, u32 store, i32 copy index, 4 bytes 0
//                (32); reply i32 gstore, i16 copy index, i16 state, i64 LSN
//                (32); the reply handler (number RBC_REPLY_GET_LSN) fills
//                the LSN table the head's context names
//   2 set mirror u32 store, i16 copy states, 3*u16 nodes, 3*u32 stores,
//                u64 duplicate mask (48); reply the head
//
// Mounting runs once at start before the node serves and takes no locks.
// The node-death pass holds each group's lock (X) for the whole group.
// LSN tables are registered by id under a mutex: a reply handler writes
// only into a table still registered (a batch written off by a death
// leaves late replies nowhere to go).
#pragma once

#include <cstdint>

struct GStore;
struct RbcCtl;

struct StoLsn {
  uint8_t affected;
  uint8_t state[3];
  uint8_t answered;
  uint8_t rsv[3];
  uint64_t lsn[3];
};
static_assert(sizeof(StoLsn) == 32);

inline constexpr int STO_LSN_MISSING = 127;
inline constexpr uint64_t RBC_REPLY_GET_LSN = 3;

// Is this node a master acting in its role (flags: master, not standby).
bool gmount_master_in_role();

// Has this node lost its majority (fault level set). Such a node changes
// no copy states: the majority chooses the new majors and repairs, and a
// choice made here as well would split the copies' history. Node death,
// its check and the maintenance passes do nothing meanwhile.
bool gmount_cut_off();

void mount_all_gstores();
// One entry from its table entry; queues its mirror calls on `batch`.
void mount_gstore(RbcCtl &batch, const StoLsn &t, GStore &e);
void gstore_on_node_dead(uint16_t d);
void check_gstore_on_dead(uint16_t d);
void fast_set_mirror(RbcCtl &batch, const GStore &e);
// What every copy of e on a node in service reports of its store, as
// mounting reads it (here directly, elsewhere by call 1): t's answered
// bits say which did.
void ask_copy_lsns(const GStore &e, StoLsn &t);

int on_rbc_get_lsn(int node, const uint8_t *arg, uint8_t *reply);
void on_rbc_ret_lsn(int node, const uint8_t *reply, int len, int id);
int on_rbc_set_mirror(int node, const uint8_t *arg, uint8_t *reply);

bool sys_check_gstore(const GStore &e, uint32_t store_no);
void on_sync_dupli_gstore(uint32_t gsto_no, uint64_t mask);

// Batched call 6 to every node listening on the entry's owner key, queued
// on the batch (the catalog's listener table).
using GMountListenFn = void (*)(RbcCtl &batch, const GStore &e);
// Filled by: server/boot_system.cpp (catalog/listen's rbc_call_listens).
void set_gmount_listen_fn(GMountListenFn fn);
// Queues call 6 with e to its listeners (nothing while the door is unset).
void gmount_tell_listeners(RbcCtl &batch, const GStore &e);

// Registers batched calls 1 and 2, the reply handler and rfc code 36.
// At start-up with the gstore calls.
void init_gmount();
