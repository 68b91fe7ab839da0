// Remote bitmap piece (bmplet) operations: the B-tree tablet calls'
// pattern (rfc_btlet.h) with bitmap records.
//
//   code stub                      request after the header           reply
//   56   rfc_get_bmplet_info       u32 sto, i32 k                      record
//   59   rfc_notify_bmplet_split   db, tab, idx, parti, u32 gsto, record, first, second   -
//   93   rfc_sys_split_bmplet      db, tab, idx, parti, u32 head, u32 gsto, u32 split_num,
//                                  i32 copy_num, i32 k, key_desc       -
//   94   rfc_sys_append_bmplet     db, tab, idx, parti, u32 gsto, record -
//   95   rfc_reg_split_bmplet      db, tab, idx, parti, u32 gsto, record, first, second,
//                                  u32 op_id                           -
//   96   rfc_split_bmplet          u32 sto, 88 raw first, 88 raw second, i32 k, key_desc,
//                                  charset (last)                      record
//   97   rfc_bmplet_insert         charset, u32 sto, leaf row, u8 k, key_desc   i32 result
//   98   rfc_bmplet_delete         as 97                               i32 result
// A leaf row travels as a data run of the count in its length field (byte
// 16), taken as it is; the receiver refuses a field below the 20-byte
// smallest row, one that is not the run's count, and key offsets outside
// the row (570 at level 3). Records travel as runs of their absolute
// length, global-store records as runs of 88 bytes except the raw pair of
// 96, whose reply is the record alone.
//
// Results of 97/98: 0 done, 47 full, 802 no such entry, 1132 not the
// major copy. A store not in use there is 847 at level 7 (96, 97, 98).
//
// The receivers of 59, 93 and 94 are the catalog's
// (catalog/table/bt_split_call.cpp); 95's files the split at the mirror
// master (cluster/gstore/gsys_oper.h).
#pragma once

#include <cstdint>

struct GStore;
struct MsgBuff;

inline constexpr int RFC_GET_BMPLET_INFO = 56;
inline constexpr int RFC_NOTIFY_BMPLET_SPLIT = 59;
inline constexpr int RFC_SYS_SPLIT_BMPLET = 93;
inline constexpr int RFC_SYS_APPEND_BMPLET = 94;
inline constexpr int RFC_REG_SPLIT_BMPLET = 95;
inline constexpr int RFC_SPLIT_BMPLET = 96;
inline constexpr int RFC_BMPLET_INSERT = 97;
inline constexpr int RFC_BMPLET_DELETE = 98;

// Records come back in the caller's current memory context.
uint8_t *rfc_get_bmplet_info(uint16_t node, uint32_t sto_no, int key_num);
void rfc_notify_bmplet_split(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                             const uint8_t *desc, const GStore &first, const GStore &second);
void rfc_sys_split_bmplet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                          uint32_t gsto_no, uint32_t split_num, int copy_num, int key_num, const uint8_t *key_desc);
void rfc_sys_append_bmplet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                           const uint8_t *desc);
// 0 without a live mirror master (nothing sent); raises 3/1125 when it
// leaves between the two checks.
uint32_t rfc_reg_split_bmplet(int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                              const uint8_t *desc, const GStore &first, const GStore &second);
uint8_t *rfc_split_bmplet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                          const uint8_t *key_desc);
int rfc_bmplet_insert(uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *key_desc, int key_num);
int rfc_bmplet_delete(uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *key_desc, int key_num);

// The split at the full piece's major copy's node (local store `sto_no`):
// in place when both new major copies are here, else over build pipes
// (rpc_bmp_build.h). `take_lock` as for split_bmplet_pipes.
uint8_t *split_bmplet_at_major(uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                               bool take_lock);

// A bitmap record in place in the request, checked (570).
const uint8_t *rfc_read_bmplet(MsgBuff *req);
void rfc_put_bmplet(MsgBuff **w, const uint8_t *desc);

// Batched call 9: u32 store at 16, i32 k at 20 -> the bitmap piece's
// descriptor at 16 (rbc_get_lets, rfc_btlet.h).
int on_rbc_get_bmplet(int node, const uint8_t *arg, uint8_t *reply);

// Registers the receivers of 56 and 95-98 and of batched call 9, and fills
// the bitmap index's remote door (storage/bmp/bmp_idx.h).
void init_rfc_bmplet();
