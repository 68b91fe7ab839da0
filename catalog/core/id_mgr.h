// Identifier allocators: GUID values, record ids of index-organised rows,
// database ids and temporary object ids. All four share one mutex,
// `gen_id_spin`; init_id_mgr prepares them at start-up (after the
// settings are loaded, before the roll-forward, which replays kind 82).
//
// GUID value, 16 bytes:
//   off width field
//   0   4     counter, u32 little-endian (random start, +1 per GUID)
//   4   4     sys_clock, low 32 bits of the millisecond clock, little-endian
//   8   8     the node's GUID head (guid_head[0..7]):
//             0-1 listen_port, low byte first
//             2-7 MAC address of the first IPv4 interface with a non-zero
//                 one, reversed (byte 2 = last address byte); without one
//                 the first 6 bytes of an MD5 digest of a text made of the
//                 time and three random numbers
// Read as a little-endian u64, the first 8 bytes are clock << 32 | counter.
// The clock is read before the mutex is taken, so two GUIDs of one node
// may carry clocks in another order than their counters.
//
// Record-id redo item, kind 82, 24 bytes (little-endian):
//   off width field
//   0   2     kind 82
//   2   14    the redo log's item head
//   16  8     the record-id counter after the allocation (u64)
// The counter lives in the control-file header (NEXT_REC_ID, bytes 88-95)
// and reaches the file with its next save; after a crash the replay of the
// last kind-82 item sets it back (redo_rec_id, no comparison).
//
// Database ids come from NEXT_DB_ID (control-file bytes 80-83) on the
// acting master of master group 1, saved at once; the new counter is sent
// to the mirror master (remote call 151), whose failure is dropped.
//
// Temporary object ids: per database, from 0xC0000000 to 0xFFFFFFFF and
// round again, skipping ids still in use for that database; kept in memory
// only, returned with release_temp_oid.
//
// Locks: gen_id_spin is taken before the control file's lock (save_ctl)
// and the redo log's registration lock; it is let go before any remote
// call.
#pragma once

#include <cstdint>

inline constexpr uint16_t XK_REC_ID = 82;
inline constexpr uint16_t XREC_ID_LEN = 24;
inline constexpr uint32_t TEMP_OID_BASE = 0xC0000000u;

void init_id_mgr();
// The GUID head of a node with this MAC address (null: none, the digest
// stands in) and TCP port.
void make_guid_head(const uint8_t *mac, uint16_t port, uint8_t head[8]);

void alloc_guid(uint8_t out[16]);
uint64_t alloc_rec_id();
// Replay of a kind-82 item: the counter becomes the logged value.
bool redo_rec_id(const uint8_t *rec);

uint32_t alloc_db_id();
// Sends the counter to the mirror master; never fails.
void rfc_sync_db_id(int counter);
// The mirror's side of remote call 151: NEXT_DB_ID is raised to the
// counter when lower, and saved.
void _rfc_sync_db_id(int counter);

uint32_t alloc_temp_oid(int db_id);
void release_temp_oid(int db_id, uint32_t id);
// Moves the temporary-id generator to `next` (tests: the wrap at the top
// is 2^30 ids away).
void temp_oid_seek(uint32_t next);
