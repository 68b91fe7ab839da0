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
// Before images of rows, rebuilt from undo chains by this rule, are the
// heap's (heap/row_bi.h).
#pragma once

#include <cstdint>

struct TransCtl;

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
