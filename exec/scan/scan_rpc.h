// The index scans' pipe calls to the node that holds a piece: row
// positions of B-tree pieces (codes 9 and 12) and the index-organised
// store unit's remote read (codes 20 and 21), both ends.
//
// Code 9, the range search of one piece: i32 session charset id, u32
// store number, the low and the high key image, i16 key column count, the
// index filter as an expression tree (eval_pipe.h; i2 0 without one),
// u8 1 when the index rows are asked for too: after the positions, each
// position's index row (u16 length, its bytes), in the same order.
// Code 10, one key with the position to look for (the unique and
// foreign-key checks): i32 charset id, u32 store number, key image, i16
// key column count, i64 position; the answer adds a u8 1 when the
// position was met. Code 11, a slice of keys of one piece: i32 charset
// id, u32 store number, i16 key column count, i32 m, m key images.
// Code 12, keys routed to pieces of one node: i32 charset id, i16 key
// column count, pairs (u32 store number, key image), u32 0. All answer
// i32 count and that many i64 global positions, then the end answer.
// A key of more values than the key column count is refused (570).
// Code 13, piece descriptors: i32 kind (1 index-organised, else B-tree),
// i32 key column count, i32 m, m u32 store numbers; each answered with
// i32 length and the descriptor, then i32 0.
// A key image: i16 value count; per value i16 type byte, i16 bound mark,
// the value cell (eval_pipe.h). Codes 9 and 12 run under the worker's own
// transaction: positions need no visibility.
//
// Codes 20 (every row of a store) and 21 (the rows between two keys) run
// inside the caller's transaction: its identity (rpc_touch_rtrans), i32
// charset id, u32 store number, for 21 i16 key column count, i16 target
// count, the targets, for 21 the low and high key images, the filter, u8
// for-update. No answer precedes the rows: each row is a u16 length and
// that many bytes of the SRow of the target values; a length of 0 ends
// the stream.
//
// The called end of 20 and 21 works for a transaction whose home is this
// node in a stand-in record carrying its id, isolation level and
// snapshot, so row versions, row-lock stamps and waits are decided as on
// the home thread; the store's IX lock of an update read is held for the
// call. A transaction rooted on another node is joined in its proxy here
// (made on first use, as for 18), which keeps an update read's locks
// until its root ends it. A header naming node 0, a node above the
// cluster's or an isolation level above 4: 570.
//
// Errors on the called end (847 store missing, 329, 565, 874, 372, ...)
// reach the caller with their level and number from its next read.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/scan/rowpos.h"
#include "storage/btree/bt_search.h"

struct BtIdx;
struct Eval;
struct RpcPipe;
struct ZMVar;

inline constexpr int RPC_GET_BT_ROWPOSS = 9;
inline constexpr int RPC_GET_BT_ROWPOSS1 = 10;
inline constexpr int RPC_GET_BT_ROWPOSS2 = 11;
inline constexpr int RPC_GET_BT_ROWPOSS3 = 12;
inline constexpr int RPC_LOAD_BTLETS = 13;
inline constexpr int RPC_USEQ_SCAN = 18;
inline constexpr int RPC_UIDX_SCAN = 19;
inline constexpr int RPC_UISRC_SCAN = 22;
inline constexpr int RPC_USROW_SCAN = 23;
inline constexpr int RPC_USYNC_SCAN = 24;
inline constexpr int RPC_UISYNC_SCAN = 25;
inline constexpr int RPC_VTAB_USCAN = 36;
inline constexpr int RPC_UIOT_SCAN = 20;
inline constexpr int RPC_UIOT_ISCAN = 21;

// The index filter over one leaf row, for btlet_get_rowposs.
struct IdxFilterArg {
  Eval *flt;
  char *frame;
};
bool bt_idx_row_passes(void *arg, const uint8_t *lrow);

