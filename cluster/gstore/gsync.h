// A master's control area brought up to date from its partner master at
// start (pipe 5).
//
// Pipe 5: the caller sends i32 group index (from 0); the partner answers
// i32 its master space's size in chunks (0: it has none) and every
// entry of the group with a number (88 bytes each), then an all-zero
// entry; the caller ends with an i16 99. The partner streams under the
// group lock (X, no limit) and the master space's mutex.
#pragma once

#include <cstdint>

struct RpcPipe;

inline constexpr int RPC_SYNC_GSTORES = 5;

// Mode 2: this node joins a running cluster (every entry taken); mode 1:
// it replayed its redo log (an entry taken only when not older than the
// cached one). Nothing when `partner` is 0 or not in service.
void sync_all_gstores(uint16_t partner, int mode);
void _rpc_sync_gstores(RpcPipe *p);

// Registers pipe 5. At start-up with the gstore calls.
void init_gsync();
