// Row positions of bitmap, R-tree and full-text pieces on another node,
// over pipes, both ends; and the full-text piece descriptors of code 14.
//
// Code 15, a key range of a bitmap piece: i32 charset id, u32 store
// number, the low and the high key image (scan_rpc.h), i16 key column
// count. Code 16, rectangles over an R-tree piece: the caller's
// transaction identity (rpc_touch_rtrans; a lone u64 0 outside one), u32
// store number, i32 count, count rectangles of four f64 (x min, y min, x
// max, y max). Code 17, a search text over a full-text piece: the
// identity, i32 charset id, u32 store number, i16 length, the text. Each
// answers i32 count and that many i64 global positions in the order the
// piece gave them, then the end answer.
//
// Code 14, descriptors of full-text pieces: i32 m, m u32 store numbers;
// each answered with i32 length and the descriptor, then i32 0. Nothing
// here opens it.
//
// Receivers refuse a key of more values than the key column count, a
// negative count or length, more rectangles than a request may carry
// (570); a store not here is 847 at level 7.
#pragma once

#include <cstdint>
#include <vector>

struct Key;
struct Rect;
struct RpcPipe;
class XVector1K;

inline constexpr int RPC_LOAD_FTLETS = 14;
inline constexpr int RPC_GET_BMP_ROWPOSS = 15;
inline constexpr int RPC_GET_RT_ROWPOSS = 16;
inline constexpr int RPC_GET_FT_ROWPOSS = 17;

// Caller side; the positions are appended to `out`.
void rpc_get_bmp_rowposs(uint16_t node, uint32_t sto_no, const Key *low, const Key *high, int key_num,
                         XVector1K &out);
void rpc_get_rt_rowposs(uint16_t node, uint32_t sto_no, int count, const Rect *rects, XVector1K &out);
void rpc_get_ft_rowposs(uint16_t node, uint32_t sto_no, const char *text, int len, std::vector<int64_t> &out);

void _rpc_load_ftlets(RpcPipe *p);
void _rpc_get_bmp_rowposs(RpcPipe *p);
void _rpc_get_rt_rowposs(RpcPipe *p);
void _rpc_get_ft_rowposs(RpcPipe *p);

// Registers the receivers of 14-17 (server start-up).
void init_idx_rowpos_rpc();
