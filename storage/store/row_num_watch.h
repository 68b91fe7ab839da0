// What a local store's committed row count (`row_num`) took in since this
// process started, kept so that a reader can tell whether the count is the
// one its snapshot would see (the lone COUNT(*) reads it instead of
// scanning).
//
// Per store, in memory only, made at the first transaction that applies a
// count change to the store:
//   - `committing`: transactions whose change is in row_num but which have
//     not ended yet (readers still take their rows for unwritten);
//   - `change_clock`: the largest commit clock of the ended ones;
//   - `lost`: row_num took a change no reader sees (a transaction that
//     applied its count and then did not commit, rows imported on a copy,
//     a count replayed from the log); it stays so until restart.
// A store without a record (every store after a restart, until its next
// committed change) is never vouched for.
//
// Concurrency: every field lives under one of 64 stripe mutexes by store
// number. A committer records the change while it holds the store's
// operation mutex that also guards row_num, and ends it once its commit
// is visible; a reader asks while holding that same operation mutex, so
// no change can land between its question and its read of row_num.
#pragma once

#include <cstdint>

// A transaction applied a count change to the store (the caller holds the
// store's operation mutex): one more committing.
void row_num_watch_apply(uint32_t store_no);
// That transaction ended: committed (visible to readers by `clock`), or
// not, when the change it left in row_num is no reader's.
void row_num_watch_end(uint32_t store_no, bool committed, uint64_t clock);
// row_num took a change no transaction accounts for. `make`: also for a
// store without a record (a copy's imports, which a later commit must not
// make look known); else only a known record turns lost (the log's replay,
// which at start-up meets stores nobody knows yet).
void row_num_watch_lost(uint32_t store_no, bool make);
// The store was emptied or dropped: nothing it recorded holds any more
// (a number given again to a new store starts unknown).
void row_num_watch_forget(uint32_t store_no);
// Whether row_num is the committed count every reader sees: known, not
// lost and nobody committing; for a snapshot reader (`snapshot`) also every
// change committed before `clock` (a version is visible when its commit
// clock is below the reader's). The caller holds the store's operation
// mutex.
bool row_num_watch_exact(uint32_t store_no, bool snapshot, uint64_t clock);
// Forgets every store (tests; a restart starts so).
void row_num_watch_reset();
