// Row-version visibility: is the work of the transaction that wrote a
// version visible to the reader (the calling thread's current
// transaction)? The one rule every reader of heap rows, index-organised
// rows and large objects uses.
//
//   iso_level <= 1 (READ COMMITTED): visible unless the writer is another
//     transaction that is still active (its bitmap bit is set and it is in
//     the transaction hash);
//   iso_level >= 2 (snapshots): visible when the writer is the reader
//     itself or below the reader's check_tid; otherwise an ended writer is
//     visible exactly when its commit clock is below the reader's
//     cmd_clock, an active one never, and a preparing one (state 2) after
//     it ends, waited for up to 2,000 ms on its own lock.
//
// Transactions left unfinished by a crash: recovery rolls them back and
// gives each the commit clock NEVER_COMMIT_CLOCK, so that no later
// snapshot sees what they wrote, and adds them to a table read at every
// level, so that a version whose undo could not be applied stays invisible
// to READ COMMITTED readers too. A committed transaction whose commit
// clock was lost with the crash reads clock 0 and is visible to every
// later snapshot (no snapshot of before the crash survives it).
//
// Concurrency: the test takes only the stripe mutex of one hash bucket and
// waits for a preparing writer without it. The table of unfinished
// transactions is filled by the start-up thread before any reader runs and
// published with a release store of its size.
//
// Before images (trans_visible_bi.cpp): a stored heap row (`Row`) or
// index-organised row (`BRow`) carries its writer's id and the undo
// position of its previous version. When the writer is not visible, the
// readers walk the undo chain from that position, rebuilding older
// versions in a `ZMVar` that holds the row image, until one whose writer
// is visible: 1 the cell holds the version to use, 0 none is visible (the
// row does not exist for the reader), -1 the chain breaks off (an item is
// gone; UNDO_NO_OLDER, -2, says so from the start). Fields read from the
// undo items (their owners give the layouts):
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

struct TransCtl;
struct ZMVar;
struct Row;

// The commit clock of a transaction that never committed.
inline constexpr uint64_t NEVER_COMMIT_CLOCK = ~0ull;
// How long a reader waits for a preparing writer, in milliseconds.
inline constexpr int PREPARE_WAIT_MS = 2000;

bool is_visible_trans(uint64_t tid);
// The same for an explicit reader.
bool is_visible_trans(const TransCtl *reader, uint64_t tid);

// Start-up, recovery: marks a transaction the crash left unfinished as
// never visible (its commit clock and the table above).
void set_trans_never_visible(uint64_t tid);
bool trans_never_visible(uint64_t tid);
// Empties the table (tests; a server keeps it for its life).
void clear_never_visible();

// Before images of heap rows: pos and tid are those stored in the current
// image, which `v` holds on entry.
int undo_read_bi_row(int64_t pos, uint64_t tid, ZMVar *v);
// The same with "visible" meaning low <= writer < high.
int undo_read_bi_row(int64_t pos, uint64_t tid, uint64_t low, uint64_t high, ZMVar *v);
// The same for index-organised rows.
int undo_read_bi_brow(int64_t pos, uint64_t tid, ZMVar *v);
int undo_read_bi_brow(int64_t pos, uint64_t tid, uint64_t low, uint64_t high, ZMVar *v);
// Puts back the columns a partial update (item of kind 106, item_len
// bytes) changed in a row image of row_len bytes, and its undo position.
// Entries that do not fit the image are left out.
void restore_part_bi(Row *row, uint32_t row_len, const uint8_t *item, uint32_t item_len);
// The undo items an index-organised row's visible version needs, oldest
// first, each framed ([u16 length][2 reserved][item], current memory
// context); empty when none.
std::vector<uint8_t *> undo_read_iot_bis(int64_t pos, uint64_t tid);
