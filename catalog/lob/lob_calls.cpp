// Pipe calls 32 and 33: the call's pipe as the LOB store bodies' stream.
#include "catalog/lob/lob_calls.h"

#include "cluster/pipe/rpc_pipe.h"
#include "storage/lob/loblet.h"

namespace {

LobPipeIO lob_pipe_io(RpcPipe *p) {
  return LobPipeIO{p, [](void *a, void *dst, int len) { rpc_read((RpcPipe *)a, dst, len); },
                   [](void *a, const void *src, int len) { rpc_send((RpcPipe *)a, src, len); }};
}

}  // namespace

void _rpc_lob_write_data(RpcPipe *p) { loblet_write_data(lob_pipe_io(p)); }

void _rpc_lob_read_data(RpcPipe *p) { loblet_read_data(lob_pipe_io(p)); }
