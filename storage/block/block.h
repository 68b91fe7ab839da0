// Blocks: the unit in which stored data is read, cached, written,
// checksummed and encrypted, and the slotted layout of heap and index
// pages with the primitives every page module uses to insert, replace and
// delete rows.
//
// Common header (every block; all fields little-endian):
//   off width field
//   0   8     blk_version   u64 store change number of the last logged
//                           structural change
//   8   2     blk_cksum     CRC-16 of the block with this field 0 when
//                           block_data_crc is on, else redo_pos mod 65535
//   10  1     blk_type      bits 0-6 type (below); bit 7 changed since the
//                           last backup
//   11  1     encryptor_id  encryptor of the on-disk image; 0 clear
// Slotted header (types 1-16):
//   12  2     reserved      zero, never touched here
//   14  2     free_size     u16 free bytes between rows and directory
//   16  2     slot_num      u16 directory entries (1-13) / entries (14-16)
//   18  2     next_blk      i16 next block of the chain; -1 none
//   20  4     page word     the page module's
//   24  ...   rows          packed upward in insertion order
// Slot directory (types 1-13): entry i is the u32 at g_blk_size - 4(i+1):
//   bits 0-14 row offset, 15 overflow piece, 16-30 row length, 31 empty
//   (deleted with the slot kept; length 0, offset kept).
// Rows occupy 24 .. used_end = g_blk_size - 4 slot_num - free_size; the
// free space between is zero. Fixed-entry blocks (14-16) pack slot_num
// entries of 40 (types 14, 15) or 34 bytes (type 16) from offset 24.
//
// Types: 0 free-chunk bitmaps, store control blocks; 1 heap and overflow
// blocks; 2-4 B-tree leaf, branch, header; 5-7 index-organised leaf and
// branch pages; 8-10 bitmap index; 11-13 full-text index; 14 R-tree leaf;
// 15 reserved; 16 R-tree branch; 17 large-object bitmap; 18 large-object
// meta and data.
//
// Concurrency: nothing here locks; the caller holds the block's buffer
// exclusively (shared for the checksum of a write) or owns a private copy.
// Errors 28, 30 and 31 are raised at level 7 before the block changes.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/file/data_file.h"  // g_blk_size

// A block image of g_blk_size bytes (g_lblk_size in the temporary-file
// pool); only ever handled through pointers.
struct Block;

extern int32_t g_lblk_size;    // 262144, temporary-file blocks

inline constexpr int BLK_HEAD_SIZE = 12;
inline constexpr int SLOT_HEAD_SIZE = 24;

enum BlkType : int {
  BLK_T_OTHER = 0,
  BLK_T_HEAP = 1,
  BLK_T_RTREE_LEAF = 14,
  BLK_T_RTREE_RSV = 15,
  BLK_T_RTREE_BRANCH = 16,
  BLK_T_LOB_BMP = 17,
  BLK_T_LOB_DATA = 18,
};

inline constexpr uint32_t SLOT_OFF_MASK = 0x7FFF;
inline constexpr uint32_t SLOT_OV = 0x8000;
inline constexpr uint32_t SLOT_EMPTY = 0x80000000u;

// Field access (offsets as above).
inline uint8_t *blk_bytes(Block *b) { return (uint8_t *)b; }
inline const uint8_t *blk_bytes(const Block *b) { return (const uint8_t *)b; }

template <typename T>
inline T blk_get(const Block *b, int off) {
  T v;
  memcpy(&v, blk_bytes(b) + off, sizeof v);
  return v;
}
template <typename T>
inline void blk_put(Block *b, int off, T v) {
  memcpy(blk_bytes(b) + off, &v, sizeof v);
}

