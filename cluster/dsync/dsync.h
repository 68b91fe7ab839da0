// Replica data sync: every change of a global store's major copy goes to
// its other copies as a data-sync message (kind 62); on the receiving node
// the server queues it on one of up to 32 lines, and the line's one thread
// applies it to the local copy through the applier of its sync kind. An
// applier may acknowledge (kind 63), which is how a committing transaction
// learns that its changes reached the copies.
//
// Sync head (after the 24-byte wire header; little-endian):
//   24 u16 reply_node    node the acknowledgement goes to
//   26 u16 sync_word     bits 0-14 sync kind, bit 15 acknowledgement wanted
//   28 i32 cursor        building: payload bytes in this buffer; wire 0;
//                        reading: offset of the next payload byte
//   32 u32 gsto_no       global store of the copy
//   36 u32 targ_sto_no   the copy's local store on the receiver; 0 for a
//                        read duplicate there
//   40 u64 src_lsn       the sending copy's lsn when built
//   48 u64 reply_token   what the acknowledgement carries: the sending
//                        transaction's id
//   56 ...               payload
// A longer message is a chain: fixed-width fields never split, byte runs
// (block images) may; each buffer repeats the head.
// Acknowledgement (kind 63): 32 bytes, the token at 24.
//
// Payloads of the kinds built here:
//    3 store control  i16 root block, i16 hot block, i32 rows, i32 deleted
//                     rows, u64 lsn
//    4 block image    i16 block, u8 redo flag, u16 length (g_blk_size),
//                     the image
//   18 sequence value i16 block, i16 slot, i64 value
// Kind 2 (barrier marker) is local only: a marker from the network is
// dropped.
//
// Lines: targ_sto_no mod line_num, or gsto_no mod line_num for a read
// duplicate; one thread per line applies in queue order. All messages of
// one global store leave the sender on gate gsto_no mod msg_gate_num.
//
// Concurrency: a line's mutex guards its queue only and is never held
// while a message is applied; the line semaphore counts queued messages.
// The applier table is filled at start-up (atomic slots).
#pragma once

#include <cstdint>

#include "cluster/msg/msg_buff.h"
#include "storage/store/store.h"

struct Block;
struct Thd;

using MsgSync = MsgBuff;

inline constexpr uint32_t SYNC_REPLY_NODE_OFF = 24;
inline constexpr uint32_t SYNC_WORD_OFF = 26;
inline constexpr uint32_t SYNC_CURSOR_OFF = 28;
inline constexpr uint32_t SYNC_GSTO_OFF = 32;
inline constexpr uint32_t SYNC_TARG_OFF = 36;
inline constexpr uint32_t SYNC_SRC_LSN_OFF = 40;
inline constexpr uint32_t SYNC_TOKEN_OFF = 48;
inline constexpr int SYNC_HEAD_SIZE = 56;
inline constexpr int SYNC_ACK_LEN = 32;
inline constexpr uint16_t SYNC_ACK_WANTED = 0x8000;

inline constexpr int SYNC_ALTER_SYSTEM = 1;
inline constexpr int SYNC_BARRIER = 2;
inline constexpr int SYNC_STORE_CTL = 3;
inline constexpr int SYNC_BLOCK_DATA = 4;
inline constexpr int SYNC_SEQ_VAL = 18;
inline constexpr int SYNC_KIND_MAX = 56;
inline constexpr int DSYNC_LINES_MAX = 32;

inline int sync_kind_of(const MsgSync *m) { return (int16_t)(msg_get<uint16_t>(m, SYNC_WORD_OFF) << 1) >> 1; }
inline bool sync_ack_wanted(const MsgSync *m) { return msg_get<uint16_t>(m, SYNC_WORD_OFF) & SYNC_ACK_WANTED; }
inline uint32_t sync_gsto_no(const MsgSync *m) { return msg_get<uint32_t>(m, SYNC_GSTO_OFF); }
inline uint32_t sync_targ_sto_no(const MsgSync *m) { return msg_get<uint32_t>(m, SYNC_TARG_OFF); }

// Appliers: the message with its cursor at the first payload byte; raise
// when the change cannot be applied. The storage kinds' appliers are set
// by their owners (a null fn removes one).
using SyncFn = void (*)(MsgSync *m);
bool set_sync_fn(int kind, SyncFn fn);
SyncFn sync_fn_now(int kind);

