// Rewriting the rows of heap stores on another node through column
// expressions: pipe code 52, both ends (rebuild_heap, storage/heap/heap_rebuild.h,
// on each listed store in use there).
//
// Request, after the u16 code: i32 expression count E (0 to 32,767); E
// times the expression tree (rpc_send_eval) and its i32 stored length
// (0: the value's own); i32 store count S (0 or more); S u32 local store
// numbers. Answer: nothing but the end answer.
//
// No transaction header: the called end works in its own transaction
// under the caller's table lock. A listed store not in use there is
// skipped; counts out of range are refused with 570 (level 3); an error
// of the rebuild or of an expression ends the pipe and comes back raised
// by the caller's rpc_stop.
#pragma once

#include <cstdint>

#include "exec/scan/rowpos.h"

struct Eval;
struct RpcPipe;

inline constexpr int RPC_REBUILD_HEAP = 52;
inline constexpr int32_t REBUILD_EXPR_MAX = 32767;

// Sends the request for tablets[first .. first + count) to `node` and
// flushes it; the caller closes the open pipe with rpc_stop. An error of
// level 3 or below while sending aborts the pipe and gives null.
RpcPipe *rpc_rebuild_heap(uint16_t node, int n, Eval **exprs, int *lengths, const TabletTab &tablets, int64_t first,
                          int64_t count);
// The called end (a task worker).
void _rpc_rebuild_heap(RpcPipe *p);
// Registers code 52 (start-up).
void install_heap_rebuild_rpc();
