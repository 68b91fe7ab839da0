// Redo records of ftlets, kinds 62 to 69: builders and replay.
//
// Head (little-endian): 0 u16 kind; 2-7 reserved; 8 u64 change number; 16
// u32 store number. Then by kind (registered size):
//   62 XFtInit       20
//   63 XFtRoot       L1 + L2 + 32: 20 i32 L1; 24 i32 L2; 28 left separator;
//                    28 + L1 right separator
//   64 XFtInsertTup  L + 32: 20 i16 block; 22 i16 slot; 24 i32 L; 28 row
//   65 XFtSplit1     28: 20 i16 block; 22 i16 new next; 24 i16 rows kept
//   66 XFtSplit2     L1 + L2 + 32: 20 i16 block; 22 u16 L1 (head and rows);
//                    24 u16 L2 (slot directory); 26 the first L1 bytes of
//                    the block, then its last L2 bytes
//   67 XFtAppendItem 44: 20 i16 block; 22 i16 slot; 24 i16 item; 28 i64
//                    position; 36 i64 count (low 16 bits used)
//   68 XFtInsertItem 44: as 67
//   69 XFtDelItem    28: 20 i16 block; 22 i16 slot; 24 i16 item
// Spare bytes are 0.
//
// Replay (1 done or not applicable, 0 the store does not exist): kinds 64,
// 65 and 67-69 change an ftlet block only when its version is below the
// record's; 62, 63 and 66 rewrite their blocks whole. An insert, append or
// item insert that no longer fits is reported (report_store_error and an
// "OpenIdxErr" trace) and skipped, the block version still advanced. After
// 63-69 the store's change number is the record's.
#pragma once

#include <cstdint>

struct Block;

enum FtRedoKind : uint16_t {
  XK_FT_INIT = 62,
  XK_FT_ROOT = 63,
  XK_FT_INSERT = 64,
  XK_FT_SPLIT1 = 65,
  XK_FT_SPLIT2 = 66,
  XK_FT_APPEND = 67,
  XK_FT_INS_ITEM = 68,
  XK_FT_DEL_ITEM = 69,
};

inline constexpr int XFT_INIT_LEN = 20;
inline constexpr int XFT_SPLIT1_LEN = 28;
inline constexpr int XFT_ITEM_LEN = 44;
inline constexpr int XFT_DEL_LEN = 28;

// Registered alone; their log positions (0 when nothing was logged).
uint64_t xlog_reg_ft_init(uint64_t lsn, uint32_t store_no);
uint64_t xlog_reg_ft_insert_row(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row,
                                int len);
uint64_t xlog_reg_ft_item(uint16_t kind, uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, int16_t item,
                          int64_t pos, uint16_t cnt);
uint64_t xlog_reg_ft_del_item(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, int16_t item);
uint64_t xlog_reg_ft_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int keep);
uint64_t xlog_reg_ft_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const Block *b);

// Records of a split, zeroed, in the current memory context; with their
// lengths in *len when asked.
uint8_t *make_xft_root(uint64_t lsn, uint32_t store_no, const uint8_t *l, int l1, const uint8_t *r, int l2);
uint8_t *make_xft_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
uint8_t *make_xft_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int keep);
uint8_t *make_xft_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const Block *b);

int redo_ft_new_init(const uint8_t *rec);
int redo_ft_root(const uint8_t *rec);
int redo_ft_insert_row(const uint8_t *rec);
int redo_ftlet_split1(const uint8_t *rec);
int redo_ftlet_split2(const uint8_t *rec);
int redo_ft_append_item(const uint8_t *rec);
int redo_ft_insert_item(const uint8_t *rec);
int redo_ftlet_del_item(const uint8_t *rec);

// The item operations shared by the writers, the replay and the copies.
// Inserts (pos, cnt) at the first item whose decoded position is at or
// above pos, the last item dropped; false when pos is above the last item.
bool ft_row_insert_item(uint8_t *row, int64_t pos, uint16_t cnt);
