// Redo record kinds and the layouts of the records that belong to the log
// itself. Every body starts with the common head (xlog.h): u16 kind at 0,
// two reserved bytes, u32 stamp at 4. All fields little-endian.
//
// Transaction begin, kind 79, 48 bytes (redo_reg_begin_trans):
//   off  width  field
//   16   i64    begin time: server-local microseconds since 1970
//   24   u16    root node
//   32   u64    root transaction id
//   40   u64    transaction id
// Transaction end, kind 80, 40 bytes (xlog_reg_trans_commit, and the
// redo-based rollback for a transaction it rolled back):
//   8    u8     1 when the transaction ended rolled back (XEND_ROLLED_BACK),
//               0 when it committed; seven reserved bytes follow
//   16   u16    root node
//   24   u64    root transaction id
//   32   u64    transaction id
// Group begin / end, kinds 84 / 85, 24 bytes each (reg_xgroup):
//   16   i32    group id (counts from 0 with the process)
//   20   i32    total stream bytes of the grouped records (size + 4 each)
//
// The other kinds' layouts belong to the parts that write them; the table
// of kinds, their replay routines and their group sizes is xkind.cpp.
#pragma once

#include <cstdint>
#include <cstring>

enum XKind : uint16_t {
  XK_BEGIN_TRANS = 79,
  XK_END_TRANS = 80,
  XK_GROUP_BEGIN = 84,
  XK_GROUP_END = 85,
  XK_UNDO_FIRST = 100,
  XK_UNDO_LAST = 115,  // the undo item kinds (undo/undo.h), as redo records
  XK_KIND_NUM = 116,
};

inline constexpr uint16_t XBEGIN_LEN = 48;
inline constexpr uint16_t XEND_LEN = 40;
// Offset 8 of an end record: the transaction ended rolled back. Recovery
// never counts such an end as a commit (participants ask about them).
inline constexpr uint8_t XEND_ROLLED_BACK = 1;
inline bool xend_rolled_back(const uint8_t *body) { return body[8] == XEND_ROLLED_BACK; }
inline constexpr uint16_t XGROUP_LEN = 24;
// The most bytes of framed records a thread stages without a stamp before
// they go into the stream with its next record, which carries its stamp.
inline constexpr uint32_t XSTAGE_MAX = 2043;

inline uint16_t xrd16(const uint8_t *b, int off) { return (uint16_t)(b[off] | b[off + 1] << 8); }
inline uint32_t xrd32(const uint8_t *b, int off) {
  uint32_t v;
  memcpy(&v, b + off, 4);
  return v;
}
inline uint64_t xrd64(const uint8_t *b, int off) {
  uint64_t v;
  memcpy(&v, b + off, 8);
  return v;
}
inline void xwr16(uint8_t *b, int off, uint16_t v) {
  b[off] = (uint8_t)v;
  b[off + 1] = (uint8_t)(v >> 8);
}
inline void xwr32(uint8_t *b, int off, uint32_t v) { memcpy(b + off, &v, 4); }
inline void xwr64(uint8_t *b, int off, uint64_t v) { memcpy(b + off, &v, 8); }

inline uint16_t xkind(const uint8_t *body) { return xrd16(body, 0); }

// Builders of the log's own records into a zeroed body of the given length.
void make_xbegin(uint8_t *body, int64_t begin_us, uint16_t root_node, uint64_t root_tid, uint64_t tid);
void make_xend(uint8_t *body, uint16_t root_node, uint64_t root_tid, uint64_t tid, bool rolled_back = false);
void make_xgroup(uint8_t *body, uint16_t kind, int32_t grp_id, int32_t total);

// The size of a record registered in a group, by its kind's rule; 0 (with
// the "XGRP" event) for a kind that has no rule.
int get_xsize(const uint8_t *body);