// The server: n lines (at most 32; at least 1) and their threads. Once, on
// a node of a multi-node cluster, before it joins. Returns the line count.
int start_dsync_server(int n);
int dsync_line_num();
// The line a message for (targ_sto_no, gsto_no) is queued on.
int dsync_line_of(uint32_t targ_sto_no, uint32_t gsto_no);
// Kind 62 from the transport: queued on its line (takes the buffer).
int deliver_dsync_data(MsgBuff *b);
// A line thread's body.
void data_sync_daem(Thd *thd);
// Waits until every line applied what was queued before the call; false
// when a line did not get there within 60 seconds (traced "SYNC_WARNING").
bool sync_barrier();
// Tests: how long the barrier waits for each line (60 s; 0 restores it).
void set_barrier_wait_ms(int ms);
// Node-death recovery's barrier steps: a line that did not drain is
// logged and the recovery goes on.
void dsync_recovery_barrier();
// Node-death recovery's step: nothing to do here.
void sync_on_node_dead(uint16_t node);
// Messages waiting on all lines (diagnostics and tests).
int dsync_queued();

// Building (senders).
// The receiving copies of the major `sto`: up to two (node, store) pairs
// whose node is in service and whose mirror state is not 3.
int sync_receivers(const Store &sto, uint16_t nodes[2], uint32_t stores[2]);
// A message for gstore `sto.gsto_no`, kind and acknowledgement flag, on
// the gstore's gate; targ_sto_no is set by sync_post.
MsgSync *sync_new_msg(const Store &sto, int kind, bool ack, uint64_t token);
// Payload writers; *w moves to a chained buffer when full. A fixed field
// never splits; sync_put_bytes may.
void sync_put(MsgSync **w, const void *p, uint32_t n);
void sync_put_bytes(MsgSync **w, const void *p, uint32_t n);
// Seals the chain and posts it: a copy with targ_sto_no 0 to every node of
// the store's duplicate mask, then one to each receiver. Takes the chain.
void sync_post(const Store &sto, MsgSync *m, int n, const uint16_t nodes[2], const uint32_t stores[2]);
// The local copy of a global store this node's global-store cache records
// (a copy slot, else the duplicate of this node); 0 when none.
uint32_t dsync_cache_copy(uint32_t gsto_no);
// A u16 length and the bytes; the reader's answer is null for length 0.
void sync_put_bytes16(MsgSync **w, const void *p, int len);
const uint8_t *sync_get_bytes16(MsgSync *m, int &len);
// Readers at the cursor, bounded by the length (570 at level 3).
void sync_get(MsgSync *m, void *out, uint32_t n);
const uint8_t *sync_get_bytes(MsgSync *m, uint32_t n);
// The acknowledgement of m to its reply node (in place when that is here).
void dsync_ack(const MsgSync *m);

// The senders of kinds 3, 4 and 18 (the doors of storage's btlets and heap
// rows) and their appliers.
void dsync_send_store_ctl(Store *sto);
void dsync_send_block_data(Store *sto, int16_t blk, const Block *image, bool redo);
void dsync_send_seq_val(Store *sto, int16_t blk, int16_t slot, int64_t value);
void _sync_store_ctl(MsgSync *m);
void _sync_block_data(MsgSync *m);
void _sync_set_seq_val(MsgSync *m);
// Clears the transaction stamps of the rows of a block image in place.
void reset_rows_trans(const Store *sto, int16_t blk, Block *image);

// Transactional kinds (dsync_heap.cpp), shared by the heap, IOT and LOB
// senders and receivers.
// The targets of a change: the store's record as read, its receivers.
struct SyncTargets {
  Store s;
  int n;
  uint16_t nodes[2];
  uint32_t stores[2];
};
// Chooses the targets and records them on the thread (with the duplicate
// mask for a transactional kind). A transactional kind, unless the thread
// serves another node's call (whose caller registers them from the
// report), makes every target and mask node a participant and adds `ack`
// to the acknowledgements awaited. False: nothing to send (no target and
// no mask node: a duplicate is fed even when no copy is).
bool sync_pick(Store *sto, SyncTargets &tg, bool transactional, int ack);
// A message whose reply node and token are the transaction's root's.
MsgSync *sync_new_trans_msg(const SyncTargets &tg, int kind, bool ack);
// The 36-byte context block of the current transaction: u64 root id, u64
// parent's root id, u16 root node, u16 savepoint level, u32 command, u16
// isolation, u8 no_write, u8 cmd_read_only, u64 command clock.
void sync_put_trans_ctx(MsgSync **w);
struct SyncCtx {
  uint64_t tid, parent, clock;
  uint16_t root, sp, iso;
  uint32_t cmd;
  uint8_t no_write, cmd_ro;
  bool joined;   // false: the change is not to be applied
};
// Reads the block and joins the transaction (its proxy, or this node's
// own when it is the root). Not joined, nothing bound: a transaction
// rooted here that has ended, or one with no proxy here when its root or
// the sender is declared dead (no proxy is made for it).
SyncCtx sync_join_sender(MsgSync *m);
// The copy a joined message changes: sync_target_copy, or null when the
// message was not joined.
Store *sync_joined_copy(MsgSync *m, const SyncCtx &c);
// The copy a message is for: its local store (847 at level 7 when that is
// no store of the message's global store), or for target 0 the one the
// global-store cache records; null when this node holds none.
Store *sync_target_copy(MsgSync *m);
// The thread back on its own transaction record; the acknowledgement when
// asked.
void sync_end_trans_msg(MsgSync *m);