// Caller side. Code 9: the range search of store `sto_no` on `node`. With
// `rows`, the index row of each position found is appended to it too,
// copied into `row_mem` (a scan keeping index order tests each row's key).
void rpc_get_bt_rowposs(uint16_t node, uint32_t sto_no, const Key *low, const Key *high, int key_num,
                        Eval *filter, char *frame, XVector1K &out, MemCtx *row_mem = nullptr,
                        std::vector<const uint8_t *> *rows = nullptr);
// Code 10: 1 when `row_pos` was among the matches (the search stops there).
int rpc_get_bt_rowposs(uint16_t node, uint32_t sto_no, const Key *key, int key_num, int64_t row_pos,
                       XVector1K &out);
// Code 11: keys [from, to) of `keys`, each searched in store `sto_no`.
void rpc_get_bt_rowposs(uint16_t node, uint32_t sto_no, const Key *const *keys, int from, int to, int key_num,
                        XVector1K &out);
// Code 12: the run of records from `cursor` that name one node, in one
// call; the cursor moves past the run.
void rpc_get_bt_rowposs(KeyEx *const *recs, int n, int key_num, int &cursor, XVector1K &out);
// This node's run from `cursor`, one batched search per run of one store.
void collect_bt_rowposs(KeyEx *const *recs, int n, int key_num, int &cursor, XVector1K &out);

// Codes 20 (low and high null) and 21: opens the pipe of a remote
// index-organised store and sends the request; the rows follow.
RpcPipe *rpc_uiot_scan(char *frame, uint16_t node, uint32_t sto_no, int key_num, Eval **tgts, int tgt_num,
                       const Key *low, const Key *high, Eval *filter, bool for_update);
// The fields of an SRow of `n` bytes into `count` cells: NULLs, values of
// at most 8 bytes copied, longer ones pointing into the image; 570 when the
// image does not hold `count` fields.
void unpack_srow_cells(const char *img, int n, ZMVar *cells, int count);

// Code 18, every row of a heap store, inside the caller's transaction:
// its identity, u32 charset id, u32 store number, i16 target count, the
// targets, the filter, u8 lock, u8 in place, u8 current version. The
// answer byte 1 is followed by the rows as for 20; 0 by the i32 code the
// unit refused with (1148: not the serving copy for a locking read) and
// nothing else. A worker working for a proxy sends its root's identity.
RpcPipe *rpc_useq_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts, Eval *filter,
                       bool lock, bool in_place, bool latest);
// Code 19, the rows at positions [first, last] of `pos`, all of one store
// on `node`: as 18 with i32 m and m u64 positions after the targets; a
// refusal answers 0, the i32 global store number and the i32 code. The
// flags are followed by u8 1 and the i32 database, table and index ids
// when the positions come with index rows (`ents`, indexed as `pos`, of
// index `idx`; each a u16 length, 0 none, and its bytes): a version read
// without its row's key is passed over there too. Else u8 0.
RpcPipe *rpc_uidx_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts,
                       const LPosTab &pos, int32_t first, int32_t last, Eval *filter, bool lock, bool in_place,
                       bool latest, const uint8_t *const *ents = nullptr, const BtIdx *idx = nullptr);
// Whole stores, no answer byte, rows as for 20 (u16 length, image; u16 0
// ends): code 22, the visible rows for an index build, in the caller's
// transaction (identity, u32 charset id, u32 store, i16 n, n targets),
// each row followed by a u64 stamp and a u8 mark, both 0; code 23, the
// stored images of the rows not flagged deleted (u32 charset id, u32
// store), decompressed; code 24, the rows changed in a window of writer
// ids (u32 charset id, u32 store, i16 n, n targets, u64 low, u64 high),
// each row followed by the u64 writer id of the version sent and u8 1 for
// a deletion; code 25, the same for an iotlet (isync_scan.h).
RpcPipe *rpc_uisrc_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts);
RpcPipe *rpc_usrow_scan(uint16_t node, uint32_t sto_no);
RpcPipe *rpc_usync_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts, uint64_t low,
                        uint64_t high);
