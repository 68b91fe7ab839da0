// The split of a full iotlet streamed over pipes (code 30) to every live
// copy of the two new global stores, with the uncommitted changes of its
// rows: each row whose writer is still open travels with the writer's
// identity and its before images, which the receiver writes into its own
// undo under a proxy of the writer, so that the writer's later commit or
// rollback reaches the moved row.
//
// Pipe 30 header: u32 local store number at the receiver, u8 k, k bytes of
// key types. Then per leaf row:
//   i16 writer_node   0 ends the stream, -1 no open writer, else the
//                     writer's origin node, followed by
//     writer record   u64 origin id, i16 savepoint, i16 isolation, u32 command
//     undo list       i16 n, then n times: u16 length, the undo item, the
//                     origin node (i16) and writer record of the item's
//                     transaction, and for a delete mark those of its
//                     second transaction
//   i16 length, the row as stored.
// After the end mark the receiver, the upper levels rebuilt, answers an
// i16 0.
//
// The receiver writes rows of ended writers with writer id 1 (seen as
// committed by everyone) and no lock owner, rows of open writers under the
// local proxy's id with the position of their last received before image.
// The received items name the receiving store, so that their rollback
// finds the row there by its record id. Leaves are filled until less than
// a third of a block is free and logged whole; nothing goes to the copies
// by replication, each copy has its own stream. 570 (level 3) for a length,
// count, node or item that does not hold together; 847 (level 7) for a
// store not in use.
#pragma once

#include <cstdint>

struct GStore;
struct RpcPipe;

inline constexpr int RPC_BUILD_IOT = 30;

// On the node of the full iotlet's major copy `sto_no`, in the caller's
// transaction or one of its own (committed at the end): under the store's
// change lock, the leaf chain is halved by whole blocks from block 0, the
// first part streamed to every live copy of `first` and the rest to every
// live copy of `second`; the full iotlet then stops being the major copy
// (writers that chose it meet 1132 and choose again). Returns the
// descriptor of `second` in the current memory context. 47 (level 3) when
// the chain has a single block; 1125 (level 3) when an open writer's
// origin node is out of service.
uint8_t *split_iotlet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                            const uint8_t *key_desc);

void _rpc_build_iot(RpcPipe *p);
// Reads one undo list and writes its items into this node's undo under the
// proxies they name; the position of the last item, -1 for an empty list.
int64_t rpc_recv_undo(RpcPipe *p, uint32_t sto_no);

// Registers the receiver of pipe 30.
void init_rpc_iot_build();
