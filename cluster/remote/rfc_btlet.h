// Remote B-tree tablet operations: single-node calls that carry a tablet
// routine (storage/btree/btlet.h, btlet_rowop.h) to the node that holds
// the copy, and the split and append of tablets to the nodes that
// coordinate them. No sync report, and no transaction header but on 92:
// only a deferred delete joins the caller's transaction, for its undo.
//
//   code stub                    request after the header             reply
//   52   rfc_get_btlet_info      u32 sto, i32 k                        tablet record
//   53   rfc_btlet_get_max_val   u32 sto, i32 n                        n cells
//   54   rfc_btlet_get_min_val   u32 sto, i32 n                        n cells
//   55   rfc_check_btlet         charset, u32 sto, i32 k, key_desc     i32 live rows
//   60   rfc_notify_btlet_split  db, tab, idx, parti, u32 gsto, record, first, second   -
//   61   rfc_notify_btlet_append db, tab, idx, parti, record           -
//   87   rfc_sys_split_btlet     db, tab, idx, parti, u32 head, u32 gsto, u32 split_num,
//                                i32 copy_num, i32 k, key_desc         -
//   88   rfc_reg_split_btlet     db, tab, idx, parti, u32 gsto, record, first, second,
//                                u32 op_id                             -
//   89   rfc_sys_append_btlet    db, tab, idx, parti, u32 gsto, record -
//   90   rfc_split_btlet         charset, u32 sto, 88 raw first, 88 raw second, i32 k,
//                                key_desc                              i32 len [, record]
//   91   rfc_btlet_insert        charset, u32 sto, leaf row, u8 k, key_desc   i32 result
//   92   rfc_btlet_delete        trans head, then as 91                i32 result
// (db, tab, idx, parti are i32.) Records, leaf rows, key descriptions and
// global-store records (88 bytes) travel as data runs (rfc_msg.h) of their
// absolute length; code 90 carries its two global-store records raw. A
// cell is its 24-byte image with the pointer words zeroed, then, when not
// NULL and out of line, the value as a data run.
//
// Results of 91/92: 0 done, 47 full (the split road follows), 802 no such
// entry, 1132 not the major copy. Receivers check what they read against
// the message (570 at level 3): charset number, key counts against the
// row, offsets of keys and records inside their run, cell flags. A store
// not in use raises 847 at level 7 (55, 90, 91, 92); the info routine
// raises its own, the key-bound routines answer NULL cells.
//
// The receivers of 60, 61, 87 and 89 are the catalog's (they reach cached
// tables): catalog/table/bt_split_call.cpp. Code 88's receiver is the
// mirror master's (here): it queues the split until the acting master
// unregisters it; a split without a live mirror sends nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/call/rbc.h"

struct GStore;
struct MsgBuff;
struct ZMVar;

inline constexpr int RFC_GET_BTLET_INFO = 52;
inline constexpr int RFC_BTLET_MAX_VAL = 53;
inline constexpr int RFC_BTLET_MIN_VAL = 54;
inline constexpr int RFC_CHECK_BTLET = 55;
inline constexpr int RFC_NOTIFY_BTLET_SPLIT = 60;
inline constexpr int RFC_NOTIFY_BTLET_APPEND = 61;
inline constexpr int RFC_SYS_SPLIT_BTLET = 87;
inline constexpr int RFC_REG_SPLIT_BTLET = 88;
inline constexpr int RFC_SYS_APPEND_BTLET = 89;
inline constexpr int RFC_SPLIT_BTLET = 90;
inline constexpr int RFC_BTLET_INSERT = 91;
inline constexpr int RFC_BTLET_DELETE = 92;

// The most key columns a receiver accepts.
inline constexpr int RFC_KEY_MAX = 64;

// Tablet records come back in the caller's current memory context.
uint8_t *rfc_get_btlet_info(uint16_t node, uint32_t sto_no, int key_num);
void rfc_btlet_get_max_val(uint16_t node, uint32_t sto_no, ZMVar *cells, int n);
void rfc_btlet_get_min_val(uint16_t node, uint32_t sto_no, ZMVar *cells, int n);
int rfc_check_btlet(uint16_t node, uint32_t sto_no, const uint8_t *key_desc, int key_num);
void rfc_notify_btlet_split(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                            const uint8_t *desc, const GStore &first, const GStore &second);
void rfc_notify_btlet_append(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, const uint8_t *desc);
void rfc_sys_split_btlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                         uint32_t gsto_no, uint32_t split_num, int copy_num, int key_num, const uint8_t *key_desc);
// 0 without a live mirror master (nothing sent); raises 3/1125 when it
// leaves between the two checks.
uint32_t rfc_reg_split_btlet(int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                             const uint8_t *desc, const GStore &first, const GStore &second);
void rfc_sys_append_btlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                          const uint8_t *desc);
// The descriptor of `second`'s tablet, or null.
uint8_t *rfc_split_btlet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                         const uint8_t *key_desc);
// The split routine on the node of the full tablet's major copy (local
// store `sto_no`): into the new major copies in place when both are on
// this node, else over build pipes (rpc_bt_build.h). `take_lock` as for
// split_btlet_pipes: call 90 takes the store lock and leaves the full
// tablet no longer major; the master on that node holds the lock itself.
uint8_t *split_btlet_at_major(uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                              bool take_lock);
int rfc_btlet_insert(uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *key_desc, int key_num);
// `in_trans`: a deferred delete of the thread's root transaction; the node
// joins it and the delete is undone there with it. Otherwise the header is
// zeros and the delete is not undone.
int rfc_btlet_delete(uint16_t node, uint32_t sto_no, const uint8_t *lrow, const uint8_t *key_desc, int key_num,
                     bool in_trans = false);

// Receivers' readers shared with the catalog's: a leaf row, a tablet
// record or a key description in place in the request, checked (570).
const uint8_t *rfc_read_lrow(MsgBuff *req, int key_num);
const uint8_t *rfc_read_btlet(MsgBuff *req);
const uint8_t *rfc_read_key_desc(MsgBuff *req, int key_num);
// A global-store record (a data run of 88 bytes).
void rfc_read_gstore(MsgBuff *req, GStore &out);
void rfc_put_btlet(MsgBuff **w, const uint8_t *desc);

// Descriptors of n pieces on other nodes (their major copies' nodes and
// local stores), one batch for all, by the batched call of the pieces'
// kind: 8 B-tree tablets, 9 bitmap pieces, 10 full-text pieces; out[i]
// gets the descriptor of entry i. Errors of a node raise after every
// answer is in.
inline constexpr uint64_t RBC_REPLY_GET_BTLET = 2;
void rbc_get_lets(RbcID id, const uint16_t *nodes, const uint32_t *stores, int n, int key_num,
                  std::vector<std::vector<uint8_t>> &out);
// Batched call 8: u32 store at 16, i32 k at 20 -> the descriptor at 16.
// Calls 9 (rfc_bmplet.h) and 10 (rfc_ftlet.h) answer alike.
int on_rbc_get_btlet(int node, const uint8_t *arg, uint8_t *reply);
// Writes a descriptor of n bytes as a batched reply; its length, or 3/74
// when it does not fit.
int rbc_reply_desc(uint8_t *reply, const uint8_t *desc, int n);

// The next operation number of a registration (low 32 bits of the
// node's 64-bit counter).
uint32_t next_sys_op_id();

// Registers the receivers of 52-55, 88 and 90-92 and fills the index layer's
// remote-piece door (bt_idx.h).
void init_rfc_btlet();
