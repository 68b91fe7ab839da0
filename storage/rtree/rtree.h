// R-tree index pieces ("rtlets"): the page store inside one rtlet store.
//
// An rtlet is one node-local Store (one chunk) holding one R-tree of
// rectangles. Its blocks keep the common header (block.h) and pack their
// entries from offset 24 without a slot directory, in no order:
//   14 leaf      RtLRow  (40 bytes): Rect, i64 row position
//   16 non-leaf  RtNLRow (34 bytes, packed): Rect, i16 child block
// Header fields used: 0 u64 version, 10 type (bit 7 kept), 11 encryptor,
// 14 u16 free bytes = g_blk_size - 24 - count x entry size, 16 u16 count.
// The store's root is -1 while the rtlet is empty; blocks are handed out
// from 0 and never given back.
//
// Locks, outermost first: the store lock (0x6... | store: X to insert and
// to apply a copy message, S to search and divide), the store operation
// mutex op_mutex1[store & 127] from a single change's replica message to
// its redo record, block buffers one at a time on a descent (a split holds
// every block it changes until its redo group is registered), the store
// record latch.
//
// Results: 0 done, 47 no room left to split a block (split the rtlet),
// 1132 not the major copy. Errors: 329 (level 7) a block that cannot be
// had, 847 (level 7) no store at a search.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

struct Store;
struct Buffer;
struct Block;
struct VStack;
class XVector1K;

enum RtBlkType : int { RT_LEAF = 14, RT_NLEAF = 16 };

inline constexpr int RT_HEAD = 24;
inline constexpr int RT_LROW = 40;
inline constexpr int RT_NLROW = 34;
// Inserts split blocks only while the block count is below the chunk's
// block count less this.
inline constexpr int RT_MIN_FREE_BLKS = 10;

// x min, y min, x max, y max. Empty when x1 > x2 or y1 > y2.
struct Rect {
  double x1, y1, x2, y2;
};
static_assert(sizeof(Rect) == 32);

struct RtLRow {
  Rect r;
  int64_t pos;
};
static_assert(sizeof(RtLRow) == RT_LROW);

#pragma pack(push, 1)
struct RtNLRow {
  Rect r;
  int16_t child;
};
#pragma pack(pop)
static_assert(sizeof(RtNLRow) == RT_NLROW);

// Area, 0 when degenerate.
inline double rect_area(const Rect &a) { return a.x1 >= a.x2 || a.y1 >= a.y2 ? 0.0 : (a.x2 - a.x1) * (a.y2 - a.y1); }
inline Rect rect_cover(const Rect &a, const Rect &b) {
  return {a.x1 < b.x1 ? a.x1 : b.x1, a.y1 < b.y1 ? a.y1 : b.y1, a.x2 > b.x2 ? a.x2 : b.x2, a.y2 > b.y2 ? a.y2 : b.y2};
}
inline Rect rect_common(const Rect &a, const Rect &b) {
  return {a.x1 > b.x1 ? a.x1 : b.x1, a.y1 > b.y1 ? a.y1 : b.y1, a.x2 < b.x2 ? a.x2 : b.x2, a.y2 < b.y2 ? a.y2 : b.y2};
}
// Touching edges meet.
inline bool rects_meet(const Rect &a, const Rect &b) { return a.x1 <= b.x2 && a.y1 <= b.y2 && b.x1 <= a.x2 && b.y1 <= a.y2; }
inline bool rect_same(const Rect &a, const Rect &b) { return memcmp(&a, &b, sizeof a) == 0; }
// The choice and split cost: area of the cover less area of the overlap.
inline double rect_cost(const Rect &a, const Rect &b) { return rect_area(rect_cover(a, b)) - rect_area(rect_common(a, b)); }

// Entry i of a block of entry size s.
inline uint8_t *rt_entry(Block *b, int i, int s) { return (uint8_t *)b + RT_HEAD + i * s; }
inline const uint8_t *rt_entry(const Block *b, int i, int s) { return (const uint8_t *)b + RT_HEAD + i * s; }
inline Rect rt_entry_rect(const Block *b, int i, int s) {
  Rect r;
  memcpy(&r, rt_entry(b, i, s), sizeof r);
  return r;
}
inline int rt_entry_size(int type) { return type == RT_LEAF ? RT_LROW : RT_NLROW; }

// Block rewrites shared by the live path, the replay and the copies.
// Zeroes the block but for its type byte's bit 7, sets `type`, the store's
// encryptor and the free bytes of an empty block.
void rt_format_blk(const Store *sto, Block *b, int type);
// Appends one entry of the block's size; false when it has no room.
bool rt_append(Block *b, const void *entry);
// Writes an entry at `slot`; at or past the count the count becomes slot + 1.
void rt_put_at(Block *b, int slot, const void *entry);
// The smallest rectangle holding every entry (count > 0).
Rect rt_blk_rect(const Block *b);
// Is the block an R-tree block whose header agrees with its count.
bool rt_blk_ok(const Block *b);

// Inserts one entry on the major copy: 0, 47 or 1132.
int rtlet_insert(Store *sto, const RtLRow &e);
// Splits the full block `blk`, held exclusively in `buf` (released here,
// also on a raise, which puts every changed block back), while inserting
// `e`, and carries the split up `path`. REQUIRES the store lock X.
void rtree_split(Store *sto, int16_t blk, Buffer *buf, VStack *path, const RtLRow &e);
// Builds the non-leaf levels over leaves 0 .. leaves - 1 and sets the root.
void rtlet_rebuild_nlblks(Store *sto, int leaves, bool copy_log);
// Divides the rtlet's leaves into two lists for a tablet split, under the
// store lock S; rt_divide_leaves is the same for a caller that holds the
// store lock (X for a split). A single-leaf rtlet gives its leaf in the
// first list alone.
void rtlet_split_blks(Store *sto, std::vector<int16_t> &first, std::vector<int16_t> &second);
void rt_divide_leaves(Store *sto, std::vector<int16_t> &first, std::vector<int16_t> &second);
// The split of a full rtlet into two new local stores: its leaves divided
// (rt_divide_leaves), each list's non-empty leaves written as blocks 0, 1,
// ... of its store (sent to the copies and logged whole), the non-leaf
// levels rebuilt over them. Returns the descriptor of `second` in the
// current memory context; `from` is not changed. 47 (level 3) when the
// leaves cannot be divided in two. REQUIRES the caller holds `from`'s
// store lock X and nobody uses `first` or `second` yet.
uint8_t *split_rtlet(Store *from, Store *first, Store *second);
// Appends the blocks `levels` levels below block `blk` (the block itself
// at 0).
void collect_blknos(Store *sto, int16_t blk, std::vector<int16_t> &out, int levels);
// Appends the row position of every leaf entry meeting one of the n query
// rectangles (tree order, unsorted).
void rtlet_get_rowposs(Store *sto, int n, const Rect *rects, XVector1K *out);
void rtree_coll_rowposs(Store *sto, int16_t blk, int n, const Rect *rects, XVector1K *out, int depth = 0);

// The 40-byte piece descriptor (`Rtlet`): the global store number, then
// zeros.
inline constexpr int RTLET_DESC_LEN = 40;
inline uint32_t rtlet_gsto(const uint8_t *d) {
  uint32_t g;
  memcpy(&g, d, 4);
  return g;
}
// The descriptor of the rtlet in local store `store_no`, in the current
// memory context; 847 (level 7) when the store is not here.
uint8_t *get_rtlet_info(uint16_t node, uint32_t store_no);
// Replay of kinds 55-61 and the appliers of sync kinds 41-44 registered
// (start-up, before any roll-forward).
void init_rtlet();
