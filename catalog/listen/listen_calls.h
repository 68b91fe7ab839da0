// The cluster side of the listener registry and of the DDL notices: the
// senders and receivers of single-node calls 19 (register), 20
// (unregister), 21 (notice to the acting master) and 124 (listeners of a
// key), of multi-node call 33 (notice to the listeners), and of pipe code
// 2 (the copy of the whole table to a master that joins a running
// cluster); and the batched calls to a key's listeners.
//
// Payloads (the call layer's encoding, rfc_msg.h): 19, 20 and 124 carry
// i4 db, i4 obj; 124 answers i4 count and count i4 node ids; 21 and 33
// carry the packed notice as one data run (ddl_notice.h) and answer
// nothing. The copy stream: rows of u16 node, i32 db, i32 obj, ended by
// u16 0; the copier acknowledges with u16 99. The server holds
// listen_lock shared from its first row until the acknowledgement, or
// until the pipe fails, so no registration changes the table meanwhile.
//
// A listener applies a notice through the handler set with
// set_ddl_notice_handler (the catalog cache's on_ddl_notify); until one is
// set a received notice is answered with 245, which the sender sees.
//
// init_listen_calls registers the receivers and fills the listener and
// notice doors (listener.h, ddl_notice.h); init_listener_mgr calls it.
#pragma once

#include <cstdint>
#include <vector>

#include "types/zm_var.h"

struct RpcPipe;

inline constexpr int RFC_REG_LISTENER = 19;
inline constexpr int RFC_UNREG_LISTENER = 20;
inline constexpr int RFC_DDL_NOTIFY = 21;
inline constexpr int RFC_GET_LISTEN_TAB = 124;
inline constexpr int RMC_DDL_NOTIFY = 33;
inline constexpr int RPC_LOAD_LISTENERS = 2;
inline constexpr uint16_t LISTEN_COPY_ACK = 99;

void rfc_reg_listener(int node, int db_id, int obj_id);
void rfc_unreg_listener(int node, int db_id, int obj_id);
// The listeners of the key that `node` (a master) holds, the calling node
// left out, appended to `out`.
void rfc_get_listen_tab(int node, int db_id, int obj_id, std::vector<uint16_t> &out);
// The nodes but this one that cache the key, from its acting master (here
// or by call 124).
void other_listeners(int db_id, int obj_id, std::vector<uint16_t> &out);

// Copies the listener table of master `node` into this one (duplicates
// skipped).
void sync_all_listener(uint16_t node);
void _rpc_load_listeners(RpcPipe *p);

// Queues one batched call `rbc_id` with the argument for every live
// listener of the 64-bit key other than this node, through `add` on the
// caller's batch `ctl`; sending and waiting is the caller's.
using RbcAddFn = void (*)(void *ctl, int node, int rbc_id, const uint8_t *arg, int len);
void rbc_call_listens(void *ctl, uint64_t key, int rbc_id, const uint8_t *arg, int len, RbcAddFn add);

using DdlNoticeFn = void (*)(int db_id, int obj_id, int action, int arg, const ZMVar *value);
// Filled by: catalog/obj/obj_notice.cpp `install_ddl_notices`.
void set_ddl_notice_handler(DdlNoticeFn fn);
// The installed function (the start-up check of the doors).
DdlNoticeFn ddl_notice_handler_now();

void init_listen_calls();
