// Pipe calls 32 (LOB data write) and 33 (LOB data read) over the call's
// pipe (cluster/pipe/rpc_pipe.h); their bodies are the LOB store's
// (storage/lob/loblet.h). They run after the pipe-call layer has read the
// caller's transaction context and bound its proxy, which is why they are
// not registered with set_rpc_code_fn until that layer exists: without the
// proxy a write would belong to no transaction of the caller.
#pragma once

struct RpcPipe;

inline constexpr int RPC_LOB_WRITE_DATA = 32;
inline constexpr int RPC_LOB_READ_DATA = 33;

void _rpc_lob_write_data(RpcPipe *p);
void _rpc_lob_read_data(RpcPipe *p);