// The index stores' kinds 19-44 (dsync_idx_ack.cpp): acknowledged like
// the heap's, so a commit returns only once its index entries are on the
// copies. sync_idx_begin picks the targets and makes the message (null:
// nothing to send); inside this node's own root transaction the targets
// are its participants and their acknowledgements counted on it, else the
// sending thread waits for them: a thread serving another node's call in
// sync_idx_wait_own before its answer leaves, any other in sync_idx_post
// (a data-sync line thread's messages ask for none). A target whose node
// leaves service is not waited for.
MsgSync *sync_idx_begin(Store *sto, int kind, SyncTargets &tg);
void sync_idx_post(const SyncTargets &tg, MsgSync *m);
void sync_idx_wait_own();
// An acknowledgement (kind 63 or in place) for a sender's own wait: true
// when the token is one of those (taken, whether still awaited or not).
bool sync_idx_ack_in(uint16_t node, uint64_t token);
bool sync_idx_kind(int kind);

// The heap kinds (dsync_heap.cpp): receivers of 6-10, 16 and 17, and the
// door's senders put into `hif` (the applier slots registered too).
struct HeapSyncIf;
void _sync_heap_insert(MsgSync *m);
void _sync_heap_insert_ov(MsgSync *m);
void _sync_heap_update(MsgSync *m);
void _sync_heap_replace(MsgSync *m);
void _sync_heap_delete(MsgSync *m);
void _sync_heap_import(MsgSync *m);
void _sync_heap_import_ov(MsgSync *m);
void dsync_init_heap(HeapSyncIf &hif);

// The btlet kinds (dsync_btlet.cpp): receivers of 19-25, the senders put
// into `bif` and the delete door set.
struct BtSyncIf;
void _sync_btlet_init(MsgSync *m);
void _sync_btlet_convert_format(MsgSync *m);
void _sync_btlet_insert(MsgSync *m);
void _sync_btlet_split_insert(MsgSync *m);
void _sync_btlet_split1(MsgSync *m);
void _sync_btlet_split2(MsgSync *m);
void _sync_btlet_delete(MsgSync *m);
void dsync_init_btlet(BtSyncIf &bif);

// The index-organised kinds (dsync_iot.cpp, 45-51) and the large-object
// kinds (dsync_lob.cpp, 52-56): receivers, and the doors' senders set.
void _sync_iot_init(MsgSync *m);
void _sync_iot_insert(MsgSync *m);
void _sync_iot_split_insert(MsgSync *m);
void _sync_iot_update(MsgSync *m);
void _sync_iot_delete(MsgSync *m);
void _sync_iot_import(MsgSync *m);
void _sync_iot_split_import(MsgSync *m);
void dsync_init_iot();
void _sync_lob_alloc_info(MsgSync *m);
void _sync_loblet_init_meta(MsgSync *m);
void _sync_loblet_save_lob_ctl(MsgSync *m);
void _sync_set_lob_idx(MsgSync *m);
void _sync_write_lob_data(MsgSync *m);
void dsync_init_lob();

// Kind 61 (task side): sync kind 1 runs the cluster change it carries.
void on_msg_sys_sync(MsgBuff *b);

// Registers kinds 61-63, the line threads' body, the appliers of kinds 3,
// 4 and 18, and fills the storage senders' doors (btlets' block_data and
// store_ctl, the heap's seq_val) and the barrier's. At
// start-up with the call families.
void init_dsync();
// The index page stores' kinds 26-44 (dsync_idx.cpp): their sender door and
// applier; called by init_dsync.
void init_dsync_idx();
