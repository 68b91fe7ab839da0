// A store copied whole to another node over a streaming pipe: the copy
// repair and migration of the store maintenance thread (pipe 3), and the
// single-node call that runs it on the source's node (code 46).
//
// Pipe 3: the caller sends u32 target store (0: none to reuse) and the
// 80-byte store image; the target answers u32 want (1: send the stream,
// 0: nothing); after 1 the store stream; then the target answers u32 its
// store number (0: failed).
//
// Store stream: B = blocks per chunk sections, blocks 0 .. B-1 of the
// chunk, no count, no end mark. A section: the g_blk_size block image,
// then overflow records (u16 n 1..65535, i16 slot, n bytes: the
// continuation of that slot's long row, when its pieces lie outside the
// store; heap stores' heap blocks up to the hot block only), then u16 0.
//
// Code 46: u32 store, u16 target node, u32 target store; reply u8 data
// sent, u32 the target's store (0: failed).
//
// Locks: the source store's class-6 then class-7 lock, X, 5000 ms each,
// held for the whole stream (writers take class 6 in IX, so they wait).
// Receivers write one block at a time under its exclusive buffer hold,
// pausing at the redo barrier between blocks; the redo is flushed once.
#pragma once

#include <cstdint>

struct RpcPipe;
struct Store;

inline constexpr int RPC_REPLICATE_STORE = 3;
inline constexpr int RPC_BUILD_STORE_DUP = 4;

// The copy of store sto_no on targ_nid (reusing targ_sto_no when it is a
// good copy of the same gstore); 0 on any failure, never raises. `sent`:
// the stream was sent (false when the target's copy was in step: the
// same LSN and row counts).
uint32_t replicate_store(uint32_t sto_no, uint16_t targ_nid, uint32_t targ_sto_no, bool &sent);
// Reuses the target copy only once its store lock is had in X (5 s), so
// that no transaction still holding changes on it settles them onto the
// rebuilt rows; refuses (0) otherwise.
void _rpc_replicate_store(RpcPipe *p);
// Code 46 on `node`; 0 and sent false on any error.
uint32_t rfc_replicate_store(uint16_t node, uint32_t sto_no, uint16_t targ_nid, uint32_t targ_sto_no, bool &sent);

// A read duplicate of store sto_no on `node` (pipe 4: the store image,
// answered i32 1 when a temporary store was made there, then the stream);
// the node enters the store's duplicate mask while its locks are held, so
// every later change reaches the duplicate. False on any failure.
bool build_store_dup(uint32_t sto_no, uint16_t node);
void _build_store_dup(RpcPipe *p);
// Code 48 (u32 store, u16 node; reply u8) on the store's node; raises.
bool rfc_build_store_dup(uint16_t node, uint32_t sto_no, uint16_t target);

// The two ends of the store stream; both raise.
void send_store(RpcPipe *p, const Store *sto);
void receive_store(RpcPipe *p, Store *sto);

// Registers pipes 3, 4 and codes 46, 48. At start-up with the gstore calls.
void init_grepli();
