// Before images of heap and index-organised rows, rebuilt from the undo
// chain of a row by the one visibility rule (txn/trans_visible.h) for the
// readers of row versions (heap_read.h).
//
// A stored heap row (`Row`) or index-organised row (`BRow`) carries its
// writer's id and the undo position of its previous version. When the
// writer is not visible, the readers walk the undo chain from that
// position, rebuilding older versions in a `ZMVar` that holds the row
// image, until one whose writer is visible: 1 the cell holds the version
// to use, 0 none is visible (the row does not exist for the reader), -1
// the chain breaks off (an item is gone; UNDO_NO_OLDER, -2, says so from
// the start). Fields read from the undo items (their owners give the
// layouts):
//   kind  older undo pos         older writer              image
//   104   -                      u64 at 24 (the inserter)  -
//   105   image offset 0         image 8-13 (48-bit BE)    Row of u16@44 bytes at 46
//   106   u64 at 44              u64 at 52                 changed columns
//   107   u64 at 52              u64 at 36                 -
//   110   -                      u64 at 24 (the inserter)  -
//   111   image offset 6         image 14-19 (48-bit BE)   BRow of u16@52 bytes at 54
//   112   u64 at 44              u64 at 36                 -
// A partial-update item (106) holds at 60 an i16 count c, from 62 c
// entries (u16 column, u16 old length, 0xFFFF NULL), then the old values.
#pragma once

#include <cstdint>
#include <vector>

struct ZMVar;
struct Row;
struct RowAt;

// Before images of heap rows: pos and tid are those stored in the current
// image, which `v` holds on entry.
int undo_read_bi_row(int64_t pos, uint64_t tid, ZMVar *v);
// The same with "visible" meaning low <= writer < high.
int undo_read_bi_row(int64_t pos, uint64_t tid, uint64_t low, uint64_t high, ZMVar *v);
// The same under the reader's command snapshot (txn/trans_visible.h): its
// own versions of the snapshot's command and later are rolled back too;
// `at` is where the row lives.
int undo_read_bi_row(int64_t pos, uint64_t tid, const RowAt &at, ZMVar *v);
// The same for index-organised rows.
int undo_read_bi_brow(int64_t pos, uint64_t tid, ZMVar *v);
int undo_read_bi_brow(int64_t pos, uint64_t tid, uint64_t low, uint64_t high, ZMVar *v);
int undo_read_bi_brow(int64_t pos, uint64_t tid, const RowAt &at, ZMVar *v);
// Puts back the columns a partial update (item of kind 106, item_len
// bytes) changed in a row image of row_len bytes, and its undo position.
// Entries that do not fit the image are left out.
void restore_part_bi(Row *row, uint32_t row_len, const uint8_t *item, uint32_t item_len);
// The undo items an index-organised row's visible version needs, oldest
// first, each framed ([u16 length][2 reserved][item], current memory
// context); empty when none.
std::vector<uint8_t *> undo_read_iot_bis(int64_t pos, uint64_t tid);
