// Heap-row operations over streaming pipes: the pipe forms of the remote
// heap-row calls (rfc_heap.h), run on the node that holds the store inside
// the caller's transaction. Each receiver runs the same local routine as
// the call form; what differs is the framing. After the u16 pipe code:
//
//   pipe  sender                    request                          reply
//   46    rpc_copy_heap_vi          H, u32 sto, i16 blk, i16 slot    cell
//   47    rpc_copy_heap_ai          H, u32 sto, i16 blk, i16 slot    cell
//   48    rpc_copy_heap_bi          H, u32 sto, i16 blk, i16 slot    cell
//   49    rpc_insert_heap_row       H, u32 sto, u32 L, L bytes of row,
//                                   i16 pctfree, i16 flags           S, u64 pos, u64 rec id, i32 result
//   50    rpc_update_heap_row       H, u32 sto, i16 blk, i16 slot, i16 flags,
//                                   i16 field_num, i16 sent_num, entries   S, i32 result
//   51    rpc_copy_delete_heap_row  H, u32 sto, i16 blk, i16 slot, i16 flags   S, cell, i32 result
//
// H, the caller's transaction (rpc_touch_rtrans): a lone u64 0 outside a
// transaction; else its root's identity, the target entered among the
// root's participants first (call 7 when this node holds only a proxy).
// Cell: the 24-byte value cell with its addresses sent as zeros, then its
// bytes when it is out of line (a row image is at most HEAP_MAX_STORED
// bytes). The receiver keeps no flag that would make it own an object
// (0x40 of the capacity word) or follow an address: a cell flagged as a
// reference or an object is refused. A value of up to 8 bytes comes back
// inline, a longer one in a buffer of its length (current memory context).
// Field entry of 50: i16 field, u8 null marker; marker 0: the cell;
// marker 1: u16 the low 16 bits of the field's length. Only fields with
// the changed mark are sent; a value held as an object goes as the bytes
// a row stores for it.
// S, the sync report: i32 n (0..2), n != 0: two u16 nodes, u64 dup mask;
// merged into the caller's transaction (rfc_merge_sync).
//
// Receivers check what they read (570 at level 3): H's node and
// isolation, a row length outside 1..HEAP_MAX_STORED or differing from the
// image's own (checked before the row buffer is taken), field counts and
// numbers, impossible cells. A store not in use there: 847 at level 7.
// Errors on the target come back raised by the sender's read or stop.
#pragma once

#include <cstdint>

struct Record;
struct Row;
struct ROWID;
struct RpcPipe;
struct ZMVar;

inline constexpr int RPC_COPY_HEAP_VI = 46;
inline constexpr int RPC_COPY_HEAP_AI = 47;
inline constexpr int RPC_COPY_HEAP_BI = 48;
inline constexpr int RPC_INSERT_HEAP_ROW = 49;
inline constexpr int RPC_UPDATE_HEAP_ROW = 50;
inline constexpr int RPC_COPY_DELETE_HEAP_ROW = 51;

void rpc_copy_heap_vi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell);
void rpc_copy_heap_ai(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell);
void rpc_copy_heap_bi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell);
int rpc_insert_heap_row(uint16_t node, uint32_t sto_no, Row *row, int pctfree, ROWID &rowid, int flags);
int rpc_update_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, Record *rec, int flags);
int rpc_copy_delete_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell, int flags);

// The cell framing above, both ends (`cell` is released before it is
// filled).
void rpc_send_heap_cell(RpcPipe *p, const ZMVar *v);
void rpc_read_heap_cell(RpcPipe *p, ZMVar *cell);

// Registers the receivers of 46-51 (boot_system step 10).
void init_rpc_heap();
