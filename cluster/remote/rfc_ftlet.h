// Remote full-text piece (ftlet) operations: the B-tree tablet calls'
// pattern (rfc_btlet.h) with full-text records.
//
//   code stub                      request after the header           reply
//   57   rfc_get_ftlet_info        u32 sto                             record
//   62   rfc_notify_ftlet_split    db, tab, idx, parti, u32 gsto, record, first, second   -
//   104  rfc_sys_split_ftlet       db, tab, idx, parti, u32 head, u32 gsto, u32 split_num,
//                                  i32 copy_num                        -
//   105  rfc_reg_split_ftlet       db, tab, idx, parti, u32 gsto, record, first, second,
//                                  u32 op_id                           -
//   106  rfc_sys_append_ftlet      db, tab, idx, parti, u32 gsto, record -
//   107  rfc_split_ftlet           u32 sto, 88 raw first, 88 raw second record
//   108  rfc_ftlet_insert_item     charset, u32 sto, i16 word length, word, i64 position
//                                                                      i32 result
//   109  rfc_ftlet_delete          charset, u32 sto, leaf row          i32 result
// A record (u32 gsto, u16 word length L, the word) travels as a data run
// of L + 6 bytes; a leaf row as a run of 2 + L + 10 p bytes, L and p from
// its head. The word of 108 goes twice (its i16 length and the run's): the
// receiver takes the i16, which must equal the run's count. Receivers
// refuse records and rows whose head disagrees with the run, an empty or
// over-long word, more items than a row holds (570 at level 3).
//
// Results of 108/109: 0 done, 47 full, 802 no such entry, 1132 not the
// major copy. A store not in use there is 847 at level 7.
//
// The receivers of 62, 104 and 106 are the catalog's
// (catalog/table/bt_split_call.cpp); 105's files the split at the mirror
// master (cluster/gstore/gsys_oper.h).
#pragma once

#include <cstdint>

struct GStore;
struct MsgBuff;
struct Word;

inline constexpr int RFC_GET_FTLET_INFO = 57;
inline constexpr int RFC_NOTIFY_FTLET_SPLIT = 62;
inline constexpr int RFC_SYS_SPLIT_FTLET = 104;
inline constexpr int RFC_REG_SPLIT_FTLET = 105;
inline constexpr int RFC_SYS_APPEND_FTLET = 106;
inline constexpr int RFC_SPLIT_FTLET = 107;
inline constexpr int RFC_FTLET_INSERT_ITEM = 108;
inline constexpr int RFC_FTLET_DELETE = 109;

// Records come back in the caller's current memory context.
uint8_t *rfc_get_ftlet_info(uint16_t node, uint32_t sto_no);
void rfc_notify_ftlet_split(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                            const uint8_t *desc, const GStore &first, const GStore &second);
void rfc_sys_split_ftlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                         uint32_t gsto_no, uint32_t split_num, int copy_num);
// 0 without a live mirror master (nothing sent); raises 3/1125 when it
// leaves between the two checks.
uint32_t rfc_reg_split_ftlet(int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                             const uint8_t *desc, const GStore &first, const GStore &second);
void rfc_sys_append_ftlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                          const uint8_t *desc);
uint8_t *rfc_split_ftlet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second);
int rfc_ftlet_insert_item(uint16_t node, uint32_t sto_no, const Word *w, int64_t pos);
int rfc_ftlet_delete(uint16_t node, uint32_t sto_no, const uint8_t *lrow);

// The split at the full ftlet's major copy's node (local store `sto_no`):
// in place when both new major copies are here, else over build pipes
// (rpc_ft_build.h). `take_lock`: call 107 takes the store lock and leaves
// the full ftlet no longer major; the master on that node holds it itself.
uint8_t *split_ftlet_at_major(uint32_t sto_no, const GStore &first, const GStore &second, bool take_lock);

// A full-text record in place in the request, checked (570).
const uint8_t *rfc_read_ftlet(MsgBuff *req);
void rfc_put_ftlet(MsgBuff **w, const uint8_t *desc);

// Batched call 10: u32 store at 16 -> the full-text piece's descriptor at
// 16 (rbc_get_lets, rfc_btlet.h).
int on_rbc_get_ftlet(int node, const uint8_t *arg, uint8_t *reply);

// Registers the receivers of 57, 105 and 107-109 and of batched call 10,
// and fills the full-text index's remote door (storage/ftidx/ft_idx.h).
void init_rfc_ftlet();