inline uint64_t blk_version(const Block *b) { return blk_get<uint64_t>(b, 0); }
inline void set_blk_version(Block *b, uint64_t v) { blk_put<uint64_t>(b, 0, v); }
inline uint16_t blk_cksum(const Block *b) { return blk_get<uint16_t>(b, 8); }
inline void set_blk_cksum(Block *b, uint16_t v) { blk_put<uint16_t>(b, 8, v); }
// A copy of `len` bytes of a block held shared, its checksum 0: a write of
// the block stamps the checksum in place under its own share hold.
inline void copy_shared_blk(void *dst, const Block *b, uint32_t len) {
  memcpy(dst, b, 8);
  memset((uint8_t *)dst + 8, 0, 2);
  memcpy((uint8_t *)dst + 10, blk_bytes(b) + 10, len - 10);
}
inline int blk_type(const Block *b) { return blk_bytes(b)[10] & 0x7F; }
inline void set_blk_type(Block *b, int t) {
  blk_bytes(b)[10] = (uint8_t)((blk_bytes(b)[10] & 0x80) | (t & 0x7F));
}
inline int blk_encryptor(const Block *b) { return blk_bytes(b)[11]; }
inline void set_blk_encryptor(Block *b, int id) { blk_bytes(b)[11] = (uint8_t)id; }

inline uint16_t blk_free_size(const Block *b) { return blk_get<uint16_t>(b, 14); }
inline void set_blk_free_size(Block *b, uint16_t v) { blk_put<uint16_t>(b, 14, v); }
inline uint16_t blk_slot_num(const Block *b) { return blk_get<uint16_t>(b, 16); }
inline void set_blk_slot_num(Block *b, uint16_t v) { blk_put<uint16_t>(b, 16, v); }
inline int16_t blk_next(const Block *b) { return blk_get<int16_t>(b, 18); }
inline void set_blk_next(Block *b, int16_t v) { blk_put<int16_t>(b, 18, v); }

// Offset just past the rows (may be below 24 in a damaged block).
inline int blk_used_end(const Block *b) {
  return g_blk_size - 4 * (int)blk_slot_num(b) - (int)blk_free_size(b);
}
inline uint32_t blk_slot_word(const Block *b, int i) {
  return blk_get<uint32_t>(b, g_blk_size - 4 * (i + 1));
}
inline void set_blk_slot_word(Block *b, int i, uint32_t w) {
  blk_put<uint32_t>(b, g_blk_size - 4 * (i + 1), w);
}

// Formats a slotted block: zero except type, encryptor, free_size, next
// block and version.
void init_slotted_blk(Block *b, int type, int encry_id, int16_t next_blk, uint64_t version);
// The ordinary row of slot n with its length, or null when the slot does
// not exist or holds no ordinary row (overflow piece or empty mark).
const uint8_t *blk_get_tup(const Block *b, int n, int *len);

// Slotted primitives (types 1-13); slot numbers from 0.
int blk_insert_tup(Block *b, const void *row, int16_t len);
int blk_insert_nth_tup_i(Block *b, int n, const void *row, int len);
int blk_insert_ov_tup(Block *b, int16_t n, const void *piece, int16_t len);
int blk_replace_nth_tup(Block *b, int n, const void *row, int16_t len);
void blk_delete_nth_tup_i(Block *b, int n);
void blk_delete_nth_tup(Block *b, int n);

// Checksum: block_crc stores it in blk_cksum; check_blk compares (leaving
// blk_cksum 0 in the image). The bytes covered skip the free space of
// slotted blocks.
void block_crc(Block *b);
bool check_blk(Block *b);
// Checks and repairs the directory and free_size of a slotted block; true
// when it changed something (traced under "BLK_ERR").
bool check_block(uint32_t store_no, int16_t blk_no, int32_t blk_sn, Block *b);
// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final xor).
uint32_t crc(const void *data, int len);

// Whole-block XOR hooks with the key of an encryptor as the key lookup
// gives it (none in this system: blocks stay unchanged). The encryption
// applied on disk is the encryptors' own (storage/encry_if.h).
using EncryptKeyFn = const uint8_t *(*)(int encryptor_id);
// Filled by: catalog/systab/encry_key.cpp `install_encrypt_key_fn`.
void set_encrypt_key_fn(EncryptKeyFn fn);
// The installed function (the start-up check of the doors).
EncryptKeyFn encrypt_key_fn_now();
void encrypt_blk(int id, Block *b);
void decrypt_blk(Block *b);
