// Internal to msg/: the transport's binned memory context, set up with the
// pools; every message buffer comes from it.
#pragma once

struct MemCtx;

MemCtx *msg_mem_ctx_get();
