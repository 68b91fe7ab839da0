// The split of a full B-tree piece and its registration: run on the acting
// master of the piece's global-store group, it moves the upper half of the
// piece's rows into a new global store chained right after it, gives the
// piece itself fresh copies holding the lower half, and puts the new
// piece's descriptor into every cached piece list of the index.
//
// Order of the steps, chosen so that a kill at any moment leaves either
// the old piece or both halves, and no reader or writer ever acts on a
// mix of the two:
//   1. the partition lock IX (global, 0x5 | head), the group lock IX
//      (0xB | group) and the piece's entry lock X (0x5 | piece); a piece
//      whose split generation moved on, or that has no copies, was split
//      meanwhile: nothing more is done;
//   2. the old local store's store lock X: no insert or delete runs on the
//      old piece from here on;
//   3. fresh copies for the piece (its generation raised by one), a new
//      global store for the upper half, the rows streamed into both
//      (split_btlet: every block logged);
//   4. the new store's entry saved (redo) while nothing names it yet;
//   5. under the exclusive lock of every cached list of the index: the
//      piece's new entry saved (redo; the chain now runs piece -> new
//      store) and the new descriptor added after the piece. Readers choose
//      pieces and copies under the shared lock, so they see either the old
//      list with the old copies or the new list with the new ones;
//   6. the old copies dropped after a delay (mirror state: a writer that
//      chose them meets 1132 and chooses again), then the locks released.
// A crash before step 5's save leaves the chain as it was (the new stores
// are not reachable); after it the chain holds both halves.
//
// With other nodes: a node that is not the group's acting master asks it
// (call 87) and the master answers once the split is done and announced;
// the rows are halved where the major copy is (call 90 when that is
// another node); the split is registered with a live mirror master (call
// 88) between the halving and the saves; every node that caches the
// table gets the new piece (notice 35, bt_split_call.h). The halving is
// tried again after a failure of level 3 or below other than 47, 50 ms
// apart, at most 100 times. Iotlets go the same road by calls 84 (to the
// master) and 86 (the halving at the major copy's node, both new major
// copies on it), rfc_iot_split.h. Pieces of temporary tables are not split (47).
//
// Errors: 847 (level 3) no live major copy; errors of the store layers and
// calls propagate, the new stores are then dropped.
#pragma once

#include <cstdint>

struct BtIdx;
struct BmpIdx;
struct FtIdx;
struct GStore;
struct IotTab;
struct Store;

// The master-side split with the arguments of the remote call: every
// cached list of the index gets the new piece.
void sys_split_btlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                     uint32_t gsto_no, uint32_t split_num, int32_t copy_num, int32_t key_num,
                     const uint8_t *key_types);

// The same for a piece (iotlet) of an index-organised table's key index:
// the rows, versions and all, streamed into the halves (split_iotlet), the
// new piece given the first attribute byte only.
void sys_split_iotlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                      uint32_t gsto_no, uint32_t split_num, int32_t copy_num, int32_t key_num,
                      const uint8_t *key_types);
// The iotlet layer's split door (iot.h set_iot_split_fn).
void split_iot_piece(IotTab *tab, int list_no, uint32_t gsto_no, uint32_t split_num, const uint8_t *types, int k);
// The chain door of the iotlet layer (iot.h IotChainIf) and of the B-tree
// undo (bt_undo.h BtChainIf): the next global store of a chain and the
// local major copy of one, from this node's cache.
uint32_t piece_chain_next(uint32_t gsto_no);
Store *piece_chain_major(uint32_t gsto_no);

// The kinds of piece a notice names; each keeps its own descriptor.
enum LetKind : uint8_t { LET_BT = 0, LET_BMP = 1, LET_FT = 2, LET_RT = 3 };
// A descriptor's length by its kind.
int let_desc_len(LetKind kind, const uint8_t *desc);

// Received notices: the new piece into every cached list of the index
// (db, table, index, list) on this node. True when a list changed;
// `found` tells whether any cached list exists. The split's entries, when
// given, go into the cache under the same exclusive list locks (the new
// one, then the split one), as the master saves them.
bool add_cached_split(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t parent,
                      const uint8_t *desc, bool *found = nullptr, LetKind kind = LET_BT,
                      const GStore *first = nullptr, const GStore *second = nullptr);
bool add_cached_append(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const uint8_t *desc,
                       LetKind kind = LET_BT);
// The same for an ftlet a full-text build appended (its descriptor's own
// layout).
bool add_cached_ft_append(int32_t db, int32_t tab_id, int32_t idx_id, int32_t list_no, const uint8_t *desc);

// The index layer's door (bt_idx.h BtPieceIf): the split of idx's piece,
// which also puts the new piece into idx's own list.
void split_btidx_piece(BtIdx *idx, int list_no, uint32_t gsto_no, uint32_t split_num);
// The same for a full bitmap piece (bmp_idx.h BmpPieceIf): halved on this
// node of its major copy (split_bmplet, call 96 when that is another node),
// retried at most 10 times 50 ms apart, registered with a live mirror
// master (call 95) and announced to the nodes that cache the table (notice
// 34); a piece whose group master is elsewhere is split there (call 93). A
// temporary table's piece is split on this node without locks: it keeps its
// number with a new store, a new temporary global store follows it.
void sys_split_bmplet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                      uint32_t gsto_no, uint32_t split_num, int32_t copy_num, int32_t key_num,
                      const uint8_t *key_types);
void split_bmpidx_piece(BmpIdx *idx, int list_no, uint32_t gsto_no, uint32_t split_num);
// The same road for a full R-tree piece (sys_split_rtlet, call 99; halved
// at its major copy's node by split_rtlet, call 101 when that is another
// node, at most 10 tries 50 ms apart; registered with a live mirror master
// by call 100; every cached list of the index here given the new piece and
// the other nodes told by notice 37). Nothing calls it while rows never
// enter an R-tree index.
void sys_split_rtlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                     uint32_t gsto_no, uint32_t split_num, int32_t copy_num);
// The master-side end of a bitmap piece's append (a bulk build, call 94):
// the piece announced (notice 39) and put at the end of every cached list
// of the index on this node; the global store number is not used.
void sys_append_bmplet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                       const uint8_t *desc);
// The door's copy lookup: the major copy of gstore n, refreshed first.
void btidx_piece_major(uint32_t n, bool refresh, uint16_t *node, uint32_t *store_no, uint32_t *split);
// The same for a full ftlet (ft_idx.h FtPieceIf): halved on the node of
// its major copy (split_ftlet, call 107 when that is another node),
// retried at most 10 times 50 ms apart, registered with a live mirror
// master (call 105), announced (notice 36); one whose group master is
// elsewhere is split there (call 104); a temporary table's ftlet is split
// on this node without locks.
void sys_split_ftlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t head_no,
                     uint32_t gsto_no, uint32_t split_num, int32_t copy_num);
void split_ftidx_piece(FtIdx *idx, int list_no, uint32_t gsto_no, uint32_t split_num);
// The master-side end of an ftlet's append (a full-text build, call 106):
// announced (notice 40) and put at the end of every cached list here.
void sys_append_ftlet(int32_t db_id, int32_t tab_id, int32_t idx_id, int32_t list_no, uint32_t gsto_no,
                      const uint8_t *desc);
