// The frame shared by the single-node calls on rows and tablets of stores
// kept on other nodes: the transaction header that binds the remote work
// to the caller's transaction, the character-set field, the store number,
// and the sync report that opens the reply of every row change.
//
// Transaction header (36 bytes, little-endian, first in the payload of
// every call that runs inside the caller's transaction):
//    0 u64 trans_id           the root transaction's id; 0: no transaction
//    8 u64 parent_trans_id    the parent's id of an autonomous one, else 0
//   16 u16 node_id            the root's node
//   18 i16 savepoint_no
//   20 u32 command_no
//   24 i16 isolation          0 READ ONLY .. 4 SERIALIZABLE
//   26 u8  begin_deferred     1 while nothing is written yet
//   27 u8  command_read_only
//   28 u64 snapshot_clock
// A caller that is itself a proxy sends its root's identity, so the
// target's work joins the transaction that really commits: the target is
// registered with the root (call 7) before the request is sent. The same
// bytes as a pipe's transaction identity (rpc_touch_rtrans).
//
// Sync report (reply of a row change): i32 sync_num (0..2); when not 0, a
// u16 4 and two u16 nodes; u64 dup_node_mask (bit i: node i + 1). The
// caller adds every named node other than itself to its participants and
// expects one more replica acknowledgement for each, itself included. A
// root also keeps the two copy nodes as the holders of the change beside
// the node that made it (trans_note_change_holders): one whose death
// leaves a change without a live holder fails the commit. The nodes of
// the mask build a copy that is not yet one: they hold nothing for it.
//
// Receivers check what they read against the joined message (570 at level
// 3): a charset number outside the registry, a root node outside the node
// table. No process address is ever sent.
#pragma once

#include <cstdint>

struct MsgBuff;
struct RpcPipe;
struct Store;

inline constexpr int RFC_TRANS_HEAD_LEN = 36;

// Caller, before the request is built: makes `node` a participant of the
// current transaction (on its root; call 7 when this node holds only a
// proxy). Nothing for this node itself or without an active transaction.
void rfc_trans_join(uint16_t node);
// Writes the header of the calling thread's current transaction.
void rfc_put_trans_head(MsgBuff **w);
// Receiver: reads the header and binds the worker to the transaction it
// names (the proxy here, made on first use; or this node's own root
// transaction, for one of its participants). Returns false when the
// header names no transaction. From a node declared dead, or for a
// transaction rooted on one, only an existing proxy is joined; without
// one, 3/1125.
bool rfc_touch_trans_head(MsgBuff *req);
// The same binding for a caller's identity read elsewhere (a pipe's
// header): touch_proxy_trans, except that once `from` or the root is
// declared dead an existing proxy is joined only, and without one 1125.
bool rfc_touch_trans(uint16_t from, uint16_t root, uint64_t tid, uint64_t parent, int16_t sp, int32_t cmd,
                     int16_t iso, bool begin_ro, bool cmd_ro, uint64_t clock);
// The same from a pipe, whose header (rpc_touch_rtrans) is the lone u64 0
// when the caller works outside a transaction.
bool rpc_touch_trans_head(RpcPipe *p);

// The calling thread's character set as its registry number; the receiver
// makes it the worker's (570 for a number outside the registry).
void rfc_put_charset(MsgBuff **w);
void rfc_read_charset(MsgBuff *req);

// u32 store number; the receiver's store in use, else 847 at level 7 (a
// copy switch: a caller that can, such as the key checks, re-reads the
// entry and calls again).
Store *rfc_get_store(MsgBuff *req);

// Receiver: the worker's sync report. Caller: reads it from the reply and
// merges it into the current transaction.
void rfc_put_sync_report(MsgBuff **w);
void rfc_merge_sync_report(MsgBuff *res);
// The same from its fields (a pipe's sync report from node `from`, the
// node that made the change): n of the two nodes, then every node of the
// mask.
void rfc_merge_sync(uint16_t from, int32_t n, const uint16_t nodes[2], uint64_t mask);