RpcPipe *rpc_uisync_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts, uint64_t low,
                         uint64_t high);
// Code 36, a cluster-wide system table's rows made on `node`: u32 charset
// id, i32 table id, i32 kind (0 virtual; 1 and 2, file tables, are
// refused with 245), i16 n, n targets, the filter; rows as for 20, only
// the end marker when the node does not know the table.
RpcPipe *rpc_vtab_uscan(char *frame, uint16_t node, int32_t tab_id, int32_t kind, int16_t tgt_num, Eval **tgts,
                        Eval *filter);

// Shared by the receivers that run in the caller's transaction: binds the
// worker to it (its proxy here, or the transaction itself when its home
// is this node); nothing for the lone 0 sent outside a transaction.
void scan_rpc_touch_trans(RpcPipe *p);
// Ends a pipe the caller gives up on before its end; quiet, as it runs
// while an error unwinds.
void scan_rpc_drop(RpcPipe *p);
// The caller's character set as sent (registry number, 0 none) and its
// setting on the worker (570 outside the registry).
uint32_t scan_rpc_charset_id();
void scan_rpc_set_charset(uint32_t id);
// One row of the stream: u16 length and the SRow of `n` cells (963 over
// 65,535 bytes); `img` is the reusable build buffer.
void scan_rpc_send_row(RpcPipe *p, ZMVar *cells, int n, std::vector<char> &img);

// Receivers.
void _rpc_useq_scan(RpcPipe *p);
void _rpc_uidx_scan(RpcPipe *p);
void _rpc_uisrc_scan(RpcPipe *p);
void _rpc_usrow_scan(RpcPipe *p);
void _rpc_usync_scan(RpcPipe *p);
void _rpc_uisync_scan(RpcPipe *p);
void _rpc_vtab_uscan(RpcPipe *p);
void _rpc_get_bt_rowposs(RpcPipe *p);
void _rpc_get_bt_rowposs1(RpcPipe *p);
void _rpc_get_bt_rowposs2(RpcPipe *p);
void _rpc_load_btlets(RpcPipe *p);
void _rpc_get_bt_rowposs3(RpcPipe *p);
void _rpc_uiot_scan(RpcPipe *p);
void _rpc_uiot_iscan(RpcPipe *p);

// Registers the receivers and fills the index layer's remote key search
// (bt_idx.h set_bt_rowposs_fn) (server start-up).
void init_scan_rpc_calls();
// Registers 18, 19, 22-24 and 36 and fills the catalog cursor's remote store read
// (catalog/cursor/cscan_remote.h) (server start-up).
void init_useq_rpc();

// A receiver's own memory context for one call: what it rebuilds (keys,
// expressions, the unit and its frame) goes when the call ends. So does
// the caller's date-time format that a shipped cast gives the worker.
class ScanCallMem {
 public:
  ScanCallMem() : thd_(curr_thd), saved_(thd_->curr_mem), mem_(create_link_mem(saved_, false)) {
    memcpy(saved_fmt_, thd_->dt_fmt, sizeof saved_fmt_);
    thd_->curr_mem = mem_;
  }
  ~ScanCallMem() {
    memcpy(thd_->dt_fmt, saved_fmt_, sizeof saved_fmt_);
    thd_->curr_mem = saved_;
    mem_->clear(mem_);
    mc_free(mc_owner(mem_), mem_);
  }
  ScanCallMem(const ScanCallMem &) = delete;
  ScanCallMem &operator=(const ScanCallMem &) = delete;

 private:
  Thd *thd_;
  MemCtx *saved_;
  LinkMem *mem_;
  char saved_fmt_[sizeof(Thd::dt_fmt)];
};

// Key images.
void rpc_send_key(RpcPipe *p, const Key *k);
// Entries and values from the current memory context (bt_release_key).
void rpc_read_key(RpcPipe *p, Key &k);
