// Pipe code 8: the committed row counts of stores kept on another node.
// Request: u8 own; with own a u64 transaction id (0: none started) and,
// when not 0, u16 home node, u16 savepoint, u32 command, u16 isolation,
// u8 begin not registered, u8 read-only command, u64 clock; then i32 n
// and n u32 store numbers there. Answer: i64, the sum of the counts of
// those stores that exist there, with the transaction's own changes when
// own (the called end joins the transaction's proxy when there is one).
#pragma once

#include <cstdint>

struct RpcPipe;

inline constexpr int RPC_COUNT_ROWNUM = 8;

int64_t rpc_count_rownum(uint16_t node, const uint32_t *stores, int n, bool own);
void _rpc_count_rownum(RpcPipe *p);
// Registers the receiver (boot_system).
void init_rownum_rpc();
