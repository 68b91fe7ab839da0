// Remote R-tree piece (rtlet) operations: the full-text calls' pattern
// (rfc_ftlet.h) with 40-byte records and entries and no charset.
//
//   code stub                      request after the header           reply
//   58   rfc_get_rtlet_info        u32 sto                             40-byte record
//   63   rfc_notify_rtlet_split    db, tab, idx, parti, u32 gsto, record, first, second   -
//   99   rfc_sys_split_rtlet       db, tab, idx, parti, u32 head, u32 gsto, u32 split_num,
//                                  i32 copy_num                        -
//   100  rfc_reg_split_rtlet       db, tab, idx, parti, u32 gsto, record, first, second,
//                                  u32 op_id                           -
//   101  rfc_split_rtlet           u32 sto, 88 raw first, 88 raw second 40-byte record
//   102  rfc_rtlet_insert          u32 sto, 40-byte entry              i32 result
// Records and entries travel as data runs of exactly 40 bytes (570
// otherwise). Code 58 answers, when the routine yields no record, the
// store's global store number with 36 zero bytes, as a split's record is
// made. Results of 102: 0 done, 47 full, 1132 not the major copy; a store
// not in use there is 847 at level 7.
//
// The receivers of 63 and 99 are the catalog's
// (catalog/table/bt_split_call.cpp); 100's files the split at the mirror
// master (cluster/gstore/gsys_oper.h).
#pragma once

#include <cstdint>

struct GStore;
struct MsgBuff;
struct RtLRow;

inline constexpr int RFC_GET_RTLET_INFO = 58;
inline constexpr int RFC_NOTIFY_RTLET_SPLIT = 63;
inline constexpr int RFC_SYS_SPLIT_RTLET = 99;
inline constexpr int RFC_REG_SPLIT_RTLET = 100;
inline constexpr int RFC_SPLIT_RTLET = 101;
inline constexpr int RFC_RTLET_INSERT = 102;

// Records come back in the caller's current memory context.
uint8_t *rfc_get_rtlet_info(uint16_t node, uint32_t sto_no);
void rfc_notify_rtlet_split(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                            const uint8_t *desc, const GStore &first, const GStore &second);
void rfc_sys_split_rtlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                         uint32_t gsto_no, uint32_t split_num, int copy_num);
// 0 without a live mirror master (nothing sent); raises 3/1125 when it
// leaves between the two checks.
uint32_t rfc_reg_split_rtlet(int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                             const uint8_t *desc, const GStore &first, const GStore &second);
uint8_t *rfc_split_rtlet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second);
int rfc_rtlet_insert(uint16_t node, uint32_t sto_no, const RtLRow &e);

// The split at the full rtlet's major copy's node (local store `sto_no`):
// in place when both new major copies are here, else over build pipes
// (rpc_rt_build.h). `take_lock` as for split_rtlet_pipes.
uint8_t *split_rtlet_at_major(uint32_t sto_no, const GStore &first, const GStore &second, bool take_lock);

// A 40-byte record in place in the request, checked (570).
const uint8_t *rfc_read_rtlet(MsgBuff *req);

// Registers the receivers of 58 and 100-102 and of build pipe 27.
void init_rfc_rtlet();
