// Replica sync of bmplets, sync kinds 26-32 (idx_sync.h carries them).
// Payloads, fields packed without gaps in the node's byte order:
//   26 init          none
//   27 insert        i16 block, i16 slot, i16 length L, L bytes of row
//   28 split insert  i32 path depth D (ints in use), i16 4D, D i32 path
//                    values, i16 leaf block, i16 slot, i16 L, L bytes, i16
//                    key count
//   29 split1        i16 block, i16 new next, i16 rows kept
//   30 split2        i16 block, i16 L1, L1 bytes (head and rows), i16 L2,
//                    L2 bytes (slot directory)
//   31 set bit       i16 block, i16 slot, i16 bit
//   32 clear bit     i16 block, i16 slot, i16 bit
// Senders run on the major copy, under the store's operation mutex (single
// changes) or its X lock (split insert), and send nothing while the store
// has no copy to serve.
//
// Appliers (on_sync_bmplet_*) run in the data-sync thread of the copy's
// node: they wait for the redo barrier, raise 847 (level 7) for a store
// number not held here, drop the message when the store is not a copy,
// take the copy's own change numbers and, unless the copy writes no redo,
// version the block and log the same record kind under the copy's store
// number. No block version is tested. The unpackers (_sync_bmplet_*) read
// a payload and call the applier with the message's local store number.
#pragma once

#include <cstdint>

struct Store;
struct Block;
struct VStack;

enum BmpSyncKind : int {
  SYNC_BMP_INIT = 26,
  SYNC_BMP_INSERT = 27,
  SYNC_BMP_SPLIT_INSERT = 28,
  SYNC_BMP_SPLIT1 = 29,
  SYNC_BMP_SPLIT2 = 30,
  SYNC_BMP_SET_BIT = 31,
  SYNC_BMP_CLR_BIT = 32,
};

void sync_bmplet_init(Store *sto);
void sync_bmplet_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len);
void sync_bmplet_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len,
                              int n);
void sync_bmplet_split1(Store *sto, int16_t blk, int16_t next, int keep);
void sync_bmplet_split2(Store *sto, int16_t blk, const Block *image);
void sync_bmplet_set_bit(Store *sto, int16_t blk, int16_t slot, int bit);
void sync_bmplet_clr_bit(Store *sto, int16_t blk, int16_t slot, int bit);

void _sync_bmplet_init(uint32_t store_no, const uint8_t *p, int len);
void _sync_bmplet_insert(uint32_t store_no, const uint8_t *p, int len);
void _sync_bmplet_split_insert(uint32_t store_no, const uint8_t *p, int len);
void _sync_bmplet_split1(uint32_t store_no, const uint8_t *p, int len);
void _sync_bmplet_split2(uint32_t store_no, const uint8_t *p, int len);
void _sync_bmplet_set_bit(uint32_t store_no, const uint8_t *p, int len);
void _sync_bmplet_clr_bit(uint32_t store_no, const uint8_t *p, int len);

void on_sync_bmplet_init(uint32_t store_no);
void on_sync_bmplet_insert(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
void on_sync_bmplet_split_insert(uint32_t store_no, const VStack *path, int16_t blk, int16_t slot,
                                 const uint8_t *row, int len, int n);
void on_sync_bmplet_split1(uint32_t store_no, int16_t blk, int16_t next, int keep);
void on_sync_bmplet_split2(uint32_t store_no, int16_t blk, const uint8_t *head, int l1, const uint8_t *slots,
                           int l2);
void on_sync_bmplet_set_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit);
void on_sync_bmplet_clr_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit);

// At start-up, before any roll-forward: the replay of kinds 70-76 and the
// unpackers of sync kinds 26-32.
void init_bmplet();
