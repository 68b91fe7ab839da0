// Redo records of rtlets, kinds 55 to 61 (and 17): builders and replay.
//
// Little-endian; bytes 0-7 the common head (u16 kind at 0), then:
//   kind name         size    fields
//   55  XRtInit       64      8 u64 version; 16 u32 store; 20 i16 block;
//                             22 RtLRow; 62 two zero bytes
//   56  XRtRoot       90      8 version; 16 store; 20 block; 22 first
//                             RtNLRow; 56 second RtNLRow
//   57  XRtBound      56      8; 16; 20 block; 22 i16 slot; 24 Rect
//   58  XRtNLInsert   58      8; 16; 20 block; 22 slot; 24 RtNLRow
//   59  XRtInsert     64      8; 16; 20 block; 22 slot; 24 RtLRow
//   60  XRtSplit      28 + L  8; 16; 20 block; 22 u16 L; 24 the first L
//                             bytes of the block; 24 + L four zero bytes
//   61  XRtDel        24      8; 16; 20 block; 22 slot
//   17  (format)      28      8 version; 16 store; 20 block; 22 i16 block
//                             type: the first parent of a rebuilt level;
//                             not replayed (the level's whole-block
//                             copies follow it)
// 55, 57 and 59 are registered alone; a split registers its 56, 57, 58 and
// 60 as one redo group. Nothing writes 61.
//
// Replay (1 applied or not applicable, 0 the store does not exist here):
// 59 and 61 change a block only when its version is below the record's,
// 57 and 58 also when it equals it (a split's bound and insert into one
// parent share its change number); 55, 56 and 60 rewrite it whatever it held. 55 and 56
// also make their block the store's root (the store record saved after a
// root split may be missing from the log). After every kind but 60 the
// store's change number is the record's. A versioned record
// that does not fit its block (wrong type, slot past the count) is
// reported and skipped.
#pragma once

#include <cstdint>

#include "storage/rtree/rtree.h"

enum RtRedoKind : uint16_t {
  XK_RT_FMT = 17,
  XK_RT_INIT = 55,
  XK_RT_ROOT = 56,
  XK_RT_BOUND = 57,
  XK_RT_NLINSERT = 58,
  XK_RT_INSERT = 59,
  XK_RT_SPLIT = 60,
  XK_RT_DEL = 61,
};

inline constexpr int XRT_INIT_LEN = 64;
inline constexpr int XRT_ROOT_LEN = 90;
inline constexpr int XRT_BOUND_LEN = 56;
inline constexpr int XRT_NLINSERT_LEN = 58;
inline constexpr int XRT_INSERT_LEN = 64;
inline constexpr int XRT_SPLIT_HEAD = 28;
inline constexpr int XRT_DEL_LEN = 24;
inline constexpr int XRT_FMT_LEN = 28;

// Registered alone; their log positions (0 when nothing was logged).
uint64_t xlog_reg_rt_init(uint64_t v, uint32_t store_no, int16_t blk, const RtLRow &e);
uint64_t xlog_reg_rt_bound(uint64_t v, uint32_t store_no, int16_t blk, int16_t slot, const Rect &r);
uint64_t xlog_reg_rt_insert(uint64_t v, uint32_t store_no, int16_t blk, int16_t slot, const RtLRow &e);
uint64_t xlog_reg_rt_fmt(uint64_t v, uint32_t store_no, int16_t blk, int type);

// Items of a split's redo group, zeroed, in the current memory context.
uint8_t *make_xrt_root(uint64_t v, uint32_t store_no, int16_t blk, const RtNLRow &a, const RtNLRow &b);
uint8_t *make_xrt_bound(uint64_t v, uint32_t store_no, int16_t blk, int16_t slot, const Rect &r);
uint8_t *make_xrt_nlinsert(uint64_t v, uint32_t store_no, int16_t blk, int16_t slot, const RtNLRow &e);
// The image is the first l bytes of the block.
uint8_t *make_xrt_split(uint64_t v, uint32_t store_no, int16_t blk, const Block *b, int l);

int redo_rtree_init(const uint8_t *rec);
int redo_rtree_root(const uint8_t *rec);
int redo_rtree_set_bound(const uint8_t *rec);
int redo_rtree_prow_insert(const uint8_t *rec);
int redo_rtree_insert(const uint8_t *rec);
int redo_rtree_split(const uint8_t *rec);
int redo_rtree_del(const uint8_t *rec);

// Registers the replays of 55-61 (init_rtlet calls it).
void init_rt_redo();
