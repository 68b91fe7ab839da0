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
//     it ends, waited for on its own lock for as long as it takes (a trace
//     line every 2,000 ms; a kill of the reader ends the wait).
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
// A statement does not see its own changes. The scans of a command read
// each row as the command found it: a version the reader's own
// transaction wrote is visible to them only when an earlier command wrote
// it (the reader's snapshot, TransCtl::snap, taken by begin_command and
// kept by cursors). The version's command is the command number in the
// head of the undo item that made it (updates and deletes; under a
// command's own snapshot told by the item's place instead: the log only
// grows, so an item after the log's fill point at the command's begin, or
// in a block the log took since, is the command's); an insert,
// whose image names no item, is placed by the transaction's insert record
// (heap rows, own_ins.h) or by its record id against the highest id issued
// when the snapshot was taken (index-organised rows: ids only grow). A
// scan under such a snapshot asks is_visible_version; everything else
// (key and foreign-key checks, the catalog, row locks, DDL, work between
// commands) asks is_visible_trans, to which every own change is visible.
//
// Before images of rows, rebuilt from undo chains by this rule, are the
// heap's (heap/row_bi.h).
#pragma once

#include <cstdint>

#include "storage/trans_ctl.h"  // NEVER_COMMIT_CLOCK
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

// Where a row version lives, for the snapshot rule's look-up of an insert.
struct RowAt {
  bool iot;           // an index-organised row: rec_id; else a heap row
  uint32_t store_no;  // heap: the local store, block and slot of the row
  int16_t blk;
  int16_t slot;
  uint64_t rec_id;
};
inline RowAt heap_row_at(uint32_t store_no, int16_t blk, int16_t slot) { return RowAt{false, store_no, blk, slot, 0}; }
inline RowAt iot_row_at(uint64_t rec_id) { return RowAt{true, 0, 0, 0, rec_id}; }

// Whether the reader's snapshot leaves out a version its own transaction
// wrote: `undo` is the version's undo address (the item of the change that
// made it; -1 for an insert), `at` where the row lives. False without a
// snapshot. The caller has checked that the writer is the reader.
bool own_change_hidden(TransCtl *r, int64_t undo, const RowAt &at);
// The same for a version whose command number is known (an insert item).
bool own_cmd_hidden(const TransCtl *r, int32_t cmd);
// Visibility to the scans of the reader's statement: is_visible_trans, and
// for the reader's own versions its snapshot.
bool is_visible_version(TransCtl *r, uint64_t writer, int64_t undo, const RowAt &at);
bool is_visible_version(uint64_t writer, int64_t undo, const RowAt &at);

// The snapshot a command of transaction t takes as it begins: the changes
// of the commands before t->cmd_no.
CmdSnap take_cmd_snap(const TransCtl *t);
// The index-organised tables publish each record id they hand out (a
// relaxed maximum: only ids of the reading thread's own transaction are
// compared against it, which that thread published itself).
void note_rec_id_issued(uint64_t id);
uint64_t rec_id_issued();
