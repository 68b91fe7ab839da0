// A modify-log node joining a running cluster with two modify-log nodes
// aligns each partition it serves with the peer node serving the other
// copy:
//
//   joiner (sync_modify_logs)              peer
//   rfc 149 length of its newest file  ->  _rfc_check_modi_log_file
//     (a local last file shorter than the peer's is deleted)
//   rpc 62: p (i32), is-major (u8)     ->  _rpc_align_mlog_parti
//                                          flush of every node's items,
//                                          2 s, the local queue
//   recv_hash_modis                    <-  send_hash_modis
//                                          write queue drained
//   count (u32), (db, file no) pairs   <-  each chain switched to a new file
//                                          p's is-major: not the joiner's
//
// Both copies then continue in files of the same number holding the same
// pending items.
#pragma once

#include <cstdint>

struct RpcPipe;
struct MsgBuff;
using MsgRfc = MsgBuff;

inline constexpr int RPC_MODI_ALIGN = 62;
inline constexpr int RFC_CHECK_MODI_LOG_FILE = 149;

// Length of the data file on `node`; 3/1125 when the node is down.
int64_t rfc_check_modi_log_file(uint16_t node, int32_t db, int32_t parti, int32_t file_no, int64_t len);
void _rfc_check_modi_log_file(MsgRfc *req);

void _rpc_align_mlog_parti(RpcPipe *p);
// Milliseconds the peer waits after the cluster-wide flush (2000; tests
// shorten).
extern int32_t modi_align_pause_ms;

// The joiner's side for partition p, whose peer is up: the newest local
// file of each catalogued chain checked against the peer's, then the
// exchange; the chains are built at the file numbers the peer answers.
void modi_align_parti(int parti, uint16_t peer);

// After the alignment, a kept last file of this copy (`whole` bytes of
// whole items, no end item) against the peer's final length of it: the
// peer's copy is this one plus the end item of its switch, and gets the
// same end item here (true); else the peer wrote on in it, and the file
// goes like any last file shorter than the peer's (false).
bool modi_end_kept_file(int32_t db, uint32_t parti, int32_t file_no, int64_t whole, int64_t peer_len);

// The receivers of codes 60, 62 and 149 (every modify-log node).
void modi_reg_receivers();
