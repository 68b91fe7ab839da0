// Redo records of bmplets, kinds 70 to 76: layouts, builders, replay.
//
// Common head (little-endian): 0 u16 kind; 2-7 reserved; 8 u64 change
// number; 16 u32 local store number. Then, by kind (registered size):
//   70 XBmpInit    24
//   71 XBmpRoot    L1 + L2 + 28: 20 i16 L1; 22 i16 L2; 24 left separator;
//                  24 + L1 right separator
//   72 XBmpInsert  L + 32: 20 i16 block; 22 i16 slot; 24 u16 L; 26 the row
//   73 XBmpSplit1  28: 20 i16 block; 22 i16 new next; 24 i16 rows kept
//   74 XBmpSplit2  L1 + L2 + 32: 20 i16 block; 22 i16 L1; 24 i16 L2; 26 the
//                  block's first L1 bytes (head and rows, L1 = block size -
//                  L2 - free), then its last L2 bytes (L2 = 4 x rows)
//   75 XBmpSetBit  28: 20 i16 block; 22 i16 slot; 24 i16 bit
//   76 XBmpClrBit  28: as 75
// Unused bytes are zero.
//
// Replay (redo_bmp_*): 0 when the store does not exist, else 1. A store
// that is neither a major copy nor a copy (free or dropped) is left alone.
// 72, 73, 75 and 76 change a bmplet block (types 8-10) only when its
// version is below the record's number, so applying one twice equals once;
// 70, 71 and 74 rewrite their blocks whole, whatever the versions. 75 and
// 76 leave the version as it was; a store with chunk 0 returns 0 for them.
// A kind-72 row that no longer fits where it belongs is reported
// (report_store_error and the "BMPIDX" trace) and the version advances.
// After 71-76 the store's change number becomes the record's.
//
// Registered with the redo-kind table by init_bmplet (bmp_sync.h).
#pragma once

#include <cstdint>

struct Block;

enum BmpRedoKind : uint16_t {
  XK_BMP_INIT = 70,
  XK_BMP_ROOT = 71,
  XK_BMP_INSERT = 72,
  XK_BMP_SPLIT1 = 73,
  XK_BMP_SPLIT2 = 74,
  XK_BMP_SET_BIT = 75,
  XK_BMP_CLR_BIT = 76,
};

inline constexpr int XBMP_INIT_LEN = 24;
inline constexpr int XBMP_SPLIT1_LEN = 28;
inline constexpr int XBMP_BIT_LEN = 28;

// Registered alone; the redo position (0 when nothing was logged).
uint64_t xlog_reg_bmp_init(uint64_t lsn, uint32_t store_no);
uint64_t xlog_reg_bmplet_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row,
                                int len);
uint64_t xlog_reg_bmp_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int keep);
uint64_t xlog_reg_bmp_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const uint8_t *head, int l1,
                             const uint8_t *slots, int l2);
uint64_t xlog_reg_bmp_bit(uint16_t kind, uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, int bit);

// Records of a split, made zeroed in the current memory context.
uint8_t *make_xbmp_root(uint64_t lsn, uint32_t store_no, const uint8_t *sep1, int l1, const uint8_t *sep2, int l2);
uint8_t *make_xbmp_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
uint8_t *make_xbmp_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int keep);
uint8_t *make_xbmp_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const Block *b);

int redo_bmp_init(const uint8_t *rec);
int redo_bmp_root(const uint8_t *rec);
int redo_bmplet_insert(const uint8_t *rec);
int redo_bmplet_split1(const uint8_t *rec);
int redo_bmplet_split2(const uint8_t *rec);
int redo_bmp_set_bit(const uint8_t *rec);
int redo_bmp_clr_bit(const uint8_t *rec);
// Registers the seven replay routines with the redo-kind table.
void init_bmp_redo();
