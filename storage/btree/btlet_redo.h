// Redo items of btlets, kinds 40 to 45: layouts, builders and replay.
//
// Every item starts with the common head (little-endian):
//   off width field
//   0   2     u16 kind
//   2   2     unused
//   4   4     filled in by the redo log (position stamp)
//   8   8     u64 LSN: the store's change counter after the change
//   16  4     u32 store number
// and goes on by kind (the length handed to the log is fixed per kind):
//   40 XBtInit   20
//   41 XBtRoot   28 + l1 + l2: 20 u16 l1; 22 u16 l2; 24 first separator,
//                then the second; 4 zero bytes at the end
//   42 XBtInsert 32 + l: 20 i16 block; 22 i16 slot; 24 u16 l; 26 the row;
//                6 spare bytes
//   43 XBtSplit1 28: 20 i16 block cut; 22 i16 its new next-block; 24 u16
//                rows kept; 26 2 spare bytes
//   44 XBtSplit2 32 + h + d: 20 i16 block; 22 u16 h; 24 u16 d; 26 the
//                first h bytes of the block (h = block size - 4 x rows -
//                free size), then its last d bytes (d = 4 x rows); 6 spare
//   45 XBtDel    24: 20 i16 block; 22 i16 slot
// Items built for a split are zeroed first, so spare bytes are 0.
//
// Replay (redo_btlet_*; 0 when the store's batch does not exist, else 1):
//   - a store not live here (no chunk, state 0 or 3) is skipped;
//   - 42, 43 and 45 change a btlet block (type 2-4) only when its version is
//     below the item's LSN; 41 and 44 rewrite their block whole; 40 formats
//     blocks 0 and 1 with the item's LSN as their version, so that the
//     later items of those blocks are not taken as old;
//   - a kind-42 row that does not fit where it belongs, or a slot outside
//     the block, raises 329 (level 7) with the block unchanged: recovery
//     stops loudly (a cluster repairs the copy from the others) rather than
//     drop a logged change;
//   - at the end the store's change counter becomes the item's LSN.
// Replaying an item twice leaves the blocks as one replay does.
//
// The split's items are registered as one group (kinds 84/85, xlog.h).
#pragma once

#include <cstdint>

struct Block;

enum BtRedoKind : uint16_t {
  XK_BT_INIT = 40,
  XK_BT_ROOT = 41,
  XK_BT_INSERT = 42,
  XK_BT_SPLIT1 = 43,
  XK_BT_SPLIT2 = 44,
  XK_BT_DEL = 45,
};

inline constexpr int XBT_INIT_LEN = 20;
inline constexpr int XBT_SPLIT1_LEN = 28;
inline constexpr int XBT_DEL_LEN = 24;

// Registered alone; their log positions (0 when nothing was logged).
uint64_t xlog_reg_btlet_init(uint64_t lsn, uint32_t store_no);
uint64_t xlog_reg_btlet_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row,
                               int len);
uint64_t xlog_reg_btlet_del(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot);

// Items of a split, made zeroed in the current memory context.
uint8_t *make_xbt_root(uint64_t lsn, uint32_t store_no, const uint8_t *sep1, int l1, const uint8_t *sep2, int l2);
uint8_t *make_xbt_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
uint8_t *make_xbt_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int rows);
uint8_t *make_xbt_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const Block *b);

int redo_btlet_init(const uint8_t *rec);
int redo_btlet_root(const uint8_t *rec);
int redo_btlet_insert(const uint8_t *rec);
int redo_btlet_split1(const uint8_t *rec);
int redo_btlet_split2(const uint8_t *rec);
int redo_btlet_del(const uint8_t *rec);
