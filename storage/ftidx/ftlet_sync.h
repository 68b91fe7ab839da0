// The ftlets' copies: the senders of sync kinds 33-40 through the index
// page stores' sync door (storage/bmp/idx_sync.h, which the cluster's
// replica sync fills), and the appliers that repeat a received change on a
// copy, registered there by init_ftlet_sync.
//
// Payloads (packed, node byte order):
//   33 init          none
//   34 insert row    i16 block, i16 slot, u16 length L, L bytes of row
//   35 append item   i16 block, i16 slot, i16 item, i64 position, i16 count
//   36 insert item   as 35 (16 bytes)
//   37 split insert  i32 path depth D, u16 4D, D x i32 path, i16 leaf, i16
//                    slot, u16 L, L bytes of row (no key count)
//   38 split1        i16 block, i16 next, i16 rows kept
//   39 split2        i16 block, u16 L1, L1 bytes, u16 L2, L2 bytes
//   40 delete item   i16 block, i16 slot, i16 item
// ft_sync_payload builds them; the door carries the built payload.
//
// A sender sends nothing when the store has no copy to serve (idx_has_copies)
// or the door is unset (a single node). Senders run before the change takes
// its change number, inside the store operation mutex for single changes
// and under the store lock X for a split insert.
//
// Appliers wait for the redo barrier, raise 847 (level 7) for a missing
// store, drop the change on a store that is not a copy, and otherwise
// repeat it with the copy's own change numbers and redo records.
#pragma once

#include <cstdint>
#include <vector>

struct Store;
struct VStack;

enum FtSyncKind : int {
  SYNC_FT_INIT = 33,
  SYNC_FT_INSERT = 34,
  SYNC_FT_APPEND = 35,
  SYNC_FT_INS_ITEM = 36,
  SYNC_FT_SPLIT_INSERT = 37,
  SYNC_FT_SPLIT1 = 38,
  SYNC_FT_SPLIT2 = 39,
  SYNC_FT_DEL_ITEM = 40,
};

// Registers the appliers of kinds 33-40 with the index sync door (at
// start-up, from init_ftlet).
void init_ftlet_sync();

void sync_ftlet_init(Store *sto);
void sync_ftlet_insert_row(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len);
void sync_ftlet_append_item(Store *sto, int16_t blk, int16_t slot, int16_t item, int64_t pos, uint16_t cnt);
void sync_ftlet_insert_item(Store *sto, int16_t blk, int16_t slot, int16_t item, int64_t pos, uint16_t cnt);
void sync_ftlet_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                             int len);
void sync_ftlet_split1(Store *sto, int16_t blk, int16_t next, int keep);
void sync_ftlet_split2(Store *sto, int16_t blk, const uint8_t *image);
void sync_ftlet_delete_item(Store *sto, int16_t blk, int16_t slot, int16_t item);

// Unpacks a payload of `kind` and applies it to local store `store_no`;
// the payload bytes it read (the cursor's advance).
int _sync_ftlet_apply(uint32_t store_no, int kind, const uint8_t *payload, int len);

void on_sync_ftlet_init(uint32_t store_no);
void on_sync_ftlet_insert_row(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
void on_sync_ftlet_append_item(uint32_t store_no, int16_t blk, int16_t slot, int16_t item, int64_t pos,
                               uint16_t cnt);
void on_sync_ftlet_insert_item(uint32_t store_no, int16_t blk, int16_t slot, int16_t item, int64_t pos,
                               uint16_t cnt);
void on_sync_ftlet_split_insert(uint32_t store_no, VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                                int len);
void on_sync_ftlet_split1(uint32_t store_no, int16_t blk, int16_t next, int keep);
void on_sync_ftlet_split2(uint32_t store_no, int16_t blk, const uint8_t *head, int l1, const uint8_t *slots,
                          int l2);
void on_sync_ftlet_delete_item(uint32_t store_no, int16_t blk, int16_t slot, int16_t item);
